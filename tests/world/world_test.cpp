#include "world/world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/constants.h"
#include "dynamics/contact_solver.h"
#include "support/recording_painter.h"
#include "support/spy_body.h"

namespace pelmora {
namespace {

using testing::RecordingPainter;
using testing::SpyBody;

// Matches at the start of an entry only: rfind with position 0 cannot find the prefix further in.
std::vector<std::string> only(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& entry : log)
    if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
  return out;
}

TEST(WorldStep, RunsTheOrderOfWorkOfOneStep) {
  std::vector<std::string> log;
  World world;
  auto* a = new SpyBody("a", &log, 1.0, 1.0);
  auto* b = new SpyBody("b", &log, 1.15, 1.0);  // boxes overlap
  a->touches = true;
  world.addBody(a);
  world.addBody(b);
  world.step();
  const std::vector<std::string> expected = {
      "a.clearContacts", "b.clearContacts",                // beginStep
      "a.collideInternally", "b.collideInternally",        // broad phase
      "a.collide:b",                                       // the pair, from its first body
      "a.computeVelocity", "b.computeVelocity",
      "a.enterTreeRows", "b.enterTreeRows",
      "a.addCouplings", "b.addCouplings",                  // first contact, then second
      "a.applyContactForces", "b.applyContactForces",
      "a.senseTouch", "b.senseTouch",
      "a.behave", "b.behave",
      "a.advance", "b.advance",
  };
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(world.hasContacts);
  ASSERT_EQ(world.contactPairs.size(), 1u);
  EXPECT_EQ(world.solver->problem.rowCount, 1);
}

TEST(WorldStep, StepWithoutContactsNeverTouchesTheSolver) {
  std::vector<std::string> log;
  World world;
  auto* a = new SpyBody("a", &log, 1.0, 1.0);
  auto* b = new SpyBody("b", &log, 1.15, 1.0);
  a->touches = true;
  world.addBody(a);
  world.addBody(b);
  world.step();  // with a contact: the solver holds one row
  a->touches = false;
  world.solver->f[0] = 123.0;  // a solve or prepare would overwrite it
  log.clear();
  world.step();
  EXPECT_FALSE(world.hasContacts);
  EXPECT_EQ(world.solver->f[0], 123.0);
  EXPECT_TRUE(only(log, "a.addCouplings").empty());
  EXPECT_TRUE(only(log, "a.applyContactForces").empty());
  EXPECT_TRUE(only(log, "a.senseTouch").empty());
  for (const char* op : {".computeVelocity", ".enterTreeRows", ".behave", ".advance"}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("a") + op), 1) << op;
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("b") + op), 1) << op;
  }
}

// The world's side of the solver: numbering hands it each pair's overlap force and key,
// and the solved forces go back into every pair and both its contacts (one contact for a
// one-sided pair), overlap forces included.
TEST(WorldContacts, HandTheSolverThePairsAndTheirForcesBack) {
  World world;
  // These balls live on the stack and are not added to the world, which would otherwise delete
  // them. The contacts just point to them.
  Ball ball(0.1, 1.0, 0.1, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  Ball other(0.1, 1.2, 0.1, "other", 0, 0.0, 0.5, Colour::black, Colour::none);
  Contact* first = new Contact(&ball, +1, {0.1, 0.0}, {-1.0, 0.0}, -1);
  Contact* second = new Contact(&other, -1, {-0.1, 0.0}, {-1.0, 0.0}, -1);
  Contact* lone = new Contact(&ball, +1, {0.0, -0.1}, {0.0, 1.0}, 2);
  appendPair(&world.contactPairs, first, second, 0.01);
  appendPair(&world.contactPairs, lone, nullptr, 0.0);
  // Must follow the appending: rows are given out in the order of the pair list, and both contacts
  // of a pair share its row.
  world.numberContacts();

  ContactProblem& problem = world.solver->problem;
  ASSERT_EQ(problem.rowCount, 2);
  EXPECT_EQ(first->row, 0);
  EXPECT_EQ(second->row, 0);
  EXPECT_EQ(lone->row, 1);
  EXPECT_EQ(problem.overlapForce[0], overlapGain * 0.01);
  EXPECT_EQ(problem.overlapForce[1], 0.0);
  // Key k has to belong to pair k.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(problem.keyed[k]) << k;
    EXPECT_EQ(problem.keys[k], pairKey(world.contactPairs[k])) << k;
  }
  // Both pairs involve the same ball, so a key made from that body alone would not tell them
  // apart.
  EXPECT_FALSE(problem.keys[0] == problem.keys[1]);

  // With ones on the diagonal and no coupling between the rows, each solved force is simply -b:
  // 0.5 and 0.25.
  problem.A[0][0] = problem.A[1][1] = 1.0;
  problem.b[0] = -0.5;  // approaching: solved force 0.5
  problem.b[1] = -0.25;
  world.solver->solve();
  world.distributeForces();
  const ContactPair& pair = world.contactPairs[0];
  // The overlap force is added to the solved one for the pair, and both contacts then carry the
  // same sum.
  EXPECT_DOUBLE_EQ(pair.force, 0.5 + overlapGain * 0.01);
  EXPECT_EQ(first->force, pair.force);
  EXPECT_EQ(second->force, pair.force);
  EXPECT_DOUBLE_EQ(world.contactPairs[1].force, 0.25);
  EXPECT_EQ(lone->force, world.contactPairs[1].force);
}

