#include "viewer/strip_chart_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <wx/brush.h>
#include <wx/dcbuffer.h>
#include <wx/pen.h>
#include <wx/settings.h>

namespace pelmora {

namespace {

// Distinct hues, none of them gray, so a line never passes for a frame or a label.
const wxColour& lineColour(std::size_t index) {
  static const wxColour palette[] = {
      {31, 119, 180},  {255, 127, 14},  {44, 160, 44},   {214, 39, 40},   {148, 103, 189}, {140, 86, 75},
      {227, 119, 194}, {188, 189, 34},  {23, 190, 207},  {174, 199, 232}, {255, 187, 120}, {152, 223, 138},
      {255, 152, 150}, {197, 176, 213}, {196, 156, 148}, {219, 219, 141},
  };
  return palette[index % std::size(palette)];
}

wxString boundText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));  // fits left of the strips
  return wxString::FromUTF8(text);
}

constexpr int margin = 4;
constexpr int gap = 6;           // between strips
constexpr int labelWidth = 56;   // group name and bounds, left of the strips
constexpr int legendWidth = 180; // channel names, right of the strips, when there is room

}  // namespace

StripChartPanel::StripChartPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(480, 260), wxFULL_REPAINT_ON_RESIZE) {
  // Everything is painted into a buffer first and the background is never erased on its
  // own: the chart does not flicker however often it is redrawn.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(240, 120));
  Bind(wxEVT_PAINT, &StripChartPanel::onPaint, this);
}

void StripChartPanel::setGroups(const ChannelGroups& groups) {
  chosen = groups;
  std::erase_if(shown.channels, [&](const ChannelSnapshot::Channel& c) { return !chosen.has(c.group); });
  Refresh();
}

void StripChartPanel::update(const ChannelHistory& history) {
  shown = history.snapshot(chosen);
  note.clear();
  Refresh();
}

void StripChartPanel::showNote(const wxString& text) {
  if (note == text && shown.empty()) return;  // once a frame: nothing changes
  shown = {};
  note = text;
  Refresh();
}

void StripChartPanel::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  paintChart(dc, size.x, size.y);
}

void StripChartPanel::paintChart(wxDC& dc, int width, int height) const {
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
  dc.SetTextForeground(wxColour(60, 60, 60));
  const int lineHeight = dc.GetCharHeight();

  if (shown.channels.empty() || shown.times.empty()) {
    const wxString text = !note.empty()                                    ? note
                          : shown.channels.empty() && !shown.times.empty() ? wxString("No channels chosen")
                                                                           : wxString("No samples yet");
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (width - extent.x) / 2, (height - extent.y) / 2);
    return;
  }

  // The channels come group by group: a strip for each run of one group.
  struct Strip {
    ChannelGroup group;
    std::size_t first;
    std::size_t count;
    float low;
    float high;
  };
  std::vector<Strip> strips;
  for (std::size_t c = 0; c < shown.channels.size(); ++c) {
    const ChannelSnapshot::Channel& channel = shown.channels[c];
    if (strips.empty() || strips.back().group != channel.group) {
      strips.push_back({channel.group, c, 0, channel.low, channel.high});
    }
    Strip& strip = strips.back();
    ++strip.count;
    strip.low = std::min(strip.low, channel.low);
    strip.high = std::max(strip.high, channel.high);
  }

  const bool legend = width >= labelWidth + legendWidth + 160;
  const int plotLeft = labelWidth;
  const int plotRight = width - margin - (legend ? legendWidth : 0);
  const int plotWidth = std::max(plotRight - plotLeft, 1);
  const int axisHeight = lineHeight + 2;  // time labels under the last strip
  const int n = static_cast<int>(strips.size());
  const int stripHeight = std::max((height - 2 * margin - axisHeight - gap * (n - 1)) / n, 8);

  const double newest = shown.times.back();
  const auto xOf = [&](double t) {
    return plotRight - static_cast<int>(std::lround((newest - t) / shown.span * plotWidth));
  };

  for (int s = 0; s < n; ++s) {
    const Strip& strip = strips[static_cast<std::size_t>(s)];
    const int top = margin + s * (stripHeight + gap);
    const int bottom = top + stripHeight - 1;
    dc.SetPen(wxPen(wxColour(200, 200, 200)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(plotLeft, top, plotWidth, stripHeight);

    dc.SetTextForeground(wxColour(40, 40, 40));
    dc.DrawText(groupName(strip.group), margin, top);
    dc.SetTextForeground(wxColour(110, 110, 110));
    if (stripHeight >= 3 * lineHeight) {
      const wxString high = boundText(strip.high);
      const wxString low = boundText(strip.low);
      dc.DrawText(high, plotLeft - 4 - dc.GetTextExtent(high).x, top + lineHeight);
      dc.DrawText(low, plotLeft - 4 - dc.GetTextExtent(low).x, bottom - lineHeight);
    }

    const double range = strip.high > strip.low ? static_cast<double>(strip.high) - strip.low : 1.0;
    const auto yOf = [&](float v) {
      const double u = std::clamp((static_cast<double>(v) - strip.low) / range, 0.0, 1.0);
      return bottom - static_cast<int>(std::lround(u * (stripHeight - 1)));
    };

    // No clipping region: on GTK 3 dropping one also drops the paint event's own clip,
    // and the frame never reaches the screen. Values are clamped into the strip and
    // times lie within the span, so every line stays inside anyway.
    std::vector<wxPoint> run;
    for (std::size_t c = strip.first; c < strip.first + strip.count; ++c) {
      const ChannelSnapshot::Channel& channel = shown.channels[c];
      dc.SetPen(wxPen(lineColour(c - strip.first)));
      // A missing value (a reward not given) breaks the line.
      const auto flush = [&] {
        if (run.size() >= 2) dc.DrawLines(static_cast<int>(run.size()), run.data());
        else if (run.size() == 1) dc.DrawLine(run[0], run[0] + wxPoint(1, 0));
        run.clear();
      };
      for (std::size_t k = 0; k < shown.times.size(); ++k) {
        const float v = channel.values[k];
        if (std::isfinite(v)) run.emplace_back(xOf(shown.times[k]), yOf(v));
        else flush();
      }
      flush();
    }

    if (legend) {
      // As many names as the strip has room for, in their lines' colours, in as many
      // columns as the longest name allows.
      int longest = 1;
      for (std::size_t c = 0; c < strip.count; ++c)
        longest = std::max(longest, dc.GetTextExtent(wxString::FromUTF8(shown.channels[strip.first + c].name)).x);
      const int rows = std::max(stripHeight / lineHeight, 1);
      const int columns = std::clamp((legendWidth - 6) / (longest + 8), 1, 4);
      const int columnWidth = (legendWidth - 6) / columns;
      for (std::size_t c = 0; c < strip.count; ++c) {
        const int row = static_cast<int>(c) % rows;
        const int column = static_cast<int>(c) / rows;
        if (column >= columns) break;
        dc.SetTextForeground(lineColour(c));
        dc.DrawText(wxString::FromUTF8(shown.channels[strip.first + c].name), plotRight + 6 + column * columnWidth,
                    top + row * lineHeight);
      }
    }
  }

  const int axisTop = margin + n * stripHeight + (n - 1) * gap + 1;
  dc.SetTextForeground(wxColour(110, 110, 110));
  char span[32];
  std::snprintf(span, sizeof span, "-%g s", shown.span);
  dc.DrawText(wxString::FromUTF8(span), plotLeft, axisTop);
  const wxString now = "now";
  dc.DrawText(now, plotRight - dc.GetTextExtent(now).x, axisTop);
}

}  // namespace pelmora
