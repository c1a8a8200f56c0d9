/*
 * Checks the joint of a link in isolation: tests set angles, rates and limits by hand, call one
 * step of the link's work and compare the fields it leaves behind, with no world or solver
 * running. Limit rows come from two calls that share the link's jointLimit pointer:
 * checkJointLimit looks at the angle alone, and addOverrunLimit, called after it, looks at where a
 * given rate would take the joint. Advancing then integrates the joint angle with its own clamp,
 * independent of those rows. The remaining tests cover the inertia matrix, motor torque, cached
 * sines and cosines, parent and child order, and drawing.
 */
#include "articulated/link.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

Ball* ball(double radius) {
  return new Ball(radius, 0.0, 0.0, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
}

struct InertiaCase {
  const char* name;
  double dx;
  double dy;
};

// The matrix is ordered rotation, x, y and taken about the body's own origin, so an offset part
// adds m * (dx² + dy²) to the rotational term and couples rotation with translation. For the
// offset (0.15, -0.1) that is 0.0325 m on top of the part's own inertia, with 0.1 m in the x
// coupling and 0.15 m in the y coupling. The matrix has to stay symmetric.
TEST(ArticulatedBody, RigidInertiaCarriesTheCentreOfMassOffDiagonal) {
  const InertiaCase cases[] = {{"centred", 0.0, 0.0}, {"along x", 0.2, 0.0}, {"off both axes", 0.15, -0.1}};
  for (const InertiaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link("link");
    Ball* part = ball(0.05);
    const double m = part->mass;
    const double ownInertia = part->inertia;
    link.addPart(part, c.dx, c.dy, 0.0);
    link.computeRigidInertia();
    const Matrix3& r = link.rigidInertia;
    EXPECT_DOUBLE_EQ(r(0, 0), ownInertia + m * (c.dx * c.dx + c.dy * c.dy));
    EXPECT_DOUBLE_EQ(r(0, 1), -m * c.dy);
    EXPECT_DOUBLE_EQ(r(1, 0), -m * c.dy);
    EXPECT_DOUBLE_EQ(r(0, 2), m * c.dx);
    EXPECT_DOUBLE_EQ(r(2, 0), m * c.dx);
    EXPECT_DOUBLE_EQ(r(1, 1), m);
    EXPECT_DOUBLE_EQ(r(2, 2), m);
    EXPECT_EQ(r(1, 2), 0.0);
    EXPECT_EQ(r(2, 1), 0.0);
    // With no child links folded in, the articulated inertia starts out equal to the rigid one.
    EXPECT_EQ(link.articulatedInertia, link.rigidInertia);
  }
}

// Angles are in degrees here and converted when set on the link. A sign of +1 marks a row at the
// minimum and -1 a row at the maximum.
struct LimitCase {
  const char* name;
  double degrees;
  double minDegrees;
  double maxDegrees;
  int expectedSign;  // 0: no limit row
};

// A row is made at the nearer limit once the joint is within the lookahead of it.
TEST(Link, CheckJointLimitMakesAOneSidedRowNearOrPastALimit) {
  const double k = degreesToRadians;
  // Back in degrees, so that the cases can sit 0.001° on either side of the threshold whatever the
  // constant's value.
  const double lookahead = Link::limitLookahead / k;
  // In the two narrow ranges both limits lie within the lookahead, so distance decides: at -0.1 of
  // the lookahead the minimum is 0.4 away and the maximum 0.6, which gives +1.
  const LimitCase cases[] = {
      {"inside", 10.0, -80.0, 80.0, 0},
      {"just short of the lookahead below the maximum", 80.0 - lookahead - 0.001, -80.0, 80.0, 0},
      {"just within the lookahead below the maximum", 80.0 - lookahead + 0.001, -80.0, 80.0, -1},
      {"just within the lookahead above the minimum", -80.0 + lookahead - 0.001, -80.0, 80.0, +1},
      {"exactly at the maximum", 80.0, -80.0, 80.0, -1},
      {"exactly at the minimum", -80.0, -80.0, 80.0, +1},
      {"just past the maximum", 80.0001, -80.0, 80.0, -1},
      {"just past the minimum", -80.0001, -80.0, 80.0, +1},
      {"below a range of positive angles", 20.0, 30.0, 90.0, +1},
      {"above a range of negative angles", -20.0, -90.0, -30.0, -1},
      {"nearer the lower limit of a range narrower than the lookahead", -0.1 * lookahead, -0.5 * lookahead,
       0.5 * lookahead, +1},
      {"nearer the upper limit of a range narrower than the lookahead", 0.1 * lookahead, -0.5 * lookahead,
       0.5 * lookahead, -1},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link("link");
    // The ±80° cases run on the link's default limits.
    if (c.minDegrees != -80.0) link.minAngle = c.minDegrees * k;
    if (c.maxDegrees != 80.0) link.maxAngle = c.maxDegrees * k;
    link.jointAngle = c.degrees * k;
    ContactList list;
    link.checkJointLimit(&list);
    if (c.expectedSign == 0) {
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(link.jointLimit, nullptr);
      continue;
    }
    ASSERT_EQ(list.size(), 1u);
    const Contact* limit = link.jointLimit;
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(list[0].first, limit);
    EXPECT_EQ(list[0].second, nullptr);
    EXPECT_EQ(list[0].force, 0.0);
    // Overlap stays zero even where the joint is already past its limit, as at 80.0001°.
    EXPECT_EQ(list[0].overlap, 0.0);
    EXPECT_EQ(limit->kind, ContactKind::JointLimit);
    EXPECT_EQ(limit->sign, c.expectedSign);
    EXPECT_EQ(limit->owner, &link);
    EXPECT_EQ(limit->body, &link);
    EXPECT_TRUE(link.contacts.empty());  // held by the link, in no body's list

    // Clearing drops the row as well as the contacts; the second check below writes to a fresh
    // list because the first still holds the old entry.
    link.clearContacts();
    EXPECT_EQ(link.jointLimit, nullptr);
    // A new step makes a new row.
    ContactList next;
    link.checkJointLimit(&next);
    EXPECT_EQ(next.size(), 1u);
  }
}

struct OverrunCase {
  const char* name;
  double degrees;
  double degreesPerStep;  // the solved rate times the step
  int expectedSign;       // 0: no row
};

// Further from a limit than the lookahead, a row is made only when the step's solved
// motion would carry the joint past the limit, at the limit it would pass.
TEST(Link, AddOverrunLimitMakesARowOnlyForAMotionPastALimit) {
  const double k = degreesToRadians;
  const double dt = 0.02;
  // The end angle must lie strictly beyond the limit: 40 + 40 = 80 makes no row, 40 + 40.1 does.
  // From 70° a swing of -151° ends at -81°, so the row belongs to the minimum although the maximum
  // is nearer. A NaN rate must not produce a row either.
  const OverrunCase cases[] = {
      {"still", 0.0, 0.0, 0},
      {"a swing that stays inside", 40.0, 39.9, 0},
      {"a swing that ends exactly at the maximum", 40.0, 40.0, 0},
      {"a swing past the maximum", 40.0, 40.1, -1},
      {"a swing past the minimum", -40.0, -40.1, +1},
      {"a swing across the whole range and past the minimum", 70.0, -151.0, +1},
      {"a rate that is no number", 0.0, std::nan(""), 0},
  };
  for (const OverrunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Link link("link");  // limits ±80°
    link.jointAngle = c.degrees * k;
    ContactList list;
    link.checkJointLimit(&list);
    ASSERT_TRUE(list.empty());  // too far for a row of its own
    // The rate is passed in rather than read from jointRate, which this test leaves unset;
    // dividing by dt turns the swing per step into a rate.
    const bool added = link.addOverrunLimit(&list, c.degreesPerStep * k / dt, dt);
    if (c.expectedSign == 0) {
      EXPECT_FALSE(added);
      EXPECT_TRUE(list.empty());
      EXPECT_EQ(link.jointLimit, nullptr);
      continue;
    }
    ASSERT_TRUE(added);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(link.jointLimit, nullptr);
    EXPECT_EQ(list[0].first, link.jointLimit);
    EXPECT_EQ(list[0].second, nullptr);
    EXPECT_EQ(link.jointLimit->kind, ContactKind::JointLimit);
    EXPECT_EQ(link.jointLimit->sign, c.expectedSign);
    // The row lets the joint turn up to the limit.
    const double gap = c.expectedSign > 0 ? c.degrees + 80.0 : 80.0 - c.degrees;
    // Leeway is measured to the limit the row stands for: 40° for the swings starting at ±40°, but
    // 150° for the one from 70° down to -80°.
    EXPECT_NEAR(link.limitLeeway(), gap * k, 1e-12);
    // A joint that has its row gets no second one.
    EXPECT_FALSE(link.addOverrunLimit(&list, c.degreesPerStep * k / dt, dt));
    EXPECT_EQ(list.size(), 1u);
  }
}

struct MotorCase {
  const char* name;
  bool motorised;
  double angle;
  double target;
  double gain;
  double expected;
};

TEST(Link, UpdateMotorPullsTowardsTheTargetOnlyWhenMotorised) {
  const MotorCase cases[] = {
      {"at target", true, 0.4, 0.4, 0.2, 0.0},
      {"above target", true, 0.5, 0.1, 0.2, -(0.5 - 0.1) * 0.2},
      {"below target", true, -1.0, 0.3, 0.05, -(-1.0 - 0.3) * 0.05},
      {"not motorised", false, -1.0, 0.3, 0.05, 0.0},
  };
  for (const MotorCase& c : cases) {
    Link link("link");
    link.motorised = c.motorised;
    link.jointAngle = c.angle;
    link.targetAngle = c.target;
    link.gain = c.gain;
    link.updateMotor();
    EXPECT_EQ(link.motorTorque, c.expected) << c.name;
  }
}

// The link's velocity and angular velocity are nonzero on purpose: position, angle and the placed
// part must ignore them, while the joint angle goes from 0.3 to 0.32.
TEST(Link, AdvanceIntegratesOnlyTheJointAngle) {
  Link link("link");
  link.addPart(ball(0.05), 0.1, 0.0, 0.0);
  link.position = {1.0, 2.0};
  link.angle = 0.5;
  link.placeParts();
  link.jointAngle = 0.3;
  link.jointRate = 1.0;
  link.velocity = {4.0, 4.0};
  link.angularVelocity = 3.0;
  const double dt = 0.02;
  link.advance(dt);
  EXPECT_EQ(link.jointAngle, 0.3 + 1.0 * 0.02);
  EXPECT_EQ(link.previousJointAngle, 0.3);
  EXPECT_EQ(link.position, Vector2(1.0, 2.0));
  EXPECT_EQ(link.angle, 0.5);
  EXPECT_EQ(link.parts[0]->position, Vector2(1.0 + 0.1 * std::cos(0.5), 2.0 + 0.1 * std::sin(0.5)));

  // The angle must come back exactly, which the saved previousJointAngle makes possible without
  // rounding.
  link.undoAdvance();
  EXPECT_EQ(link.jointAngle, 0.3);
}

// Whatever rate the step's forces leave, no single step may carry a joint further
// than limitOvershoot past a limit.
struct OvershootCase {
  const char* name;
  double start;  // joint angle before the step; limits are ±1
  double rate;
  double expected;
};

class LinkAdvanceNearLimits : public ::testing::TestWithParam<OvershootCase> {};

TEST_P(LinkAdvanceNearLimits, NeverTakesAJointFarPastALimitInOneStep) {
  const OvershootCase& c = GetParam();
  Link link("link");
  link.addPart(ball(0.05), 0.1, 0.0, 0.0);
  link.minAngle = -1.0;
  link.maxAngle = 1.0;
  link.jointAngle = c.start;
  link.jointRate = c.rate;
  // The step must match the 0.02 used in the expected values of the cases.
  link.advance(0.02);
  EXPECT_EQ(link.jointAngle, c.expected);
  EXPECT_EQ(link.previousJointAngle, c.start);
}

constexpr double over = Link::limitOvershoot;

// A rate of 2000 turns the joint by 40 radians, several full turns, and still ends just past the
// upper limit, so angles are not wrapped. The case from 1.05 shows that starting beyond one limit
// does not lift the bound at the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkAdvanceNearLimits,
    ::testing::Values(OvershootCase{"withinTheRange", 0.5, 10.0, 0.5 + 10.0 * 0.02},
                      OvershootCase{"slightlyPastTheLimit", 0.99, 2.0, 0.99 + 2.0 * 0.02},
                      OvershootCase{"farPastTheUpperLimit", 0.5, 100.0, 1.0 + over},
                      OvershootCase{"farPastTheLowerLimit", -0.5, -100.0, -1.0 - over},
                      OvershootCase{"roundByTurns", 0.0, 2000.0, 1.0 + over},
                      OvershootCase{"alreadyBeyondMovingFurther", 1.5, 10.0, 1.5},
                      OvershootCase{"alreadyBeyondComingBack", 1.5, -10.0, 1.5 - 10.0 * 0.02},
                      OvershootCase{"acrossTheWholeRange", 1.05, -200.0, -1.0 - over}),
    [](const auto& info) { return std::string(info.param.name); });

