// The capsule's pair tests, case by case and against a brute-force search of the
// outlines on random poses.
#include "bodies/capsule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/constants.h"
#include "support/capsule_fixtures.h"

namespace pelmora {
namespace {

using testing::caseName;
using testing::expectNear;
using testing::makeCapsule;

// ---------------------------------------------------------------------------------
// Helpers

// Sensor 0 starts at 0.1 rad, so that no axis direction falls on a sensor boundary.
std::unique_ptr<Ball> makeBall(double R, double x, double y, int sensors = 4) {
  return std::make_unique<Ball>(R, x, y, "ball", sensors, 0.1, 0.5, Colour::black, Colour::none);
}

// Core segment of a capsule in world coordinates, and the nearest point on it.
struct Segment {
  Vector2 centre;
  // Must have length 1, because nearestOnSegment reads the dot product with it as a distance along
  // the core.
  Vector2 dir;
  double half;
};

Segment coreOf(const Capsule& c) { return {c.position, c.direction(), c.halfLength}; }

Vector2 nearestOnSegment(const Segment& s, const Vector2& p) {
  // Projects p onto the line of the core and holds the result between the two ends. With half 0.3,
  // a point 0.45 along the line gives t = 0.3, the end itself. std::clamp needs its lower bound
  // not to exceed the upper, so half must not be negative.
  const double t = std::clamp(dot(p - s.centre, s.dir), -s.half, s.half);
  return s.centre + t * s.dir;
}

// Comparing the result with the radius places a point: equal means on the outline, smaller inside,
// larger outside.
double distanceToCore(const Capsule& c, const Vector2& p) {
  return (p - nearestOnSegment(coreOf(c), p)).length();
}

// Nearest points of two segments, found by brute force: the crossing point when they
// cross, else the best of the four end-to-segment distances.
struct Nearest {
  Vector2 onA;
  Vector2 onB;
  double distance;
};

Nearest nearestPoints(const Segment& a, const Segment& b) {
  // For unit directions this is the sine of the angle between the segments. Near zero the division
  // below would blow up, so parallel segments go straight to the end-to-segment distances.
  const double denom = cross(a.dir, b.dir);
  if (std::fabs(denom) > 1e-12) {
    const Vector2 w = b.centre - a.centre;
    // Solves a.centre + s · a.dir = b.centre + t · b.dir. Taking the cross product with b.dir
    // removes t and leaves s; taking it with a.dir removes s and leaves t.
    const double s = cross(w, b.dir) / denom;
    const double t = cross(w, a.dir) / denom;
    // The lines always meet somewhere when they are not parallel, but the segments cross only if
    // both positions lie within their half lengths. An end that just reaches the other segment
    // counts as crossing.
    if (std::fabs(s) <= a.half && std::fabs(t) <= b.half) {
      const Vector2 x = a.centre + s * a.dir;
      return {x, x, 0.0};
    }
  }
  // The starting distance is larger than any the tests can produce, so the first candidate
  // replaces it.
  Nearest best{{}, {}, 1e300};
  auto consider = [&best](const Vector2& pa, const Vector2& pb) {
    const double d = (pa - pb).length();
    // The strict comparison keeps the first of several equal candidates. Parallel segments side by
    // side have many nearest pairs, so callers may rely on the distance and direction but not on
    // which pair is returned.
    if (d < best.distance) best = {pa, pb, d};
  };
  // Segments that do not cross have a nearest pair in which at least one point is an end, so
  // trying both ends of both segments finds the minimum.
  for (double e : {-1.0, 1.0}) {
    const Vector2 endA = a.centre + e * a.half * a.dir;
    consider(endA, nearestOnSegment(b, endA));
    const Vector2 endB = b.centre + e * b.half * b.dir;
    consider(nearestOnSegment(a, endB), endB);
  }
  return best;
}

// What a contact pair says, in world coordinates, kept after the contacts are deleted.
struct ContactView {
  // Kept only to compare identities; the body is not read through it later.
  const Body* owner;
  int sign;
  ContactKind kind;
  Vector2 world;  // the contact point, as a world point
  Vector2 normal;
  int sensor;
  int sensorEnd;
};

struct PairView {
  ContactView first;
  ContactView second;
  double overlap;
};

// Adds the owner's position because a contact stores its point relative to its owner. The view
// must therefore be taken before the owner moves and before its contacts are cleared.
ContactView viewOf(const Contact* c) {
  return {c->owner, c->sign, c->kind, c->owner->position + c->point, c->normal,
          c->sensorIndex, c->sensorIndexEnd};
}

// Both contacts of a pair are read, so this suits lists whose pairs have a second contact, as
// those between two bodies here do.
std::vector<PairView> viewsOf(const ContactList& list) {
  std::vector<PairView> views;
  for (const ContactPair& p : list) views.push_back({viewOf(p.first), viewOf(p.second), p.overlap});
  return views;
}

// ---------------------------------------------------------------------------------
// Capsule–border

struct ExpectedContact {
  Vector2 world;  // the capsule's contact point, in world coordinates
  ContactKind kind;
  int sensor;
  int sensorEnd;  // only for Segment contacts
};

// With n = 3 the left side holds sensors 0 to 2, counted from the +L end, and the right side 5 to
// 7, counted from the −L end. The rows expect 3 for touches at the −L end and 8 at the +L end. A
// side sensor is 2L / 3 long: for L = 0.3, sensor 1 covers −0.1 to 0.1 along the axis.
struct BorderCase {
  const char* name;
  double L, r, x, y, angle;  // capsule; n = 3, m = 2
  Vector2 wallPoint, wallNormal;
  std::vector<ExpectedContact> contacts;
  double overlap;
};

class CapsuleBorderPair : public ::testing::TestWithParam<BorderCase> {};

TEST_P(CapsuleBorderPair, FindsTheTouchingEndsOrSide) {
  const BorderCase& bc = GetParam();
  auto c = makeCapsule(bc.L, bc.r, bc.x, bc.y, bc.angle);
  auto wall = std::make_unique<Border>(bc.wallPoint.x, bc.wallPoint.y, bc.wallNormal.x,
                                       bc.wallNormal.y, "wall");
  ContactList list;
  EXPECT_EQ(c->collide(wall.get(), &list), !bc.contacts.empty());
  // Stops here on a wrong count, since the loop reads both lists with the same index. The order
  // matters as well: where both ends touch, the rows list the +L end first.
  ASSERT_EQ(list.size(), bc.contacts.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "pair " << k);
    const ContactPair& p = list[k];
    const ExpectedContact& e = bc.contacts[k];
    EXPECT_EQ(p.first->owner, c.get());
    EXPECT_EQ(p.second->owner, wall.get());
    EXPECT_EQ(p.first->sign, 1);
    EXPECT_EQ(p.second->sign, -1);
    // The capsule comes first with sign 1 and the wall second with −1, so a single normal,
    // pointing from the wall into its free side, serves both contacts.
    EXPECT_EQ(p.first->normal, bc.wallNormal);
    EXPECT_EQ(p.second->normal, bc.wallNormal);
    expectNear(c->position + p.first->point, e.world, 1e-12, "capsule point");
    // The wall's contact stays at the wall's own position wherever the capsule touches, so the
    // place of the touch is read from the capsule's contact.
    EXPECT_EQ(p.second->point, Vector2(0.0, 0.0));
    EXPECT_EQ(p.first->kind, e.kind);
    EXPECT_EQ(p.first->sensorIndex, e.sensor);
    // A Segment contact also names the sensor at the far end of the touching stretch. The two
    // contacts of a flat capsule describe the same run from opposite ends, 7 to 5 and 5 to 7.
    if (e.kind == ContactKind::Segment) {
      EXPECT_EQ(p.first->sensorIndexEnd, e.sensorEnd);
    }
    EXPECT_EQ(p.second->sensorIndex, -1);
    EXPECT_NEAR(p.overlap, bc.overlap, 1e-12);
  }
}

// Radius 0.01 centred 0.012 above the wall: the gap is exactly 0.002 in doubles too.
constexpr double kExactGapRadius = 0.01;

// The overlap is a depth times half a width. Lying flat 0.01 deep gives 0.01 · 0.3 for each of the
// two pairs. One round end 0.02 deep with radius 0.1 gives 0.02 · sqrt(0.01 − 0.0064) = 0.0012,
// using half the chord cut by the wall. In the row within the band the higher end is 2 · 0.3 ·
// sin(0.003), about 0.0018, above the wall, still under 0.002, so it counts too.
INSTANTIATE_TEST_SUITE_P(
    Capsule, CapsuleBorderPair,
    ::testing::Values(
        BorderCase{"flat on a floor",
                   0.3, 0.1, 1.0, 0.1, 0.0, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.3, 0.0}, ContactKind::Segment, 7, 5},
                    {{0.7, 0.0}, ContactKind::Segment, 5, 7}},
                   0.0},
        BorderCase{"flat and sunk by 0.01",
                   0.3, 0.1, 1.0, 0.09, 0.0, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.3, -0.01}, ContactKind::Segment, 7, 5},
                    {{0.7, -0.01}, ContactKind::Segment, 5, 7}},
                   0.01 * 0.3},
        BorderCase{"flat, pointing left, so the left side faces the floor",
                   0.3, 0.1, 1.0, 0.1, pi, {0.0, 0.0}, {0.0, 1.0},
                   {{{0.7, 0.0}, ContactKind::Segment, 0, 2},
                    {{1.3, 0.0}, ContactKind::Segment, 2, 0}},
                   0.0},
        BorderCase{"flat against a right-hand wall",
                   0.3, 0.1, 5.9, 2.0, pi / 2, {6.0, 0.0}, {-1.0, 0.0},
                   {{{6.0, 2.3}, ContactKind::Segment, 7, 5},
                    {{6.0, 1.7}, ContactKind::Segment, 5, 7}},
                   0.0},
        BorderCase{"tilted within the band, both ends count",
                   0.3, 0.1, 1.0, 0.1 + 0.3 * std::sin(0.003), 0.003, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.0 + 0.3 * std::cos(0.003), 2 * 0.3 * std::sin(0.003)},
                     ContactKind::Segment, 7, 5},
                    {{1.0 - 0.3 * std::cos(0.003), 0.0}, ContactKind::Segment, 5, 7}},
                   0.0},
        BorderCase{"tilted, the -L end sunk",
                   0.3, 0.1, 1.0, 0.08 + 0.3 * std::sin(0.5), 0.5, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.0 - 0.3 * std::cos(0.5), -0.02}, ContactKind::Point, 3, -1}},
                   0.02 * std::sqrt(0.1 * 0.1 - 0.08 * 0.08)},
        // The -L end's centre is behind the wall: depth 0.15 times the full radius.
        BorderCase{"tilted, the -L end behind the wall",
                   0.3, 0.1, 1.0, -0.05 + 0.3 * std::sin(0.5), 0.5, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.0 - 0.3 * std::cos(0.5), -0.15}, ContactKind::Point, 3, -1}},
                   0.15 * 0.1},
        BorderCase{"tilted, the +L end touching",
                   0.3, 0.1, 1.0, 0.1 + 0.3 * std::sin(0.5), pi + 0.5, {0.0, 0.0}, {0.0, 1.0},
                   {{{1.0 - 0.3 * std::cos(0.5), 0.0}, ContactKind::Point, 8, -1}},
                   0.0},
        BorderCase{"gap of exactly 0.002", 0.3, kExactGapRadius, 1.0,
                   kExactGapRadius + contactDistance, 0.0, {0.0, 0.0}, {0.0, 1.0}, {}, 0.0},
        BorderCase{"gap just under 0.002",
                   0.3, kExactGapRadius, 1.0, kExactGapRadius + 0.0019999, 0.0,
                   {0.0, 0.0}, {0.0, 1.0},
                   {{{1.3, 0.0019999}, ContactKind::Segment, 7, 5},
                    {{0.7, 0.0019999}, ContactKind::Segment, 5, 7}},
                   0.0}),
    caseName<BorderCase>);

