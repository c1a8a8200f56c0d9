/*
 * Checks what DcPainter sends to a wxWidgets device context, in two ways. A Fixture joins a
 * painter to a RecordingDC, whose implementation turns the draw calls into a list of names and
 * pixel coordinates; the tests draw in world units and then compare that list, or the pen and
 * brush held by the context. The last test paints on a real bitmap instead and samples its pixels,
 * which covers what a list of calls can't show: filling, round ends and text. A painter is given
 * its context through setDC before it draws.
 */
#include "viewer/dc_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/statusbr.h>

namespace pelmora {
namespace {

// A device context that lists the drawing calls it receives.
class RecordingDCImpl : public wxDCImpl {
 public:
  struct Call {
    std::string op;
    std::vector<wxPoint> points;  // ellipse and rectangle: corner, then (width, height)
    // Set by polygons alone. Other entries keep the default, so a check of the fill tells
    // something only together with a check of op.
    wxPolygonFillMode fill = wxODDEVEN_RULE;
  };

  // The base class reports itself usable through m_ok, so it has to be set here, as no real
  // surface stands behind this context.
  explicit RecordingDCImpl(wxDC* owner) : wxDCImpl(owner) { m_ok = true; }

  // The pen is stored as well as listed, because GetPen in the base class reads m_pen and the pen
  // test looks there.
  void SetPen(const wxPen& pen) override {
    m_pen = pen;
    calls.push_back({"SetPen", {}});
  }
  void SetBrush(const wxBrush& brush) override {
    m_brush = brush;
    calls.push_back({"SetBrush", {}});
  }
  void Clear() override { calls.push_back({"Clear", {}}); }
  void DoDrawLine(wxCoord x1, wxCoord y1, wxCoord x2, wxCoord y2) override {
    calls.push_back({"DrawLine", {{x1, y1}, {x2, y2}}});
  }
  void DoDrawRectangle(wxCoord x, wxCoord y, wxCoord w, wxCoord h) override {
    calls.push_back({"DrawRectangle", {{x, y}, {w, h}}});
  }
  void DoDrawEllipse(wxCoord x, wxCoord y, wxCoord w, wxCoord h) override {
    calls.push_back({"DrawEllipse", {{x, y}, {w, h}}});
  }
  void DoDrawPolygon(int n, const wxPoint points[], wxCoord xoffset, wxCoord yoffset,
                     wxPolygonFillMode fillStyle) override {
    // The corners are copied, since the array belongs to the caller and the list is read after the
    // call has returned.
    Call call{"DrawPolygon", {points, points + n}, fillStyle};
    // The offset is added in, so that recorded corners are final pixels however the painter splits
    // them between points and offset.
    for (wxPoint& p : call.points) p += wxPoint(xoffset, yoffset);
    calls.push_back(call);
  }

  std::vector<Call> calls;

  // Nothing else is expected of a painter.
  bool CanDrawBitmap() const override { return false; }
  bool CanGetTextExtent() const override { return false; }
  // Six by four world units at the Fixture's 100 pixels per unit, the same size as the bitmap in
  // DrawsPixels.
  void DoGetSize(int* w, int* h) const override { *w = 600, *h = 400; }
  void DoGetSizeMM(int* w, int* h) const override { *w = 160, *h = 106; }
  int GetDepth() const override { return 24; }
  wxSize GetPPI() const override { return {96, 96}; }
  void SetFont(const wxFont&) override { unexpected("SetFont"); }
  // Accepted without an entry, unlike the calls below that go through unexpected(), so a change of
  // background doesn't upset a test's count of calls.
  void SetBackground(const wxBrush&) override {}
  void SetBackgroundMode(int) override {}
#if wxUSE_PALETTE
  void SetPalette(const wxPalette&) override {}
#endif
  void SetLogicalFunction(wxRasterOperationMode) override { unexpected("SetLogicalFunction"); }
  wxCoord GetCharHeight() const override { return 10; }
  wxCoord GetCharWidth() const override { return 6; }
  void DoGetTextExtent(const wxString&, wxCoord* x, wxCoord* y, wxCoord*, wxCoord*, const wxFont*) const override {
    *x = 0, *y = 0;
  }
  void DoSetClippingRegion(wxCoord, wxCoord, wxCoord, wxCoord) override { unexpected("SetClippingRegion"); }
  void DoSetDeviceClippingRegion(const wxRegion&) override { unexpected("SetDeviceClippingRegion"); }
  bool DoFloodFill(wxCoord, wxCoord, const wxColour&, wxFloodFillStyle) override { return unexpected("FloodFill"); }
  bool DoGetPixel(wxCoord, wxCoord, wxColour*) const override { return false; }
  void DoDrawPoint(wxCoord, wxCoord) override { unexpected("DrawPoint"); }
  void DoDrawArc(wxCoord, wxCoord, wxCoord, wxCoord, wxCoord, wxCoord) override { unexpected("DrawArc"); }
  void DoDrawEllipticArc(wxCoord, wxCoord, wxCoord, wxCoord, double, double) override { unexpected("DrawEllipticArc"); }
  void DoDrawRoundedRectangle(wxCoord, wxCoord, wxCoord, wxCoord, double) override { unexpected("RoundedRectangle"); }
  void DoCrossHair(wxCoord, wxCoord) override { unexpected("CrossHair"); }
  void DoDrawIcon(const wxIcon&, wxCoord, wxCoord) override { unexpected("DrawIcon"); }
  void DoDrawBitmap(const wxBitmap&, wxCoord, wxCoord, bool) override { unexpected("DrawBitmap"); }
  void DoDrawText(const wxString&, wxCoord, wxCoord) override { unexpected("DrawText"); }
  void DoDrawRotatedText(const wxString&, wxCoord, wxCoord, double) override { unexpected("DrawRotatedText"); }
  bool DoBlit(wxCoord, wxCoord, wxCoord, wxCoord, wxDC*, wxCoord, wxCoord, wxRasterOperationMode, bool, wxCoord,
              wxCoord) override {
    return unexpected("Blit");
  }
  void DoDrawLines(int, const wxPoint[], wxCoord, wxCoord) override { unexpected("DrawLines"); }

