// The articulated recursion checked against the joint-space formulation built
// independently: M = Σ Jᵢᵀ·Mᵢ·Jᵢ over the nodes, Q = Σ Jᵢᵀ·fᵢ plus the motor torques,
// M·q̇ = Q, with q̇ = (root angular, root x, root y in the root frame, joint rates).
// With first-order dynamics M maps velocities to forces.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "bodies/constants.h"
#include "dynamics/contact_problem.h"
#include "support/articulated_tree.h"

namespace pelmora {
namespace {

using testing::allLinks;
using testing::buildTree;
using testing::LimbPlan;
using testing::LinkPlan;
using testing::RootPart;
using testing::TestAgent;
using testing::TreePlan;

// One node's velocity per unit rate of every generalised coordinate, in world axes.
struct WorldJacobian {
  Eigen::RowVectorXd omega;
  Eigen::Matrix<double, 2, Eigen::Dynamic> linear;
};

// The joint-space model of a tree in its current pose.
class JointSpaceModel {
 public:
  explicit JointSpaceModel(const ArticulatedAgent& agent) : agent_(agent), links_(allLinks(agent)) {
    nodes_.push_back(&agent);
    for (Link* link : links_) nodes_.push_back(link);
    size_ = 3 + static_cast<int>(links_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) jacobians_.push_back(worldJacobian(i));
    mass_ = Eigen::MatrixXd::Zero(size_, size_);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Eigen::MatrixXd j = bodyJacobian(i);
      mass_ += j.transpose() * partsInertia(*nodes_[i]) * j;
    }
  }

  int size() const { return size_; }
  const Eigen::MatrixXd& massMatrix() const { return mass_; }
  int nodeIndex(const Body* body) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i] == body) return static_cast<int>(i);
    return -1;
  }

  // (ω, velocity of the node origin in the node's frame) per unit rate.
  Eigen::MatrixXd bodyJacobian(std::size_t i) const {
    const double c = std::cos(nodes_[i]->angle);
    const double s = std::sin(nodes_[i]->angle);
    Eigen::Matrix2d toBody;
    toBody << c, s, -s, c;
    Eigen::MatrixXd j(3, size_);
    j.row(0) = jacobians_[i].omega;
    j.bottomRows(2) = toBody * jacobians_[i].linear;
    return j;
  }

  // Generalised force of a spatial force (torque, world force) on node i.
  Eigen::VectorXd generalisedForce(std::size_t i, double torque, const Vector2& force) const {
    return jacobians_[i].omega.transpose() * torque +
           jacobians_[i].linear.transpose() * Eigen::Vector2d(force.x, force.y);
  }

  // Velocity of the point at `offset` (world axes) from node i's origin per unit force
  // there, in the tree: J·M⁻¹·Jᵀ.
  Eigen::Matrix2d pointMobility(std::size_t i, const Vector2& offset) const {
    Eigen::Matrix<double, 2, Eigen::Dynamic> j = jacobians_[i].linear;
    j.row(0) += -offset.y * jacobians_[i].omega;
    j.row(1) += offset.x * jacobians_[i].omega;
    return j * mass_.ldlt().solve(j.transpose());
  }

  // The same for the node alone and free, from its own parts.
  static Eigen::Matrix2d loneMobility(const ArticulatedBody& node, const Vector2& offset) {
    const double c = std::cos(node.angle);
    const double s = std::sin(node.angle);
    Eigen::Matrix<double, 2, 3> j;  // (ω, body-frame velocity) to the point's world velocity
    j << -offset.y, c, -s, offset.x, s, c;
    return j * partsInertia(node).ldlt().solve(j.transpose());
  }

  // Row of a contact's contribution to its pair's relative normal velocity.
  Eigen::RowVectorXd contactRow(const Contact& c) const {
    const int i = nodeIndex(c.owner);
    Eigen::RowVectorXd row = Eigen::RowVectorXd::Zero(size_);
    if (i < 0) return row;  // the other side is not part of the tree
    if (c.kind == ContactKind::JointLimit) {
      row(3 + i - 1) = c.sign;
      return row;
    }
    const WorldJacobian& j = jacobians_[static_cast<std::size_t>(i)];
    const Eigen::Vector2d n(c.normal.x, c.normal.y);
    const Eigen::Vector2d arm(-c.point.y, c.point.x);
    row = c.sign * (n.transpose() * j.linear + n.dot(arm) * j.omega);
    return row;
  }

 private:
  WorldJacobian worldJacobian(std::size_t i) const {
    const Body& node = *nodes_[i];
    WorldJacobian j{Eigen::RowVectorXd::Zero(size_), Eigen::Matrix<double, 2, Eigen::Dynamic>::Zero(2, size_)};
    const Vector2 fromRoot = node.position - agent_.position;
    j.omega(0) = 1.0;
    j.linear.col(0) << -fromRoot.y, fromRoot.x;
    j.linear.col(1) << std::cos(agent_.angle), std::sin(agent_.angle);
    j.linear.col(2) << -std::sin(agent_.angle), std::cos(agent_.angle);
    for (std::size_t k = 0; k < links_.size(); ++k) {
      if (!isSelfOrAncestor(links_[k], node)) continue;
      const Vector2 fromJoint = node.position - links_[k]->position;
      j.omega(3 + static_cast<int>(k)) = 1.0;
      j.linear.col(3 + static_cast<int>(k)) << -fromJoint.y, fromJoint.x;
    }
    return j;
  }

  static bool isSelfOrAncestor(const Link* candidate, const Body& node) {
    if (&node == candidate) return true;
    const auto* link = dynamic_cast<const Link*>(&node);
    for (; link != nullptr; link = link->parentLink)
      if (link == candidate) return true;
    return false;
  }

  // Spatial inertia of a node's parts about its origin, summed part by part.
 public:
  static Eigen::Matrix3d partsInertia(const CompoundBody& node) {
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (const Body* part : node.parts) {
      const double pm = part->mass;
      const Vector2 o = part->offsetInParent;
      Eigen::Matrix3d p;
      p << part->inertia + pm * (o.x * o.x + o.y * o.y), -pm * o.y, pm * o.x,
          -pm * o.y, pm, 0.0,
          pm * o.x, 0.0, pm;
      m += p;
    }
    return m;
  }

 private:
  const ArticulatedAgent& agent_;
  std::vector<Link*> links_;
  std::vector<const ArticulatedBody*> nodes_;
  std::vector<WorldJacobian> jacobians_;
  Eigen::MatrixXd mass_;
  int size_ = 0;
};