TEST(WorldStep, CountsStepsAndTimeAndShowsTheLabel) {
  World world;
  // Summed in the same way as the world's clock, because the comparison is exact and 7 · 0.02 may
  // differ from seven additions in the last bit.
  double expected = 0.0;
  for (int i = 0; i < 7; ++i) {
    world.step();
    expected += 0.02;
  }
  EXPECT_EQ(world.stepCount, 7u);
  EXPECT_EQ(world.time, expected);
  EXPECT_EQ(world.getTimeStep(), 0.02);

  RecordingPainter painter;
  world.paint(painter);
  // Asserted first, since the lines below index the recorded calls.
  ASSERT_GE(painter.calls.size(), 2u);
  EXPECT_EQ(painter.calls[0].op, "setStatusText");
  EXPECT_EQ(painter.calls[0].text, "Step: 7");
  EXPECT_EQ(painter.calls[0].args[0], 0.0);
  // The label is followed by a transparent brush, so shapes drawn next start out unfilled.
  EXPECT_EQ(painter.calls[1].op, "setBrush");
  EXPECT_TRUE(painter.calls[1].colour.transparent);
}

TEST(WorldStep, PaintsBodiesInRegistrationOrder) {
  // The spies log their drawing here, while the painter records what the world itself draws.
  std::vector<std::string> log;
  World world;
  world.addBody(new SpyBody("first", &log));
  world.addBody(new SpyBody("second", &log));
  RecordingPainter painter;
  world.paint(painter);
  EXPECT_EQ(log, (std::vector<std::string>{"first.draw", "second.draw"}));
}

TEST(WorldLifetime, DeletesEveryBodyOnceInRegistrationOrder) {
  std::vector<std::string> log;
  {
    // The block ends the world's life before the checks, with the log still alive outside it.
    World world;
    world.addBody(new SpyBody("a", &log));
    world.addBody(new SpyBody("b", &log));
  }
  EXPECT_EQ(only(log, "a.destroyed").size(), 1u);
  EXPECT_EQ(only(log, "b.destroyed").size(), 1u);
  // Gives the entry's position in the log. A missing entry would give the log's size, which the
  // two counts above rule out.
  const auto destroyed = [&](const std::string& n) {
    return std::find(log.begin(), log.end(), n + ".destroyed") - log.begin();
  };
  EXPECT_LT(destroyed("a"), destroyed("b"));
}

// The mouse spring: F = 5·(mouse − grab point), torque r × F, scaled down where one
// step of it would carry the grab point further than heldStepLimit (the spy body: mass
// and inertia 1, so the point at (0, 1) moves 0.02 · 2 · |F| in a step).
struct SpringCase {
  const char* name;
  Vector2 grab;
  double angle;
  float mouseX, mouseY;
  Vector2 force;
  double torque;
};

class MouseSpring : public ::testing::TestWithParam<SpringCase> {};

