/*
 * Draws shapes and text in whole pixels through a device context that must be given with setDC
 * before the first drawing call. Brush and pen are state kept in that context: setBrush and setPen
 * choose them, and later shapes are filled and outlined with them until the next change. Text has
 * no colour of its own and takes the pen's. Status texts bypass the context and need only the
 * status bar.
 */
#include "viewer/dc_painter.h"

#include <algorithm>
#include <vector>

#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/statusbr.h>

namespace pelmora {

DcPainter::DcPainter(int offsetX_, int offsetY_, float scale_, wxStatusBar* statusBar_)
    : DevicePainter(static_cast<float>(offsetX_), static_cast<float>(offsetY_), scale_, 1, -1),
      statusBar(statusBar_) {}

void DcPainter::clear() { dc->Clear(); }

// Pens and brushes come from the toolkit's shared lists, so repeated colours create
// no new objects.
void DcPainter::setBrush(Colour c) {
  if (c.transparent) {
    dc->SetBrush(*wxTRANSPARENT_BRUSH);
  } else {
    dc->SetBrush(*wxTheBrushList->FindOrCreateBrush(wxColour(c.red, c.green, c.blue), wxBRUSHSTYLE_SOLID));
  }
}

void DcPainter::setPen(Colour c) {
  if (c.transparent) {
    dc->SetPen(*wxTRANSPARENT_PEN);
  } else {
    dc->SetPen(*wxThePenList->FindOrCreatePen(wxColour(c.red, c.green, c.blue), 1, wxPENSTYLE_SOLID));
  }
}

void DcPainter::setStatusText(const char* text, int field) {
  if (statusBar != nullptr) statusBar->SetStatusText(wxString::FromUTF8(text), field);
}

void DcPainter::deviceCircle(DevicePosition centre, float radius) {
  const DevicePoint c = centre.pixel();
  // The radius is cut to whole pixels before it is doubled, so the box stays centred on the pixel:
  // 3.7 gives r = 3 and a box 6 wide starting 3 left of the centre.
  const int r = static_cast<int>(radius);
  dc->DrawEllipse(c.x - r, c.y - r, 2 * r, 2 * r);
}

void DcPainter::deviceLine(DevicePosition from, DevicePosition to) {
  const DevicePoint a = from.pixel();
  const DevicePoint b = to.pixel();
  dc->DrawLine(a.x, a.y, b.x, b.y);
}

void DcPainter::deviceRectangle(DevicePosition corner, float width, float height) {
  const DevicePoint c = corner.pixel();
  dc->DrawRectangle(c.x, c.y, static_cast<int>(width), static_cast<int>(height));
}

void DcPainter::deviceText(DevicePosition at, float size, const char* text) {
  const wxPen& pen = dc->GetPen();
  // A transparent pen hides text as it hides outlines. IsOk() is asked first because an invalid
  // pen has no style to query.
  if (!pen.IsOk() || pen.IsTransparent()) return;
  // Rounds to the nearest pixel and keeps at least one: 12.6 gives 13, 0.3 gives 1.
  const int height = std::max(1, static_cast<int>(size + 0.5f));
  // A width of 0 lets the toolkit choose the letter width that suits the height.
  dc->SetFont(wxFont(wxFontInfo(wxSize(0, height)).Family(wxFONTFAMILY_SWISS)));
  dc->SetTextForeground(pen.GetColour());
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // The device context places text by its top: a sans-serif font's letters rise about
  // four fifths of its height above the baseline.
  const DevicePoint p = at.pixel();
  dc->DrawText(wxString::FromUTF8(text), p.x, p.y - static_cast<int>(0.8f * static_cast<float>(height) + 0.5f));
}

void DcPainter::devicePolygon(const DevicePosition* points, int count) {
  std::vector<wxPoint> corners;
  corners.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const DevicePoint p = points[i].pixel();
    corners.emplace_back(p.x, p.y);
  }
  // The corners are already device pixels, hence the zero offsets. Under the odd-even rule, an
  // area that a self-crossing outline encloses twice stays unfilled.
  dc->DrawPolygon(count, corners.data(), 0, 0, wxODDEVEN_RULE);
}

}  // namespace pelmora
