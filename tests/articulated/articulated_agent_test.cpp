#include "articulated/articulated_agent.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <memory>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "bodies/constants.h"
#include "dynamics/contact_solver.h"
#include "support/articulated_tree.h"
#include "world/world.h"

namespace pelmora {
namespace {

using testing::allLinks;
using testing::buildTree;
using testing::LimbPlan;
using testing::LinkPlan;
using testing::RootPart;
using testing::TestAgent;
using testing::TreePlan;

LinkPlan capsuleLink(int parent, double jointAngle, double length = 0.4) {
  LinkPlan l;
  l.parent = parent;
  l.length = length;
  l.jointAngle = jointAngle;
  l.radius = 0.05;
  l.halfLength = length / 2;
  l.dx = length / 2;
  l.dy = 0.01;
  return l;
}

// Two limbs, the first branching: a, b on a, c on a, d on c; the second a chain of two.
TreePlan branchingPlan() {
  TreePlan plan;
  plan.name = "tree";
  plan.x = 3.0;
  plan.y = 2.0;
  plan.angle = 0.4;
  // The part sits off the root's origin, so the root's inertia couples turning with moving.
  plan.rootParts = {RootPart{0.2, 0.03, -0.02}};
  // Parent indices count within the limb: the fourth link names index 2, which is c, and so forms
  // the path a, c, d beside the branch b.
  plan.limbs = {LimbPlan{0.25, 0.3, {capsuleLink(-1, 0.2), capsuleLink(0, 0.5, 0.3), capsuleLink(0, -0.7, 0.3),
                                     capsuleLink(2, 0.4, 0.2)}},
                LimbPlan{0.25, 2.8, {capsuleLink(-1, -0.3), capsuleLink(0, 0.9)}}};
  return plan;
}

// Nothing of this tree touches anything else of it.
TreePlan chainPlan() {
  // Keeps the root's pose and part from the branching plan and replaces the limbs alone.
  TreePlan plan = branchingPlan();
  plan.limbs = {LimbPlan{0.25, 0.3, {capsuleLink(-1, 0.2), capsuleLink(0, 0.3), capsuleLink(1, -0.2)}},
                LimbPlan{0.25, 2.8, {capsuleLink(-1, -0.3)}}};
  return plan;
}

Eigen::Isometry2d pose(double x, double y, double angle) {
  // Turns first and shifts second when applied to a point, so it maps body coordinates to world
  // coordinates. With the factors swapped, the shift itself would be rotated.
  return Eigen::Translation2d(x, y) * Eigen::Rotation2Dd(angle);
}

// Each link placed by composing the rigid transforms along its chain.
TEST(ArticulatedAgent, PlaceLinksComposesTheJointTransforms) {
  std::unique_ptr<TestAgent> agent(buildTree(branchingPlan()));
  const Eigen::Isometry2d root = pose(agent->position.x, agent->position.y, agent->angle);
  for (Limb* limb : agent->limbs) {
    // Runs parallel to limb->links, one frame per link already visited. This needs parents to come
    // before their children in the limb.
    std::vector<Eigen::Isometry2d> frames;
    for (Link* link : limb->links) {
      Eigen::Isometry2d frame;
      if (link->parentLink == nullptr) {
        // Read from left to right: turn to the limb's attachment direction, go out by its
        // distance, then turn by the joint angle.
        frame = root * Eigen::Rotation2Dd(limb->attachAngle) * Eigen::Translation2d(limb->distance, 0.0) *
                Eigen::Rotation2Dd(link->jointAngle);
      } else {
        // The search has no end check: it relies on the parent being in the same limb.
        std::size_t p = 0;
        while (limb->links[p] != link->parentLink) ++p;
        // A child's joint sits at the far end of its parent, one parent length along the parent's
        // x axis.
        frame = frames[p] * Eigen::Translation2d(link->parentLink->length, 0.0) *
                Eigen::Rotation2Dd(link->jointAngle);
      }
      frames.push_back(frame);
      SCOPED_TRACE(link->name);
      EXPECT_NEAR(link->position.x, frame.translation().x(), 1e-12);
      EXPECT_NEAR(link->position.y, frame.translation().y(), 1e-12);
      // The angle read from a matrix lies within half a turn of zero, whereas a sum of joint
      // angles need not. The last link has 0.4 + 2.8 - 0.3 + 0.9 = 3.8, which the matrix gives as
      // about -2.483. The remainder drops the full turn between them.
      EXPECT_NEAR(std::remainder(link->angle - Eigen::Rotation2Dd(frame.rotation()).angle(), 2 * M_PI), 0.0, 1e-12);
      const Body& segment = *link->parts[0];
      const Eigen::Vector2d centre = frame * Eigen::Vector2d(segment.offsetInParent.x, segment.offsetInParent.y);
      EXPECT_NEAR(segment.position.x, centre.x(), 1e-12);
      EXPECT_NEAR(segment.position.y, centre.y(), 1e-12);
      // The root's box covers every link from the start.
      EXPECT_LE(agent->boundsMin.x, link->boundsMin.x);
      EXPECT_LE(agent->boundsMin.y, link->boundsMin.y);
      EXPECT_GE(agent->boundsMax.x, link->boundsMax.x);
      EXPECT_GE(agent->boundsMax.y, link->boundsMax.y);
    }
  }
}

TEST(ArticulatedAgent, AdvanceMovesTheRootAndJointsAndUndoRestoresThem) {
  std::unique_ptr<TestAgent> agent(buildTree(branchingPlan()));
  std::vector<Link*> links = allLinks(*agent);
  std::vector<double> angles;
  std::vector<Vector2> positions;
  for (std::size_t k = 0; k < links.size(); ++k) {
    // The six links get rates from -1.0 to 1.5 in steps of 0.5, so both directions occur and the
    // third joint stands still.
    links[k]->jointRate = 0.5 * static_cast<double>(k) - 1.0;
    // With a target of 0 the expected motor torque reduces to minus the new angle times the gain.
    links[k]->targetAngle = 0.0;
    angles.push_back(links[k]->jointAngle);
    positions.push_back(links[k]->parts[0]->position);
  }
  agent->velocity = {0.3, -0.2};
  agent->angularVelocity = 1.5;
  const Vector2 rootPosition = agent->position;
  const double rootAngle = agent->angle;
  const Vector2 boxMin = agent->boundsMin;
  const Vector2 boxMax = agent->boundsMax;

  const double dt = 0.02;
  agent->advance(dt);
  // Makes sure the box has changed; otherwise the check after the undo would pass without anything
  // being restored.
  EXPECT_NE(agent->boundsMin, boxMin);
  // Velocities are used as set above, without computeVelocity: x goes from 3.0 to 3.006, y from
  // 2.0 to 1.996, and the angle below from 0.4 to 0.43.
  EXPECT_EQ(agent->position, Vector2(rootPosition.x + 0.3 * dt, rootPosition.y - 0.2 * dt));
  EXPECT_EQ(agent->angle, rootAngle + 1.5 * dt);
  for (std::size_t k = 0; k < links.size(); ++k) {
    EXPECT_EQ(links[k]->jointAngle, angles[k] + links[k]->jointRate * dt);
    // The motors see the new angles.
    EXPECT_EQ(links[k]->motorTorque, -links[k]->jointAngle * links[k]->gain);
  }
  EXPECT_TRUE(testing::jointsAttached(*agent));

  // The old state must come back exactly, hence equality and not nearness: subtracting rate times
  // dt again could leave a rounding error.
  agent->undoAdvance();
  EXPECT_EQ(agent->position, rootPosition);
  EXPECT_EQ(agent->angle, rootAngle);
  // The box covers the links again where they stood, not only the root's parts.
  EXPECT_EQ(agent->boundsMin, boxMin);
  EXPECT_EQ(agent->boundsMax, boxMax);
  for (std::size_t k = 0; k < links.size(); ++k) {
    EXPECT_EQ(links[k]->jointAngle, angles[k]);
    EXPECT_EQ(links[k]->parts[0]->position, positions[k]);
  }
  EXPECT_TRUE(testing::jointsAttached(*agent));
}

TEST(ArticulatedAgent, StandsStillWithoutForcesMotorsOrContacts) {
  World world;
  // Handed to the world as a raw pointer and not deleted here. The chain plan is needed because
  // contacts within the tree would push it and spoil the standstill.
  TestAgent* agent = buildTree(chainPlan());
  world.addBody(agent);
  std::vector<Link*> links = allLinks(*agent);
  std::vector<Vector2> positions;
  for (Link* link : links) positions.push_back(link->position);
  for (int i = 0; i < 5; ++i) {
    world.step();
    EXPECT_FALSE(world.hasContacts);
  }
  EXPECT_EQ(agent->position, Vector2(3.0, 2.0));
  // Equality after five steps means that not even rounding noise may creep into the velocities.
  EXPECT_EQ(agent->angle, 0.4);
  EXPECT_EQ(agent->velocity, Vector2());
  for (std::size_t k = 0; k < links.size(); ++k) {
    EXPECT_EQ(links[k]->jointRate, 0.0);
    EXPECT_EQ(links[k]->position, positions[k]);
  }
}

TEST(ArticulatedAgent, AForceOnTheTipMovesTheWholeTree) {
  std::unique_ptr<TestAgent> agent(buildTree(branchingPlan()));
  Link* tip = agent->limbs[0]->links[3];
  tip->force = {0.0, 1.0};
  ContactProblem problem;
  problem.timeStep = worldTimeStep;
  agent->computeVelocity(problem);
  EXPECT_NE(agent->angularVelocity, 0.0);
  EXPECT_NE(agent->velocity.x, 0.0);
  EXPECT_NE(agent->velocity.y, 0.0);
  // Every joint on the way from the root to the tip turns.
  for (const Link* link = tip; link != nullptr; link = link->parentLink) EXPECT_NE(link->jointRate, 0.0) << link->name;
}

TEST(ArticulatedAgent, ArticulatedForceOfTheRootIsTheDrivePlusTheStepsPull) {
  std::unique_ptr<TestAgent> agent(buildTree(branchingPlan()));
  agent->externalForce = Vector3(0.1, 0.0, 1.0);  // as a behaviour sets it
  agent->force = {2.0, 0.0};
  agent->torque = 0.5;
  ContactProblem problem;
  problem.timeStep = worldTimeStep;
  agent->computeVelocity(problem);
  const double c = std::cos(agent->angle);
  const double s = std::sin(agent->angle);
  EXPECT_DOUBLE_EQ(agent->articulatedForce.n, 0.6);
  EXPECT_DOUBLE_EQ(agent->articulatedForce.x, c * 2.0);
  EXPECT_DOUBLE_EQ(agent->articulatedForce.y, 1.0 - s * 2.0);
  // The drive stays as the behaviour set it, so that a step solved again adds the
  // pull to it once, not twice.
  EXPECT_EQ(agent->externalForce, Vector3(0.1, 0.0, 1.0));
  agent->computeVelocity(problem);
  EXPECT_DOUBLE_EQ(agent->articulatedForce.n, 0.6);
}

// A joint short of its limit may close the rest of the gap within the step: its row's
// allowance is the gap over the step's length, the one the problem is filled for, so
// that a world with another step neither carries the joint past its limit nor stops
// it early.
TEST(ArticulatedAgent, ALimitRowMayCloseItsGapWithinTheProblemsStep) {
  for (const double timeStep : {0.01, 0.02, 0.05}) {
    std::unique_ptr<TestAgent> agent(buildTree(branchingPlan()));
    Link* link = agent->limbs[0]->links[0];
    link->jointAngle = link->maxAngle - 0.25;
    agent->placeLinks();
    ContactList list;
    // Far from the limit, the row comes from a solved motion that would pass it.
    link->checkJointLimit(&list);
    ASSERT_TRUE(list.empty());
    ASSERT_TRUE(link->addOverrunLimit(&list, 0.3 / timeStep, timeStep));
    ASSERT_EQ(list.size(), 1u);
    list[0].row = list[0].first->row = 0;
    ContactProblem problem;
    problem.prepare(1);
    problem.timeStep = timeStep;
    agent->computeVelocity(problem);
    agent->enterTreeRows(problem);
    EXPECT_DOUBLE_EQ(link->limitLeeway(), 0.25);
    EXPECT_DOUBLE_EQ(problem.allowance[0], 0.25 / timeStep) << "step " << timeStep;
  }
}

// Degenerate inertia or a non-finite force never lets a NaN or an infinity out.
struct DegenerateCase {
  const char* name;
  TreePlan plan;
  bool setLinkMass;
  double linkMass;  // then given to the first link's segment
  // Used by the cases that don't give a force of their own.
  Vector2 linkForce = {0.3, -0.4};
};

TEST(ArticulatedAgent, DegenerateInputKeepsEverythingFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TreePlan massless = branchingPlan();
  massless.limbs[0].links[3].radius = 0.0;  // a ball of radius 0 at the tip
  massless.limbs[0].links[3].halfLength = 0.0;
  TreePlan bareRoot;
  bareRoot.rootParts = {RootPart{0.0, 0.0, 0.0}};
  const DegenerateCase cases[] = {
      {"massless tip link", massless, false, 0.0},
      {"massless root without limbs", bareRoot, false, 0.0},
      {"link of infinite mass", branchingPlan(), true, inf},
      {"link of undefined mass", branchingPlan(), true, nan},
      {"infinite force on the links", branchingPlan(), false, 0.0, {inf, 0.0}},
  };
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestAgent> agent(buildTree(c.plan));
    std::vector<Link*> links = allLinks(*agent);
    if (c.setLinkMass) {
      Link* link = links.at(0);
      link->parts[0]->mass = c.linkMass;
      link->updateMassProperties();
      link->computeRigidInertia();
    }
    agent->force = {1.0, 0.5};
    agent->torque = 0.2;
    for (Link* link : links) {
      link->force = c.linkForce;
      link->motorTorque = 0.1;
      link->motorised = false;
    }
    // One joint past its limit and a contact on the last link against a border.
    ContactList list;
    Border border(0.0, 0.0, 0.0, 1.0, "floor");
    if (!links.empty()) {
      links.back()->jointAngle = 2.0;
      links.back()->checkJointLimit(&list);
      appendPair(&list, new Contact(links.back()->parts[0], +1, Vector2(0.0, -0.05), Vector2(0.0, 1.0), -1),
                 new Contact(&border, -1, Vector2(), Vector2(0.0, 1.0), -1), 0.0);
    }
    appendPair(&list, new Contact(agent->parts[0], +1, Vector2(0.0, -0.1), Vector2(0.0, 1.0), -1),
               new Contact(&border, -1, Vector2(), Vector2(0.0, 1.0), -1), 0.0);
    for (std::size_t k = 0; k < list.size(); ++k) {
      list[k].row = list[k].first->row = static_cast<int>(k);
      if (list[k].second != nullptr) list[k].second->row = static_cast<int>(k);
    }
    ContactSolver solver;
    solver.prepare(static_cast<int>(list.size()));
    solver.problem.timeStep = worldTimeStep;
    agent->computeVelocity(solver.problem);
    agent->enterTreeRows(solver.problem);
    for (ContactPair& pair : list) pair.first->owner->addCouplings(solver.problem, pair.first);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_TRUE(std::isfinite(solver.problem.b[i])) << "b row " << i;
      for (std::size_t j = 0; j < list.size(); ++j)
        EXPECT_TRUE(std::isfinite(solver.problem.A[i][j])) << i << "," << j;
    }
    solver.solve();
    solver.addOverlapForces();
    for (std::size_t k = 0; k < list.size(); ++k) {  // as the world hands them back
      list[k].first->force = solver.f[k];
      if (list[k].second != nullptr) list[k].second->force = solver.f[k];
    }
    agent->applyContactForces(list);
    agent->advance(0.02);
    EXPECT_TRUE(std::isfinite(agent->velocity.x) && std::isfinite(agent->velocity.y));
    EXPECT_TRUE(std::isfinite(agent->angularVelocity));
    EXPECT_TRUE(std::isfinite(agent->position.x) && std::isfinite(agent->position.y));
    for (const Link* link : links) {
      EXPECT_TRUE(std::isfinite(link->jointRate)) << link->name;
      EXPECT_TRUE(std::isfinite(link->jointAngle)) << link->name;
      EXPECT_TRUE(std::isfinite(link->position.x) && std::isfinite(link->position.y)) << link->name;
    }
    agent->clearContacts();
    border.clearContacts();
  }
}

// A massless link has no rate of its own: it rides on its parent, and the rest of
// the tree moves as usual.
TEST(ArticulatedAgent, AMasslessLinkIsCarriedRigidly) {
  TreePlan plan = branchingPlan();
  plan.limbs[0].links[3].radius = 0.0;
  plan.limbs[0].links[3].halfLength = 0.0;
  std::unique_ptr<TestAgent> agent(buildTree(plan));
  Link* massless = agent->limbs[0]->links[3];
  massless->motorised = false;
  massless->motorTorque = 0.3;
  agent->limbs[0]->links[0]->force = {0.0, 1.0};
  ContactProblem problem;
  problem.timeStep = worldTimeStep;
  agent->computeVelocity(problem);
  EXPECT_EQ(massless->jointRate, 0.0);
  EXPECT_EQ(massless->angularVelocity, massless->parentLink->angularVelocity);
  EXPECT_NE(agent->limbs[0]->links[0]->jointRate, 0.0);
  EXPECT_NE(agent->angularVelocity, 0.0);
}

}  // namespace
}  // namespace pelmora
