#include "viewer/strip_chart_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/pen.h>
#include <wx/settings.h>

#include "picture/sense_overlay.h"

namespace pelmora {

namespace {

const wxColour frameColour(200, 200, 200);
const wxColour gridColour(232, 232, 232);
const wxColour zeroColour(130, 130, 130);
const wxColour nameColour(40, 40, 40);
const wxColour labelColour(110, 110, 110);

wxString numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);  // fits left of the strips
  return wxString::FromUTF8(text);
}

wxColour eyeColour(double reading) {
  const Colour shade = eyeShade(reading);
  return {shade.red, shade.green, shade.blue};
}

}  // namespace

const wxColour& StripChartPanel::lineColour(std::size_t index) {
  // Distinct hues, none of them gray, so a line never passes for a frame, a grid line
  // or a label.
  static const wxColour palette[] = {
      {31, 119, 180},  {255, 127, 14},  {44, 160, 44},   {214, 39, 40},   {148, 103, 189}, {140, 86, 75},
      {227, 119, 194}, {188, 189, 34},  {23, 190, 207},  {174, 199, 232}, {255, 187, 120}, {152, 223, 138},
      {255, 152, 150}, {197, 176, 213}, {196, 156, 148}, {219, 219, 141},
  };
  return palette[index % std::size(palette)];
}

StripChartPanel::StripChartPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(480, 260), wxFULL_REPAINT_ON_RESIZE) {
  // Everything is painted into a buffer first and the background is never erased on its
  // own: the chart does not flicker however often it is redrawn.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Smaller());
  Bind(wxEVT_PAINT, &StripChartPanel::onPaint, this);
}

void StripChartPanel::setGroups(const ChannelGroups& groups) {
  chosen = groups;
  ChannelSnapshot kept = std::move(shown);
  std::erase_if(kept.channels, [&](const ChannelSnapshot::Channel& c) {
    if (c.group != ChannelGroup::Named) return !chosen.has(c.group);
    return std::find(chosen.named.begin(), chosen.named.end(), c.name) == chosen.named.end();
  });
  show(std::move(kept));
}

void StripChartPanel::update(const ChannelHistory& history) {
  note.clear();
  show(history.snapshot(chosen));
}

void StripChartPanel::show(ChannelSnapshot snapshot) {
  shown = std::move(snapshot);
  shownStrips = chartStrips(shown);
  Refresh();
}

void StripChartPanel::showNote(const wxString& text) {
  if (note == text && shown.empty()) return;  // once a frame: nothing changes
  shown = {};
  shownStrips.clear();
  note = text;
  Refresh();
}

ChartHeights StripChartPanel::heights() const { return chartHeights(shownStrips, GetCharHeight()); }

ChartPlaces StripChartPanel::places(wxSize size) const {
  return placeCharts(shownStrips, size.x, size.y, GetCharHeight());
}

void StripChartPanel::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  paintChart(dc, GetClientSize());
}

int StripChartPanel::xOf(double time, const ChartPlaces& places) const {
  const int width = places.plotRight - places.plotLeft;
  const double newest = shown.times.empty() ? 0.0 : shown.times.back();
  return places.plotRight - static_cast<int>(std::lround((newest - time) / shown.span * width));
}

void StripChartPanel::paintChart(wxDC& dc, wxSize size) const {
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetFont(GetFont());
  dc.SetTextForeground(labelColour);

  if (shown.channels.empty() || shown.times.empty()) {
    const wxString text = !note.empty()                                    ? note
                          : shown.channels.empty() && !shown.times.empty() ? wxString("No channels chosen")
                                                                           : wxString("No samples yet");
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
    return;
  }

  const ChartPlaces where = places(size);
  const int plotWidth = where.plotRight - where.plotLeft;
  // Seconds before now, at round values, labelled under the last strip.
  const std::vector<double> seconds = gridValues(-shown.span, 0.0, std::max(plotWidth / 60, 2));
  for (std::size_t s = 0; s < shownStrips.size(); ++s) {
    const ChartPlaces::Strip& place = where.strips[s];
    dc.SetPen(wxPen(gridColour));
    for (double t : seconds) {
      const int x = xOf(shown.times.back() + t, where);
      dc.DrawLine(x, place.top, x, place.top + place.height);
    }
    if (shownStrips[s].heat) paintHeat(dc, shownStrips[s], where, place);
    else paintStrip(dc, shownStrips[s], where, place);
    dc.SetPen(wxPen(frameColour));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(where.plotLeft, place.top, plotWidth, place.height);
    paintLegend(dc, shownStrips[s], where, place, size);
  }

  dc.SetTextForeground(labelColour);
  for (double t : seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", t);
    const wxString label = t == 0.0 ? wxString("now") : wxString::FromUTF8(text);
    const int w = dc.GetTextExtent(label).x;
    const int x = std::clamp(xOf(shown.times.back() + t, where) - w / 2, where.plotLeft, where.plotRight - w);
    dc.DrawText(label, x, where.axisTop);
  }
}

