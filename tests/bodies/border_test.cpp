/*
 * Checks the bounding box of a wall for each axis direction and one oblique normal, and that walls
 * neither collide with each other nor can be picked.
 */
#include "bodies/border.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

struct BorderBoxCase {
  const char* name;
  double px, py, nx, ny;
  Vector2 min, max;
};

class BorderBox : public ::testing::TestWithParam<BorderBoxCase> {};

// An axis-parallel wall cuts the huge box at its line and keeps the side behind the normal: the
// ceiling at y = 4 facing down covers y from 4 upwards. An oblique wall has no such cut and keeps
// the whole box.
TEST_P(BorderBox, EndsAtTheWallLineOnTheSolidSide) {
  const BorderBoxCase& c = GetParam();
  Border border(c.px, c.py, c.nx, c.ny, "border");
  EXPECT_EQ(border.boundsMin, c.min);
  EXPECT_EQ(border.boundsMax, c.max);
}

constexpr double big = 10000000.0;
INSTANTIATE_TEST_SUITE_P(
    Cases, BorderBox,
    ::testing::Values(BorderBoxCase{"floor", 3, 0, 0, 1, {-big, -big}, {big, 0}},
                      BorderBoxCase{"ceiling", 3, 4, 0, -1, {-big, 4}, {big, big}},
                      BorderBoxCase{"leftWall", 0, 2, 1, 0, {-big, -big}, {0, big}},
                      BorderBoxCase{"rightWall", 6, 2, -1, 0, {6, -big}, {big, big}},
                      BorderBoxCase{"oblique", 1, 1, 0.6, 0.8, {-big, -big}, {big, big}}),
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