// The table's "exactly 0.002" row only tests the boundary if the double arithmetic
// lands on it.
static_assert((kExactGapRadius + contactDistance - 0.0) - kExactGapRadius == contactDistance);

// ---------------------------------------------------------------------------------
// Capsule–ball

struct BallCase {
  const char* name;
  double r;           // capsule radius; L = 0.3, centre (0, 0), angle 0, n = 3, m = 2
  double R;           // ball radius; 4 sensors from angle 0
  Vector2 ballCentre;
  // When false, the test stops after checking that no pair was made, so the remaining fields of
  // the row are placeholders.
  bool touches;
  // Points from the ball towards the capsule, which is why a ball above the capsule has (0, −1).
  Vector2 normal;
  Vector2 capsulePoint;  // world
  int capsuleSensor;
  int ballSensor;
  double overlap;
};

class CapsuleBallPair : public ::testing::TestWithParam<BallCase> {};

TEST_P(CapsuleBallPair, FindsTheSideOrCapThatTouches) {
  const BallCase& bc = GetParam();
  auto c = makeCapsule(0.3, bc.r, 0.0, 0.0, 0.0);
  auto ball = makeBall(bc.R, bc.ballCentre.x, bc.ballCentre.y);
  // Whichever body starts the test, the capsule runs it and comes first.
  for (bool fromBall : {false, true}) {
    SCOPED_TRACE(fromBall ? "ball->collide(capsule)" : "capsule->collide(ball)");
    ContactList list;
    const bool made = fromBall ? ball->collide(c.get(), &list) : c->collide(ball.get(), &list);
    EXPECT_EQ(made, bc.touches);
    ASSERT_EQ(list.size(), bc.touches ? 1u : 0u);
    // Without a touch there is no pair to read and no contact to clear.
    if (!bc.touches) continue;
    const ContactPair& p = list[0];
    EXPECT_EQ(p.first->owner, c.get());
    EXPECT_EQ(p.second->owner, ball.get());
    expectNear(p.first->normal, bc.normal, 1e-12, "normal");
    EXPECT_EQ(p.second->normal, p.first->normal);
    expectNear(c->position + p.first->point, bc.capsulePoint, 1e-12, "capsule point");
    // The normal leaves the ball towards the capsule, so the ball's contact lies one radius from
    // its centre along it, even when the bodies have sunk into each other.
    expectNear(ball->position + p.second->point, bc.ballCentre + bc.R * bc.normal, 1e-12,
               "ball point");
    EXPECT_EQ(p.first->kind, ContactKind::Point);
    EXPECT_EQ(p.first->sensorIndex, bc.capsuleSensor);
    // The ball's sensors start at 0.1 rad. A touch straight below its centre is at 4.712 rad, and
    // (4.712 − 0.1) / 1.571 = 2.94 gives sensor 2; one straight above gives 0.94 and sensor 0.
    EXPECT_EQ(p.second->sensorIndex, bc.ballSensor);
    EXPECT_NEAR(p.overlap, bc.overlap, 1e-12);
    // Both bodies are reused for the second direction of the call, so the contacts of the first
    // must go. The list then holds pointers to deleted contacts, but it is local to this pass and
    // is not read again.
    c->clearContacts();
    ball->clearContacts();
  }
}

