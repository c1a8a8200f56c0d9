#pragma once

#include <string>
#include <vector>

#include "bodies/compound_body.h"
#include "articulated/constraint_record.h"
#include "math/matrix3.h"
#include "math/vector3.h"

namespace pelmora {

// A node of an articulated tree: a compound body that also carries what the
// articulated dynamics needs — its inertia as a 3×3 matrix, its forces as spatial
// vectors and, per constraint row of the step, how a force of that row moves it.
// Every spatial quantity is ordered (angular, x, y) in the node's own frame.
class ArticulatedBody : public CompoundBody {
 public:
  explicit ArticulatedBody(std::string name);
  ~ArticulatedBody() override;

  // rigidInertia from the compound's mass properties; articulatedInertia starts equal
  // to it. Run after the parts are added.
  void computeRigidInertia();
  void clearTestForces() { testForces.clear(); }
  // A node moves as a rigid body with its centre of mass off its origin.
  double mobility(const Vector2& offset) const override;
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;

  Matrix3 articulatedInertia;  // this node with everything hinged beyond it folded in
  Matrix3 rigidInertia;        // own parts, about `position`, in the body frame
  Vector3 spatialVelocity;     // root only: the solved velocity
  Vector3 externalForce;       // applied this step, in the body frame
  Vector3 articulatedForce;    // externalForce with the subtree's forces folded in
  Vector2 localVelocity;       // velocity of `position` in the body frame
  int constraintCount = 0;     // constraint rows that reach the tree this step
  // One record per constraint row acting on this node or beyond it. Held by value:
  // the storage is reused from step to step.
  std::vector<ConstraintRecord> testForces;
  std::vector<ConstraintRecord> responses;  // one per constraint row, sorted by row
};

}  // namespace pelmora