double maxAbs(const Eigen::MatrixXd& m) { return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff(); }

constexpr double relativeTolerance = 1e-9;

// A random tree in a random pose, with random motors, forces and constraint rows.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : rng_(seed) {
    TreePlan plan;
    plan.x = uniform(-2.0, 2.0);
    plan.y = uniform(-2.0, 2.0);
    plan.angle = uniform(0.0, twoPi);
    plan.rootParts.clear();
    const int rootParts = pick(1, 2);
    for (int i = 0; i < rootParts; ++i)
      plan.rootParts.push_back(RootPart{uniform(0.1, 0.3), uniform(-0.1, 0.1), uniform(-0.1, 0.1)});
    const int limbs = pick(1, 3);
    for (int l = 0; l < limbs; ++l) {
      LimbPlan limb{uniform(0.0, 0.3), uniform(-pi, pi), {}};
      const int links = pick(1, 4);
      for (int k = 0; k < links; ++k) {
        LinkPlan link;
        link.parent = k == 0 ? -1 : pick(0, k - 1);
        link.length = uniform(0.1, 0.5);
        link.jointAngle = uniform(-2.0, 2.0);
        link.radius = uniform(0.02, 0.08);
        link.halfLength = pick(0, 1) == 0 ? 0.0 : uniform(0.05, 0.2);
        link.dx = uniform(0.0, 0.3);
        link.dy = uniform(-0.05, 0.05);
        limb.links.push_back(link);
      }
      plan.limbs.push_back(limb);
    }
    agent.reset(buildTree(plan));
    links = allLinks(*agent);
    for (Link* link : links) {
      link->targetAngle = uniform(-2.0, 2.0);
      link->gain = uniform(0.0, 0.5);
    }
    agent->placeLinks();  // motor torques for the new targets
  }

  void applyRandomForces() {
    agent->externalForce = Vector3(uniform(-1, 1), uniform(-3, 3), uniform(-3, 3));
    agent->force = {uniform(-3, 3), uniform(-3, 3)};
    agent->torque = uniform(-1, 1);
    for (Link* link : links) {
      if (pick(0, 2) == 0) continue;  // some links feel nothing
      link->force = {uniform(-2, 2), uniform(-2, 2)};
      link->torque = uniform(-0.5, 0.5);
    }
  }

  // Contacts against a border, contacts between two nodes of the tree, and joint
  // limits, in random order.
  void makeConstraintRows(ContactList& list) {
    const int rows = pick(0, 6);
    std::vector<ArticulatedBody*> nodes{agent.get()};
    for (Link* link : links) nodes.push_back(link);
    for (int k = 0; k < rows; ++k) {
      const int kind = pick(0, 2);
      if (kind == 2) {
        Link* link = links[static_cast<std::size_t>(pick(0, static_cast<int>(links.size()) - 1))];
        if (link->jointLimit != nullptr) continue;
        if (pick(0, 1) == 0) link->maxAngle = link->jointAngle - 0.1;
        else link->minAngle = link->jointAngle + 0.1;
        link->checkJointLimit(&list);
        continue;
      }
      const double a = uniform(0.0, twoPi);
      const Vector2 normal(std::cos(a), std::sin(a));
      Body* partA = randomPart(nodes);
      Contact* first = new Contact(partA, +1, randomPoint(), normal, -1);
      Contact* second = kind == 0 ? new Contact(&border, -1, Vector2(), normal, -1)
                                  : new Contact(randomPart(nodes), -1, randomPoint(), normal, -1);
      if (kind == 0 && pick(0, 1) == 0) {  // the tree on the second side
        first->sign = -1;
        second->sign = +1;
        appendPair(&list, second, first, 0.0);
      } else {
        appendPair(&list, first, second, 0.0);
      }
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
      list[k].row = static_cast<int>(k);
      list[k].first->row = static_cast<int>(k);
      if (list[k].second != nullptr) list[k].second->row = static_cast<int>(k);
    }
  }

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::unique_ptr<TestAgent> agent;
  std::vector<Link*> links;
  Border border{0.0, -100.0, 0.0, 1.0, "floor"};

 private:
  Body* randomPart(const std::vector<ArticulatedBody*>& nodes) {
    ArticulatedBody* node = nodes[static_cast<std::size_t>(pick(0, static_cast<int>(nodes.size()) - 1))];
    return node->parts[static_cast<std::size_t>(pick(0, static_cast<int>(node->parts.size()) - 1))];
  }
  Vector2 randomPoint() { return {uniform(-0.1, 0.1), uniform(-0.1, 0.1)}; }

  std::mt19937 rng_;
};

// The generalised forces of the tree's own forces and motors.
Eigen::VectorXd appliedForces(const JointSpaceModel& model, const ArticulatedAgent& agent,
                              const std::vector<Link*>& links) {
  const double c = std::cos(agent.angle);
  const double s = std::sin(agent.angle);
  const Vector3& drive = agent.externalForce;
  const Vector2 driveWorld(c * drive.x - s * drive.y, s * drive.x + c * drive.y);
  Eigen::VectorXd q = model.generalisedForce(0, agent.torque + drive.n, agent.force + driveWorld);
  for (std::size_t k = 0; k < links.size(); ++k) {
    q += model.generalisedForce(k + 1, links[k]->torque, links[k]->force);
    q(3 + static_cast<int>(k)) += links[k]->motorTorque;
  }
  return q;
}

class ArticulatedRecursion : public ::testing::TestWithParam<unsigned> {};

TEST_P(ArticulatedRecursion, VelocitiesSolveTheJointSpaceEquations) {
  RandomTree tree(GetParam());
  tree.applyRandomForces();
  const JointSpaceModel model(*tree.agent);
  const Eigen::VectorXd qdot =
      model.massMatrix().ldlt().solve(appliedForces(model, *tree.agent, tree.links));

  ContactProblem problem;
  problem.timeStep = worldTimeStep;
  tree.agent->computeVelocity(problem);

  const double tol = relativeTolerance * maxAbs(qdot);
  const Vector3 v = tree.agent->spatialVelocity;
  EXPECT_NEAR(v.n, qdot(0), tol);
  EXPECT_NEAR(v.x, qdot(1), tol);
  EXPECT_NEAR(v.y, qdot(2), tol);
  EXPECT_NEAR(tree.agent->angularVelocity, qdot(0), tol);
  const double c = std::cos(tree.agent->angle);
  const double s = std::sin(tree.agent->angle);
  EXPECT_NEAR(tree.agent->velocity.x, c * qdot(1) - s * qdot(2), tol);
  EXPECT_NEAR(tree.agent->velocity.y, s * qdot(1) + c * qdot(2), tol);
  for (std::size_t k = 0; k < tree.links.size(); ++k) {
    const Link& link = *tree.links[k];
    SCOPED_TRACE(link.name);
    EXPECT_NEAR(link.jointRate, qdot(3 + static_cast<int>(k)), tol);
    const Eigen::Vector3d body = model.bodyJacobian(k + 1) * qdot;
    EXPECT_NEAR(link.angularVelocity, body(0), tol);
    EXPECT_NEAR(link.localVelocity.x, body(1), tol);
    EXPECT_NEAR(link.localVelocity.y, body(2), tol);
    const double lc = std::cos(link.angle);
    const double ls = std::sin(link.angle);
    EXPECT_NEAR(link.velocity.x, lc * body(1) - ls * body(2), tol);
    EXPECT_NEAR(link.velocity.y, ls * body(1) + lc * body(2), tol);
    EXPECT_TRUE(link.responses.empty());
  }
  EXPECT_EQ(tree.agent->constraintCount, 0);
  EXPECT_TRUE(tree.agent->responses.empty());

  // The forces stay until the step's solve is final: a second pass, as a step solved
  // again takes, gives the same motion bit for bit, and clearForces then empties them.
  std::vector<double> first{tree.agent->angularVelocity, tree.agent->velocity.x, tree.agent->velocity.y};
  for (const Link* link : tree.links) first.push_back(link->jointRate);
  tree.agent->computeVelocity(problem);
  std::vector<double> second{tree.agent->angularVelocity, tree.agent->velocity.x, tree.agent->velocity.y};
  for (const Link* link : tree.links) second.push_back(link->jointRate);
  EXPECT_EQ(first, second);
  tree.agent->clearForces();
  EXPECT_EQ(tree.agent->force, Vector2());
  EXPECT_EQ(tree.agent->torque, 0.0);
  for (const Link* link : tree.links) {
    EXPECT_EQ(link->force, Vector2());
    EXPECT_EQ(link->torque, 0.0);
  }
}