constexpr double kInvSqrt2 = 0.7071067811865476;

INSTANTIATE_TEST_SUITE_P(
    Capsule, CapsuleBallPair,
    ::testing::Values(
        BallCase{"above the middle, sunk 0.01", 0.1, 0.1, {0.05, 0.19}, true, {0.0, -1.0},
                 {0.05, 0.1}, 1, 2, 0.01 * std::sqrt(0.1 * 0.1 - 0.09 * 0.09)},
        BallCase{"below the middle, touching", 0.1, 0.1, {-0.05, -0.2}, true, {0.0, 1.0},
                 {-0.05, -0.1}, 6, 0, 0.0},
        BallCase{"beyond the +L end, sunk 0.005", 0.1, 0.1, {0.495, 0.0}, true, {-1.0, 0.0},
                 {0.4, 0.0}, 8, 1, 1.2500000000000006e-05},
        BallCase{"beyond the -L end, diagonal", 0.1, 0.1,
                 {-0.3 - 0.2 * kInvSqrt2, -0.2 * kInvSqrt2}, true, {kInvSqrt2, kInvSqrt2},
                 {-0.3 - 0.1 * kInvSqrt2, -0.1 * kInvSqrt2}, 3, 0, 0.0},
        // Within the side strip's reach but beyond the end, and too far from the cap.
        BallCase{"off the corner", 0.1, 0.1, {0.45, 0.15}, false, {}, {}, 0, 0, 0.0},
        BallCase{"beside, gap exactly 0.002", 0.02, 0.01,
                 {0.05, 0.02 + 0.01 + contactDistance}, false, {}, {}, 0, 0, 0.0},
        BallCase{"beside, gap just under 0.002", 0.02, 0.01, {0.05, 0.0319999}, true,
                 {0.0, -1.0}, {0.05, 0.02}, 1, 2, 0.0},
        // No direction: the ball is pushed down (left normal), so the capsule's point is
        // on its right side, where its sensor index points too.
        BallCase{"centre on the axis", 0.1, 0.15, {0.05, 0.0}, true, {0.0, 1.0}, {0.05, -0.1},
                 6, 0, 0.25 * std::sqrt(0.15 * 0.15 - 0.1 * 0.1)}),
    caseName<BallCase>);

// Shared by the ball row and the parallel capsules' row of the same radii.
static_assert(((0.02 + 0.01 + contactDistance) - 0.02) - 0.01 == contactDistance);

// ---------------------------------------------------------------------------------
// Capsule–capsule

struct CapsuleAt {
  double L, r, x, y, angle;
};

struct ExpectedPair {
  Vector2 onA, onB;  // world
  int sensorA, sensorEndA, sensorB, sensorEndB;  // ends only for Segment contacts
};

struct CapsulesCase {
  const char* name;
  CapsuleAt a, b;  // n = 3, m = 2 on both
  ContactKind kind;
  // An empty list means that the capsules must not touch; kind, normal and overlap are then not
  // looked at.
  std::vector<ExpectedPair> pairs;
  // Points from B towards A, the direction in which A is pushed away.
  Vector2 normal;
  double overlap;
};

class CapsuleCapsulePair : public ::testing::TestWithParam<CapsulesCase> {};

// Calls collideWithCapsule directly, because its caller is the body that comes first. Going
// through collide would hand the test to the argument and swap A and B in the pairs.
TEST_P(CapsuleCapsulePair, FindsTheTouch) {
  const CapsulesCase& cc = GetParam();
  auto a = makeCapsule(cc.a.L, cc.a.r, cc.a.x, cc.a.y, cc.a.angle);
  auto b = makeCapsule(cc.b.L, cc.b.r, cc.b.x, cc.b.y, cc.b.angle);
  ContactList list;
  // A runs the test, so A is the first body.
  EXPECT_EQ(a->collideWithCapsule(b.get(), &list), !cc.pairs.empty());
  // Pairs are compared by position in the list, so for parallel capsules the order of the two ends
  // of the shared stretch is part of what a row expects.
  ASSERT_EQ(list.size(), cc.pairs.size());
  for (std::size_t k = 0; k < list.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "pair " << k);
    const ContactPair& p = list[k];
    const ExpectedPair& e = cc.pairs[k];
    EXPECT_EQ(p.first->owner, a.get());
    EXPECT_EQ(p.second->owner, b.get());
    EXPECT_EQ(p.first->sign, 1);
    EXPECT_EQ(p.second->sign, -1);
    EXPECT_EQ(p.first->kind, cc.kind);
    EXPECT_EQ(p.second->kind, cc.kind);
    expectNear(p.first->normal, cc.normal, 1e-12, "normal");
    EXPECT_EQ(p.second->normal, p.first->normal);
    expectNear(a->position + p.first->point, e.onA, 1e-12, "point on A");
    expectNear(b->position + p.second->point, e.onB, 1e-12, "point on B");
    EXPECT_EQ(p.first->sensorIndex, e.sensorA);
    EXPECT_EQ(p.second->sensorIndex, e.sensorB);
    // Point contacts have no far end, and their rows carry −1 in those places without its being
    // compared.
    if (cc.kind == ContactKind::Segment) {
      EXPECT_EQ(p.first->sensorIndexEnd, e.sensorEndA);
      EXPECT_EQ(p.second->sensorIndexEnd, e.sensorEndB);
    }
    EXPECT_NEAR(p.overlap, cc.overlap, 1e-12);
  }
}