 private:
  // Lists the stray call instead of failing at once: the test's own check of the number of calls
  // then fails. The false result lets DoFloodFill and DoBlit, which must return a bool, do so in
  // the same statement.
  bool unexpected(const char* op) {
    calls.push_back({op, {}});
    return false;
  }
};

// Hands its implementation to wxDC, which owns and deletes it. The cast in record() holds because
// the constructor installs a RecordingDCImpl.
class RecordingDC : public wxDC {
 public:
  RecordingDC() : wxDC(new RecordingDCImpl(this)) {}
  RecordingDCImpl& record() { return *static_cast<RecordingDCImpl*>(GetImpl()); }
  std::vector<RecordingDCImpl::Call>& calls() { return record().calls; }
};

// The window's painter: 100 pixels per unit, world origin at pixel (0, 400).
struct Fixture {
  // The context is declared before the painter, so it is built first and destroyed last, and the
  // pointer given to setDC stays valid for the painter's whole life.
  Fixture() : painter(0, 400, 100.0f, nullptr) { painter.setDC(&dc); }
  RecordingDC dc;
  DcPainter painter;
};

// Allows one pixel on each axis, since the expected position may be fractional while a wxPoint
// holds whole pixels.
void expectNear(const wxPoint& actual, double x, double y, const char* what) {
  EXPECT_NEAR(actual.x, x, 1.0) << what;
  EXPECT_NEAR(actual.y, y, 1.0) << what;
}

TEST(DcPainter, CircleRectangleAndLineInPixels) {
  Fixture f;
  f.painter.drawCircle(3.0f, 2.0f, 0.1f);
  f.painter.drawRectangle(1.0f, 1.0f, 2.0f, 1.0f);
  f.painter.drawLine(0.0f, 0.0f, 6.0f, 4.0f);
  f.painter.drawLine(1.5f, 2.25f, 1.5f, 2.25f);
  const auto& c = f.dc.calls();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].op, "DrawEllipse");
  // The centre (3, 2) lies at pixel (300, 400 - 200) and the radius is 10 pixels, so the box
  // starts at (290, 190) and is 20 wide and high.
  EXPECT_EQ(c[0].points, (std::vector<wxPoint>{{290, 190}, {20, 20}}));
  // A positive world height grows upward: a negative height on the screen.
  EXPECT_EQ(c[1].op, "DrawRectangle");
  EXPECT_EQ(c[1].points, (std::vector<wxPoint>{{100, 300}, {200, -100}}));
  EXPECT_EQ(c[2].points, (std::vector<wxPoint>{{0, 400}, {600, 0}}));
  // A line of no length is still passed on, with both ends at (150, 400 - 225).
  EXPECT_EQ(c[3].points, (std::vector<wxPoint>{{150, 175}, {150, 175}}));
}

