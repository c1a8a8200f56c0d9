/*
 * Checks how a ball finds its contact with a wall and with another ball, driven by two tables of
 * cases. Each row is turned into two bodies, one of them is asked to collide with the other, and
 * the resulting pair is compared with the row: which body comes first, the normal, the contact
 * points and the overlap. Rows without a touch stop after the return value and the empty list have
 * been checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/constants.h"

namespace pelmora {
namespace {

// The 0.0 is the start angle and the 0.5 the force that a sensor reading is measured against. The
// tests below leave the sensor count at 0.
std::unique_ptr<Ball> makeBall(double r, double x, double y, int sensors = 0) {
  return std::make_unique<Ball>(r, x, y, "ball", sensors, 0.0, 0.5, Colour::black, Colour::none);
}

// Ball against a floor at y = 0 with normal (0, 1).
struct BorderCase {
  const char* name;
  double radius;
  double centreY;
  // A gap equal to the contact distance still counts as a touch for a ball: 0.003 − 0.001 = 0.002
  // makes a pair, 0.0031 − 0.001 = 0.0021 does not.
  bool touches;
  double overlap;
};

class BallBorderTest : public ::testing::TestWithParam<BorderCase> {};

TEST_P(BallBorderTest, MakesOnePairWithinContactDistance) {
  const BorderCase& c = GetParam();
  Border floor(3.0, 0.0, 0.0, 1.0, "floor");
  auto ball = makeBall(c.radius, 1.0, c.centreY);
  ContactList list;
  // Either body may start the test: the ball runs it.
  EXPECT_EQ(floor.collide(ball.get(), &list), c.touches);
  // Fatal on a mismatch, because list[0] is read further down.
  ASSERT_EQ(list.size(), c.touches ? 1u : 0u);
  if (!c.touches) return;
  const ContactPair& pair = list[0];
  EXPECT_EQ(pair.first->body, ball.get());
  EXPECT_EQ(pair.second->body, &floor);
  EXPECT_EQ(pair.first->sign, 1);
  EXPECT_EQ(pair.second->sign, -1);
  EXPECT_EQ(pair.first->normal, Vector2(0.0, 1.0));
  EXPECT_EQ(pair.first->point, Vector2(0.0, -c.radius));
  EXPECT_EQ(pair.second->point, Vector2(0.0, 0.0));
  // The lever arm is point × normal, here 0·1 − (−r)·0 = 0, so a floor contact cannot turn the
  // ball.
  EXPECT_DOUBLE_EQ(pair.first->leverArm, 0.0);
  EXPECT_NEAR(pair.overlap, c.overlap, 1e-15);
  EXPECT_EQ(ball->contacts.size(), 1u);
  EXPECT_EQ(floor.contacts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BallBorderTest,
    ::testing::Values(
        BorderCase{"restingExactly", 0.1, 0.1, true, 0.0},
        // 0.003 − 0.001 is exactly the double nearest 0.002.
        BorderCase{"gapAtThreshold", 0.001, 0.003, true, 0.0},
        BorderCase{"gapBeyondThreshold", 0.001, 0.0031, false, 0.0},
        // depth 0.05 times the half chord √(0.1² − 0.05²)
        BorderCase{"overlapping", 0.1, 0.05, true, 0.05 * std::sqrt(0.01 - 0.0025)},
        // Thrown through the wall within one step: the depth 0.4 times the full radius,
        // so that the overlap term pushes it back in.
        BorderCase{"centreBehindTheWall", 0.1, -0.3, true, 0.4 * 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

struct BallPairCase {
  const char* name;
  double rA, rB;
  Vector2 a, b;
  bool touches;
  Vector2 normal;
  double overlap;
};

class BallBallTest : public ::testing::TestWithParam<BallPairCase> {};

double lensOverlap(double rA, double rB, double d) {
  const double g = d - rA - rB;
  // For radii 0.2 and 0.2 at d = 0.3, P is 0.3² · 0.1² = 0.0009 and the result 0.1 · 0.03 / 0.6 =
  // 0.005. With 0.3 and 0.1 at d = 0.1 one factor changes sign, P is negative and the result is 0.
  // Coinciding centres also give P ≤ 0, so d = 0 is not divided by.
  const double P = (rA - d - rB) * (rB - d - rA) * (rA + rB - d) * (-g);
  return P > 0.0 ? -g * std::sqrt(P) / (2.0 * d) : 0.0;
}

TEST_P(BallBallTest, NormalPointsFromTheSecondBallToTheFirst) {
  const BallPairCase& c = GetParam();
  auto a = makeBall(c.rA, c.a.x, c.a.y);
  auto b = makeBall(c.rB, c.b.x, c.b.y);
  ContactList list;
  EXPECT_EQ(b->collide(a.get(), &list), c.touches);  // runs in a
  ASSERT_EQ(list.size(), c.touches ? 1u : 0u);
  if (!c.touches) return;
  const ContactPair& pair = list[0];
  EXPECT_EQ(pair.first->body, a.get());
  EXPECT_NEAR(pair.first->normal.x, c.normal.x, 1e-12);
  EXPECT_NEAR(pair.first->normal.y, c.normal.y, 1e-12);
  EXPECT_NEAR(pair.first->normal.length(), 1.0, 1e-12);
  // Contact points are relative to their own ball's centre. The normal points at the first ball,
  // so its point lies against the normal and the second ball's point along it.
  EXPECT_NEAR(pair.first->point.x, -c.rA * c.normal.x, 1e-12);
  EXPECT_NEAR(pair.second->point.y, c.rB * c.normal.y, 1e-12);
  EXPECT_NEAR(pair.overlap, c.overlap, 1e-12);
  EXPECT_TRUE(std::isfinite(pair.overlap));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BallBallTest,
    ::testing::Values(
        // 0.006 − 0.001 − 0.003 is exactly the double nearest 0.002.
        BallPairCase{"gapExactlyAtThreshold", 0.001, 0.003, {0.006, 0.0}, {0.0, 0.0}, true, {1.0, 0.0}, 0.0},
        BallPairCase{"gapBeyondThreshold", 0.001, 0.003, {0.0061, 0.0}, {0.0, 0.0}, false, {}, 0.0},
        BallPairCase{"justTouching", 0.1, 0.2, {1.0, 1.3}, {1.0, 1.0}, true, {0.0, 1.0}, 0.0},
        BallPairCase{"overlapping", 0.2, 0.2, {1.0, 1.0}, {1.3, 1.0}, true, {-1.0, 0.0},
                     lensOverlap(0.2, 0.2, 0.30000000000000004)},
        BallPairCase{"deepOverlapBeyondTheLensFormula", 0.3, 0.1, {1.0, 1.0}, {1.1, 1.0}, true,
                     {-1.0, 0.0}, 0.0},
        // Coinciding centres: no direction exists, so the first ball is pushed along +x.
        BallPairCase{"coincidingCentres", 0.1, 0.2, {1.0, 1.0}, {1.0, 1.0}, true, {1.0, 0.0},
                     pi * 0.1 * 0.2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora
