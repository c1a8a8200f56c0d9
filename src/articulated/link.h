#pragma once

#include <string>
#include <vector>

#include "articulated/articulated_body.h"
#include "bodies/constants.h"

namespace pelmora {

// One rigid segment of an articulated tree, hinged at its `position` to its parent
// link (or to the root, for the first link of a limb) by a revolute joint with a
// motor and angle limits. Its pose follows from the joint angles: the tree places
// it; its own `advance` only integrates the joint angle.
class Link : public ArticulatedBody {
 public:
  explicit Link(std::string name);
  ~Link() override;

  void draw(Painter& painter) override;
  void advance(const double& dt) override;
  void undoAdvance() override;
  void clearContacts() override;
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;
  // The tree's dynamics enters the couplings of a link's contacts itself.
  void addCouplings(ContactProblem&, Contact*) override {}

  // Hangs this link on `parent` (null: on the root).
  void attachTo(Link* parent);
  void updateJointTrig();
  // The motor pulls the joint towards targetAngle with stiffness `gain`.
  void updateMotor();
  // Within limitLookahead of a limit, or past it, the joint gets a one-sided
  // constraint row at the nearer limit: sign +1 at minAngle, −1 at maxAngle.
  void checkJointLimit(ContactList* list);
  // For a joint without a limit row this step, that `rate` would carry past a limit
  // within `dt`: makes the row at that limit and appends it. True if it did.
  bool addOverrunLimit(ContactList* list, double rate, double dt);
  // How far the joint may still turn towards the limit of its row before reaching
  // it; 0 once at or past the limit.
  double limitLeeway() const;

  // A joint this close to a limit gets its row at once: joints rest against their
  // limits most of the time, and a row made beforehand saves solving the step again.
  // Further off, the row is made only when the step's solved motion would pass the
  // limit (addOverrunLimit), and the step is then solved again with it, so that a
  // joint turns up to its limit and not past it however fast it swings.
  static constexpr double limitLookahead = 0.02;  // radians

  bool motorised = false;
  Contact* jointLimit = nullptr;  // owned; this step's limit contact
  double jointAngle = 0.0;        // relative to the parent, radians
  double previousJointAngle = 0.0;
  // cos and sin of previousAngle as the tree placed the link (composed from its
  // parent's and its joint's), so that undoAdvance puts it back exactly.
  double previousAngleCos = 1.0;
  double previousAngleSin = 0.0;
  double jointSin = 0.0;  // cache of sin, cos, sin², cos², sin·cos of jointAngle
  double jointCos = 1.0;
  double jointSinSquared = 0.0;
  double jointCosSquared = 1.0;
  double jointSinCos = 0.0;
  double jointRate = 0.0;  // radians per second
  double solvedRate = 0.0;  // scratch: the rate the step's solved forces leave
  double targetAngle = 0.0;
  double minAngle = -80.0 * degreesToRadians;
  double maxAngle = 80.0 * degreesToRadians;
  double motorTorque = 0.0;
  double gain = 0.01;  // torque per radian of error
  // Furthest that one step may carry the joint beyond a limit (radians).
  static constexpr double limitOvershoot = 0.1;
  double length = 0.0;  // from this joint to the children's joints, along the link's x axis
  Link* parentLink = nullptr;       // null when hanging on the root
  std::vector<Link*> childLinks;    // not owned, in attachment order
};

}  // namespace pelmora