// A device context has no arcs: the capsule is one even-odd polygon, its ends of as
// many corners as a 10-pixel radius needs to look round.
TEST(DcPainter, CapsuleIsOneEvenOddPolygonRoundAtItsScale) {
  Fixture f;
  f.painter.drawCapsule(3.0f, 2.0f, 0.5f, 0.1f, 0.0f);
  const auto& c = f.dc.calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].op, "DrawPolygon");
  EXPECT_EQ(c[0].fill, wxODDEVEN_RULE);
  // An end of n segments has n + 1 corners. The first end fills indices 0 to end - 1 and the other
  // end to 2 * end - 1; the straight sides are the joins between them.
  const std::size_t end = static_cast<std::size_t>(DevicePainter::capsuleEndSegments(10.0f)) + 1;
  ASSERT_EQ(c[0].points.size(), 2 * end);
  expectNear(c[0].points[0], 350, 210, "first corner at (3.5, 1.9)");
  expectNear(c[0].points[end - 1], 350, 190, "last of the first end at (3.5, 2.1)");
  expectNear(c[0].points[end], 250, 190, "first of the other end at (2.5, 2.1)");
  expectNear(c[0].points[2 * end - 1], 250, 210, "last corner at (2.5, 1.9)");
}

TEST(DcPainter, ArrowAndTorqueAreLines) {
  // Each barb is 8 pixels long and leaves the tip at 22.5 degrees from the shaft. With the tip at
  // pixel (100, 400) the barbs end near (92.6, 403.1) and (92.6, 396.9); the larger y is the lower
  // one.
  const double c = std::cos(3.14159265358979 / 8.0), s = std::sin(3.14159265358979 / 8.0);
  Fixture f;
  f.painter.drawArrow(0.0f, 0.0f, 1.0f, 0.0f);
  // A reference to the recorder's own list, so clear() below empties it and the later drawTorque
  // calls show up in it.
  auto& calls = f.dc.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_EQ(call.op, "DrawLine");
  expectNear(calls[1].points[1], 100.0 - 8.0 * c, 400.0 + 8.0 * s, "lower barb");
  expectNear(calls[2].points[1], 100.0 - 8.0 * c, 400.0 - 8.0 * s, "upper barb");

  calls.clear();
  f.painter.drawTorque(Vector2(3.0, 2.0), 0.0, 0.02);
  // A torque of 0.02 is too small to draw, while 0.03 gives the radius line and three more.
  EXPECT_TRUE(calls.empty());
  f.painter.drawTorque(Vector2(3.0, 2.0), 0.0, 0.03);
  ASSERT_EQ(calls.size(), 4u);
  expectNear(calls[0].points[1], 310, 200, "radius");
  // Counter-clockwise: the spiral's point rises on the screen.
  EXPECT_LT(calls[1].points[1].y, calls[1].points[0].y);
}

// A transparent colour draws nothing, whatever its red, green and blue; an opaque
// one a solid pen of width 1 or a solid brush, shared between uses.
TEST(DcPainter, PensAndBrushes) {
  Fixture f;
  // Reads the state kept by SetPen and SetBrush rather than the list of calls.
  const wxDCImpl& dc = f.dc.record();
  f.painter.setPen(Colour(200, 100, 50, 1));
  f.painter.setBrush(Colour(200, 100, 50, 1));
  EXPECT_EQ(dc.GetPen().GetStyle(), wxPENSTYLE_TRANSPARENT);
  EXPECT_EQ(dc.GetBrush().GetStyle(), wxBRUSHSTYLE_TRANSPARENT);

  f.painter.setPen(Colour("wheat"));
  f.painter.setBrush(Colour("slateGray"));
  // Copies, because the context's own pen changes with the next setPen. A wxPen copy shares its
  // data with the source, and IsSameAs compares that shared data, so an equal pen built anew would
  // fail the last check.
  const wxPen pen = dc.GetPen();
  const wxBrush brush = dc.GetBrush();
  EXPECT_EQ(pen.GetStyle(), wxPENSTYLE_SOLID);
  EXPECT_EQ(pen.GetWidth(), 1);
  EXPECT_EQ(pen.GetColour(), wxColour(245, 222, 179));
  EXPECT_EQ(brush.GetStyle(), wxBRUSHSTYLE_SOLID);
  EXPECT_EQ(brush.GetColour(), wxColour(112, 128, 144));

  f.painter.setPen(Colour::black);
  f.painter.setPen(Colour("wheat"));
  EXPECT_TRUE(dc.GetPen().IsSameAs(pen)) << "the same pen from the shared list";
}

TEST(DcPainter, ClearClearsTheDeviceContext) {
  Fixture f;
  f.painter.clear();
  ASSERT_EQ(f.dc.calls().size(), 1u);
  EXPECT_EQ(f.dc.calls()[0].op, "Clear");
}

