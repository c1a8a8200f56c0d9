#pragma once

// A strip chart of what the creature senses and does over the last seconds of
// simulated time: one strip per chosen group of channels (Eye, Touch, Outputs, Reward,
// and the channels chosen by name, a strip per unit), the newest sample at the right
// edge. Every strip has grid lines at round values, a darker line at zero, its unit
// left of it and a legend right of it: the group's name and its channels' names in
// their lines' colours. The eye is a heat strip: a row per sector, eye0 at the top,
// in the colours of the eye overlay (pale for nothing seen, deep blue for a sector
// covered).
//
// How the frame uses it: construct it with its parent window; on the user-interface
// thread, once a frame, call update(history) (it copies a snapshot out of the history,
// so it needs no world lock) and setGroups(...) when the user chooses what to show;
// heights() says how tall it wants to be and must be for what it shows.
// The simulation thread feeds the history (ChannelHistory::record) under the world lock.

#include <vector>

#include <wx/panel.h>

#include "viewer/channel_history.h"
#include "viewer/chart_layout.h"

class wxDC;
class wxPaintEvent;

namespace pelmora {

class StripChartPanel : public wxPanel {
 public:
  explicit StripChartPanel(wxWindow* parent, wxWindowID id = wxID_ANY);

  // Which groups to show from the next update on; the present samples are kept.
  void setGroups(const ChannelGroups& groups);
  const ChannelGroups& groups() const { return chosen; }
  // Takes what the history holds of the chosen groups and redraws.
  void update(const ChannelHistory& history);
  // Shows these samples (of the chosen groups or not) and redraws.
  void show(ChannelSnapshot snapshot);
  // Shows `note` in place of any chart until the next update: there is nothing to chart.
  void showNote(const wxString& note);

  // The strips of what is shown, and the height they want and need.
  const std::vector<ChartStrip>& strips() const { return shownStrips; }
  ChartHeights heights() const;
  // Where the strips go at `size`, and the whole chart drawn into `dc` at that size.
  ChartPlaces places(wxSize size) const;
  void paintChart(wxDC& dc, wxSize size) const;

  // The colour of the line (and legend entry) of a strip's `index`th channel.
  static const wxColour& lineColour(std::size_t index);

 private:
  void onPaint(wxPaintEvent& event);
  void paintStrip(wxDC& dc, const ChartStrip& strip, const ChartPlaces& places, const ChartPlaces::Strip& place) const;
  void paintHeat(wxDC& dc, const ChartStrip& strip, const ChartPlaces& places, const ChartPlaces::Strip& place) const;
  void paintLegend(wxDC& dc, const ChartStrip& strip, const ChartPlaces& places, const ChartPlaces::Strip& place,
                   wxSize size) const;
  int xOf(double time, const ChartPlaces& places) const;

  ChannelGroups chosen;
  ChannelSnapshot shown;
  std::vector<ChartStrip> shownStrips;
  wxString note;
};

}  // namespace pelmora
