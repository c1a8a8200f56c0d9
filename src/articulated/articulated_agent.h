#pragma once

#include <string>
#include <vector>

#include "articulated/agent_base.h"

namespace pelmora {

class Link;
class Limb;

// An agent base whose tree of links moves by the articulated-body method on 3×3
// planar inertias, at the velocity level of the world's first-order dynamics. The
// links move only through their joint angles, so the joints never come apart; the
// tree's contacts and joint limits enter the contact problem with the response of
// the whole tree to a unit force of each row.
class ArticulatedAgent : public AgentBase {
 public:
  explicit ArticulatedAgent(std::string name);

  void advance(const double& dt) override;
  void undoAdvance() override;
  // Backward pass, root solve, forward pass: the tree's velocities, and every link's
  // response to a unit force of each of the tree's rows.
  void computeVelocity(ContactProblem& problem) override;
  // Enters the couplings and velocities of the links' contacts and joint limits, from
  // the responses of computeVelocity.
  void enterTreeRows(ContactProblem& problem) override;
  // Adds the solved constraint forces to the root's velocity and the joint rates.
  void applyContactForces(ContactList& list) override;
  // A limit row for every joint that the solved forces would turn past a limit that
  // had none.
  bool addOverrunRows(ContactList& list, double dt) override;
  void clearForces() override;
  // The root's parts' touch, then every link's.
  void senseTouch() override;
  // An agent without a behaviour of its own has no drive: the root's externalForce
  // holds only what a behaviour sets for the next step.
  void behave() override;

  // Root velocity and root responses from the folded inertia, given its determinant.
  virtual void solveRootVelocity(double det);
  virtual void applyRootContactForces(ContactList& list);

  // Poses every link from the root's pose and the joint angles, moves its part,
  // updates its motor, and widens the root's box over the links.
  void placeLinks();

 private:
  void foldLink(Link& child, ArticulatedBody& parent, const Limb& limb);
  void backwardPass();
  void forwardPass(Link& link, const Limb& limb);
  void holdStill();
  bool motionIsFinite() const;
  void enterLinkTerms(ContactProblem& problem, Link& link);
  // The joint's rate once the list's solved forces act on it.
  static double solvedJointRate(const Link& link, const ContactList& list);
  void widenBoundsToLinks();

  // Scratch of the forward pass, indexed by constraint row; all 0 between uses.
  std::vector<double> rowTorque;
  // Sum of x·0 over the links' responses of this step: 0 when all are finite.
  double motionProbe = 0.0;
  // Every link's solvedRate is that of this step's final solve (addOverrunRows found
  // nothing to add).
  bool solvedRatesKnown = false;
};

}  // namespace pelmora