constexpr double kSqrt3Half = 0.8660254037844386;

// Crossing strips of widths 2rA and 2rB share an area of 4 · rA · rB / sine, here 0.02 at right
// angles. Side by side, the overlap is the shared length times the depth, halved between two
// pairs: A spans −0.5 to 0.5 and B −0.1 to 0.7, so 0.6 · 0.01 / 2 = 0.003 each. In the crossing
// rows the contact point lies at the crossing, inside both bodies, while the sensor is the one at
// the end through which the capsule is pushed out.
INSTANTIATE_TEST_SUITE_P(
    Capsule, CapsuleCapsulePair,
    ::testing::Values(
        // Each is pushed out through the end nearer the crossing: A to −x, B to +y.
        CapsulesCase{"crossing at right angles",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.5, 0.05, 0.2, 0.1, pi / 2},
                     ContactKind::Point, {{{0.2, 0.0}, {0.2, 0.0}, 8, -1, 3, -1}},
                     {-kInvSqrt2, -kInvSqrt2}, 4 * 0.1 * 0.05},
        CapsulesCase{"crossing at 60 degrees",
                     {0.5, 0.1, 0.0, 0.0, 0.0},
                     {0.5, 0.05, -0.1 - 0.1 * 0.5, -0.1 * kSqrt3Half, pi / 3},
                     ContactKind::Point, {{{-0.1, 0.0}, {-0.1, 0.0}, 3, -1, 8, -1}},
                     // Crossing near A's −L end and B's +L end: (dirA + dirB) / √3.
                     {kSqrt3Half, 0.5}, 4 * 0.1 * 0.05 / kSqrt3Half},
        CapsulesCase{"collinear end to end, same way",
                     {0.3, 0.1, 0.0, 0.0, 0.0}, {0.2, 0.05, 0.646, 0.0, 0.0},
                     ContactKind::Point, {{{0.4, 0.0}, {0.396, 0.0}, 8, -1, 3, -1}},
                     {-1.0, 0.0}, 7.516242498403205e-06},
        CapsulesCase{"collinear end to end, opposite ways",
                     {0.3, 0.1, 0.0, 0.0, 0.0}, {0.2, 0.05, 0.646, 0.0, pi},
                     ContactKind::Point, {{{0.4, 0.0}, {0.396, 0.0}, 8, -1, 8, -1}},
                     {-1.0, 0.0}, 7.516242498403205e-06},
        CapsulesCase{"collinear, A beyond B, opposite ways",
                     {0.3, 0.1, 0.646, 0.0, 0.0}, {0.2, 0.05, 0.0, 0.0, pi},
                     ContactKind::Point, {{{0.246, 0.0}, {0.25, 0.0}, 3, -1, 3, -1}},
                     {1.0, 0.0}, 7.516242498403205e-06},
        CapsulesCase{"parallel side by side, sunk 0.01",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.4, 0.05, 0.3, 0.14, 0.0},
                     ContactKind::Segment,
                     {{{-0.1, 0.1}, {-0.1, 0.09}, 1, 0, 5, 7},
                      {{0.5, 0.1}, {0.5, 0.09}, 0, 1, 7, 5}},
                     {0.0, -1.0}, 0.5 * 0.6 * 0.01},
        CapsulesCase{"antiparallel side by side, sunk 0.01",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.4, 0.05, 0.3, 0.14, pi},
                     ContactKind::Segment,
                     {{{-0.1, 0.1}, {-0.1, 0.09}, 1, 0, 0, 2},
                      {{0.5, 0.1}, {0.5, 0.09}, 0, 1, 2, 0}},
                     {0.0, -1.0}, 0.5 * 0.6 * 0.01},
        CapsulesCase{"parallel, B within A's extent",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.1, 0.05, 0.2, -0.15, 0.0},
                     ContactKind::Segment,
                     {{{0.1, -0.1}, {0.1, -0.1}, 6, 7, 2, 0},
                      {{0.3, -0.1}, {0.3, -0.1}, 7, 6, 0, 2}},
                     {0.0, 1.0}, 0.0},
        CapsulesCase{"parallel side by side, gap exactly 0.002",
                     {0.3, 0.02, 0.0, 0.0, 0.0},
                     {0.3, 0.01, 0.1, 0.02 + 0.01 + contactDistance, 0.0},
                     ContactKind::Point, {}, {}, 0.0},
        CapsulesCase{"end of B on the side of A",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.3, 0.05, 0.2, 0.448, pi / 2},
                     ContactKind::Point, {{{0.2, 0.1}, {0.2, 0.098}, 0, -1, 3, -1}},
                     {0.0, -1.0}, 1.8824086647963222e-06},
        // Coinciding axes leave only the line of the centres: pushed apart lengthwise.
        CapsulesCase{"collinear and overlapping lengthwise",
                     {0.3, 0.1, 0.0, 0.0, 0.0}, {0.3, 0.1, 0.25, 0.0, 0.0},
                     ContactKind::Segment,
                     {{{0.05, 0.0}, {-0.15, 0.0}, 6, 7, 5, 6},
                      {{0.4, 0.0}, {0.2, 0.0}, 7, 6, 6, 5}},
                     {-1.0, 0.0}, 0.5 * 0.35 * 0.2},
        // Coinciding positions leave no direction at all: pushed across the axes.
        CapsulesCase{"parallel with the same centre",
                     {0.3, 0.1, 0.0, 0.0, 0.0}, {0.2, 0.05, 0.0, 0.0, 0.0},
                     ContactKind::Segment,
                     {{{-0.2, -0.1}, {-0.2, 0.05}, 5, 7, 2, 0},
                      {{0.2, -0.1}, {0.2, 0.05}, 7, 5, 0, 2}},
                     {0.0, 1.0}, 0.5 * 0.4 * 0.15},
        // Core ends that meet leave no direction: A is pushed back along the axis.
        CapsulesCase{"collinear, core ends meeting",
                     {0.3, 0.1, 0.0, 0.0, 0.0}, {0.2, 0.05, 0.5, 0.0, 0.0},
                     ContactKind::Point, {{{0.4, 0.0}, {0.25, 0.0}, 8, -1, 3, -1}},
                     {-1.0, 0.0}, pi * 0.1 * 0.05},
        // An end resting exactly on the other core: pushed as if crossing, each out
        // through its end nearer the meeting point.
        CapsulesCase{"end of B exactly on the core of A",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.3, 0.05, 0.2, 0.3, pi / 2},
                     ContactKind::Point,
                     {{{0.2 + 0.1 * kInvSqrt2, 0.1 * kInvSqrt2},
                       {0.2 - 0.05 * kInvSqrt2, -0.05 * kInvSqrt2}, 0, -1, 3, -1}},
                     {-kInvSqrt2, -kInvSqrt2}, pi * 0.1 * 0.05},
        CapsulesCase{"end of B 0.01 from the side of A",
                     {0.5, 0.1, 0.0, 0.0, 0.0}, {0.3, 0.05, 0.2, 0.46, pi / 2},
                     ContactKind::Point, {}, {}, 0.0}),
    caseName<CapsulesCase>);