TEST_P(ArticulatedRecursion, ConstraintResponsesAndCouplingsMatchTheJointSpaceModel) {
  RandomTree tree(GetParam());
  tree.applyRandomForces();
  ContactList list;
  tree.makeConstraintRows(list);
  const int rows = static_cast<int>(list.size());
  const JointSpaceModel model(*tree.agent);
  const Eigen::MatrixXd& m = model.massMatrix();
  const Eigen::VectorXd qdot = m.ldlt().solve(appliedForces(model, *tree.agent, tree.links));

  // G: each row's relative normal velocity (or sign · joint rate) per coordinate rate.
  Eigen::MatrixXd g = Eigen::MatrixXd::Zero(rows, model.size());
  for (int k = 0; k < rows; ++k) {
    const ContactPair& pair = list[static_cast<std::size_t>(k)];
    g.row(k) += model.contactRow(*pair.first);
    if (pair.second != nullptr) g.row(k) += model.contactRow(*pair.second);
  }
  // Column k: Δq̇ per unit λ_k. (Eigen is not asked for empty products.)
  Eigen::MatrixXd response = Eigen::MatrixXd::Zero(model.size(), rows);
  Eigen::MatrixXd expectedA = Eigen::MatrixXd::Zero(rows, rows);
  Eigen::VectorXd expectedB = Eigen::VectorXd::Zero(rows);
  if (rows > 0) {
    response = m.ldlt().solve(g.transpose());
    expectedA = g * response;
    expectedB = g * qdot;
  }

  ContactProblem problem;
  problem.timeStep = worldTimeStep;
  problem.prepare(static_cast<int>(list.size()));
  tree.agent->computeVelocity(problem);
  tree.agent->enterTreeRows(problem);
  for (ContactPair& pair : list) {  // as the world assembles the couplings
    pair.first->owner->addCouplings(problem, pair.first);
    if (pair.second != nullptr) pair.second->owner->addCouplings(problem, pair.second);
  }

  ASSERT_EQ(tree.agent->constraintCount, rows);
  const double tolResponse = relativeTolerance * maxAbs(response);
  for (int k = 0; k < rows; ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    const ConstraintRecord& root = tree.agent->responses[static_cast<std::size_t>(k)];
    ASSERT_EQ(root.row, k);  // sorted by row
    EXPECT_NEAR(root.vector.n, response(0, k), tolResponse);
    EXPECT_NEAR(root.vector.x, response(1, k), tolResponse);
    EXPECT_NEAR(root.vector.y, response(2, k), tolResponse);
    for (std::size_t j = 0; j < tree.links.size(); ++j) {
      const Link& link = *tree.links[j];
      SCOPED_TRACE(link.name);
      ASSERT_EQ(link.constraintCount, rows);
      const ConstraintRecord& record = link.responses[static_cast<std::size_t>(k)];
      ASSERT_EQ(record.row, k);
      EXPECT_NEAR(record.jointRate, response(3 + static_cast<int>(j), k), tolResponse);
      const Eigen::Vector3d body = model.bodyJacobian(j + 1) * response.col(k);
      EXPECT_NEAR(record.vector.n, body(0), tolResponse);
      EXPECT_NEAR(record.vector.x, body(1), tolResponse);
      EXPECT_NEAR(record.vector.y, body(2), tolResponse);
    }
  }
  const double tolA = relativeTolerance * maxAbs(expectedA);
  const double tolB = relativeTolerance * std::max(maxAbs(expectedB), maxAbs(qdot));
  for (int i = 0; i < rows; ++i) {
    EXPECT_NEAR(problem.b[static_cast<std::size_t>(i)], expectedB(i), tolB) << "b row " << i;
    for (int j = 0; j < rows; ++j)
      EXPECT_NEAR(problem.A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], expectedA(i, j), tolA)
          << "A[" << i << "][" << j << "]";
  }

  // Applying forces λ adds M⁻¹·Gᵀ·λ to the velocities.
  Eigen::VectorXd lambda(rows);
  for (int k = 0; k < rows; ++k) {
    lambda(k) = 0.1 * (k + 1);
    list[static_cast<std::size_t>(k)].force = lambda(k);
  }
  tree.agent->applyContactForces(list);
  Eigen::VectorXd after = qdot;
  if (rows > 0) after += response * lambda;
  const double tolAfter = relativeTolerance * std::max(maxAbs(after), 1.0);
  const double c = std::cos(tree.agent->angle);
  const double s = std::sin(tree.agent->angle);
  EXPECT_NEAR(tree.agent->angularVelocity, after(0), tolAfter);
  EXPECT_NEAR(tree.agent->velocity.x, c * after(1) - s * after(2), tolAfter);
  EXPECT_NEAR(tree.agent->velocity.y, s * after(1) + c * after(2), tolAfter);
  for (std::size_t j = 0; j < tree.links.size(); ++j)
    EXPECT_NEAR(tree.links[j]->jointRate, after(3 + static_cast<int>(j)), tolAfter) << tree.links[j]->name;

  // Contacts deleted by their owners; joint limits by their links.
  tree.agent->clearContacts();
  tree.border.clearContacts();
}

