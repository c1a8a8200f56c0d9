#include "viewer/strip_chart_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/checklst.h>
#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "agent/observation.h"
#include "picture/sense_overlay.h"
#include "scene/scene_world.h"
#include "support/chart_groups.h"
#include "support/window_support.h"

namespace pelmora {
namespace {

using testing::chartGroups;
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
                          panel.setGroups(chartGroups(true, false, true, true));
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
                            panel.setGroups(chartGroups(false, false, false, false));
                          }
                        }),
            0);
}

// Colours within `tolerance` in every channel.
bool near(const wxImage& image, int x, int y, const wxColour& colour, int tolerance = 0) {
  return std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
         std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
         std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance;
}

bool white(const wxImage& image, int x, int y) { return near(image, x, y, *wxWHITE); }

// Pixels of `colour` in a rectangle of the image.
int count(const wxImage& image, const wxRect& area, const wxColour& colour, int tolerance = 0) {
  int n = 0;
  for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
    for (int x = area.GetLeft(); x <= area.GetRight(); ++x) n += near(image, x, y, colour, tolerance);
  return n;
}

wxColour shadeOf(double reading) {
  const Colour c = eyeShade(reading);
  return {c.red, c.green, c.blue};
}

// Samples from 5 s to 10 s of a 10 s span: the left half of every strip has none. The
// eye's sector k reads k / 9 throughout; a joint's rate runs from -30 to 30 rad/s.
ChannelSnapshot madeUp() {
  ChannelSnapshot s;
  s.span = 10.0;
  for (int k = 0; k <= 50; ++k) s.times.push_back(5.0 + 0.1 * k);
  for (int e = 0; e < 10; ++e) {
    const std::string name = "eye" + std::to_string(e);
    s.channels.push_back({name, ChannelGroup::Eye, 0.0f, 1.0f, channelUnit(name),
                          std::vector<float>(s.times.size(), static_cast<float>(e) / 9.0f)});
  }
  ChannelSnapshot::Channel rate{"limb1_arm_1_rate", ChannelGroup::Named, -60.0f, 60.0f, "rad/s", {}};
  for (std::size_t k = 0; k < s.times.size(); ++k) rate.values.push_back(-30.0f + 60.0f * static_cast<float>(k) / 50.0f);
  s.channels.push_back(rate);
  return s;
}

// The eye as a heat strip, a row per sector in the eye overlay's colours, white before
// the first sample; the rate's strip with grid lines, one zero line across the middle,
// and its line; a legend for each strip (the rate's name in its line's colour, the
// eye's colour bar), the units and the grid values left of the strips, and the time
// axis below them.
TEST(StripChartPanel, DrawsTheHeatStripGridZeroLineAndLegends) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "strip chart");
  auto* panel = new StripChartPanel(frame);
  panel->show(madeUp());
  ASSERT_EQ(panel->strips().size(), 2u);
  const wxSize size(800, 300);
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    panel->paintChart(dc, size);
  }
  const wxImage image = bitmap.ConvertToImage();
  const ChartPlaces places = panel->places(size);
  const ChartPlaces::Strip eye = places.strips[0];
  const ChartPlaces::Strip rate = places.strips[1];
  // Inside the frames, off the time grid's lines.
  const int newest = places.plotRight - 4;
  const int before = places.plotLeft + 4;

  for (int row = 0; row < 10; ++row) {
    const int y = eye.top + (2 * row + 1) * eye.height / 20;
    EXPECT_TRUE(near(image, newest, y, shadeOf(row / 9.0))) << "sector " << row;
    EXPECT_TRUE(white(image, before, y)) << "before the first sample, sector " << row;
  }

  // The column before the first sample crosses the grid lines and the zero line only.
  const wxColour zero(130, 130, 130);
  const wxColour grid(232, 232, 232);
  std::vector<int> zeroRows;
  int gridRows = 0;
  for (int y = rate.top + 1; y < rate.top + rate.height - 1; ++y) {
    if (near(image, before, y, zero)) zeroRows.push_back(y);
    gridRows += near(image, before, y, grid);
  }
  ASSERT_EQ(zeroRows.size(), 1u);
  EXPECT_NEAR(zeroRows[0], rate.top + rate.height / 2, 1);
  EXPECT_GE(gridRows, 2) << "at -50 and 50 rad/s at least";
  const wxRect plot(places.plotLeft + 1, rate.top + 1, places.plotRight - places.plotLeft - 2, rate.height - 2);
  int line = 0;  // smoothed: the line's colour blended with white, a hue all the same
  for (int y = plot.GetTop(); y <= plot.GetBottom(); ++y)
    for (int x = plot.GetLeft(); x <= plot.GetRight(); ++x) line += image.GetBlue(x, y) - image.GetRed(x, y) > 40;
  EXPECT_GT(line, 200) << "the rate's line";

  const wxRect rateLegend(places.legendLeft, rate.top, size.x - places.legendLeft, rate.height);
  EXPECT_GT(count(image, rateLegend, StripChartPanel::lineColour(0), 40), 10) << "the rate's name in its colour";
  const wxRect eyeLegend(places.legendLeft, eye.top, size.x - places.legendLeft, eye.height);
  EXPECT_GT(count(image, eyeLegend, shadeOf(1.0), 8), 10) << "the colour bar";
  for (const ChartPlaces::Strip& strip : {eye, rate}) {
    const wxRect labels(0, strip.top, places.plotLeft - 1, strip.height);
    EXPECT_LT(count(image, labels, *wxWHITE), labels.width * labels.height) << "the unit and the values";
  }
  const wxRect axis(places.plotLeft, places.axisTop, places.plotRight - places.plotLeft, size.y - places.axisTop);
  EXPECT_LT(count(image, axis, *wxWHITE), axis.width * axis.height) << "the seconds";
  frame->Destroy();
}

