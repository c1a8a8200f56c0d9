#include "picture/picture.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

#include "scene/demo_world.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

using testing::occurrences;

TEST(Picture, ClearsThenLetsTheWorldPaint) {
  DemoWorld world;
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
  DemoWorld world;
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
  EXPECT_EQ(occurrences(svg, "<polygon"), capsules);
  EXPECT_NE(svg.find("width=\"600\" height=\"400\""), std::string::npos);
  EXPECT_NE(svg.find("<title>Pelmora, Step: 40</title>"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
