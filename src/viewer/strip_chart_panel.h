#pragma once

// A strip chart of what the creature senses and does over the last seconds of
// simulated time: one strip per chosen group of channels (Eye, Touch, Outputs, Reward),
// a line per channel, the newest sample at the right edge.
//
// How the frame uses it: construct it with its parent window; on the user-interface
// thread, once a frame, call update(history) (it copies a snapshot out of the history,
// so it needs no world lock) and setGroups(...) when the user chooses what to show.
// The simulation thread feeds the history (ChannelHistory::record) under the world lock.

#include <wx/panel.h>

#include "viewer/channel_history.h"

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
  // Shows `note` in place of any chart until the next update: there is nothing to chart.
  void showNote(const wxString& note);

 private:
  void onPaint(wxPaintEvent& event);
  void paintChart(wxDC& dc, int width, int height) const;

  ChannelGroups chosen;
  ChannelSnapshot shown;
  wxString note;
};

}  // namespace pelmora