// The mouse spring bounds how far it carries a held point in one step by the node's
// mobility alone (Body::mobility): exact for the node on its own, never below what
// the point has in the tree, since whatever hangs on it only makes it harder to move.
TEST_P(ArticulatedRecursion, ANodeAloneBoundsThePointMobilityInTheTree) {
  RandomTree tree(GetParam());
  const JointSpaceModel model(*tree.agent);
  std::vector<const ArticulatedBody*> nodes{tree.agent.get()};
  for (const Link* link : tree.links) nodes.push_back(link);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(nodes[i]->name);
    for (int k = 0; k < 3; ++k) {
      const Vector2 offset(tree.uniform(-0.3, 0.3), tree.uniform(-0.3, 0.3));
      const double bound = nodes[i]->mobility(offset);
      const Eigen::Matrix2d alone = JointSpaceModel::loneMobility(*nodes[i], offset);
      EXPECT_NEAR(bound, Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d>(alone).eigenvalues().maxCoeff(),
                  1e-9 * bound);
      const Eigen::Matrix2d inTree = model.pointMobility(i, offset);
      EXPECT_LE(Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d>(inTree).eigenvalues().maxCoeff(),
                bound * (1.0 + 1e-9));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RandomTrees, ArticulatedRecursion, ::testing::Range(1u, 61u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

}  // namespace
}  // namespace pelmora