TEST(DcPainter, StatusTextGoesToTheStatusBarIfAny) {
  Fixture f;
  f.painter.setStatusText("Step: 3");  // no status bar: nothing happens
  f.painter.setStatusText("Step: 3", 2);
  EXPECT_TRUE(f.dc.calls().empty());

  auto* frame = new wxFrame(nullptr, wxID_ANY, "status");
  wxStatusBar* bar = frame->CreateStatusBar(3);
  DcPainter painter(0, 400, 100.0f, bar);
  // Without a field number the text goes to field 0. Field 1 is never written and must stay empty.
  painter.setStatusText("Step: 12");
  painter.setStatusText("elsewhere", 2);
  EXPECT_EQ(bar->GetStatusText(0), "Step: 12");
  EXPECT_EQ(bar->GetStatusText(1), "");
  EXPECT_EQ(bar->GetStatusText(2), "elsewhere");
  // wxWidgets windows are disposed of with Destroy(), not delete. The status bar goes with its
  // frame, so this comes after the last use of both.
  frame->Destroy();
}

// On a real bitmap: the outline is drawn, a transparent brush leaves the inside
// alone, and a filled capsule takes the brush's colour.
TEST(DcPainter, DrawsPixels) {
  wxBitmap bitmap(600, 400, 24);
  {
    // The inner block ends the memory context's life, which releases the bitmap before
    // ConvertToImage reads it.
    wxMemoryDC dc(bitmap);
    // Clear fills with the background brush, so white has to be set before painter.clear().
    dc.SetBackground(*wxWHITE_BRUSH);
    DcPainter painter(0, 400, 100.0f, nullptr);
    painter.setDC(&dc);
    painter.clear();
    painter.setPen(Colour::black);
    painter.setBrush(Colour::none);
    painter.drawCircle(3.0f, 2.0f, 0.2f);
    painter.setPen(Colour::none);
    painter.setBrush(Colour("orange"));
    painter.drawCapsule(1.0f, 1.0f, 0.5f, 0.2f, 0.5f);
    // Its right end is centred at (4.8, 2), pixel (480, 200), with a radius of 100 pixels: the
    // circle sampled at the end of the test.
    painter.drawCapsule(4.7f, 2.0f, 0.1f, 1.0f, 0.0f);
    painter.setPen(Colour::black);
    painter.drawText(0.5f, 3.0f, 0.12f, "touch");
    painter.setPen(Colour::none);
    painter.drawText(0.5f, 0.5f, 0.12f, "unseen");
  }
  const wxImage image = bitmap.ConvertToImage();
  // Orange has a red of 255 and so never counts as dark.
  const auto dark = [&](int x, int y) { return image.GetRed(x, y) < 100 && image.GetBlue(x, y) < 100; };
  const auto rgb = [&](int x, int y) { return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); };
  // Either of two neighbouring pixels will do, as the outline may fall on one or the other.
  EXPECT_TRUE(dark(300, 180) || dark(300, 181)) << "top of the circle";
  EXPECT_TRUE(dark(320, 200) || dark(319, 200)) << "right of the circle";
  EXPECT_EQ(rgb(300, 200), *wxWHITE) << "inside the circle";
  EXPECT_EQ(rgb(100, 300), wxColour(255, 165, 0)) << "inside the capsule";
  EXPECT_EQ(rgb(100, 250), *wxWHITE) << "beside the capsule";
  // Text: its letters stand on the baseline at y = 100, 12 pixels high, from x = 50;
  // without a pen nothing is written.
  const auto darkIn = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) count += dark(x, y);
    return count;
  };
  EXPECT_GT(darkIn(50, 88, 90, 101), 20) << "the letters above the baseline";
  // This works because "touch" has no letter that reaches below the baseline.
  EXPECT_EQ(darkIn(40, 103, 120, 130), 0) << "nothing below it";
  // The tilted capsule's lower end reaches down to about y = 344, into this area, but being orange
  // it adds nothing to the count.
  EXPECT_EQ(darkIn(40, 335, 120, 355), 0) << "no text without a pen";
  // A 1-unit end is round: filled just inside its arc, halfway between where twelve
  // corners would have stood too, and not just outside it.
  for (const double degrees : {18.0, 54.0, -18.0, -54.0}) {
    const double a = degrees * 3.14159265358979 / 180.0;
    const auto at = [&](double r) {
      // The sine is subtracted because pixel y grows downward.
      return rgb(static_cast<int>(480.0 + r * std::cos(a)), static_cast<int>(200.0 - r * std::sin(a)));
    };
    EXPECT_EQ(at(98.0), wxColour(255, 165, 0)) << degrees << "°";
    EXPECT_EQ(at(102.0), *wxWHITE) << degrees << "°";
  }
}

}  // namespace
}  // namespace pelmora