void StripChartPanel::paintStrip(wxDC& dc, const ChartStrip& strip, const ChartPlaces& where,
                                 const ChartPlaces::Strip& place) const {
  const int lineHeight = dc.GetCharHeight();
  const int bottom = place.top + place.height - 1;
  const double range = strip.high > strip.low ? static_cast<double>(strip.high) - strip.low : 1.0;
  const auto yOf = [&](double v) {
    const double u = std::clamp((v - strip.low) / range, 0.0, 1.0);
    return bottom - static_cast<int>(std::lround(u * (place.height - 1)));
  };

  // The unit at the top of the label column, the grid values below it where they fit.
  dc.SetTextForeground(labelColour);
  const wxString unit = wxString::FromUTF8(strip.unit);
  dc.DrawText(unit, where.plotLeft - 4 - dc.GetTextExtent(unit).x, place.top);
  const std::vector<double> grid = gridValues(strip.low, strip.high, std::max(place.height / (lineHeight + 4), 1));
  for (double v : grid) {
    const int y = yOf(v);
    dc.SetPen(wxPen(v == 0.0 ? zeroColour : gridColour));
    dc.DrawLine(where.plotLeft, y, where.plotRight, y);
    const int labelTop = std::clamp(y - lineHeight / 2, place.top, bottom - lineHeight + 1);
    if (labelTop < place.top + lineHeight) continue;  // the unit is there
    const wxString text = numberText(v);
    dc.DrawText(text, where.plotLeft - 4 - dc.GetTextExtent(text).x, labelTop);
  }
  // Zero as a line of its own, also when the grid's round values pass it by.
  if (strip.low <= 0.0f && strip.high >= 0.0f && std::find(grid.begin(), grid.end(), 0.0) == grid.end()) {
    dc.SetPen(wxPen(zeroColour));
    dc.DrawLine(where.plotLeft, yOf(0.0), where.plotRight, yOf(0.0));
  }

  // No clipping region: on GTK 3 dropping one also drops the paint event's own clip,
  // and the frame never reaches the screen. Values are clamped into the strip and
  // times lie within the span, so every line stays inside anyway.
  std::vector<wxPoint> run;
  for (std::size_t i = 0; i < strip.channels.size(); ++i) {
    const ChannelSnapshot::Channel& channel = shown.channels[strip.channels[i]];
    dc.SetPen(wxPen(lineColour(i)));
    // A missing value (a reward not given) breaks the line.
    const auto flush = [&] {
      if (run.size() >= 2) dc.DrawLines(static_cast<int>(run.size()), run.data());
      else if (run.size() == 1) dc.DrawLine(run[0], run[0] + wxPoint(1, 0));
      run.clear();
    };
    for (std::size_t k = 0; k < shown.times.size(); ++k) {
      const float v = channel.values[k];
      if (std::isfinite(v)) run.emplace_back(xOf(shown.times[k], where), yOf(v));
      else flush();
    }
    flush();
  }
}