// The cached values are plain fields, so they go stale when jointAngle changes until
// updateJointTrig runs again.
TEST(Link, UpdateJointTrigCachesTheJointAngle) {
  Link link("link");
  link.jointAngle = 0.7;
  link.updateJointTrig();
  EXPECT_EQ(link.jointSin, std::sin(0.7));
  EXPECT_EQ(link.jointCos, std::cos(0.7));
  EXPECT_EQ(link.jointSinSquared, std::sin(0.7) * std::sin(0.7));
  EXPECT_EQ(link.jointCosSquared, std::cos(0.7) * std::cos(0.7));
  EXPECT_EQ(link.jointSinCos, std::sin(0.7) * std::cos(0.7));
}

// Children keep the order in which they were attached. A null parent is valid and stands for a
// link joined directly to the root.
TEST(Link, AttachToRecordsParentAndChildrenInOrder) {
  Link parent("parent");
  Link first("first");
  Link second("second");
  Link root("on the root");
  first.attachTo(&parent);
  second.attachTo(&parent);
  root.attachTo(nullptr);
  EXPECT_EQ(first.parentLink, &parent);
  EXPECT_EQ(parent.childLinks, (std::vector<Link*>{&first, &second}));
  EXPECT_EQ(root.parentLink, nullptr);
}

TEST(Link, DrawsItsSegmentThenMarksItsJoint) {
  Link link("link");
  link.addPart(new Capsule(0.1, 0.02, 0.0, 0.0, 0.0, "segment", 0, 0, 0.5, Colour::black, Colour::none),
               0.1, 0.0, 0.0);
  link.position = {1.5, 2.5};
  link.placeParts();
  link.setOutlineColour(Colour("red"));
  testing::RecordingPainter painter;
  link.draw(painter);
  ASSERT_EQ(painter.ops(), (std::vector<std::string>{"setPen", "setBrush", "drawCapsule", "setPen", "drawCircle"}));
  // The fourth call is the second setPen, which gives the joint mark the outline colour.
  EXPECT_EQ(painter.calls[3].colour, Colour("red"));
  // The circle sits at the link's position with the capsule's radius. The float literals matter:
  // 0.02f widened to double differs from 0.02.
  EXPECT_EQ(painter.calls[4].args, (std::vector<double>{1.5f, 2.5f, 0.02f}));
}

}  // namespace
}  // namespace pelmora