// ---------------------------------------------------------------------------------
// Properties over many random configurations near contact

constexpr double kUnitTol = 1e-12;

// Every pair: unit normal shared by both contacts, signs +1/−1, a finite overlap that
// is not negative, sensor indices inside the owner's ring.
void checkCommon(const ContactList& list) {
  for (const ContactPair& p : list) {
    // A fatal check leaves only this helper, not the test that called it, so callers go on and
    // find out through HasFailure.
    ASSERT_NE(p.first, nullptr);
    ASSERT_NE(p.second, nullptr);
    const Vector2 n = p.first->normal;
    ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y)) << n.x << ", " << n.y;
    EXPECT_NEAR(n.length(), 1.0, kUnitTol);
    EXPECT_EQ(p.second->normal, n);
    EXPECT_EQ(p.first->sign, 1);
    EXPECT_EQ(p.second->sign, -1);
    EXPECT_TRUE(std::isfinite(p.overlap));
    EXPECT_GE(p.overlap, 0.0);
    for (const Contact* c : {p.first, p.second}) {
      EXPECT_TRUE(std::isfinite(c->point.x) && std::isfinite(c->point.y));
      EXPECT_TRUE(std::isfinite(c->leverArm));
      EXPECT_GE(c->sensorIndex, -1);
      // With −1 as the lower limit, a body without sensors must report exactly −1, since its count
      // is 0.
      EXPECT_LT(c->sensorIndex, c->owner->sensorCount);
      if (c->kind == ContactKind::Segment) {
        EXPECT_GE(c->sensorIndexEnd, -1);
        EXPECT_LT(c->sensorIndexEnd, c->owner->sensorCount);
      }
    }
  }
}

// The bodies feel a force on every contact; their readings stay within [0, 1] (and a
// sensor run that left the ring would show under the address sanitizer).
void senseAll(const ContactList& list, Body* a, Body* b) {
  for (const ContactPair& p : list) {
    // The contacts must still exist, so this has to run before clearContacts on either body.
    p.first->force = 0.3;
    p.second->force = 0.3;
  }
  for (Body* body : {a, b}) {
    // Neighbouring contacts may add to the same sensor, so the upper limit checks that the sum is
    // held at 1 and not just a single force.
    body->senseTouch();
    for (double s : body->sensors) {
      EXPECT_GE(s, 0.0);
      EXPECT_LE(s, 1.0);
    }
  }
}

// The touch seen from the other body: the same contacts with first and second swapped
// and the normal reversed. Pairs may come in another order.
void expectSameTouch(const std::vector<PairView>& ab, const std::vector<PairView>& ba,
                     double tol) {
  ASSERT_EQ(ab.size(), ba.size());
  // Marks pairs of the second list already matched. Without it, two pairs of the first list could
  // both match one of the second, and a missing pair would go unnoticed.
  std::vector<bool> used(ba.size(), false);
  for (const PairView& p : ab) {
    bool found = false;
    for (std::size_t k = 0; k < ba.size() && !found; ++k) {
      const PairView& q = ba[k];
      if (used[k]) continue;
      // Matching uses the two contact points alone. The other values are checked after a match, so
      // a wrong normal or sensor is reported as such and not as a missing pair.
      if ((p.first.world - q.second.world).length() > tol) continue;
      if ((p.second.world - q.first.world).length() > tol) continue;
      used[k] = true;
      found = true;
      EXPECT_EQ(q.second.owner, p.first.owner);
      EXPECT_EQ(q.first.owner, p.second.owner);
      // Seen from the other body the normal is reversed, so the two add up to nearly zero.
      EXPECT_NEAR((p.first.normal + q.first.normal).length(), 0.0, tol);
      // The tolerance is absolute for tiny overlaps and grows with large ones, since the two runs
      // compute the area from swapped operands and may round differently.
      EXPECT_NEAR(p.overlap, q.overlap, 1e-9 * (1.0 + p.overlap));
      EXPECT_EQ(p.first.kind, q.second.kind);
      EXPECT_EQ(p.first.sensor, q.second.sensor);
      EXPECT_EQ(p.second.sensor, q.first.sensor);
      if (p.first.kind == ContactKind::Segment) {
        EXPECT_EQ(p.first.sensorEnd, q.second.sensorEnd);
        EXPECT_EQ(p.second.sensorEnd, q.first.sensorEnd);
      }
    }
    EXPECT_TRUE(found) << "no matching pair for the one at " << p.first.world.x << ", "
                       << p.first.world.y;
  }
}

class CapsuleProperties : public ::testing::Test {
 protected:
  // A fixed seed repeats the same poses from run to run, and as the fixture is built anew for each
  // test, one test's draws do not shift another's. Adding or removing a draw changes the poses
  // that follow it. The distributions may also differ between standard libraries, so the traces
  // print the poses themselves.
  std::mt19937 rng{20240611u};
  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  // The distribution includes both limits, hence count − 1: pick(6) gives 0 to 5. The count must
  // be at least 1.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); }
  // A gap near the contact distance; sometimes exactly 0 or deep.
  double gap(double depthLimit) {
    // One draw in six is an exact touch and one is anywhere down to the depth limit. The other
    // four fall between −0.01 and 0.004, around the contact distance of 0.002, where touching
    // turns into not touching.
    switch (pick(6)) {
      case 0: return 0.0;
      case 1: return uniform(-depthLimit, 0.0);
      default: return uniform(-0.01, 0.004);
    }
  }
  // Both sensor counts may come out as 0, so capsules without side sensors, without end sensors or
  // with none at all are covered too.
  std::unique_ptr<Capsule> randomCapsule(double x, double y, double angle) {
    return makeCapsule(uniform(0.05, 0.5), uniform(0.02, 0.2), x, y, angle, pick(5), pick(3));
  }
  static constexpr int kConfigs = 3000;
};