void StripChartPanel::paintHeat(wxDC& dc, const ChartStrip& strip, const ChartPlaces& where,
                                const ChartPlaces::Strip& place) const {
  dc.SetTextForeground(labelColour);
  const wxString unit = wxString::FromUTF8(strip.unit);
  dc.DrawText(unit, where.plotLeft - 4 - dc.GetTextExtent(unit).x, place.top);

  // Pixel by pixel: each column shows the sample of its time, each row a sector; the
  // time before the first sample stays white.
  const int width = where.plotRight - where.plotLeft;
  const int rows = static_cast<int>(strip.channels.size());
  wxImage image(width, place.height);
  image.SetRGB(wxRect(0, 0, width, place.height), 255, 255, 255);
  const double newest = shown.times.back();
  std::size_t sample = 0;
  for (int x = 0; x < width; ++x) {
    const double t = newest - (width - 1 - x) * shown.span / width;
    if (t < shown.times.front()) continue;
    while (sample + 1 < shown.times.size() && shown.times[sample + 1] <= t) ++sample;
    for (int r = 0; r < rows; ++r) {
      const float v = shown.channels[strip.channels[static_cast<std::size_t>(r)]].values[sample];
      const wxColour colour = eyeColour(std::isfinite(v) ? v : 0.0);
      for (int y = r * place.height / rows; y < (r + 1) * place.height / rows; ++y)
        image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
    }
  }
  dc.DrawBitmap(wxBitmap(image), where.plotLeft, place.top);
}

void StripChartPanel::paintLegend(wxDC& dc, const ChartStrip& strip, const ChartPlaces& where,
                                  const ChartPlaces::Strip& place, wxSize size) const {
  const int lineHeight = dc.GetCharHeight();
  const int left = where.legendLeft;
  const int width = size.x - left - 2;
  if (width < 20) return;
  dc.SetTextForeground(nameColour);
  dc.DrawText(groupName(strip.group), left, place.top);
  const auto nameOf = [&](std::size_t i) {
    return wxString::FromUTF8(legendName(strip.group, shown.channels[strip.channels[i]].name));
  };

  if (strip.heat) {
    // The colours from nothing seen to a sector covered, and which row is which.
    const int barLeft = left + dc.GetTextExtent(groupName(strip.group)).x + 8;
    const int barWidth = std::min(60, size.x - barLeft - 4 - dc.GetTextExtent("0 1").x);
    if (barWidth >= 10) {
      const int barTop = place.top + 2;
      const int barHeight = std::max(lineHeight - 4, 4);
      dc.SetTextForeground(labelColour);
      dc.DrawText("0", barLeft, place.top);
      const int zeroWidth = dc.GetTextExtent("0 ").x;
      for (int x = 0; x < barWidth; ++x) {
        const wxColour colour = eyeColour(static_cast<double>(x) / (barWidth - 1));
        dc.SetPen(wxPen(colour));
        dc.DrawLine(barLeft + zeroWidth + x, barTop, barLeft + zeroWidth + x, barTop + barHeight);
      }
      dc.DrawText(" 1", barLeft + zeroWidth + barWidth, place.top);
    }
    if (place.height >= 3 * lineHeight) {
      dc.SetTextForeground(nameColour);
      const wxString first = nameOf(0) + wxString::FromUTF8(" (top)");
      const wxString last = nameOf(strip.channels.size() - 1) + wxString::FromUTF8(" (bottom)");
      dc.DrawText(first, left, place.top + lineHeight);
      dc.DrawText(last, left, place.top + place.height - lineHeight);
    }
    return;
  }

  // As many names as the strip has room for below the group's, in their lines'
  // colours, in as many columns as the longest name allows; "+N more" says how many
  // did not fit, "N channels" how many there are when none does.
  int longest = 1;
  for (std::size_t i = 0; i < strip.channels.size(); ++i) longest = std::max(longest, dc.GetTextExtent(nameOf(i)).x);
  const int rows = std::max(place.height / lineHeight - 1, 1);
  const int columns = std::clamp(width / (longest + 8), 1, 4);
  const int columnWidth = width / columns;
  const std::size_t room = static_cast<std::size_t>(rows * columns);
  const std::size_t count = strip.channels.size();
  for (std::size_t i = 0; i < count; ++i) {
    const int row = static_cast<int>(i) % rows;
    const int column = static_cast<int>(i) / rows;
    const int x = left + column * columnWidth;
    const int y = place.top + (row + 1) * lineHeight;
    if (count > room && i + 1 == room) {
      dc.SetTextForeground(labelColour);
      dc.DrawText(wxString::Format(i == 0 ? "%zu channels" : "+%zu more", count - i), x, y);
      break;
    }
    dc.SetTextForeground(lineColour(i));
    dc.DrawText(nameOf(i), x, y);
  }
}

}  // namespace pelmora
