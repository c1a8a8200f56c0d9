// Dragging with the mouse spring: a held body stops at obstacles instead of passing
// through, however far past them the mouse goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"
#include "world/world.h"

namespace pelmora {
namespace {

Ball* addBall(World& world, double r, double x, double y) {
  auto* ball = new Ball(r, x, y, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(ball);
  return ball;
}

void addBox(World& world) {
  world.addBody(new Border(0.0, 2.0, 1.0, 0.0, "left border"));
  world.addBody(new Border(6.0, 2.0, -1.0, 0.0, "right border"));
  world.addBody(new Border(3.0, 0.0, 0.0, 1.0, "bottom border"));
  world.addBody(new Border(3.0, 4.0, 0.0, -1.0, "upper border"));
}

// Moves the mouse from `from` towards `to` at `speed` units per second, one step at a
// time, as a hand would, and calls `check` after every step.
template <typename Check>
void drag(World& world, Vector2 from, Vector2 to, double speed, int steps, Check check) {
  const Vector2 delta = to - from;
  const double length = delta.length();
  for (int i = 1; i <= steps; ++i) {
    const double travelled = std::min(length, speed * 0.02 * i);
    const Vector2 mouse = from + delta * (travelled / length);
    world.mouseMove(static_cast<float>(mouse.x), static_cast<float>(mouse.y));
    world.step();
    check(i);
  }
}

// The largest step the ball can take before a contact exists bounds the penetration.
constexpr double penetrationBound = 0.015;

TEST(Drag, BallPulledPastABorderStopsAtIt) {
  World world;
  addBox(world);
  Ball* ball = addBall(world, 0.1, 1.0, 2.0);
  ASSERT_TRUE(world.mouseLeftDown(1.0f, 2.0f));
  double deepest = 0.0;
  double lastPenetration = 0.0;
  drag(world, {1.0, 2.0}, {-2.0, 2.0}, 0.5, 400, [&](int) {
    lastPenetration = std::max(0.0, ball->radius - ball->position.x);
    deepest = std::max(deepest, lastPenetration);
  });
  // By now the mouse is two units behind the wall and pulls hard; the ball rests
  // at the wall, pushed back out by the overlap term.
  EXPECT_LT(deepest, penetrationBound);
  EXPECT_LT(lastPenetration, 0.002);
  EXPECT_NEAR(ball->position.y, 2.0, 1e-9);
  // Held still against the wall while the spring keeps pulling.
  const double x = ball->position.x;
  for (int i = 0; i < 100; ++i) world.step();
  EXPECT_GE(ball->position.x, x - 1e-9);
}

TEST(Drag, FastPullIntoACornerStaysBounded) {
  World world;
  addBox(world);
  Ball* ball = addBall(world, 0.2, 1.0, 1.0);
  ASSERT_TRUE(world.mouseLeftDown(1.0f, 1.0f));
  double deepest = 0.0;
  drag(world, {1.0, 1.0}, {-3.0, -3.0}, 2.0, 300, [&](int) {
    deepest = std::max({deepest, ball->radius - ball->position.x, ball->radius - ball->position.y});
  });
  // At two units per second a step moves 0.04: one step's travel bounds the overlap.
  EXPECT_LT(deepest, 0.045);
  const double settledX = ball->position.x;
  for (int i = 0; i < 200; ++i) world.step();
  EXPECT_GE(ball->position.x, settledX - 1e-9);  // pushed out, never further in
  EXPECT_GT(ball->position.x, ball->radius - 0.045);
}

TEST(Drag, BallsPushedTogetherDoNotPassThroughEachOther) {
  World world;
  addBox(world);
  Ball* pushed = addBall(world, 0.2, 5.5, 2.0);  // will end up against the right wall
  Ball* held = addBall(world, 0.15, 3.0, 2.0);
  ASSERT_TRUE(world.mouseLeftDown(3.0f, 2.0f));
  ASSERT_EQ(world.pickedBody, held);
  double deepest = 0.0;
  double deepestWall = 0.0;
  drag(world, {3.0, 2.0}, {8.0, 2.0}, 0.5, 500, [&](int) {
    const double gap = (held->position - pushed->position).length() - held->radius - pushed->radius;
    deepest = std::max(deepest, -gap);
    deepestWall = std::max(deepestWall, pushed->position.x + pushed->radius - 6.0);
  });
  EXPECT_LT(deepest, penetrationBound);
  EXPECT_LT(deepestWall, penetrationBound);
  EXPECT_LT(held->position.x, pushed->position.x);  // head on: no way around
  EXPECT_GT(pushed->position.x, 5.7);               // it was pushed all the way
  EXPECT_GT(held->position.x, 5.35);
}

// Lowest point of a capsule above the floor y = 0, negative when it sinks in.
double floorGap(const Capsule& c) {
  const Vector2 reach = c.direction() * c.halfLength;
  return std::min((c.position + reach).y, (c.position - reach).y) - c.radius;
}

// Held by one end and pulled down through the floor, a capsule swings that end
// down, lands on it, then turns about it until it lies flat on the floor.
TEST(Drag, CapsuleHeldByAnEndLandsAndTurnsFlat) {
  World world;
  addBox(world);
  auto* capsule = new Capsule(0.3, 0.1, 3.0, 1.0, 0.0, "capsule", 0, 0, 0.5, Colour::black, Colour::none);
  world.addBody(capsule);
  ASSERT_TRUE(world.mouseLeftDown(3.25f, 1.0f));
  double deepest = 0.0;
  double steepest = 0.0;  // largest tilt from the horizontal on the way
  drag(world, {3.25, 1.0}, {3.25, -2.0}, 0.5, 400, [&](int) {
    deepest = std::max(deepest, -floorGap(*capsule));
    steepest = std::max(steepest, std::fabs(std::sin(capsule->angle)));
  });
  EXPECT_LT(deepest, penetrationBound);
  EXPECT_GT(steepest, 0.5);  // it did swing
  EXPECT_LT(std::fabs(std::sin(capsule->angle)), 0.01);  // and now lies flat
  EXPECT_NEAR(floorGap(*capsule), 0.0, 0.002);
  ASSERT_EQ(world.contactPairs.size(), 2u);  // along its whole side
  EXPECT_EQ(world.contactPairs[0].first->kind, ContactKind::Segment);
}

TEST(Drag, CapsulePushedIntoABallAgainstAWallStops) {
  World world;
  addBox(world);
  Ball* ball = addBall(world, 0.2, 5.79, 2.0);  // resting 0.01 off the right wall
  auto* capsule = new Capsule(0.4, 0.08, 3.0, 2.0, 0.0, "capsule", 0, 0, 0.5, Colour::black, Colour::none);
  world.addBody(capsule);
  ASSERT_TRUE(world.mouseLeftDown(3.0f, 2.0f));
  double deepest = 0.0;
  drag(world, {3.0, 2.0}, {8.0, 2.0}, 0.5, 500, [&](int) {
    const double tip = capsule->position.x + capsule->halfLength + capsule->radius;
    deepest = std::max({deepest, tip - (ball->position.x - ball->radius),
                        ball->position.x + ball->radius - 6.0});
  });
  EXPECT_LT(deepest, penetrationBound);
  EXPECT_LT(capsule->position.x, ball->position.x);
  EXPECT_GT(capsule->position.x, 5.0);  // it got all the way to the ball
}

// Runs are reproducible bit for bit: the same inputs give the same state.
TEST(Drag, SameDragGivesTheSameDigest) {
  auto run = [] {
    SceneWorld world;
    world.mouseLeftDown(0.4f, 0.6f);  // ball 2
    drag(world, {0.4, 0.6}, {4.0, 3.5}, 1.5, 300, [](int) {});
    world.mouseLeftUp(4.0f, 3.5f);
    for (int i = 0; i < 50; ++i) world.step();
    return stateDigest(world);
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace pelmora