std::vector<ChannelGroup> groupsOf(const StripChartPanel& panel) {
  std::vector<ChannelGroup> groups;
  for (const ChartStrip& strip : panel.strips()) groups.push_back(strip.group);
  return groups;
}

// The charts' height is what they want while the picture keeps 300 × 200, less down to
// their least, and the picture never falls below that size.
void expectReadable(const testing::OpenWindow& window) {
  const StripChartPanel& panel = *window->StripCharts();
  const wxSize canvas = window->Canvas()->GetClientSize();
  EXPECT_GE(canvas.x, chartsLeavePictureWidth);
  EXPECT_GE(canvas.y, chartsLeavePictureHeight);
  const int fitted = fitCharts(window->GetClientSize().y, panel.heights());
  EXPECT_EQ(panel.IsShown(), fitted > 0);
  if (fitted > 0) {
    EXPECT_EQ(panel.GetSize().y, fitted);
  }
}

// View → "Strip charts": "Show charts" and the groups as check items (the eye and the
// reward chosen at the start), "Channel…" for any channel by name through a list. On,
// and for every group added, the window grows so the picture keeps its size, and it
// shrinks back when they go off; a group turned on turns them on; however small the
// window is made, the picture stays readable beside them.
TEST(StripChartPanel, TheViewMenuChoosesWhatToChartAndThePictureStaysReadable) {
  testing::forgetToolkitMessages();
  SceneWorld world;
  testing::OpenWindow window(&world);
  wxMenuBar* bar = window->GetMenuBar();
  wxMenu* view = bar->GetMenu(bar->FindMenu("View"));
  wxMenuItem* submenu = view->FindItem(view->FindItem("Strip charts"));
  ASSERT_NE(submenu, nullptr);
  ASSERT_TRUE(submenu->IsSubMenu());
  const struct {
    int id;
    const char* label;
    bool checked;
  } items[] = {{idStripCharts, "Show charts", false}, {idChartEye, "Eye", true},        {idChartTouch, "Touch", false},
               {idChartOutputs, "Outputs", false},    {idChartReward, "Reward", true}};
  for (const auto& item : items) {
    const wxMenuItem* found = submenu->GetSubMenu()->FindItem(item.id);
    ASSERT_NE(found, nullptr) << item.label;
    EXPECT_EQ(found->GetItemLabelText(), item.label);
    EXPECT_TRUE(found->IsCheck()) << item.label;
    EXPECT_EQ(found->IsChecked(), item.checked) << item.label;
  }
  const wxMenuItem* channels = submenu->GetSubMenu()->FindItem(idChartChannels);
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->GetItemLabelText(), wxString::FromUTF8("Channel…"));

  const wxSize canvas = window->Canvas()->GetClientSize();
  const wxSize client = window->GetClientSize();
  StripChartPanel& panel = *window->StripCharts();
  window->Choose(idStripCharts);
  pump(150);
  EXPECT_TRUE(window->StripChartsShown());
  EXPECT_EQ(window->Canvas()->GetClientSize(), canvas) << "the window grew for the charts";
  EXPECT_EQ(groupsOf(panel), std::vector<ChannelGroup>{ChannelGroup::Eye}) << "no task, no reward";
  EXPECT_TRUE(panel.strips()[0].heat);
  EXPECT_EQ(panel.GetSize().y, panel.heights().wanted);
  window->Choose(idStripCharts);
  pump(150);
  EXPECT_FALSE(panel.IsShown());
  EXPECT_EQ(window->GetClientSize(), client) << "and shrank back";

  window->Choose(idChartTouch);
  EXPECT_TRUE(window->StripChartsShown()) << "a group turned on is shown";
  window->Choose(idChartOutputs);
  window->Choose(idChartEye);
  pump(150);
  EXPECT_EQ(groupsOf(panel), (std::vector<ChannelGroup>{ChannelGroup::Touch, ChannelGroup::Outputs}));
  expectReadable(window);
  EXPECT_EQ(window->Canvas()->GetClientSize(), canvas) << "the window grew for each group";
  EXPECT_EQ(panel.GetSize().y, panel.heights().wanted);

  // Any channel by name, a strip per unit, and through the list: the channels charted
  // are ticked in it, and what is ticked when it is closed is charted.
  window->ChooseChartChannels({"limb1_arm_1_rate", "x"});
  pump(100);
  ASSERT_EQ(panel.strips().size(), 4u);
  EXPECT_EQ(panel.strips()[2].unit, "rad/s");
  EXPECT_EQ(panel.strips()[3].unit, "units");
  std::vector<std::string> names;
  const AgentObservation observation(*world.agent);
  for (const ObservationChannel& c : observation.channels()) names.push_back(c.name);
  const auto indexOf = [&](const std::string& name) {
    return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  wxArrayInt ticked;
  wxTimer closer;
  closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto* dialog = dynamic_cast<wxMultiChoiceDialog*>(wxWindow::FindWindowByName("chart_channels"));
    if (dialog == nullptr || !dialog->IsModal()) return;
    closer.Stop();
    // What the list shows ticked; then only "vx" is, and OK is pressed.
    for (wxWindow* child : dialog->GetChildren())
      if (auto* list = dynamic_cast<wxCheckListBox*>(child))
        for (unsigned i = 0; i < list->GetCount(); ++i) {
          if (list->IsChecked(i)) ticked.Add(static_cast<int>(i));
          list->Check(i, static_cast<int>(i) == indexOf("vx"));
        }
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(dialog);
    dialog->ProcessWindowEvent(ok);
  });
  closer.Start(20);
  window->Choose(idChartChannels);
  closer.Stop();
  ASSERT_EQ(ticked.size(), 2u);
  EXPECT_EQ(ticked[0], indexOf("x"));
  EXPECT_EQ(ticked[1], indexOf("limb1_arm_1_rate"));
  EXPECT_EQ(panel.groups().named, std::vector<std::string>{"vx"});
  pump(100);
  EXPECT_EQ(panel.strips().back().unit, "units/s");

  // However small the window is made.
  for (const wxSize& small : {wxSize(320, 250), wxSize(200, 100)}) {
    window->SetClientSize(small);
    pump(200);
    SCOPED_TRACE(::testing::Message() << "made " << small.x << " × " << small.y);
    expectReadable(window);
    EXPECT_GE(window->GetClientSize().y, chartsLeavePictureHeight + panel.heights().least);
  }
  window.close();
  for (const std::string& message : testing::toolkitMessages()) ADD_FAILURE() << "toolkit said: " << message;
}

}  // namespace
}  // namespace pelmora