TEST_F(CapsuleProperties, CapsuleAndBorder) {
  const Vector2 normals[] = {{0.0, 1.0}, {0.0, -1.0}, {1.0, 0.0}, {-1.0, 0.0}};
  for (int i = 0; i < kConfigs; ++i) {
    const double phi = uniform(0.0, twoPi);
    // Four configurations in five use a wall along an axis and the fifth a slanted one. The angle
    // phi is drawn either way, so this choice does not change the later random numbers.
    const Vector2 n = i % 5 < 4 ? normals[i % 4] : Vector2{std::cos(phi), std::sin(phi)};
    // Adding pi / 2 to this angle gives the direction along the wall. A tilt of 0.005 on a capsule
    // with L = 0.5 lifts one end about 0.005 above the other, more than the contact distance, so
    // the nearly flat half yields touches with one end as well as with two.
    const double wallAngle = std::atan2(n.y, n.x);
    // Half the capsules lie (almost) along the wall.
    const double angle = pick(2) == 0 ? uniform(0.0, twoPi)
                                      : wallAngle + pi / 2 + pi * pick(2) + uniform(-0.005, 0.005);
    auto c = randomCapsule(uniform(1.0, 5.0), uniform(1.0, 3.0), angle);
    const double L = c->halfLength;
    const double r = c->radius;
    const Vector2 dir = c->direction();
    const double wanted = gap(r);
    // The lower end's centre is L · |dir · n| closer to the wall than the capsule's centre, and
    // its outline another r closer. Placing the wall this far back leaves the wanted gap: flat
    // with r = 0.1 that is wanted + 0.1, upright with L = 0.3 it is wanted + 0.4.
    const Vector2 B = c->position - (wanted + r + L * std::fabs(dot(dir, n))) * n;
    auto wall = std::make_unique<Border>(B.x, B.y, n.x, n.y, "wall");

    // Measured again from the finished pose, because rounding makes the gap differ slightly from
    // the wanted one.
    const double gPlus = dot(c->position + L * dir - B, n) - r;
    const double gMinus = dot(c->position - L * dir - B, n) - r;
    const double g = std::min(gPlus, gMinus);
    std::ostringstream trace;
    trace << "config " << i << ": L " << L << " r " << r << " angle " << angle << " n (" << n.x
          << ", " << n.y << ") gap " << g;
    SCOPED_TRACE(trace.str());

    ContactList list;
    const bool made = c->collide(wall.get(), &list);
    // Within 1e-9 of the limit rounding may decide either way, so the outcome is not checked
    // there.
    if (std::fabs(g - contactDistance) > 1e-9) {
      EXPECT_EQ(made, g < contactDistance);
    }
    EXPECT_EQ(made, !list.empty());
    checkCommon(list);
    if (made) {
      // Two pairs are expected when both ends are within the contact distance, and one when only
      // the lower end is.
      const bool lying = gPlus < contactDistance && gMinus < contactDistance;
      ASSERT_EQ(list.size(), lying ? 2u : 1u);
      // The higher end of a lying capsule is a little inside its outline.
      const double tilt = dot(dir, n);
      for (const ContactPair& p : list) {
        EXPECT_EQ(p.first->owner, c.get());
        EXPECT_EQ(p.first->normal, n);  // from the wall into the free side
        EXPECT_EQ(p.first->kind, lying ? ContactKind::Segment : ContactKind::Point);
        const Vector2 onCapsule = c->position + p.first->point;
        // The point lies r from an end's centre, straight towards the wall. On the higher end this
        // direction leans back over the core, which leaves it r · cos of the tilt from the core.
        // That is short by about r · tilt² / 2, within the allowance.
        EXPECT_NEAR(distanceToCore(*c, onCapsule), r, 1e-9 + (lying ? r * tilt * tilt : 0.0));
        EXPECT_LT(dot(onCapsule - B, n), contactDistance);
        if (!lying) {
          // A single contact must be at the lower end, so its height above the wall is the smaller
          // of the two gaps.
          EXPECT_NEAR(dot(onCapsule - B, n), g, 1e-12);
        }
        EXPECT_NEAR(dot(wall->position + p.second->point - B, n), 0.0, 1e-12);
      }
    }
    // Copies what the contacts say, because the next lines delete them.
    const std::vector<PairView> fromCapsule = viewsOf(list);
    c->clearContacts();
    wall->clearContacts();
    // The pairs still point to the deleted contacts, and collide would append to them, so the list
    // has to be emptied before the second call.
    list.clear();
    EXPECT_EQ(wall->collide(c.get(), &list), made);
    // The capsule runs the test either way, so the pairs must be identical.
    ASSERT_EQ(list.size(), fromCapsule.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(list[k].first->owner, c.get());
      EXPECT_EQ(c->position + list[k].first->point, fromCapsule[k].first.world);
    }
    senseAll(list, c.get(), wall.get());
    // Stops at the first failing pose; its trace is enough to study the case and the remaining
    // poses would bury it.
    if (HasFailure()) break;
  }
}

