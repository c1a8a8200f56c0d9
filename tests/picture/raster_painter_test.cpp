#include "picture/raster_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/svg_painter.h"

namespace pelmora {
namespace {

constexpr Colour white{255, 255, 255, 0};
constexpr Colour slate{112, 128, 144, 0};
constexpr Colour wheat{245, 222, 179, 0};

// Colours compared as "#rrggbb", so that a failure reads well.
std::string hex(Colour c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// Every pixel of the image is `colour`.
bool allPixels(const RasterPainter& p, Colour colour) {
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (!(p.pixel(x, y) == colour)) return false;
    }
  }
  return true;
}

TEST(RasterPainter, ClearPaintsEveryPixelWhite) {
  RasterPainter p(600, 400, 100.0f);
  EXPECT_TRUE(allPixels(p, white)) << "a new image";
  p.setBrush(slate);
  p.drawRectangle(0.0f, 0.0f, 6.0f, 4.0f);
  ASSERT_EQ(hex(p.pixel(300, 200)), hex(slate));
  p.clear();
  EXPECT_TRUE(allPixels(p, white));
}

// The circle lies where the SVG puts it: its outline one pixel wide on the pixels
// `radius` away from the centre's pixel, the brush inside, nothing outside; and the
// pen and brush draw only when they are colours. Without a pen those rim pixels lie
// on the fill's very edge, where either answer is right.
TEST(RasterPainter, CircleFallsOnTheSvgsPixelsWithPenAndBrush) {
  struct Case {
    const char* name;
    Colour pen, brush;
    Colour inside;
  };
  for (const Case& c : {Case{"PenAndBrush", Colour::black, slate, slate}, Case{"PenOnly", wheat, Colour::none, white},
                        Case{"BrushOnly", Colour::none, slate, slate},
                        Case{"Neither", Colour::none, Colour::none, white}}) {
    SCOPED_TRACE(c.name);
    RasterPainter raster(600, 400, 100.0f);
    SvgPainter svg(600, 400, 100.0f);
    for (Painter* p : {static_cast<Painter*>(&raster), static_cast<Painter*>(&svg)}) {
      p->setPen(c.pen);
      p->setBrush(c.brush);
      p->drawCircle(2.0f, 1.0f, 0.25f);
    }
    const DevicePoint o = raster.toDevice(2.0f, 1.0f);
    ASSERT_EQ(o, svg.toDevice(2.0f, 1.0f));
    const int r = 25;
    EXPECT_NE(svg.document().find("<ellipse cx=\"" + std::to_string(o.x) + "\" cy=\"" + std::to_string(o.y) +
                                  "\" rx=\"" + std::to_string(r) + "\" ry=\"" + std::to_string(r) + "\""),
              std::string::npos);
    EXPECT_EQ(hex(raster.pixel(o.x, o.y)), hex(c.inside));
    EXPECT_EQ(hex(raster.pixel(o.x + r - 1, o.y)), hex(c.inside));
    if (!c.pen.transparent) {
      for (const DevicePoint rim : {DevicePoint{o.x + r, o.y}, DevicePoint{o.x - r, o.y}, DevicePoint{o.x, o.y + r},
                                    DevicePoint{o.x, o.y - r}}) {
        EXPECT_EQ(hex(raster.pixel(rim.x, rim.y)), hex(c.pen)) << rim.x << ", " << rim.y;
      }
    } else if (c.brush.transparent) {
      EXPECT_TRUE(allPixels(raster, white));
    }
    for (const DevicePoint out : {DevicePoint{o.x + r + 1, o.y}, DevicePoint{o.x - r - 1, o.y},
                                  DevicePoint{o.x, o.y + r + 1}, DevicePoint{o.x, o.y - r - 1}, DevicePoint{0, 0},
                                  DevicePoint{599, 399}}) {
      EXPECT_EQ(hex(raster.pixel(out.x, out.y)), hex(white)) << out.x << ", " << out.y;
    }
  }
}

// Lines run along the pixels' centres: a horizontal line covers one row, not two.
TEST(RasterPainter, LineCoversOneRowOfPixels) {
  RasterPainter p(600, 400, 100.0f);
  p.setPen(slate);
  p.drawLine(1.0f, 1.0f, 2.0f, 1.0f);
  const DevicePoint a = p.toDevice(1.0f, 1.0f);
  EXPECT_EQ(hex(p.pixel(a.x, a.y)), hex(slate));
  EXPECT_EQ(hex(p.pixel(a.x + 50, a.y)), hex(slate));
  EXPECT_EQ(hex(p.pixel(a.x + 50, a.y - 1)), hex(white));
  EXPECT_EQ(hex(p.pixel(a.x + 50, a.y + 1)), hex(white));
  EXPECT_EQ(hex(p.pixel(a.x - 1, a.y)), hex(white));
  EXPECT_EQ(hex(p.pixel(a.x + 101, a.y)), hex(white));
}

// A rectangle extends up from its world corner, outlined on its edges' pixels.
TEST(RasterPainter, RectangleGrowsUpwardFromItsCorner) {
  RasterPainter p(600, 400, 100.0f);
  p.setPen(Colour::black);
  p.setBrush(slate);
  p.drawRectangle(1.0f, 1.0f, 2.0f, 1.0f);
  const DevicePoint corner = p.toDevice(1.0f, 1.0f);  // bottom-left, (100, 300)
  const DevicePoint far = p.toDevice(3.0f, 2.0f);     // top-right, (300, 200)
  EXPECT_EQ(hex(p.pixel(corner.x, corner.y)), hex(Colour::black));
  EXPECT_EQ(hex(p.pixel(far.x, far.y)), hex(Colour::black));
  EXPECT_EQ(hex(p.pixel(corner.x, far.y + 50)), hex(Colour::black));
  EXPECT_EQ(hex(p.pixel(corner.x + 100, corner.y - 50)), hex(slate));
  EXPECT_EQ(hex(p.pixel(corner.x + 100, corner.y + 1)), hex(white));
  EXPECT_EQ(hex(p.pixel(corner.x + 100, far.y - 1)), hex(white));
}

// The capsule: filled with the brush, its long sides in the pen a radius either side
// of the axis, its ends round however large: on a 1-unit end, the pixels just inside
// the arc are filled and those just outside are not, halfway between where twelve
// corners would have stood too.
TEST(RasterPainter, CapsuleHasRoundEnds) {
  RasterPainter p(600, 400, 100.0f);
  p.setPen(Colour::black);
  p.setBrush(slate);
  p.drawCapsule(3.0f, 2.0f, 0.5f, 0.1f, 0.0f);
  const DevicePoint o = p.toDevice(3.0f, 2.0f);
  EXPECT_EQ(hex(p.pixel(o.x, o.y)), hex(slate));
  EXPECT_EQ(hex(p.pixel(o.x, o.y - 10)), hex(Colour::black));
  EXPECT_EQ(hex(p.pixel(o.x, o.y + 10)), hex(Colour::black));
  EXPECT_EQ(hex(p.pixel(o.x, o.y - 12)), hex(white));
  EXPECT_EQ(hex(p.pixel(o.x + 55, o.y)), hex(slate));
  EXPECT_EQ(hex(p.pixel(o.x - 55, o.y)), hex(slate));
  EXPECT_EQ(hex(p.pixel(o.x + 62, o.y)), hex(white));
  EXPECT_EQ(hex(p.pixel(o.x - 62, o.y)), hex(white));

  RasterPainter large(600, 400, 100.0f);
  large.setPen(Colour::none);
  large.setBrush(slate);
  large.drawCapsule(3.0f, 2.0f, 0.5f, 1.0f, 0.0f);
  for (const double degrees : {18.0, 54.0, -18.0, -54.0, 162.0, 198.0}) {
    const double a = degrees * 3.14159265358979 / 180.0;
    const double cx = degrees > 90.0 ? 250.0 : 350.0;  // the end's centre
    const auto pixelAt = [&](double r) {
      return hex(large.pixel(static_cast<int>(cx + r * std::cos(a)), static_cast<int>(200.0 - r * std::sin(a))));
    };
    EXPECT_EQ(pixelAt(98.0), hex(slate)) << degrees << "°";
    EXPECT_EQ(pixelAt(102.0), hex(white)) << degrees << "°";
  }
}

TEST(RasterPainter, RgbIsRowsOfRedGreenBlueTopFirst) {
  RasterPainter p(600, 400, 100.0f);
  p.setPen(Colour::none);
  p.setBrush(wheat);
  p.drawRectangle(0.0f, 0.0f, 0.5f, 0.5f);  // the bottom-left corner
  const std::vector<std::uint8_t> rgb = p.rgb();
  ASSERT_EQ(rgb.size(), 600u * 400u * 3u);
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 600 + x) * 3;
    return Colour{rgb[i], rgb[i + 1], rgb[i + 2], 0};
  };
  EXPECT_EQ(hex(at(10, 390)), hex(wheat));
  EXPECT_EQ(hex(at(10, 10)), hex(white));
  EXPECT_EQ(hex(at(590, 390)), hex(white));
  for (int y = 0; y < 400; y += 7) {
    for (int x = 0; x < 600; x += 7) ASSERT_EQ(hex(at(x, y)), hex(p.pixel(x, y))) << x << ", " << y;
  }
}

}  // namespace
}  // namespace pelmora