// Places the body at (2, 2) and calls the spring alone, without a step, so that force and torque
// can be read before anything uses them.
TEST_P(MouseSpring, PullsTheGrabPointTowardsTheMouse) {
  const SpringCase& c = GetParam();
  World world;
  auto* body = new SpyBody("held", nullptr, 2.0, 2.0);
  body->angle = c.angle;
  world.addBody(body);
  world.pickedBody = body;
  world.grabPoint = c.grab;
  world.mouseMove(c.mouseX, c.mouseY);
  world.applyMouseSpring();
  // A tolerance is needed because turning the grab point by pi / 2 is not exact in floating point.
  EXPECT_NEAR(body->force.x, c.force.x, 1e-12);
  EXPECT_NEAR(body->force.y, c.force.y, 1e-12);
  EXPECT_NEAR(body->torque, c.torque, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MouseSpring,
    ::testing::Values(SpringCase{"straightAbove", {0.0, 1.0}, 0.0, 2.0f, 3.125f, {0.0, 0.625}, 0.0},
                      SpringCase{"sideways", {0.0, 1.0}, 0.0, 2.125f, 3.0f, {0.625, 0.0}, -0.625},
                      SpringCase{"rotatedGrab", {1.0, 0.0}, pi / 2, 2.0f, 3.0f, {0.0, 0.0}, 0.0},
                      // 5 · 1 would carry the point 0.2: scaled to carry it 0.05.
                      SpringCase{"farAboveHeldToTheStepLimit", {0.0, 1.0}, 0.0, 2.0f, 4.0f, {0.0, 1.25}, 0.0},
                      SpringCase{"farSidewaysHeldToTheStepLimit", {0.0, 1.0}, 0.0, 3.0f, 3.0f, {1.25, 0.0}, -1.25}),
    [](const auto& info) { return std::string(info.param.name); });

// A world that knows the region its borders enclose pulls towards the point of it
// nearest to the mouse, so that a pointer far outside cannot pull a body through a wall.
struct TargetCase {
  const char* name;
  bool enclosed;
  float mouseX, mouseY;
  Vector2 target;
};

class MouseSpringTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MouseSpringTarget, IsTheMouseBroughtIntoTheEnclosure) {
  const TargetCase& c = GetParam();
  World world;
  auto* body = new SpyBody("held", nullptr, 2.0, 2.0);
  world.addBody(body);
  if (c.enclosed) world.setEnclosure({0.0, 0.0}, {6.0, 4.0});
  world.pickedBody = body;
  world.mouseMove(c.mouseX, c.mouseY);
  EXPECT_EQ(world.springTarget(), c.target);
  world.applyMouseSpring();
  // Towards the target, however far the step limit lets it carry the body.
  const Vector2 towards = c.target - body->position;
  EXPECT_NEAR(cross(body->force, towards), 0.0, 1e-12);
  EXPECT_GT(dot(body->force, towards), 0.0);
  // The stored mouse position itself is kept.
  EXPECT_EQ(world.mouseX, c.mouseX);
}

