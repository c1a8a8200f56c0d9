#include "bodies/border.h"

#include <gtest/gtest.h>

#include <string>

#include "bodies/constants.h"

namespace pelmora {
namespace {

// A wall's box covers the solid side and reaches `reach` into the free side: with a
// body's own box, which holds the body, every body within the reach overlaps it.
struct BorderBoxCase {
  const char* name;
  double px, py, nx, ny;
  double reach;  // 0: the default, the contact distance
  Vector2 min, max;
};

class BorderBox : public ::testing::TestWithParam<BorderBoxCase> {};

TEST_P(BorderBox, ReachesItsReachIntoTheFreeSide) {
  const BorderBoxCase& c = GetParam();
  Border border(c.px, c.py, c.nx, c.ny, "border");
  if (c.reach > 0.0) border.setReach(c.reach);
  EXPECT_EQ(border.reach, c.reach > 0.0 ? c.reach : contactDistance);
  EXPECT_EQ(border.boundsMin, c.min);
  EXPECT_EQ(border.boundsMax, c.max);
}

constexpr double big = 10000000.0;
constexpr double d = contactDistance;
INSTANTIATE_TEST_SUITE_P(
    Cases, BorderBox,
    ::testing::Values(BorderBoxCase{"floor", 3, 0, 0, 1, 0, {-big, -big}, {big, d}},
                      BorderBoxCase{"ceiling", 3, 4, 0, -1, 0, {-big, 4 - d}, {big, big}},
                      BorderBoxCase{"leftWall", 0, 2, 1, 0, 0, {-big, -big}, {d, big}},
                      BorderBoxCase{"rightWall", 6, 2, -1, 0, 0, {6 - d, -big}, {big, big}},
                      BorderBoxCase{"floorReachingFurther", 3, 0, 0, 1, 0.25, {-big, -big}, {big, 0.25}},
                      BorderBoxCase{"rightWallReachingFurther", 6, 2, -1, 0, 0.25, {5.75, -big}, {big, big}},
                      BorderBoxCase{"oblique", 1, 1, 0.6, 0.8, 0.25, {-big, -big}, {big, big}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BorderPairs, TwoBordersNeverTouch) {
  Border floor(3.0, 0.0, 0.0, 1.0, "floor");
  Border wall(0.0, 2.0, 1.0, 0.0, "wall");
  ContactList list;
  EXPECT_FALSE(floor.collide(&wall, &list));
  EXPECT_TRUE(list.empty());
  Vector2 local;
  Body* hit = nullptr;
  // Even the wall's own reference point does not pick it.
  EXPECT_FALSE(floor.pick({3.0, 0.0}, local, hit));
}

}  // namespace
}  // namespace pelmora
