#include "scene/scene_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bodies/compound_body.h"
#include "agent/eye.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/spy_body.h"

namespace pelmora {
namespace {

Body* findBody(const World& world, const std::string& name) {
  for (Body* body : world.bodies) {
    if (body->name == name) return body;
  }
  return nullptr;
}

CompoundBody* doubleBallOf(const World& world) {
  return dynamic_cast<CompoundBody*>(findBody(world, "double ball"));
}

TEST(DemoScene, RegistersItsBodiesInOrder) {
  SceneWorld world;
  const std::vector<std::string> expected = {
      "left border", "right border", "bottom border", "upper border", "Pelmora",
      "ball 1",      "ball 2",       "ball 3",        "ball 4",       "ball 5", "ball 6",
      "capsule 1",   "capsule 2",    "capsule 3",     "capsule 4",    "double ball",
  };
  std::vector<std::string> names;
  for (const Body* body : world.bodies) names.push_back(body->name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(world.bodies[4], world.agent);
  EXPECT_EQ(world.agent->position, Vector2(2.0, 0.8));

  // Parts belong to the double ball alone: no registered body is carried by another.
  for (const Body* body : world.bodies) {
    SCOPED_TRACE(body->name);
    EXPECT_EQ(body->parent, nullptr);
  }
  const CompoundBody* db = doubleBallOf(world);
  ASSERT_NE(db, nullptr);
  for (const Body* part : db->parts) {
    EXPECT_EQ(std::find(world.bodies.begin(), world.bodies.end(), part), world.bodies.end());
  }
}

TEST(DemoScene, BordersCloseTheBox) {
  struct Row {
    const char* name;
    Vector2 point;
    Vector2 normal;
  };
  const Row rows[] = {
      {"left border", {0.0, 2.0}, {1.0, 0.0}},
      {"right border", {6.0, 2.0}, {-1.0, 0.0}},
      {"bottom border", {3.0, 0.0}, {0.0, 1.0}},
      {"upper border", {3.0, 4.0}, {0.0, -1.0}},
  };
  SceneWorld world;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* border = dynamic_cast<const Border*>(findBody(world, row.name));
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->position, row.point);
    EXPECT_EQ(border->normal, row.normal);
  }
  // The world knows the rectangle they enclose, for the mouse spring.
  ASSERT_TRUE(world.hasEnclosure);
  EXPECT_EQ(world.enclosureMin, Vector2(0.0, 0.0));
  EXPECT_EQ(world.enclosureMax, Vector2(6.0, 4.0));
}

// The scene's numbers are single precision widened to double: a ball of radius 0.1
// gets 0.10000000149011612, not 0.1.
TEST(DemoScene, BallsTakeTheirTableInSinglePrecision) {
  struct Row {
    const char* name;
    float radius;
    float x;
    float y;
  };
  const Row rows[] = {
      {"ball 1", 0.1f, 5.0f, 3.0f}, {"ball 2", 0.2f, 0.4f, 0.6f},  {"ball 3", 0.1f, 0.8f, 0.9f},
      {"ball 4", 0.2f, 1.7f, 2.8f}, {"ball 5", 0.25f, 4.7f, 2.5f}, {"ball 6", 0.1f, 3.5f, 1.0f},
  };
  SceneWorld world;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* ball = dynamic_cast<const Ball*>(findBody(world, row.name));
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(ball->radius, static_cast<double>(row.radius));
    EXPECT_EQ(ball->position, Vector2(row.x, row.y));
    EXPECT_EQ(ball->sensorCount, 0);
    EXPECT_EQ(ball->sensorScale, 0.5);
    EXPECT_EQ(ball->outlineColour, Colour::black);
    EXPECT_EQ(ball->fillColour, Colour::none);
  }
  EXPECT_EQ(dynamic_cast<const Ball*>(findBody(world, "ball 1"))->radius, 0.10000000149011612);
}

TEST(DemoScene, CapsulesTakeTheirTable) {
  struct Row {
    const char* name;
    float halfLength;
    float radius;
    float x;
    float y;
    double degrees;
  };
  const Row rows[] = {
      {"capsule 1", 0.3f, 0.1f, 3.0f, 2.2f, 10.0},
      {"capsule 2", 0.6f, 0.05f, 1.0f, 3.2f, 60.0},
      {"capsule 3", 0.5f, 0.12f, 5.0f, 1.2f, 80.0},
      {"capsule 4", 0.4f, 0.08f, 2.3f, 3.3f, 160.0},
  };
  SceneWorld world;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto* capsule = dynamic_cast<const Capsule*>(findBody(world, row.name));
    ASSERT_NE(capsule, nullptr);
    EXPECT_EQ(capsule->halfLength, static_cast<double>(row.halfLength));
    EXPECT_EQ(capsule->radius, static_cast<double>(row.radius));
    EXPECT_EQ(capsule->position, Vector2(row.x, row.y));
    EXPECT_EQ(capsule->angle, row.degrees * 0.017453292519943295);
    EXPECT_EQ(capsule->sideSensorCount, 0);
    EXPECT_EQ(capsule->capSensorCount, 0);
    EXPECT_EQ(capsule->sensorCount, 0);
    EXPECT_EQ(capsule->sensorScale, 0.5);
    EXPECT_EQ(capsule->outlineColour, Colour::black);
    EXPECT_EQ(capsule->fillColour, Colour::none);
  }
  EXPECT_EQ(dynamic_cast<const Capsule*>(findBody(world, "capsule 1"))->halfLength,
            0.30000001192092896);
}