TEST_F(CapsuleProperties, CapsuleAndBall) {
  for (int i = 0; i < kConfigs; ++i) {
    auto c = randomCapsule(uniform(1.0, 5.0), uniform(1.0, 3.0), uniform(0.0, twoPi));
    const double L = c->halfLength;
    const double r = c->radius;
    const double R = uniform(0.02, 0.3);
    const Vector2 dir = c->direction();
    // A nearest point on the core and a direction away from it.
    Vector2 K;
    Vector2 away;
    const int where = pick(4);
    if (where == 0) {  // beside the side
      // Any point of the core with a direction straight across it: K stays the nearest core point
      // at whatever distance the ball is placed.
      K = c->position + uniform(-L, L) * dir;
      away = (pick(2) ? 1.0 : -1.0) * perp(dir);
    } else if (where == 1) {  // beyond an end
      const double e = pick(2) ? 1.0 : -1.0;
      // At most a quarter turn to either side of the outward axis. Beyond that the ball would be
      // nearer to another point of the core than to this end.
      const double phi = uniform(-pi / 2, pi / 2);
      K = c->position + e * L * dir;
      away = e * (std::cos(phi) * dir + std::sin(phi) * perp(dir));
    } else if (where == 2) {  // centred on the core
      // The ball's centre is put on the core itself, half the time at its middle, so the bodies
      // must find a normal although the nearest points coincide.
      K = c->position + (pick(2) ? 0.0 : uniform(-L, L)) * dir;
      away = perp(dir);
    } else {  // anywhere nearby
      K = c->position;
      away = {0.0, 0.0};
    }
    Vector2 Q;
    if (where == 2) {
      Q = K;
    } else if (where == 3) {
      // Spreads the ball over a box around the capsule, wide enough for misses as well as touches.
      // Here K and away are not used.
      Q = c->position + Vector2{uniform(-1.0, 1.0), uniform(-1.0, 1.0)} * (L + r + R);
    } else {
      // The depth limit is r + R, so the factor does not go below zero and the ball's centre does
      // not pass to the other side of the core.
      Q = K + (r + R + gap(r + R)) * away;
    }
    auto ball = makeBall(R, Q.x, Q.y, pick(5));

    // Worked out from the ball's final place and not taken from K, which is not the nearest point
    // when the ball was placed freely.
    const Vector2 nearest = nearestOnSegment(coreOf(*c), Q);
    const double distance = (nearest - Q).length();
    const double g = distance - r - R;
    std::ostringstream trace;
    trace << "config " << i << ": L " << L << " r " << r << " R " << R << " angle " << c->angle
          << " ball at (" << Q.x - c->position.x << ", " << Q.y - c->position.y
          << ") from the centre, gap " << g;
    SCOPED_TRACE(trace.str());

    ContactList list;
    const bool made = c->collide(ball.get(), &list);
    if (std::fabs(g - contactDistance) > 1e-9) {
      EXPECT_EQ(made, g < contactDistance);
    }
    EXPECT_EQ(made, !list.empty());
    checkCommon(list);
    if (made) {
      ASSERT_EQ(list.size(), 1u);
      const ContactPair& p = list[0];
      EXPECT_EQ(p.first->owner, c.get());
      EXPECT_EQ(p.second->owner, ball.get());
      const Vector2 n = p.first->normal;
      // From the ball towards the capsule's nearest core point.
      if (distance > 1e-9) {
        // The dot product over the distance is the cosine of the angle between the normal and the
        // true direction, so this allows next to no deviation.
        EXPECT_GT(dot(n, nearest - Q) / distance, 1.0 - 1e-9);
      }
      EXPECT_NEAR(distanceToCore(*c, c->position + p.first->point), r, 1e-9);
      EXPECT_NEAR((ball->position + p.second->point - Q).length(), R, 1e-12);
    }
    const std::vector<PairView> fromCapsule = viewsOf(list);
    c->clearContacts();
    ball->clearContacts();
    list.clear();
    EXPECT_EQ(ball->collide(c.get(), &list), made);
    const std::vector<PairView> fromBall = viewsOf(list);
    ASSERT_EQ(fromBall.size(), fromCapsule.size());
    // Exact comparison is right here: the capsule runs the test from either side, so the same
    // arithmetic must give the same doubles.
    for (std::size_t k = 0; k < fromBall.size(); ++k) {
      EXPECT_EQ(fromBall[k].first.owner, c.get());
      EXPECT_EQ(fromBall[k].first.world, fromCapsule[k].first.world);
      EXPECT_EQ(fromBall[k].second.world, fromCapsule[k].second.world);
      EXPECT_EQ(fromBall[k].first.normal, fromCapsule[k].first.normal);
      EXPECT_EQ(fromBall[k].overlap, fromCapsule[k].overlap);
    }
    senseAll(list, c.get(), ball.get());
    if (HasFailure()) break;
  }
}

// The test picks one with pick(6) and a cast, so the number there must grow with this list.
enum class Layout { Random, Parallel, Antiparallel, CollinearEnds, SamePosition, EndOnCore };

const char* layoutName(Layout l) {
  switch (l) {
    case Layout::Random: return "random";
    case Layout::Parallel: return "parallel";
    case Layout::Antiparallel: return "antiparallel";
    case Layout::CollinearEnds: return "collinear end to end";
    case Layout::SamePosition: return "same position";
    case Layout::EndOnCore: return "end on the other core";
  }
  // Reached only for a value outside the enumeration; it also gives the function a result on that
  // path.
  return "?";
}