// Each coordinate is limited on its own: (40, 1) becomes (6, 1), and (-3, -8) becomes (0, 0).
// Without an enclosure the target is the mouse itself, however far away.
INSTANTIATE_TEST_SUITE_P(
    Cases, MouseSpringTarget,
    ::testing::Values(TargetCase{"inside", true, 5.0f, 1.0f, {5.0, 1.0}},
                      TargetCase{"farRight", true, 40.0f, 1.0f, {6.0, 1.0}},
                      TargetCase{"belowAndLeft", true, -3.0f, -8.0f, {0.0, 0.0}},
                      TargetCase{"onTheBorder", true, 6.0f, 4.0f, {6.0, 4.0}},
                      TargetCase{"noEnclosure", false, 40.0f, -8.0f, {40.0, -8.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A light ball held at its rim moves by timeStep · 5 · (1/m + r²/I) = 12 times the
// stretch per step with the full stiffness: it would swing past the mouse, further
// every step. The spring is softened so that it never overshoots.
TEST(MouseSpring, NeverCarriesAVeryMobilePointPastTheMouse) {
  World world;
  auto* ball = new Ball(0.02, 2.0, 2.0, "grain", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(ball);
  world.pickedBody = ball;
  world.grabPoint = {0.02, 0.0};
  // The grab point is on the rim, so a force across the radius both shifts and turns the ball;
  // this is the velocity such a force gives per unit.
  const double mobility = 1.0 / ball->mass + 0.02 * 0.02 / ball->inertia;
  // With a factor s per step, a stretch d becomes (1 - s) · d. Above 2 its size grows; at 12 it
  // would be 11 times as large after one step.
  ASSERT_GT(0.02 * mouseSpringStiffness * mobility, 2.0);  // unstable at full stiffness
  // This stiffness makes the factor exactly 1 in the most mobile direction, so a step reaches the
  // mouse at most.
  EXPECT_DOUBLE_EQ(world.heldSpringStiffness(), 1.0 / (0.02 * mobility));

  world.mouseMove(2.5f, 2.7f);
  // Built from the same float values that the world receives, since 2.7f is not the double 2.7 and
  // the distance should shrink towards zero.
  const Vector2 mouse(2.5f, 2.7f);
  auto distance = [&] { return (ball->position + world.heldPointOffset() - mouse).length(); };
  double last = distance();
  for (int i = 0; i < 200; ++i) {
    world.step();
    // The distance is checked after each step, because a swing past the mouse could otherwise be
    // hidden by a good end position. The small margin allows for rounding.
    ASSERT_LE(distance(), last + 1e-12) << "step " << i;
    last = distance();
  }
  EXPECT_LT(last, 1e-3);
}

TEST(MouseSpring, OrdinaryBodiesKeepTheFullStiffness) {
  World world;
  auto* ball = new Ball(0.1, 2.0, 2.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(ball);
  world.pickedBody = ball;
  world.grabPoint = {0.1, 0.0};  // the rim: the most mobile point
  // Compared exactly: the softening must leave the constant untouched here, not merely close to
  // it.
  EXPECT_EQ(world.heldSpringStiffness(), mouseSpringStiffness);
}

TEST(MousePicking, PicksTheFirstRegisteredBodyThatAnswers) {
  World world;
  // The click at x = 2.1 is 0.1 from both centres, well inside both radii, so only the order of
  // registration decides.
  auto* under = new Ball(0.5, 2.0, 2.0, "under", 0, 0.0, 0.5, Colour::black, Colour::none);
  auto* over = new Ball(0.5, 2.2, 2.0, "over", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(under);
  world.addBody(over);
  EXPECT_TRUE(world.mouseLeftDown(2.1f, 2.0f));
  EXPECT_EQ(world.pickedBody, under);
  // The grab point is relative to the body: 2.1 - 2.0 = 0.1, up to the rounding of the float 2.1f.
  EXPECT_NEAR(world.grabPoint.x, 0.1, 1e-6);
  EXPECT_EQ(world.mouseX, 2.1f);
}

TEST(MousePicking, RightButtonNeverPicksAndLeftReleaseEndsTheHold) {
  World world;
  world.addBody(new Ball(0.5, 2.0, 2.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none));
  world.mouseRightDown(2.0f, 2.0f);
  world.mouseRightUp(2.0f, 2.0f);
  EXPECT_EQ(world.pickedBody, nullptr);
  world.mouseLeftDown(2.0f, 2.0f);
  // Makes sure there is a hold, without which the release below would prove nothing.
  ASSERT_NE(world.pickedBody, nullptr);
  world.mouseLeftUp(5.0f, 3.0f);
  EXPECT_EQ(world.pickedBody, nullptr);
  // The release also stores the mouse position, even though no body is held any more.
  EXPECT_EQ(world.mouseX, 5.0f);
  EXPECT_EQ(world.mouseY, 3.0f);
}

TEST(MousePicking, MissKeepsThePreviousHold) {
  World world;
  auto* ball = new Ball(0.5, 2.0, 2.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(ball);
  // The point is 0.25 right of the centre, so the grab point is not zero and a reset by the miss
  // would show.
  ASSERT_TRUE(world.mouseLeftDown(2.25f, 2.0f));
  const Vector2 grab = world.grabPoint;
  EXPECT_FALSE(world.mouseLeftDown(5.0f, 3.5f));
  EXPECT_EQ(world.pickedBody, ball);
  EXPECT_EQ(world.grabPoint, grab);
  // The miss still moves the stored mouse, so the held ball is now pulled towards the new place.
  EXPECT_EQ(world.mouseX, 5.0f);
}

// A held ball follows the mouse: with first-order dynamics it moves in the same step,
// by the spring's pull or, for a pull that far, by the step limit.
TEST(MousePicking, HeldBallMovesTowardsTheMouseInTheSameStep) {
  struct Case {
    float mouseX;
    double velocity;  // of the ball, whose mass is m
  };
  World world;
  auto* ball = new Ball(0.1, 2.0, 2.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(ball);
  const double m = ball->mass;
  for (const Case& c : {Case{2.0625f, 5.0 * 0.0625 / m}, Case{3.0f, world.heldStepLimit / world.timeStep}}) {
    ball->position = {2.0, 2.0};
    ball->updateGeometry();
    world.mouseLeftDown(2.0f, 2.0f);
    world.mouseMove(c.mouseX, 2.0f);
    world.step();
    EXPECT_NEAR(ball->velocity.x, c.velocity, 1e-12) << c.mouseX;
    EXPECT_NEAR(ball->position.x, 2.0 + c.velocity * 0.02, 1e-12) << c.mouseX;
    EXPECT_EQ(ball->force, Vector2(0.0, 0.0));
    world.mouseLeftUp(c.mouseX, 2.0f);
  }
}


// ---------------------------------------------------------------------------------
// Walls: a body within a step's travel of a wall has the wall in its contact problem,
// and however hard it is pulled at the wall, it stops there.

// A ball of radius 0.1 hovering `gap` above a floor at y = 0.
struct WallWorld {
  explicit WallWorld(double gap) : ball(new Ball(0.1, 2.0, 0.1 + gap, "ball", 0, 0.0, 0.5, Colour::black, Colour::none)) {
    world.addBody(new Border(3.0, 0.0, 0.0, 1.0, "floor"));
    world.addBody(ball);
    world.setEnclosure({0.0, 0.0}, {6.0, 4.0});
  }
  int floorRows() const {
    int rows = 0;
    for (const ContactPair& pair : world.contactPairs)
      if (pair.first->body == ball && pair.second != nullptr && pair.second->body->name == "floor") ++rows;
    return rows;
  }
  World world;
  Ball* ball;
};

struct GapCase {
  const char* name;
  double gap;
  int rows;  // floor rows the step's contact detection makes
};

class WallContacts : public ::testing::TestWithParam<GapCase> {};

TEST_P(WallContacts, AreMadeForEveryBodyWithinTheWallsReach) {
  WallWorld w(GetParam().gap);
  w.world.beginStep();
  w.world.detectCollisions();
  EXPECT_EQ(w.floorRows(), GetParam().rows);
}

// Within the contact distance the broad phase once offered the pair only within the
// body's own 1 mm margin; beyond it the wall looks ahead by wallLookahead.
INSTANTIATE_TEST_SUITE_P(
    Gaps, WallContacts,
    ::testing::Values(GapCase{"touching", 0.0, 1}, GapCase{"halfAMillimetre", 0.0005, 1},
                      GapCase{"oneAndAHalfMillimetres", 0.0015, 1}, GapCase{"atTheContactDistance", contactDistance, 1},
                      GapCase{"withinTheLookahead", 0.025, 1}, GapCase{"beyondTheLookahead", 0.04, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Pulled straight down at the step limit, 5 cm a step, from anywhere near the floor:
// it stops at the contact distance, never inside.
TEST_P(WallContacts, StopABodyPulledAtTheWall) {
  WallWorld w(GetParam().gap);
  ASSERT_TRUE(w.world.mouseLeftDown(2.0f, static_cast<float>(w.ball->position.y)));
  w.world.mouseMove(2.0f, -5.0f);
  double lowest = 1.0;
  for (int i = 0; i < 30; ++i) {
    w.world.step();
    lowest = std::min(lowest, w.ball->position.y - w.ball->radius);
  }
  EXPECT_GE(lowest, -1e-9);
  EXPECT_LE(w.ball->position.y - w.ball->radius, contactDistance + 1e-9);  // it did reach the floor
}

// A pair made from beyond the contact distance lets its row close by the rest of the
// gap: b gains it per time step, as an allowance the solver tells from a velocity.
TEST(WallContacts, RowOfADistantWallMayCloseTheRestOfItsGap) {
  WallWorld w(0.022);
  w.world.step();
  ASSERT_EQ(w.floorRows(), 1);
  const ContactPair& pair = w.world.contactPairs[0];
  EXPECT_NEAR(pair.leeway, 0.02, 1e-12);
  EXPECT_NEAR(w.world.solver->problem.allowance[0], 0.02 / w.world.timeStep, 1e-9);
  EXPECT_NEAR(w.world.solver->problem.b[0], 0.02 / w.world.timeStep, 1e-9);  // at rest
  EXPECT_NEAR(w.world.solver->problem.velocitySize(0), 0.0, 1e-9);
}

// Two balls dragged deep into each other are parted, at most overlapStepLimit a step,
// rather than flung through whatever lies beyond.
TEST(OverlapForces, PartDeepOverlapsAtABoundedPace) {
  World world;
  auto* a = new Ball(0.2, 3.0, 2.0, "a", 0, 0.0, 0.5, Colour::black, Colour::none);
  auto* b = new Ball(0.2, 3.05, 2.0, "b", 0, 0.0, 0.5, Colour::black, Colour::none);
  world.addBody(a);
  world.addBody(b);
  double gap = -0.35;
  for (int i = 0; i < 40; ++i) {
    world.step();
    const double next = (a->position - b->position).length() - 0.4;
    EXPECT_GT(next, gap) << "step " << i;  // they part
    EXPECT_LE(next - gap, world.overlapStepLimit + 1e-12) << "step " << i;
    gap = next;
  }
}

}  // namespace
}  // namespace pelmora
