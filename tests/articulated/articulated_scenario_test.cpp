// Articulated trees in a world over a few hundred steps: joint limits, borders,
// self-contact and the mouse spring all act on the whole tree, and the joints stay
// attached throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/articulated_tree.h"
#include "world/world.h"

namespace pelmora {
namespace {

using testing::buildTree;
using testing::jointsAttached;
using testing::LimbPlan;
using testing::LinkPlan;
using testing::TestAgent;
using testing::TreePlan;

constexpr int steps = 300;

LinkPlan capsuleLink(int parent, double length, double radius, double jointAngle = 0.0) {
  LinkPlan l;
  l.parent = parent;
  l.length = length;
  l.radius = radius;
  l.halfLength = length / 2;
  l.dx = length / 2;
  l.jointAngle = jointAngle;
  return l;
}

struct Segment {
  Vector2 a;
  Vector2 b;
  double radius;
};

Segment core(const Link& link) {
  const auto& capsule = dynamic_cast<const Capsule&>(*link.parts.at(0));
  const Vector2 half = capsule.direction() * capsule.halfLength;
  return {capsule.position - half, capsule.position + half, capsule.radius};
}

double pointToSegment(const Vector2& p, const Segment& s) {
  const Vector2 d = s.b - s.a;
  const double t = std::clamp(dot(p - s.a, d) / dot(d, d), 0.0, 1.0);
  return (p - (s.a + d * t)).length();
}

// Distance between two segments in the plane: zero when they cross, otherwise
// attained at one of the four end points.
double segmentDistance(const Segment& s, const Segment& t) {
  const double o1 = cross(s.b - s.a, t.a - s.a);
  const double o2 = cross(s.b - s.a, t.b - s.a);
  const double o3 = cross(t.b - t.a, s.a - t.a);
  const double o4 = cross(t.b - t.a, s.b - t.a);
  if (o1 * o2 < 0.0 && o3 * o4 < 0.0) return 0.0;
  return std::min({pointToSegment(s.a, t), pointToSegment(s.b, t), pointToSegment(t.a, s),
                   pointToSegment(t.b, s)});
}

Link* linkOf(TestAgent& agent, int limb, int link) {
  return agent.limbs.at(static_cast<std::size_t>(limb))->links.at(static_cast<std::size_t>(link));
}

// ---------------------------------------------------------------------------------

struct LimitCase {
  const char* name;
  int link;
  double targetDegrees;
  double gain = 0.2;  // a stiff motor swings the joint a good part of a radian a step
};

class MotorAgainstJointLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MotorAgainstJointLimit, HoldsTheJointAtItsLimit) {
  const LimitCase& c = GetParam();
  World world;
  TreePlan plan;
  plan.x = 3.0;
  plan.y = 2.0;
  plan.limbs = {LimbPlan{0.25, 0.0, {capsuleLink(-1, 0.4, 0.05), capsuleLink(0, 0.4, 0.05)}}};
  TestAgent* agent = buildTree(plan);
  world.addBody(agent);
  Link* driven = linkOf(*agent, 0, c.link);
  driven->targetAngle = c.targetDegrees * degreesToRadians;
  driven->gain = c.gain;
  agent->placeLinks();

