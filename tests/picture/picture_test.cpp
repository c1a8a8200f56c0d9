#include "picture/picture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/text.h"

#include "bodies/ball.h"
#include "scene/scene_world.h"
#include "support/recording_painter.h"
#include "world/world.h"

namespace pelmora {
namespace {

using testing::occurrences;

TEST(Picture, ClearsThenLetsTheWorldPaint) {
  SceneWorld world;
  world.step();
  testing::RecordingPainter painter;
  paintPicture(world, painter);
  const auto ops = painter.ops();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_EQ(ops[0], "clear");
  EXPECT_EQ(ops[1], "setStatusText");
  EXPECT_EQ(painter.calls[1].text, "Step: 1");
}

// The SVG holds one shape for every circle and capsule that the world paints.
TEST(Picture, SvgShowsEveryShapeOfTheWorld) {
  SceneWorld world;
  for (int i = 0; i < 40; ++i) world.step();
  testing::RecordingPainter painter;
  paintPicture(world, painter);
  int circles = 0;
  int capsules = 0;
  for (const std::string& op : painter.ops()) {
    circles += op == "drawCircle";
    capsules += op == "drawCapsule";
  }
  ASSERT_GT(circles, 0);
  ASSERT_GT(capsules, 0);
  const std::string svg = pictureSvg(world);
  EXPECT_EQ(occurrences(svg, "<ellipse"), circles);
  EXPECT_EQ(occurrences(svg, "<path"), capsules);
  EXPECT_EQ(occurrences(svg, "<polygon"), 4) << "the four walls";
  EXPECT_NE(svg.find("width=\"608\" height=\"408\""), std::string::npos);
  EXPECT_NE(svg.find("<title>Pelmora, Step: 40</title>"), std::string::npos);
}

// The demo's picture: its 600 × 400 box inside walls 4 pixels wide.
constexpr int demoWidth = pictureWidth + 2 * pictureWall;
constexpr int demoHeight = pictureHeight + 2 * pictureWall;
constexpr std::size_t rgbSize = std::size_t{demoWidth} * demoHeight * 3;

// The red, green and blue bytes of pixel (x, y), as "r,g,b".
std::string rgbAt(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * demoWidth + x) * 3;
  return std::to_string(rgb[i]) + "," + std::to_string(rgb[i + 1]) + "," + std::to_string(rgb[i + 2]);
}

TEST(Picture, EmptyWorldIsWhiteEverywhere) {
  World world;
  const std::vector<std::uint8_t> rgb = pictureRgb(world);
  ASSERT_EQ(rgb.size(), rgbSize);
  std::size_t other = 0;
  for (const std::uint8_t byte : rgb) other += byte != 255;
  EXPECT_EQ(other, 0u);
}

// A ball in the lower left: its outline and fill where a frame has them, counted
// from the top row.
TEST(Picture, RgbShowsTheBallWhereTheFrameDoes) {
  World world;
  world.addBody(new Ball(0.25, 1.5, 1.0, "ball", 0, 0.0, 0.5, Colour(200, 30, 40, 0), Colour(20, 160, 60, 0)));
  const std::vector<std::uint8_t> rgb = pictureRgb(world);
  ASSERT_EQ(rgb.size(), rgbSize);
  const int x = pictureWall + 150;
  const int y = pictureWall + pictureHeight - 100;
  EXPECT_EQ(rgbAt(rgb, x, y), "20,160,60");
  EXPECT_EQ(rgbAt(rgb, x + 25, y), "200,30,40");
  EXPECT_EQ(rgbAt(rgb, x - 25, y), "200,30,40");
  EXPECT_EQ(rgbAt(rgb, x, y - 25), "200,30,40");
  EXPECT_EQ(rgbAt(rgb, x, y + 25), "200,30,40");
  EXPECT_EQ(rgbAt(rgb, x + 30, y), "255,255,255");
  EXPECT_EQ(rgbAt(rgb, x, 100), "255,255,255") << "the ball is drawn upside down";
}

// Any box fits the picture whole, at the largest scale that fits the box in 600 × 400
// with the aspect kept, its walls round it: a ball in each of two opposite corners is
// painted where the scale puts it, the lower left one from the bottom row up; the
// walls fill the band outside the box and nothing inside it.
TEST(Picture, FitsAnyBoxInsideItsWalls) {
  const struct {
    double width;
    double height;
    int pixelsWide;
    int pixelsHigh;
    float scale;
    int wall;  // pixels
  } cases[] = {
      {6.0, 4.0, 608, 408, 100.0f, 4},   {12.0, 8.0, 604, 404, 50.0f, 2},          {10.0, 5.0, 604, 304, 60.0f, 2},
      {3.0, 4.0, 308, 408, 100.0f, 4},   {7.0, 3.0, 606, 264, 600.0f / 7.0f, 3},   {0.5, 0.5, 464, 464, 800.0f, 32},
      {100.0, 100.0, 404, 404, 4.0f, 2}, {100.0, 0.5, 604, 7, 6.0f, 2},
  };
  const Colour wallColour(47, 79, 79, 0);
  const Colour lowFill(20, 160, 60, 0);
  const Colour highFill(30, 40, 200, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    SceneDef scene;
    scene.width = c.width;
    scene.height = c.height;
    const double r = std::min(std::min(c.width, c.height) / 8.0, 5.0);
    scene.balls.push_back({.name = "low", .x = 1.5 * r, .y = 1.5 * r, .radius = r, .fill = lowFill});
    scene.balls.push_back({.name = "high", .x = c.width - 1.5 * r, .y = c.height - 1.5 * r, .radius = r, .fill = highFill});
    SceneWorld world(scene);

    const PictureFrame frame = pictureFrame(world);
    EXPECT_EQ(frame.width, c.pixelsWide);
    EXPECT_EQ(frame.height, c.pixelsHigh);
    EXPECT_FLOAT_EQ(frame.scale, c.scale);
    EXPECT_NEAR(frame.low.x, -c.wall / c.scale, 1e-6);
    EXPECT_NEAR(frame.low.y, -c.wall / c.scale, 1e-6);
    EXPECT_NEAR(frame.high.x - frame.low.x, c.pixelsWide / c.scale, 1e-5);
    EXPECT_NEAR(frame.high.y - frame.low.y, c.pixelsHigh / c.scale, 1e-5);
    const std::string svg = pictureSvg(world);
    EXPECT_NE(svg.find("width=\"" + std::to_string(c.pixelsWide) + "\" height=\"" + std::to_string(c.pixelsHigh) + "\""),
              std::string::npos);
    const std::vector<std::uint8_t> rgb = pictureRgb(world);
    ASSERT_EQ(rgb.size(), std::size_t{3} * c.pixelsWide * c.pixelsHigh);
    // Pixel (column, row) from the top-left corner.
    const auto pixelIs = [&](const Colour& fill, int column, int row) {
      const std::size_t i = (static_cast<std::size_t>(row) * c.pixelsWide + column) * 3;
      return rgb[i] == fill.red && rgb[i + 1] == fill.green && rgb[i + 2] == fill.blue;
    };
    // The walls: every pixel of the band, none of the box's first row and column inside
    // (the far walls, right and top, take what the box's pixels round up: a pixel more
    // at most).
    const int right = c.pixelsWide - 1;
    const int bottom = c.pixelsHigh - 1;
    for (int k = 0; k < c.wall; ++k) {
      EXPECT_TRUE(pixelIs(wallColour, k, c.pixelsHigh / 2) && pixelIs(wallColour, right - k, c.pixelsHigh / 2) &&
                  pixelIs(wallColour, c.pixelsWide / 2, k) && pixelIs(wallColour, c.pixelsWide / 2, bottom - k))
          << "wall pixel " << k;
    }
    if (c.pixelsHigh > 2 * c.wall) {
      EXPECT_FALSE(pixelIs(wallColour, c.wall, c.pixelsHigh / 2) ||
                   pixelIs(wallColour, right - c.wall - 1, c.pixelsHigh / 2) ||
                   pixelIs(wallColour, c.pixelsWide / 3, c.wall + 1) || pixelIs(wallColour, c.pixelsWide / 3, bottom - c.wall))
          << "a wall inside the box";
    }
    if (r * c.scale < 4.0) continue;  // too small to find by its pixels
    const auto at = [&](const Colour& fill, double x, double y) {
      return pixelIs(fill, c.wall + static_cast<int>(x * c.scale), bottom - c.wall - static_cast<int>(y * c.scale));
    };
    EXPECT_TRUE(at(lowFill, 1.5 * r, 1.5 * r));
    EXPECT_TRUE(at(highFill, c.width - 1.5 * r, c.height - 1.5 * r));
    // Just inside the box's corners, beyond each ball's outline: nothing.
    EXPECT_FALSE(at(lowFill, 0.2 * r, 0.2 * r) || at(highFill, c.width - 0.2 * r, c.height - 0.2 * r));
  }
}

// A world may enclose a box that does not start at the origin: its lower left corner
// is the picture's.
TEST(Picture, FrameStartsAtTheEnclosuresCorner) {
  World world;
  world.setEnclosure({-3.0, 2.0}, {9.0, 10.0});
  world.addBody(new Ball(0.5, -2.0, 3.0, "ball", 0, 0.0, 0.5, Colour::black, Colour(200, 30, 40, 0)));
  const PictureFrame frame = pictureFrame(world);
  EXPECT_EQ(frame.width, 604);
  EXPECT_EQ(frame.height, 404);
  EXPECT_EQ(frame.scale, 50.0f);
  const std::vector<std::uint8_t> rgb = pictureRgb(world);
  ASSERT_EQ(rgb.size(), std::size_t{604} * 404 * 3);
  const std::size_t i = (std::size_t{404 - 2 - 50} * 604 + 2 + 50) * 3;
  EXPECT_EQ(std::to_string(rgb[i]) + "," + std::to_string(rgb[i + 1]) + "," + std::to_string(rgb[i + 2]), "200,30,40")
      << "one unit in from the box's corner, both ways";
}

// The read position that cairo hands back to readPng on each call. The string is held by
// reference, so it must outlive the reader.
struct PngReader {
  const std::string& bytes;
  std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // A short read counts as an error, since cairo expects exactly the length it asked for. As `at`
  // never passes the size, the subtraction cannot wrap around.
  if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// The PNG holds the very pixels of pictureRgb.
TEST(Picture, PngDecodesToTheRgbPixels) {
  SceneWorld world;
  for (int i = 0; i < 40; ++i) world.step();
  std::string png;
  std::string error;
  ASSERT_TRUE(picturePng(world, png, error)) << error;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  PngReader reader{png};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(readPng, &reader);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(image), demoWidth);
  ASSERT_EQ(cairo_image_surface_get_height(image), demoHeight);
  std::vector<std::uint8_t> decoded;
  decoded.reserve(rgbSize);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < demoHeight; ++y) {
    for (int x = 0; x < demoWidth; ++x) {
      std::uint32_t word;  // 0x??RRGGBB in native order
      std::memcpy(&word, data + y * stride + 4 * x, sizeof word);
      decoded.push_back(static_cast<std::uint8_t>(word >> 16));
      decoded.push_back(static_cast<std::uint8_t>(word >> 8));
      decoded.push_back(static_cast<std::uint8_t>(word));
    }
  }
  cairo_surface_destroy(image);

  const std::vector<std::uint8_t> rgb = pictureRgb(world);
  std::size_t white = 0;
  for (const std::uint8_t byte : rgb) white += byte == 255;
  ASSERT_LT(white, rgb.size()) << "the scene should not be blank";
  EXPECT_TRUE(decoded == rgb);
}

TEST(Picture, PngNameEndsInPngInAnyCase) {
  struct Case {
    const char* path;
    bool png;
  };
  // Only the end of the whole path counts: a .svg in a folder's name does no harm, a bare ".png"
  // is enough, and the dot is required.
  for (const Case& c : {Case{"end.png", true}, Case{"END.PNG", true}, Case{"dir.svg/end.Png", true},
                        Case{".png", true}, Case{"end.svg", false}, Case{"end.png.svg", false},
                        Case{"endpng", false}, Case{"png", false}, Case{"", false}}) {
    EXPECT_EQ(isPngName(c.path), c.png) << "'" << c.path << "'";
  }
}

}  // namespace
}  // namespace pelmora
