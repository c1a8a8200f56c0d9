#include "articulated/articulated_body.h"

#include <utility>

namespace pelmora {

ArticulatedBody::ArticulatedBody(std::string name_) : CompoundBody(std::move(name_)) {
  // Kept from step to step; room for a typical number of rows from the start.
  testForces.reserve(16);
  responses.reserve(16);
}

ArticulatedBody::~ArticulatedBody() = default;

void ArticulatedBody::computeRigidInertia() {
  // Spatial inertia about the origin: momentum (I·ω + m·c × v, m·(v + ω × c)).
  const double m = mass;
  const double cx = centreOfMass.x;
  const double cy = centreOfMass.y;
  rigidInertia = Matrix3{};
  rigidInertia(0, 0) = inertia;
  rigidInertia(0, 1) = -m * cy;
  rigidInertia(0, 2) = m * cx;
  rigidInertia(1, 0) = -m * cy;
  rigidInertia(1, 1) = m;
  rigidInertia(2, 0) = m * cx;
  rigidInertia(2, 2) = m;
  articulatedInertia = rigidInertia;
}

}  // namespace pelmora
