#include "viewer/strip_chart_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include "scene/scene_world.h"
#include "support/window_support.h"

namespace pelmora {
namespace {

using testing::pump;

// Pixels of the panel as the screen shows them that are neither white nor gray: only
// the chart's lines have a hue.
int colouredPixels(wxWindow* panel) {
  const wxSize size = panel->GetClientSize();
  wxBitmap screen(size.x, size.y, 24);
  {
    wxScreenDC dc;
    wxMemoryDC copy(screen);
    const wxPoint origin = panel->ClientToScreen(wxPoint(0, 0));
    copy.Blit(0, 0, size.x, size.y, &dc, origin.x, origin.y);
  }
  const wxImage shown = screen.ConvertToImage();
  int coloured = 0;
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      const int r = shown.GetRed(x, y);
      const int g = shown.GetGreen(x, y);
      const int b = shown.GetBlue(x, y);
      coloured += std::max({r, g, b}) - std::min({r, g, b}) > 40;
    }
  return coloured;
}

// A window of strip charts, shown once each chart has what `prepare` gives it; returns
// the coloured pixels of its first picture on screen. The screen is read once a test
// (each runs in a process of its own): a second copy may still show the first.
int shownColour(int charts, const std::function<void(StripChartPanel&, int)>& prepare) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "strip chart", wxDefaultPosition, wxSize(640 * charts, 360));
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  for (int k = 0; k < charts; ++k) {
    auto* panel = new StripChartPanel(frame);
    sizer->Add(panel, 1, wxEXPAND);
    prepare(*panel, k);
  }
  frame->SetSizer(sizer);
  frame->Layout();
  frame->Show();
  pump(400);
  const int coloured = colouredPixels(frame);
  frame->Destroy();
  pump(100);
  return coloured;
}

ChannelHistory& recorded() {
  static ChannelHistory history;
  static SceneWorld world;
  if (history.snapshot({}).empty()) {
    for (int i = 0; i < 200; ++i) {
      world.step();
      history.record(*world.agent, world.time);
    }
  }
  return history;
}

TEST(StripChartPanel, PaintsTheRecordedChannels) {
  EXPECT_GT(shownColour(1,
                        [](StripChartPanel& panel, int) {
                          panel.setGroups({.eye = true, .touch = false, .outputs = true, .reward = true});
                          panel.update(recorded());
                        }),
            500);
}

// Nothing recorded (left), or nothing chosen (right), shows no line.
TEST(StripChartPanel, ShowsNoLineWithoutSamplesOrGroups) {
  ChannelHistory empty;
  EXPECT_EQ(shownColour(2,
                        [&](StripChartPanel& panel, int k) {
                          if (k == 0) {
                            panel.update(empty);
                          } else {
                            panel.update(recorded());
                            panel.setGroups({.eye = false, .touch = false, .outputs = false, .reward = false});
                          }
                        }),
            0);
}

}  // namespace
}  // namespace pelmora
