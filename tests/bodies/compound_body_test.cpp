/*
 * Checks a body built from several parts, against hand-computed positions, boxes, contacts and
 * masses. A part is handed over with addPart, which records its place in the compound's frame;
 * placeParts or advance then turns that place into a world pose, so a test that reads world
 * positions has to call one of them first. Contacts, picks and forces are expected to come back on
 * the compound as one body, while touch is still felt by the part that was hit. Most tests start
 * from makeDoubleBall, whose numbers are simple enough to check by hand.
 */
#include "bodies/compound_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/recording_painter.h"
#include "world/world.h"

namespace pelmora {
namespace {

// Room for rounding in values that pass through sums, sines or square roots. Values that should
// merely be stored or copied are compared with EXPECT_EQ instead.
constexpr double eps = 1e-12;

// Returns a bare pointer that somebody must take over: either a unique_ptr in the test or a
// compound through addPart, which then deletes the ball with itself. Wrapping a ball that was also
// added to a compound would delete it twice.
Ball* makeBall(double radius, double x, double y, std::string name = "", int sensorCount = 0) {
  return new Ball(radius, x, y, std::move(name), sensorCount, 0.0, 0.5, Colour::black,
                  Colour::none);
}

// The scene's double ball: two balls of radius 0.1 at offsets (±0.1, 0), placed.
CompoundBody* makeDoubleBall(double x, double y, double angle, int rightSensors = 0) {
  auto* compound = new CompoundBody(x, y, angle, "double ball");
  compound->addPart(makeBall(0.1, 0.0, 0.0), -0.1, 0.0, 0.0);
  compound->addPart(makeBall(0.1, 0.0, 0.0, "", rightSensors), 0.1, 0.0, 0.0);
  // Without this call both balls would still stand at (0, 0), where makeBall put them. With x = 2,
  // y = 2.5 and angle 0 they land at (1.9, 2.5) and (2.1, 2.5).
  compound->placeParts();
  return compound;
}

// Compares the axes one by one, so a failure shows which coordinate is off.
void expectNear(const Vector2& actual, const Vector2& expected, double tolerance = eps) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// Each kind's outline, asked the one way: the distance from a point (negative
// inside), the reach from the centre, and the shapes a walk visits.
TEST(ShapeQueries, EachKindMeasuresItsOwnOutline) {
  std::unique_ptr<Body> ball(makeBall(0.25, 1.0, 1.0));
  // The quarter turn stands the capsule upright. Beside it, 0.5 to the right less the radius 0.1
  // leaves 0.4; above it, the tip is at 1.0 + 0.5 + 0.1 = 1.6, so the point at height 2.0 is also
  // 0.4 away.
  std::unique_ptr<Body> capsule(
      new Capsule(0.5, 0.1, 2.0, 1.0, pi / 2, "capsule", 0, 0, 0.5, Colour::black, Colour::none));
  std::unique_ptr<Body> border(new Border(0.0, 0.0, 0.0, 1.0, "floor"));
  // The parts are centred at x = 2.9 and 3.1 and meet at x = 3.0. The compound's distance is the
  // smallest of its parts': at x = 3.5 the right part gives 3.5 − 3.1 − 0.1 = 0.3, and at the
  // meeting point both give 0.
  std::unique_ptr<Body> pair(makeDoubleBall(3.0, 1.0, 0.0));
  const struct {
    const char* what;
    const Body* body;
    Vector2 point;
    double distance;
  } cases[] = {
      {"ball, outside", ball.get(), {1.0, 2.0}, 0.75},
      {"ball, at its centre", ball.get(), {1.0, 1.0}, -0.25},
      {"capsule, beside its side", capsule.get(), {2.5, 1.2}, 0.4},
      {"capsule, beyond its cap", capsule.get(), {2.0, 2.0}, 0.4},
      {"border, above", border.get(), {5.0, 0.3}, 0.3},
      {"border, below", border.get(), {5.0, -0.2}, -0.2},
      {"double ball, the nearer part", pair.get(), {3.5, 1.0}, 0.3},
      {"double ball, between its parts", pair.get(), {3.0, 1.0}, -0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.body->outlineDistance(c.point), c.distance, eps) << c.what;
  EXPECT_EQ(ball->extent(), 0.25);
  EXPECT_EQ(capsule->extent(), 0.6);
  // The minimum over no parts is infinity, so an empty compound is never the nearest body.
  EXPECT_EQ(CompoundBody("empty").outlineDistance({0.0, 0.0}), std::numeric_limits<double>::infinity());

  std::vector<const Body*> visited;
  // A compound passes its parts to the visitor, in the order they were added, and not itself. A
  // simple body such as the ball below passes itself, so a caller needs no case for either kind.
  pair->visitShapes([&visited](const Body& shape) { visited.push_back(&shape); });
  const auto& parts = static_cast<const CompoundBody&>(*pair).parts;
  EXPECT_EQ(visited, std::vector<const Body*>(parts.begin(), parts.end()));
  visited.clear();
  ball->visitShapes([&visited](const Body& shape) { visited.push_back(&shape); });
  EXPECT_EQ(visited, std::vector<const Body*>{ball.get()});
}

TEST(CompoundBody, ConstructorsTakeTheDefaultsOfACompound) {
  CompoundBody bare("bare");
  CompoundBody posed(1.5, -2.0, 0.25, "posed");
  EXPECT_EQ(bare.position, Vector2(0.0, 0.0));
  EXPECT_EQ(bare.angle, 0.0);
  EXPECT_EQ(posed.position, Vector2(1.5, -2.0));
  EXPECT_EQ(posed.angle, 0.25);
  // Both constructors must agree on everything except the pose, hence one set of checks for the
  // two.
  for (const CompoundBody* c : {&bare, &posed}) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->sensorCount, 0);
    EXPECT_TRUE(c->sensors.empty());
    EXPECT_EQ(c->sensorScale, 0.5);
    EXPECT_EQ(c->outlineColour, Colour::black);
    EXPECT_EQ(c->fillColour, Colour::none);
    EXPECT_EQ(c->centreOfMass, Vector2(0.0, 0.0));
    EXPECT_TRUE(c->parts.empty());
  }
}

TEST(CompoundBody, DoubleBallStandsInPlaceBeforeTheFirstStep) {
  std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
  ASSERT_EQ(db->parts.size(), 2u);
  expectNear(db->parts[0]->position, {1.9, 2.5});
  expectNear(db->parts[1]->position, {2.1, 2.5});
  for (const Body* part : db->parts) {
    // The prefix is the compound's name and a colon; the balls were made with an empty name, so
    // nothing follows it.
    EXPECT_EQ(part->name, "double ball: ");
    EXPECT_EQ(part->parent, db.get());
  }
  // The box spans both parts, each reaching its radius 0.1 and a margin of 0.001 beyond its
  // centre: 1.9 − 0.101 = 1.799 on the left and 2.1 + 0.101 = 2.201 on the right.
  expectNear(db->boundsMin, {1.799, 2.399});
  expectNear(db->boundsMax, {2.201, 2.601});
}

TEST(CompoundBody, AddPartOnlyRecordsThePlace) {
  CompoundBody c(1.0, 1.0, 0.0, "c");
  // Made far from its later place, so that a move by addPart would show.
  Ball* part = makeBall(0.1, 5.0, 5.0, "wheel");
  c.addPart(part, 0.3, -0.2, 0.7);
  EXPECT_EQ(part->name, "c: wheel");
  EXPECT_EQ(part->offsetInParent, Vector2(0.3, -0.2));
  EXPECT_EQ(part->angleInParent, 0.7);
  // Not moved until placeParts.
  EXPECT_EQ(part->position, Vector2(5.0, 5.0));
  c.placeParts();
  // Position plus offset, with the compound unturned: (1 + 0.3, 1 − 0.2). The angle is likewise 0
  // + 0.7.
  expectNear(part->position, {1.3, 0.8});
  EXPECT_EQ(part->angle, 0.7);
}

// After an advance, every part sits at position + R(angle)·offset and turns with the
// compound; the parts' angles are not wrapped, only the compound's is.
struct AdvanceCase {
  const char* name;
  double startAngle;
  Vector2 velocity;
  double angularVelocity;
  Vector2 offset;
  // Added to the compound's angle to give the part's angle; it does not affect where the part
  // sits.
  double angleInParent;
  Vector2 expectedPosition;  // of the compound, started at (1, 1)
  double expectedAngle;      // of the compound
  Vector2 expectedPart;
  // The compound's angle after wrapping, plus angleInParent, with no second wrap.
  double expectedPartAngle;
};

TEST(CompoundBody, AdvancePlacesThePartsForTheNewPose) {
  // Each case is one step of 0.02, so an angular velocity of (π/2) / 0.02 is exactly a quarter
  // turn. In the half-turn case the angle goes from π/2 to π, which takes the offset (0.2, −0.1)
  // to (−0.2, 0.1) and the part to (0.8, 1.1). In the wrapping case 6.2 + 10 · 0.02 = 6.4 becomes
  // about 0.117 for the compound and 0.617 for the part.
  const AdvanceCase cases[] = {
      {"quarter turn", 0.0, {0.0, 0.0}, (pi / 2) / 0.02, {0.1, 0.0}, 0.0,
       {1.0, 1.0}, pi / 2, {1.0, 1.1}, pi / 2},
      {"translation", 0.0, {5.0, -2.5}, 0.0, {0.1, 0.2}, 0.0,
       {1.1, 0.95}, 0.0, {1.2, 1.15}, 0.0},
      {"half turn with relative angle", pi / 2, {0.0, 0.0}, (pi / 2) / 0.02, {0.2, -0.1}, 0.5,
       {1.0, 1.0}, pi, {0.8, 1.1}, pi + 0.5},
      {"compound angle wraps, part angle does not", 6.2, {0.0, 0.0}, 10.0, {0.0, 0.0}, 0.5,
       {1.0, 1.0}, 6.4 - twoPi, {1.0, 1.0}, 6.4 - twoPi + 0.5},
      {"part angle past 2π stays", 6.2, {0.0, 0.0}, 0.0, {0.0, 0.0}, 0.5,
       {1.0, 1.0}, 6.2, {1.0, 1.0}, 6.7},
  };
  for (const AdvanceCase& k : cases) {
    SCOPED_TRACE(k.name);
    CompoundBody c(1.0, 1.0, k.startAngle, "c");
    Ball* part = makeBall(0.1, 0.0, 0.0);
    c.addPart(part, k.offset.x, k.offset.y, k.angleInParent);
    c.placeParts();
    // Taken before the step, because advance overwrites the pose. The previous pose is a plain
    // copy of it, so the later comparison is exact.
    const Vector2 before = part->position;
    const double angleBefore = part->angle;
    c.velocity = k.velocity;
    c.angularVelocity = k.angularVelocity;

    c.advance(0.02);

    expectNear(c.position, k.expectedPosition, 1e-12);
    EXPECT_NEAR(c.angle, k.expectedAngle, 1e-12);
    expectNear(part->position, k.expectedPart, 1e-12);
    EXPECT_NEAR(part->angle, k.expectedPartAngle, 1e-12);
    EXPECT_EQ(part->previousPosition, before);
    EXPECT_EQ(part->previousAngle, angleBefore);
    // The part's own box moved with it and is the compound's box.
    expectNear(c.boundsMin, part->position - Vector2(0.101, 0.101));
    expectNear(c.boundsMax, part->position + Vector2(0.101, 0.101));
  }
}

TEST(CompoundBody, UndoAdvancePutsThePartsBack) {
  std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
  db->velocity = {3.0, -1.0};
  db->angularVelocity = 20.0;
  // The step moves the compound to (2.06, 2.48) and turns it by 0.4, which lifts the right part to
  // 2.48 + 0.1 · sin 0.4 ≈ 2.519, above its start in spite of the downward motion.
  db->advance(0.02);
  ASSERT_GT(db->parts[1]->position.y, 2.5);  // it really turned

  db->undoAdvance();

  // The compound's own pose must return exactly; subtracting the step again could leave a rounding
  // error. The parts are computed from that pose, so they get a tolerance.
  EXPECT_EQ(db->position, Vector2(2.0, 2.5));
  EXPECT_EQ(db->angle, 0.0);
  expectNear(db->parts[0]->position, {1.9, 2.5});
  expectNear(db->parts[1]->position, {2.1, 2.5});
  expectNear(db->boundsMin, {1.799, 2.399});
  expectNear(db->boundsMax, {2.201, 2.601});
}

TEST(CompoundBody, EmptyCompoundHasAnInvertedBoxAndNeverTouches) {
  CompoundBody empty("empty");
  empty.placeParts();
  // With no part to widen it, the box keeps its starting values, minimum above maximum. Such a box
  // overlaps no ordinary one.
  EXPECT_EQ(empty.boundsMin, Vector2(10000000.0, 10000000.0));
  EXPECT_EQ(empty.boundsMax, Vector2(-10000000.0, -10000000.0));

  std::unique_ptr<Ball> ball(makeBall(0.5, 0.0, 0.0));
  ContactList list;
  // Asked from both sides, since each body's collide starts the test in its own way. The ball
  // covers the compound's position, so only the lack of parts prevents a touch.
  EXPECT_FALSE(empty.collide(ball.get(), &list));
  EXPECT_FALSE(ball->collide(&empty, &list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(ball->contacts.empty());
}

// A ball pressing from below on the right part of a double ball whose right part has
// four sensors. Which body starts the pair test must not matter.
TEST(CompoundBody, PartContactBelongsToTheCompoundAndFeedsThePartSensors) {
  for (const bool compoundStarts : {true, false}) {
    SCOPED_TRACE(compoundStarts ? "compound->collide(ball)" : "ball->collide(compound)");
    std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0, 4));
    Body* left = db->parts[0];
    Body* right = db->parts[1];
    // The centre is 0.19 below the right part's, less than the two radii's 0.2, so they overlap.
    // The left part is about 0.276 away and stays clear.
    std::unique_ptr<Ball> ball(makeBall(0.1, 2.1, 2.31));
    ContactList list;

    const bool touched = compoundStarts ? db->collide(ball.get(), &list)
                                        : ball->collide(db.get(), &list);

    ASSERT_TRUE(touched);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(db->contacts.size(), 1u);
    // The parts keep no contacts of their own: the force has to move the compound, and a contact
    // stored on a part would not reach it.
    EXPECT_TRUE(left->contacts.empty());
    EXPECT_TRUE(right->contacts.empty());
    // The ball's contact comes first in the pair and the compound's second, whichever body started
    // the test. The contact's owner is the body to be moved, while its body field names the part
    // that was touched.
    Contact* c = db->contacts[0];
    EXPECT_EQ(list[0].second, c);
    EXPECT_EQ(list[0].first->body, ball.get());
    EXPECT_EQ(c->owner, db.get());
    EXPECT_EQ(c->body, right);
    EXPECT_EQ(c->sign, -1);
    // Measured from the compound's position, not the part's.
    expectNear(c->point, {0.1, -0.1});
    expectNear(c->normal, {0.0, -1.0});
    // The cross product of point and normal: 0.1 · (−1) − (−0.1) · 0 = −0.1.
    EXPECT_NEAR(c->leverArm, -0.1, eps);
    EXPECT_EQ(c->sensorIndex, 3);  // straight below, four sensors from angle 0
    EXPECT_GT(list[0].overlap, 0.0);

    // The solved force moves the compound as one body and is felt by the part.
    list[0].first->force = 0.2;
    // No solver runs here, so the test writes the same force into both contacts. For the compound,
    // sign −1 times normal (0, −1) times 0.2 pushes upwards, and −1 times 0.2 times the lever arm
    // −0.1 gives the positive turn of 0.02 / inertia.
    c->force = 0.2;
    db->applyContactForces(list);
    expectNear(db->velocity, {0.0, 0.2 / db->mass});
    EXPECT_NEAR(db->angularVelocity, 0.1 * 0.2 / db->inertia, eps);
    db->senseTouch();
    // The force of 0.2 is read as 0.4, at the one sensor named by the contact. The left part has
    // no sensors, so its list stays empty.
    EXPECT_EQ(right->sensors, (std::vector<double>{0.0, 0.0, 0.0, 0.4}));
    EXPECT_TRUE(left->sensors.empty());

    // Clearing goes down to the parts' sensors as well; otherwise a touch would still be felt in a
    // step without contact.
    db->clearContacts();
    EXPECT_TRUE(db->contacts.empty());
    EXPECT_EQ(right->sensors, (std::vector<double>(4, 0.0)));
  }
}

// collide tests every part and reports any touch, wherever it is in the part order.
TEST(CompoundBody, CollideReportsATouchOfAnyPart) {
  struct Case {
    const char* name;
    Vector2 ballCentre;
    bool touched;
    // One pair for each part touched, in the list and among the compound's contacts alike.
    std::size_t pairs;
  };
  // The first two cases and the third catch different mistakes. If the last part's answer
  // overwrote the others, "first part only" would report no touch; if the walk stopped at the
  // first touch, "both parts" would give one pair. There the ball is about 0.18 from each centre,
  // within the radii's 0.2.
  const Case cases[] = {
      {"first part only", {1.9, 2.31}, true, 1},
      {"second part only", {2.1, 2.31}, true, 1},
      {"both parts", {2.0, 2.35}, true, 2},
      {"neither", {2.0, 2.0}, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
    std::unique_ptr<Ball> ball(makeBall(0.1, k.ballCentre.x, k.ballCentre.y));
    ContactList list;
    EXPECT_EQ(db->collide(ball.get(), &list), k.touched);
    EXPECT_EQ(list.size(), k.pairs);
    EXPECT_EQ(db->contacts.size(), k.pairs);
  }
}

// Inertia is summed about the reference point as each part's own inertia plus mass times squared
// offset. For a double ball each part gives 0.001π + 0.2π · 0.01 = 0.003π. In the uneven case the
// parts give 0.019π and 0.024π, and the centre of mass is (0.2 · 0.3, 0.8 · (−0.1)) for a total
// mass of π.
TEST(CompoundBody, MassPropertiesAreTakenAboutTheReferencePoint) {
  struct PartSpec {
    double radius;
    Vector2 offset;
    double angleInParent;
  };
  struct Case {
    const char* name;
    std::vector<PartSpec> parts;
    double mass;
    double inertia;
    Vector2 centreOfMass;
  };
  // A ball of radius r has mass 20πr² and inertia ½·mass·r² about its centre.
  const Case cases[] = {
      {"double ball", {{0.1, {-0.1, 0.0}, 0.0}, {0.1, {0.1, 0.0}, 0.0}},
       0.4 * pi, 0.006 * pi, {0.0, 0.0}},
      {"uneven parts, relative angle", {{0.1, {0.3, 0.0}, 1.0}, {0.2, {0.0, -0.1}, 0.0}},
       pi, 0.043 * pi, {0.06, -0.08}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CompoundBody c(4.0, 3.0, 0.5, "c");  // the pose plays no part
    for (const PartSpec& p : k.parts) {
      c.addPart(makeBall(p.radius, 0.0, 0.0), p.offset.x, p.offset.y, p.angleInParent);
    }
    // No placeParts before this: mass, inertia and centre of mass depend on the recorded offsets
    // and are up to date as soon as addPart returns.
    EXPECT_NEAR(c.mass, k.mass, eps);
    EXPECT_NEAR(c.inertia, k.inertia, eps);
    expectNear(c.centreOfMass, k.centreOfMass);
  }
}

TEST(CompoundBody, MassFollowsEveryAddedPart) {
  CompoundBody c("c");
  c.addPart(makeBall(0.1, 0.0, 0.0), 0.2, 0.0, 0.0);
  EXPECT_NEAR(c.mass, 0.2 * pi, eps);
  expectNear(c.centreOfMass, {0.2, 0.0});
  // The equal ball on the other side doubles the mass and brings the centre of mass back to the
  // reference point.
  c.addPart(makeBall(0.1, 0.0, 0.0), -0.2, 0.0, 0.0);
  EXPECT_NEAR(c.mass, 0.4 * pi, eps);
  expectNear(c.centreOfMass, {0.0, 0.0});
}

// Picking answers with the compound and a grab point in the compound's frame, so
// that position + R(angle)·grab is the picked world point again.
TEST(CompoundBody, PickAnswersForThePartInTheCompoundFrame) {
  struct Case {
    const char* name;
    double angle;
    double angleInParent;
    Vector2 fromPart;  // picked point relative to the second part's centre, world axes
  };
  const Case cases[] = {
      {"unturned", 0.0, 0.0, {0.05, 0.03}},
      {"turned compound", 0.7, 0.0, {-0.02, 0.06}},
      {"turned compound and part", 0.7, 0.4, {0.04, -0.05}},
      {"part turned alone", 0.0, 2.5, {0.0, 0.09}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CompoundBody c(1.0, 2.0, k.angle, "c");
    c.addPart(makeBall(0.1, 0.0, 0.0), -0.3, 0.0, 0.0);
    c.addPart(makeBall(0.1, 0.0, 0.0), 0.3, 0.1, k.angleInParent);
    c.placeParts();
    // The offsets are all shorter than the radius 0.1, so the point is inside the second part, and
    // the first part is too far away to answer instead.
    const Vector2 point = c.parts[1]->position + k.fromPart;
    Vector2 local;
    Body* hit = nullptr;

    ASSERT_TRUE(c.pick(point, local, hit));

    // The compound is reported rather than the part, so that whatever pulls at the hit body pulls
    // the whole.
    EXPECT_EQ(hit, &c);
    // Turns the grab point back into the world with the compound's angle alone. A point left in
    // the part's own frame would miss by the part's offset, and by its relative angle where it has
    // one.
    const double cs = std::cos(k.angle);
    const double sn = std::sin(k.angle);
    expectNear(c.position + Vector2(cs * local.x - sn * local.y, sn * local.x + cs * local.y),
               point);
  }

  // An unturned compound: the grab point is the offset from the reference point.
  std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
  Vector2 local;
  Body* hit = nullptr;
  // About 0.078 from the left part's centre (1.9, 2.5), so inside its disc.
  ASSERT_TRUE(db->pick({1.85, 2.56}, local, hit));
  EXPECT_EQ(hit, db.get());
  expectNear(local, {-0.15, 0.06});
}

TEST(CompoundBody, PickMissLeavesTheHitBodyAlone) {
  std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
  CompoundBody sentinel("sentinel");
  Vector2 local;
  // Starts at another body rather than null, so that any write on a miss is noticed, even a write
  // of null.
  Body* hit = &sentinel;
  // Between the parts' discs, inside the compound's box.
  EXPECT_FALSE(db->pick({2.0, 2.59}, local, hit));
  EXPECT_EQ(hit, &sentinel);
}

TEST(CompoundBody, MouseSpringPullsTheCompound) {
  World world;
  CompoundBody* db = makeDoubleBall(1.0, 1.0, 0.0);
  world.addBody(db);

  ASSERT_TRUE(world.mouseLeftDown(1.1f, 1.0f));
  EXPECT_EQ(world.pickedBody, db);
  // The looser tolerance is for the mouse position: 1.1f is not exactly the double 1.1.
  expectNear(world.grabPoint, {0.1, 0.0}, 1e-6);

  // A pull of 0.025 along the line through the reference point, so the compound is shifted without
  // being turned.
  world.mouseMove(1.125f, 1.0f);
  world.step();

  // First order: velocity = spring force / mass of both parts, along the line of pull
  // (a short one, which the spring's step limit leaves whole).
  const double pull = 5.0 * (double(1.125f) - double(1.1f)) / db->mass;
  // The new velocity acts for one step of 0.02: 5 · 0.025 / 0.4π ≈ 0.0995, hence a shift of about
  // 0.002.
  EXPECT_NEAR(db->position.x, 1.0 + pull * 0.02, 1e-9);
  EXPECT_NEAR(db->position.y, 1.0, 1e-9);
  expectNear(db->parts[1]->position, db->position + Vector2(0.1, 0.0), 1e-9);
}

TEST(CompoundBody, DrawsItsPartsAndPassesColoursOn) {
  std::unique_ptr<CompoundBody> db(makeDoubleBall(2.0, 2.5, 0.0));
  const Colour red(255, 0, 0, 0);
  const Colour blue(0, 0, 255, 0);
  // Colours set on the compound have to reach its parts, since those do the drawing.
  db->setOutlineColour(red);
  db->setFillColour(blue);
  EXPECT_EQ(db->outlineColour, red);
  EXPECT_EQ(db->fillColour, blue);
  for (const Body* part : db->parts) {
    EXPECT_EQ(part->outlineColour, red);
    EXPECT_EQ(part->fillColour, blue);
  }

  testing::RecordingPainter painter;
  db->draw(painter);
  // Three calls for each ball, in part order, and none for the compound itself. Calls 2 and 5 are
  // therefore the circles, with the centre's x as first argument.
  EXPECT_EQ(painter.ops(), (std::vector<std::string>{"setPen", "setBrush", "drawCircle", "setPen",
                                                     "setBrush", "drawCircle"}));
  EXPECT_EQ(painter.calls[0].colour, red);
  EXPECT_EQ(painter.calls[1].colour, blue);
  EXPECT_NEAR(painter.calls[2].args[0], 1.9, 1e-6);
  EXPECT_NEAR(painter.calls[5].args[0], 2.1, 1e-6);
}

TEST(CompoundBody, DestroyingTheCompoundDestroysItsParts) {
  // Counts its own destruction. The compound holds its parts as Body pointers, so the count also
  // shows that deleting through the base reaches the derived destructor.
  struct CountedBall : Ball {
    explicit CountedBall(int* counter)
        : Ball(0.1, 0.0, 0.0, "", 0, 0.0, 0.5, Colour::black, Colour::none), destroyed(counter) {}
    ~CountedBall() override { ++*destroyed; }
    int* destroyed;
  };
  // Declared outside the block so that it outlives the balls, whose destructors write to it as the
  // compound goes out of scope.
  int destroyed = 0;
  {
    CompoundBody c("c");
    c.addPart(new CountedBall(&destroyed), -0.1, 0.0, 0.0);
    c.addPart(new CountedBall(&destroyed), 0.1, 0.0, 0.0);
  }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
}  // namespace pelmora