  const double side = c.targetDegrees > 0 ? 1.0 : -1.0;
  const double limit = side > 0 ? driven->maxAngle : -driven->minAngle;
  double violation = side * driven->jointAngle - limit;
  double worst = violation;
  bool limitRows = false;
  for (int i = 0; i < steps; ++i) {
    world.step();
    ASSERT_TRUE(jointsAttached(*agent)) << "step " << i;
    limitRows = limitRows || driven->jointLimit != nullptr;
    const double next = side * driven->jointAngle - limit;
    // Once past the limit, the joint goes no further.
    if (violation > 0.0) {
      ASSERT_LE(next, violation + 1e-12) << "step " << i;
    }
    violation = next;
    worst = std::max(worst, violation);
  }
  EXPECT_TRUE(limitRows);
  EXPECT_GT(violation, -0.01);  // still pressed against the limit
  // Never past the limit beyond rounding, however far a step's swing would carry it:
  // a row is made for any step whose solved motion would pass it.
  EXPECT_LT(worst, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Links, MotorAgainstJointLimit,
                         ::testing::Values(LimitCase{"firstUp", 0, 150.0}, LimitCase{"firstDown", 0, -150.0},
                                           LimitCase{"secondUp", 1, 150.0}, LimitCase{"secondDown", 1, -150.0},
                                           LimitCase{"firstFastUp", 0, 150.0, 5.0},
                                           LimitCase{"secondFastDown", 1, -150.0, 5.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------

struct BorderCase {
  const char* name;
  double rootX;
  double rootRadius;
  double rootMassFactor;  // a heavy body turns little against its arm's motor
  double attachAngle;
  double firstTargetDegrees;
  double gain;         // of both joints
  Vector3 drive;       // of the root, in its frame
  double penetration;  // how far past the wall anything may reach
  bool comesToRest;    // pushed straight at the wall, nothing lets it slide along
};

class ArmAgainstBorder : public ::testing::TestWithParam<BorderCase> {};

// A wall at x = 0 facing +x.
TEST_P(ArmAgainstBorder, StopsAtTheBorder) {
  const BorderCase& c = GetParam();
  World world;
  world.addBody(new Border(0.0, 0.0, 1.0, 0.0, "left"));
  TreePlan plan;
  plan.x = c.rootX;
  plan.y = 2.0;
  plan.rootParts = {testing::RootPart{c.rootRadius, 0.0, 0.0}};
  plan.limbs = {LimbPlan{c.rootRadius + 0.05, c.attachAngle,
                         {capsuleLink(-1, 0.4, 0.05), capsuleLink(0, 0.4, 0.05)}}};
  TestAgent* agent = buildTree(plan);
  world.addBody(agent);
  Body* body = agent->parts[0];
  body->mass *= c.rootMassFactor;
  body->inertia *= c.rootMassFactor;
  agent->updateMassProperties();
  agent->computeRigidInertia();
  agent->drive = c.drive;
  for (Link* link : agent->limbs[0]->links) link->gain = c.gain;
  linkOf(*agent, 0, 0)->targetAngle = c.firstTargetDegrees * degreesToRadians;
  agent->placeLinks();

  double closest = 1e9;
  for (int i = 0; i < steps; ++i) {
    world.step();
    ASSERT_TRUE(jointsAttached(*agent)) << "step " << i;
    double reach = agent->position.x - c.rootRadius;
    for (Link* link : agent->limbs[0]->links) {
      const Segment s = core(*link);
      reach = std::min({reach, s.a.x - s.radius, s.b.x - s.radius});
    }
    closest = std::min(closest, reach);
    ASSERT_GT(reach, -c.penetration) << "step " << i;
  }
  // It did reach the wall: a body that comes from beyond the contact distance is held
  // at it (up to the rounding of its approach).
  EXPECT_LT(closest, contactDistance + 1e-6);
  if (c.comesToRest) {
    EXPECT_GT(agent->velocity.x, -1e-9);
    EXPECT_LT(std::abs(agent->velocity.x), 1e-4);
  }
}

// A wall offers contacts from beyond one step's travel, so nothing sinks into it by
// more than what the linear step misses of a turning segment. A straight arm pushed
// slowly end-on into the wall resists buckling with stiff motors; a weakly held one
// buckles and sweeps along the wall, its segments turning fast.
INSTANTIATE_TEST_SUITE_P(
    Ways, ArmAgainstBorder,
    ::testing::Values(
        BorderCase{"rootDrivenTowardsTheWall", 1.2, 0.2, 1.0, pi, 0.0, 0.5, Vector3(0.0, -0.3, 0.0), 1e-4, true},
        BorderCase{"motorSwingsTheArmIntoTheWall", 0.6, 0.2, 50.0, -pi / 2, -80.0, 0.2, Vector3(), 1e-4, false},
        BorderCase{"buckledArmSweepsAlongTheWall", 1.2, 0.2, 1.0, pi, 0.0, 0.01, Vector3(0.0, -2.0, 0.0), 1e-4,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------

struct SelfContactCase {
  const char* name;
  TreePlan plan;
  int limbA, linkA, limbB, linkB;
  double targetA, targetB;  // degrees, for the motors of the two links' own joints
  int bentLimb, bentLink;   // a further link whose motor bends the tree (−1: none)
  double bentTarget;
};

SelfContactCase twoLimbs() {
  SelfContactCase c{"linksOfTwoLimbs", {}, 0, 0, 1, 0, 60.0, -60.0, -1, -1, 0.0};
  c.plan.x = 3.0;
  c.plan.y = 2.0;
  c.plan.limbs = {LimbPlan{0.25, 60.0 * degreesToRadians, {capsuleLink(-1, 0.5, 0.05)}},
                  LimbPlan{0.25, 120.0 * degreesToRadians, {capsuleLink(-1, 0.5, 0.05)}}};
  return c;
}

SelfContactCase foldedChain() {
  SelfContactCase c{"firstAndThirdLinkOfOneLimb", {}, 0, 0, 0, 2, 0.0, 150.0, 0, 1, 150.0};
  c.plan.x = 3.0;
  c.plan.y = 2.0;
  c.plan.limbs = {LimbPlan{0.25, 0.0, {capsuleLink(-1, 0.3, 0.04), capsuleLink(0, 0.3, 0.04),
                                       capsuleLink(1, 0.3, 0.04)}}};
  return c;
}

class LinksPressedTogether : public ::testing::TestWithParam<SelfContactCase> {};

TEST_P(LinksPressedTogether, DoNotPassThroughEachOther) {
  const SelfContactCase& c = GetParam();
  World world;
  TestAgent* agent = buildTree(c.plan);
  world.addBody(agent);
  Link* a = linkOf(*agent, c.limbA, c.linkA);
  Link* b = linkOf(*agent, c.limbB, c.linkB);
  auto drive = [](Link* link, double degrees) {
    link->targetAngle = degrees * degreesToRadians;
    link->gain = 0.2;
    link->minAngle = -170.0 * degreesToRadians;
    link->maxAngle = 170.0 * degreesToRadians;
  };
  drive(a, c.targetA);
  drive(b, c.targetB);
  if (c.bentLimb >= 0) drive(linkOf(*agent, c.bentLimb, c.bentLink), c.bentTarget);
  agent->placeLinks();

  const double touching = core(*a).radius + core(*b).radius;
  bool met = false;
  double atMeeting = 0.0;
  for (int i = 0; i < steps; ++i) {
    world.step();
    ASSERT_TRUE(jointsAttached(*agent)) << "step " << i;
    const double gap = segmentDistance(core(*a), core(*b)) - touching;
    // A link may sink by up to one step's travel before its contact is found ...
    ASSERT_GT(gap, -0.02) << "step " << i;
    if (!met && gap < contactDistance) {
      met = true;
      atMeeting = gap;
    }
    // ... but from then on the contact holds: never deeper, though the motors push on.
    if (met) {
      ASSERT_GE(gap, std::min(atMeeting, 0.0) - 1e-9) << "step " << i;
    }
  }
  EXPECT_TRUE(met);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinksPressedTogether, ::testing::Values(twoLimbs(), foldedChain()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------

TEST(ArticulatedAgentDrag, TheMouseSpringOnALinkMovesTheTreeAndKeepsItsJoints) {
  World world;
  TreePlan plan;
  plan.x = 3.0;
  plan.y = 2.0;
  plan.limbs = {LimbPlan{0.25, 0.0, {capsuleLink(-1, 0.4, 0.05), capsuleLink(0, 0.4, 0.05, 0.4)}}};
  TestAgent* agent = buildTree(plan);
  world.addBody(agent);
  Link* tip = linkOf(*agent, 0, 1);
  for (Link* link : agent->limbs[0]->links) link->motorised = false;  // free joints

  const Vector2 grab = tip->parts[0]->position;
  ASSERT_TRUE(world.mouseLeftDown(static_cast<float>(grab.x), static_cast<float>(grab.y)));
  ASSERT_EQ(world.pickedBody, tip);
  const Vector2 mouse(4.5, 3.0);
  world.mouseMove(static_cast<float>(mouse.x), static_cast<float>(mouse.y));

  auto grabPoint = [&] {
    const double c = std::cos(tip->angle);
    const double s = std::sin(tip->angle);
    const Vector2 g = world.grabPoint;
    return tip->position + Vector2(c * g.x - s * g.y, s * g.x + c * g.y);
  };
  const Vector2 mouseF(static_cast<float>(mouse.x), static_cast<float>(mouse.y));
  const double startDistance = (grabPoint() - mouseF).length();
  const Vector2 rootStart = agent->position;
  for (int i = 0; i < steps; ++i) {
    world.step();
    ASSERT_TRUE(jointsAttached(*agent)) << "step " << i;
  }
  EXPECT_LT((grabPoint() - mouseF).length(), 0.1 * startDistance);
  EXPECT_GT((agent->position - rootStart).length(), 0.3);  // the root was pulled along
  // The joints bent to follow the pull.
  EXPECT_NE(tip->jointAngle, 0.4);

  world.mouseLeftUp(static_cast<float>(mouse.x), static_cast<float>(mouse.y));
  const Vector2 rest = agent->position;
  const double restAngle = tip->jointAngle;
  world.step();
  EXPECT_EQ(agent->position, rest);
  EXPECT_EQ(tip->jointAngle, restAngle);
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// Touch readings come back to the touched shape, on the root and on a link alike.
TEST(ArticulatedAgentSensors, ReadingsReachTheTouchedRootPartAndLinkSegment) {
  World world;
  world.addBody(new Border(3.0, 0.0, 0.0, 1.0, "floor"));
  world.addBody(new Border(0.0, 2.0, 1.0, 0.0, "wall"));
  TreePlan plan;
  plan.x = 0.2;  // the root's body rests against the wall, clear of the floor
  plan.y = 0.3;
  plan.rootParts = {testing::RootPart{0.2, 0.0, 0.0, 4}};
  LinkPlan foot;  // slants down from the root's right side onto the floor
  const double slant = -72.0 * degreesToRadians;
  foot.radius = 0.05;
  foot.jointAngle = slant;
  foot.dx = 0.25 / -std::sin(slant);
  foot.sensors = 4;
  plan.limbs = {LimbPlan{0.2, 0.0, {foot}}};
  TestAgent* agent = buildTree(plan);
  world.addBody(agent);
  agent->drive = Vector3(0.0, -1.0, -1.0);  // pressed left into the wall and down onto the floor

  for (int i = 0; i < 3; ++i) world.step();

  auto* body = static_cast<Ball*>(agent->parts[0]);
  auto* segment = static_cast<Ball*>(agent->limbs[0]->links[0]->parts[0]);
  auto reading = [](const Ball* ball, Vector2 direction) {
    return ball->sensors[static_cast<std::size_t>(ball->sensorIndexOf(direction))];
  };
  EXPECT_GT(reading(body, {-1.0, 0.0}), 0.0);
  EXPECT_EQ(reading(body, {1.0, 0.0}), 0.0);
  EXPECT_GT(reading(segment, {0.0, -1.0}), 0.0);
  EXPECT_EQ(reading(segment, {0.0, 1.0}), 0.0);
}

}  // namespace
}  // namespace pelmora
