/*
 * Checks a round body by direct calls: which rim sensor a direction falls on, how contact forces
 * become readings, and its mass, box, grab point and drawing. No simulation step runs here, so the
 * contact forces are written by hand. The sensing test depends on its order: collide to make the
 * contacts, set their forces, sense, then clear.
 */
#include "bodies/ball.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "bodies/border.h"
#include "bodies/constants.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

std::unique_ptr<Ball> makeBall(double r, double x, double y, int sensors = 0) {
  return std::make_unique<Ball>(r, x, y, "ball", sensors, 0.0, 0.5, Colour::black, Colour::none);
}

TEST(BallSensors, IndexFollowsTheDirectionAroundTheRim) {
  auto ball = makeBall(0.1, 1.0, 1.0, 4);
  EXPECT_EQ(ball->sensorIndexOf({0.0, -1.0}), 3);
  EXPECT_EQ(ball->sensorIndexOf({1.0, 0.0}), 0);
  EXPECT_EQ(ball->sensorIndexOf({0.0, 1.0}), 1);
  // About 179.4 degrees, and 179.4 / 90 rounds down to sensor 1, the last direction before sensor
  // 2 begins.
  EXPECT_EQ(ball->sensorIndexOf({-1.0, 0.01}), 1);
  ball->angle = pi / 2;  // sensors turn with the ball
  EXPECT_EQ(ball->sensorIndexOf({0.0, 1.0}), 0);
  EXPECT_EQ(makeBall(0.1, 1.0, 1.0, 0)->sensorIndexOf({0.0, 1.0}), -1);
}

TEST(BallSensors, ReadingsSaturateAndResetEachStep) {
  auto ball = makeBall(0.1, 1.0, 0.1, 4);
  Border floor(3.0, 0.0, 0.0, 1.0, "floor");
  ContactList list;
  for (int i = 0; i < 3; ++i) ball->collideWithBorder(&floor, &list);
  for (ContactPair& p : list) p.first->force = 0.4;  // 0.4 / 0.5 each
  ball->senseTouch();
  // Straight down is sensor 3. Its three contacts give 3 · 0.8 = 2.4, held at 1.0.
  EXPECT_EQ(ball->sensors[3], 1.0);
  EXPECT_EQ(ball->sensors[0], 0.0);
  ball->clearContacts();
  EXPECT_TRUE(ball->contacts.empty());
  EXPECT_EQ(ball->sensors[3], 0.0);
}

TEST(BallShape, MassBoxPickAndDrawing) {
  auto ball = makeBall(0.1, 3.0, 2.0);
  const double r = 0.1;
  EXPECT_EQ(ball->mass, pi * (r * r) * 20.0);  // π·r²·density, r² formed first
  EXPECT_EQ(ball->inertia, 0.5 * ball->mass * (r * r));
  EXPECT_DOUBLE_EQ(ball->boundsMin.x, 3.0 - 0.101);
  EXPECT_DOUBLE_EQ(ball->boundsMax.y, 2.0 + 0.101);

  Vector2 local;
  Body* hit = nullptr;
  ball->angle = pi / 2;
  ASSERT_TRUE(ball->pick({3.05, 2.0}, local, hit));
  EXPECT_EQ(hit, ball.get());
  EXPECT_NEAR(local.x, 0.0, 1e-12);  // the grab point in the ball's own frame
  EXPECT_NEAR(local.y, -0.05, 1e-12);
  EXPECT_FALSE(ball->pick({3.2, 2.0}, local, hit));

  testing::RecordingPainter painter;
  ball->draw(painter);
  EXPECT_EQ(painter.ops(), (std::vector<std::string>{"setPen", "setBrush", "drawCircle"}));
  // The radius reaches the painter rounded to float, hence the long last number.
  EXPECT_EQ(painter.calls[2].args, (std::vector<double>{3.0, 2.0, 0.10000000149011612}));
}

}  // namespace
}  // namespace pelmora