TEST(DemoScene, DoubleBallIsPlacedBeforeTheFirstStep) {
  SceneWorld world;
  const CompoundBody* db = doubleBallOf(world);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->position, Vector2(2.0, 2.5));
  EXPECT_EQ(db->angle, 0.0);
  ASSERT_EQ(db->parts.size(), 2u);
  const double expectedX[] = {1.9, 2.1};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto* part = dynamic_cast<const Ball*>(db->parts[i]);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->name, "double ball: ");  // an unnamed part keeps the trailing blank
    EXPECT_EQ(part->radius, 0.1);            // a double constant, unlike the balls' table
    EXPECT_NEAR(part->position.x, expectedX[i], 1e-12);
    EXPECT_NEAR(part->position.y, 2.5, 1e-12);
  }
  EXPECT_NEAR(db->boundsMin.x, 1.799, 1e-12);
  EXPECT_NEAR(db->boundsMin.y, 2.399, 1e-12);
  EXPECT_NEAR(db->boundsMax.x, 2.201, 1e-12);
  EXPECT_NEAR(db->boundsMax.y, 2.601, 1e-12);
  EXPECT_EQ(db->centreOfMass, Vector2(0.0, 0.0));
}

// Everything movable starts inside the 6 × 4 box, clear of the borders, so the first
// collision detection offers no body to a border.
TEST(DemoScene, BodiesStartInsideTheBoxClearOfTheBorders) {
  SceneWorld world;
  const char* movable[] = {"Pelmora", "ball 1",    "ball 2",    "ball 3",    "ball 4",
                           "ball 5",  "ball 6",    "capsule 1", "capsule 2", "capsule 3",
                           "capsule 4", "double ball"};
  for (const char* name : movable) {
    SCOPED_TRACE(name);
    const Body* body = findBody(world, name);
    ASSERT_NE(body, nullptr);
    // The boxes carry a margin of 0.001 around the body.
    EXPECT_GT(body->boundsMin.x, 0.0);
    EXPECT_GT(body->boundsMin.y, 0.0);
    EXPECT_LT(body->boundsMax.x, 6.0);
    EXPECT_LT(body->boundsMax.y, 4.0);
  }

  // Nothing in the scene touches anything at the start, the agent's own parts
  // included, the eye's look adds no contact, and no joint starts at a limit.
  world.beginStep();
  world.detectCollisions();
  world.look();
  EXPECT_TRUE(world.contactPairs.empty());
}

// After the pair tests, the eye is offered every registered body once: a spy body
// sees its pair test first, then the eye (which has no name), then the dynamics. The
// first step has no contact, so no forces are handed out.
TEST(DemoScene, EyeLooksAtEveryBodyAfterThePairTests) {
  std::vector<std::string> log;  // outlives the world, which the spy tells of its end
  SceneWorld world;
  world.addBody(new testing::SpyBody("spy", &log, 5.1, 3.0, 0.2));  // overlaps ball 1
  world.step();
  const std::vector<std::string> expected = {"spy.clearContacts", "spy.collideInternally",
                                             "spy.collide:ball 1", "spy.collide:",
                                             "spy.computeVelocity", "spy.enterTreeRows",
                                             "spy.behave", "spy.advance"};
  EXPECT_EQ(log, expected);

  // The double ball stands straight ahead of the agent at the start: the middle
  // sectors see it.
  world.beginStep();
  world.detectCollisions();
  world.look();
  const std::vector<double>& eye = world.agent->eye->sensors;
  EXPECT_GT(eye[4], 0.0);
  EXPECT_GT(eye[5], 0.0);
}

// Dragging the double ball by one of its parts past the left border: the border stops
// it, the penetration stays small and does not build up while the mouse pulls on, and
// the compound swings round behind the part that is held.
TEST(DemoSceneDrag, DoubleBallStopsAtTheLeftBorder) {
  SceneWorld world;
  CompoundBody* db = doubleBallOf(world);
  ASSERT_NE(db, nullptr);
  const float grabX = 2.15f;
  const float grabY = 2.5f;
  const float endX = -0.3f;  // past the left border
  const float endY = 1.8f;
  constexpr int moveSteps = 300;
  constexpr int holdSteps = 100;

  ASSERT_TRUE(world.mouseLeftDown(grabX, grabY));
  ASSERT_EQ(world.pickedBody, db);

  // Deepest reach of a part behind the wall line x = 0, per step.
  std::vector<double> penetration;
  double largestTurn = 0.0;
  for (int k = 1; k <= moveSteps + holdSteps; ++k) {
    const float t = static_cast<float>(std::min(k, moveSteps)) / moveSteps;
    world.mouseMove(grabX + (endX - grabX) * t, grabY + (endY - grabY) * t);
    world.step();
    double deepest = -1.0;
    for (const Body* part : db->parts) {
      const auto* ball = static_cast<const Ball*>(part);
      deepest = std::max(deepest, ball->radius - ball->position.x);
    }
    penetration.push_back(deepest);
    largestTurn = std::max(largestTurn, std::fabs(std::remainder(db->angle, twoPi)));
  }

  EXPECT_EQ(world.pickedBody, db);
  const double worst = *std::max_element(penetration.begin(), penetration.end());
  EXPECT_LT(worst, 0.03);
  // The border was reached: the held part ends at the contact distance of the wall, or
  // nearer (up to the rounding of its approach).
  EXPECT_GT(penetration.back(), -contactDistance - 1e-5);
  // While the mouse keeps pulling, the penetration settles instead of growing.
  const auto holdStart = penetration.begin() + moveSteps;
  const double earlyHold = *std::max_element(holdStart, holdStart + holdSteps / 2);
  const double lateHold = *std::max_element(holdStart + holdSteps / 2, penetration.end());
  EXPECT_LE(lateHold, earlyHold + 1e-4);
  // Held off-centre and pulled the other way, it turns round.
  EXPECT_GT(largestTurn, pi / 2);
}

}  // namespace
}  // namespace pelmora