TEST_F(CapsuleProperties, CapsuleAndCapsule) {
  for (int i = 0; i < kConfigs; ++i) {
    const Layout layout = static_cast<Layout>(pick(6));
    const double angleA = uniform(0.0, twoPi);
    auto a = randomCapsule(uniform(1.0, 5.0), uniform(1.0, 3.0), angleA);
    const double LA = a->halfLength;
    const double rA = a->radius;
    const Vector2 dirA = a->direction();
    const double LB = uniform(0.05, 0.5);
    const double rB = uniform(0.02, 0.2);
    const double flip = pick(2) ? pi : 0.0;

    // Drawn for all layouts and replaced in those that need a fixed angle to A.
    double angleB = uniform(0.0, twoPi);
    Vector2 posB;
    switch (layout) {
      case Layout::Random:
        posB = a->position + Vector2{uniform(-1.0, 1.0), uniform(-1.0, 1.0)} * (LA + LB + rA + rB);
        break;
      case Layout::Parallel:
      case Layout::Antiparallel: {
        // Brings the sum back below twoPi, since angleA + pi can exceed it.
        angleB = std::fmod(angleA + (layout == Layout::Antiparallel ? pi : 0.0), twoPi);
        // The range goes a little beyond the combined length, so that some parallel pairs miss
        // each other lengthwise.
        const double along = uniform(-1.1, 1.1) * (LA + LB + rA + rB);
        // The gap does not go below −(rA + rB), so the axes come as close as zero but do not
        // change sides.
        const double across = (pick(2) ? 1.0 : -1.0) * (rA + rB + gap(rA + rB));
        posB = a->position + along * dirA + across * perp(dirA);
        break;
      }
      case Layout::CollinearEnds: {
        angleB = std::fmod(angleA + flip, twoPi);
        // The limit of 0.8 keeps the facing core ends at least a fifth of rA + rB apart. The cores
        // never meet in this layout, and the line between their ends stays defined.
        const double along = (pick(2) ? 1.0 : -1.0) * (LA + LB + rA + rB + gap(0.8 * (rA + rB)));
        posB = a->position + along * dirA;
        break;
      }
      case Layout::SamePosition:
        // Half the time B lies along A, which leaves no direction at all; otherwise its angle is
        // random and the cores cross at their shared centre.
        if (pick(2)) angleB = std::fmod(angleA + flip, twoPi);
        posB = a->position;
        break;
      case Layout::EndOnCore: {
        // B's −L end sits exactly on A's core.
        const Vector2 dirB{std::cos(angleB), std::sin(angleB)};
        // Starts from a point on A's core and goes LB along B to reach its centre.
        posB = a->position + uniform(-LA, LA) * dirA + LB * dirB;
        break;
      }
    }
    auto b = makeCapsule(LB, rB, posB.x, posB.y, angleB, pick(5), pick(3));

    // Random layouts: slide B along the line of the nearest points to a chosen gap.
    Nearest near = nearestPoints(coreOf(*a), coreOf(*b));
    if (layout == Layout::Random && near.distance > 1e-6 && pick(5) != 0) {
      // Unit vector from B's nearest point to A's. The condition above keeps the distance away
      // from zero, so the division holds.
      const Vector2 u = (near.onA - near.onB) / near.distance;
      const double target = rA + rB + gap(0.9 * (rA + rB));
      // Moves B towards A by what the distance exceeds the target: from 0.5 to a target of 0.3 it
      // goes 0.2, and a negative difference moves it away. A shift along this line keeps the same
      // points nearest, and the target stays above zero, so the cores do not come to cross.
      b->position += (near.distance - target) * u;
      // The position was written directly, so the geometry is brought up to date before anything
      // is measured or collided.
      b->updateGeometry();
      near = nearestPoints(coreOf(*a), coreOf(*b));
    }

    const Vector2 dirB = b->direction();
    // The directions have length 1, so this is the cosine of the angle between the axes; near 1
    // they point the same way, near −1 opposite ways.
    const double c = dot(dirA, dirB);
    const double sine = std::fabs(cross(dirA, dirB));
    const bool parallel = sine < 1e-12;
    // Axes within the parallel band but not parallel are treated as parallel along
    // their mean direction, which moves points and normals by up to L·sine.
    const bool nearlyParallel = !parallel && 1.0 - std::fabs(c) < 0.0001;
    // The band reaches to about 0.014 rad. At 0.01 rad, 1 − cosine is 0.00005, inside it, and with
    // both half lengths at 0.5 points may be off by up to 1.0 · 0.01 = 0.01.
    const double bandTol = nearlyParallel ? (LA + LB) * sine : 0.0;
    const double g = near.distance - rA - rB;
    const Vector2 D = a->position - b->position;

    std::ostringstream trace;
    trace << "config " << i << " (" << layoutName(layout) << "): A L " << LA << " r " << rA
          << " angle " << angleA << "; B L " << LB << " r " << rB << " angle " << angleB
          << " at (" << -D.x << ", " << -D.y << ") from A; core distance " << near.distance;
    SCOPED_TRACE(trace.str());

    ContactList list;
    const bool made = b->collide(a.get(), &list);  // A runs the test
    // Inside the band the mean direction can shift the measured gap across the contact distance,
    // so the brute-force gap does not settle whether a touch is due.
    if (!nearlyParallel && std::fabs(g - contactDistance) > 1e-9) {
      EXPECT_EQ(made, g < contactDistance);
    }
    EXPECT_EQ(made, !list.empty());
    checkCommon(list);
    for (const ContactPair& p : list) {
      EXPECT_EQ(p.first->owner, a.get());
      EXPECT_EQ(p.second->owner, b.get());
      // Two pairs mark the ends of a shared stretch and must both be Segment contacts; a lone pair
      // is a Point contact.
      EXPECT_EQ(p.first->kind, list.size() == 2 ? ContactKind::Segment : ContactKind::Point);
      EXPECT_EQ(p.second->kind, p.first->kind);
      const Vector2 n = p.first->normal;
      const Vector2 onA = a->position + p.first->point;
      const Vector2 onB = b->position + p.second->point;
      const double distA = distanceToCore(*a, onA);
      const double distB = distanceToCore(*b, onB);
      // Never outside the bodies; on their outlines unless the cores meet.
      EXPECT_LE(distA, rA + 1e-9 + bandTol);
      EXPECT_LE(distB, rB + 1e-9 + bandTol);
      // Where the cores meet, a contact may lie inside a body, as at a crossing, so being exactly
      // on the outline is asked only when they are apart.
      if (near.distance > 1e-9 && !nearlyParallel) {
        EXPECT_NEAR(distA, rA, 1e-9);
        EXPECT_NEAR(distB, rB, 1e-9);
      }
      // From B towards A: along the line of the nearest points of the cores, or, when
      // the cores cross, away from B's centre.
      if (near.distance > 1e-7) {
        const double along = dot(n, near.onA - near.onB);
        if (nearlyParallel) {
          // A nearly parallel pair may lean slightly the wrong way against the true nearest
          // points, by no more than the shift that the mean direction causes.
          EXPECT_GE(along, -2.0 * bandTol);
        } else {
          EXPECT_GT(along / near.distance, 1.0 - 1e-9);
        }
      } else if (!parallel && layout != Layout::EndOnCore) {
        // Positive means that the push moves A away from B's centre. Crossing capsules with the
        // same centre give D = 0 and pass with 0, and the small allowance covers rounding.
        EXPECT_GE(dot(n, D), -1e-12);
      }
    }
    const std::vector<PairView> aFirst = viewsOf(list);
    // Runs before the contacts are cleared, because it writes forces into them.
    senseAll(list, a.get(), b.get());
    a->clearContacts();
    b->clearContacts();
    list.clear();

    // The argument runs the test, so the call from a puts B first. Unlike with a wall or a ball,
    // the computation really differs from the first run.
    const bool madeOther = a->collide(b.get(), &list);  // B runs the test
    EXPECT_EQ(madeOther, made);
    checkCommon(list);
    // Coinciding parallel capsules leave no direction to agree on, and an end resting
    // exactly on the other core sits on the border between crossing and not crossing.
    const bool directionFree =
        (layout == Layout::SamePosition && parallel) || layout == Layout::EndOnCore;
    if (directionFree) {
      // The number of pairs must still agree even where the direction is free to differ.
      EXPECT_EQ(list.size(), aFirst.size());
    } else {
      // Both runs may shift points within the parallel band, so its allowance is added to the
      // rounding tolerance.
      expectSameTouch(aFirst, viewsOf(list), 1e-9 + bandTol);
    }
    senseAll(list, a.get(), b.get());
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace pelmora
