/*
 * Checks the behaviour that bodies share, using small stand-alone bodies whose mass, force and
 * velocity are set by hand. Forces turn into velocities, advance turns velocities into a pose, and
 * undoAdvance takes that step back. Contacts register themselves with the body that holds them
 * when they are constructed, so several tests create one with new and then read it through the
 * body. The last test follows two contacts into the rows of the solver's matrix, which needs their
 * row numbers set first.
 */
#include "bodies/body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bodies/constants.h"
#include "dynamics/contact_problem.h"
#include "support/spy_body.h"

namespace pelmora {
namespace {

using testing::SpyBody;

TEST(BodyBase, FreshBodyHasTheAllCoveringBoxAndNoMass) {
  struct Bare : Body {
    Bare() : Body("bare", 2, 0.5, Colour::black, Colour::none) {}
    void draw(Painter&) override {}
    bool collide(Body*, ContactList*) override { return false; }
  } bare;
  EXPECT_EQ(bare.boundsMin, Vector2(-10000000.0, -10000000.0));
  EXPECT_EQ(bare.boundsMax, Vector2(10000000.0, 10000000.0));
  EXPECT_EQ(bare.mass, 0.0);
  EXPECT_EQ(bare.sensors.size(), 2u);
  Vector2 local;
  Body* hit = nullptr;
  // A body without a shape of its own cannot be grabbed, and the miss leaves hit as the caller set
  // it.
  EXPECT_FALSE(bare.pick({0.0, 0.0}, local, hit));
  EXPECT_EQ(hit, nullptr);
}

// First-order dynamics: the velocity is this step's force over the mass, nothing more.
TEST(BodyDynamics, VelocityComesFromThisStepsForceOnly) {
  SpyBody body("b", nullptr, 1.0, 1.0);
  body.mass = 2.0;
  body.inertia = 4.0;
  // Old velocities that must vanish: the results below are 1 / 2, −2 / 2 and 2 / 4, with no trace
  // of the 9.
  body.velocity = {9.0, 9.0};
  body.angularVelocity = 9.0;
  body.force = {1.0, -2.0};
  body.torque = 2.0;
  ContactProblem unused;
  body.computeVelocity(unused);
  EXPECT_EQ(body.velocity, Vector2(0.5, -1.0));
  EXPECT_EQ(body.angularVelocity, 0.5);
  // The force stays for a step solved again, until clearForces.
  body.computeVelocity(unused);
  EXPECT_EQ(body.velocity, Vector2(0.5, -1.0));
  body.clearForces();
  EXPECT_EQ(body.force, Vector2(0.0, 0.0));
  EXPECT_EQ(body.torque, 0.0);

  body.computeVelocity(unused);  // no force: stands still
  body.advance(0.02);
  EXPECT_EQ(body.position, Vector2(1.0, 1.0));
}

struct WrapCase {
  const char* name;
  double start;
  double angularVelocity;
  double expected;
  bool exact = false;  // bit for bit: repeated subtraction, not fmod
};

class BodyAngleWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(BodyAngleWrap, KeepsTheAngleWithinZeroToTwoPi) {
  const WrapCase& c = GetParam();
  SpyBody body("b", nullptr);
  body.angle = c.start;
  body.angularVelocity = c.angularVelocity;
  // A step of 1.0 makes the angular velocity the very amount added to the angle before wrapping.
  body.advance(1.0);
  if (c.exact) EXPECT_EQ(body.angle, c.expected);
  else EXPECT_NEAR(body.angle, c.expected, 1e-12);
  EXPECT_GE(body.angle, 0.0);
  // The upper end belongs to the range: an angle of exactly twoPi is left there and not turned
  // into 0.
  EXPECT_LE(body.angle, twoPi);
}

// In the last row 0.3 + 1000 needs 159 subtractions of twoPi. Their rounding adds up to about
// 2.3e-12 against fmod, more than the 1e-12 tolerance, so that row has to compare exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyAngleWrap,
    ::testing::Values(WrapCase{"exactlyTwoPiStays", twoPi, 0.0, twoPi, true},
                      WrapCase{"negativeWrapsUp", 0.0, -0.1, twoPi - 0.1, true},
                      WrapCase{"severalTurns", 0.5, 3.0 * twoPi, 0.5},
                      WrapCase{"severalTurnsBack", 0.5, -3.0 * twoPi, 0.5},
                      // fmod would give 1.2735361584457436.
                      WrapCase{"manyTurnsBySubtraction", 0.3, 1000.0, 1.2735361584480387, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyDynamics, UndoAdvanceRestoresThePoseExactly) {
  SpyBody body("b", nullptr, 0.3, 0.7);
  body.angle = 1.1;
  body.velocity = {0.123, -4.56};
  body.angularVelocity = 7.89;
  body.advance(0.02);
  // Exact equality is asked for because adding a step and subtracting it again need not give back
  // the same double.
  body.undoAdvance();
  EXPECT_EQ(body.position, Vector2(0.3, 0.7));
  EXPECT_EQ(body.angle, 1.1);
}

// Contact forces act along the normal with the contact's sign, and turn the body by
// the lever arm.
TEST(BodyDynamics, ContactForcesChangeTheVelocities) {
  SpyBody body("b", nullptr, 0.0, 0.0);
  body.mass = 2.0;
  body.inertia = 0.5;
  Contact* c = new Contact(&body, -1, {0.0, 1.0}, {1.0, 0.0}, -1);  // lever 0·0 − 1·1 = −1
  c->force = 3.0;
  ContactList list;
  // The list is empty on purpose: the force is found through the contact that the body holds. The
  // change is sign · force / mass along the normal, −1 · 3 / 2 = −1.5.
  body.applyContactForces(list);
  EXPECT_EQ(body.velocity, Vector2(-1.5, 0.0));
  EXPECT_EQ(body.angularVelocity, 6.0);  // −1 · −1 · 3 / 0.5
}

TEST(BodyContacts, ClearingDeletesContactsAndZeroesSensors) {
  struct Sensing : Body {
    Sensing() : Body("s", 3, 0.5, Colour::black, Colour::none) {}
    void draw(Painter&) override {}
    bool collide(Body*, ContactList*) override { return false; }
  } body;
  body.sensors = {0.3, 0.2, 1.0};
  new Contact(&body, 1, {0.0, 0.0}, {0.0, 1.0}, 0);
  ASSERT_EQ(body.contacts.size(), 1u);
  body.clearContacts();
  EXPECT_TRUE(body.contacts.empty());
  EXPECT_EQ(body.sensors, (std::vector<double>{0.0, 0.0, 0.0}));
}

// A part's contact is held by its parent, measured from the parent's position.
TEST(BodyContacts, PartContactBelongsToTheParent) {
  SpyBody parent("parent", nullptr, 1.0, 1.0);
  SpyBody part("part", nullptr, 1.5, 1.0);
  part.parent = &parent;
  Contact* c = new Contact(&part, 1, {0.0, -0.1}, {0.0, 1.0}, -1);
  EXPECT_EQ(c->owner, &parent);
  EXPECT_EQ(c->body, &part);
  // The part sits 0.5 to the right of its parent, so its offset (0, −0.1) becomes (0.5, −0.1).
  // With the normal (0, 1) the lever arm is 0.5 · 1 − (−0.1) · 0 = 0.5.
  EXPECT_EQ(c->point, Vector2(0.5, -0.1));
  EXPECT_DOUBLE_EQ(c->leverArm, 0.5);
  EXPECT_EQ(parent.contacts.size(), 1u);
  EXPECT_TRUE(part.contacts.empty());
}

TEST(BodyCouplings, FillTheSolverRowsOfBothContactsOfTheBody) {
  SpyBody body("b", nullptr, 0.0, 0.0);
  body.mass = 2.0;
  body.inertia = 0.5;
  body.velocity = {0.0, -1.0};
  body.angularVelocity = 1.0;
  ContactList list;
  Contact* below = new Contact(&body, 1, {0.0, -1.0}, {0.0, 1.0}, -1);  // through the centre
  Contact* right = new Contact(&body, 1, {1.0, 0.0}, {0.0, 1.0}, -1);   // lever arm 1
  appendPair(&list, below, nullptr, 0.0);
  appendPair(&list, right, nullptr, 0.0);
  // The row says which line of A and b a contact fills, so both must be set, and the problem sized
  // for two rows, before addCouplings runs.
  below->row = 0;
  right->row = 1;
  ContactProblem problem;
  problem.prepare(static_cast<int>(list.size()));
  // An entry of A is the speed that a unit force at one contact causes at another; b is the
  // present speed along the normal, −1 + 1 · 0 for below and −1 + 1 · 1 for right.
  body.addCouplings(problem, below);
  body.addCouplings(problem, right);
  EXPECT_DOUBLE_EQ(problem.A[0][0], 0.5);        // 1/m
  EXPECT_DOUBLE_EQ(problem.A[1][1], 0.5 + 2.0);  // 1/m + lever²/I
  EXPECT_DOUBLE_EQ(problem.A[0][1], 0.5);        // the turn moves `below` sideways only
  EXPECT_DOUBLE_EQ(problem.A[1][0], 0.5);
  EXPECT_DOUBLE_EQ(problem.b[0], -1.0);  // approaching what lies below
  EXPECT_DOUBLE_EQ(problem.b[1], 0.0);   // the turn cancels the fall at the right
}

}  // namespace
}  // namespace pelmora
