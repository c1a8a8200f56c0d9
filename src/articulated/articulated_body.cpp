#include "articulated/articulated_body.h"

#include <cmath>
#include <utility>

#include "bytes/state_stream.h"

namespace pelmora {

namespace {

void saveSpatial(StateWriter& out, const Vector3& v) {
  out.real(v.n);
  out.real(v.x);
  out.real(v.y);
}

void loadSpatial(StateReader& in, Vector3& v) {
  v.n = in.real();
  v.x = in.real();
  v.y = in.real();
}

}  // namespace

void ArticulatedBody::saveState(StateWriter& out) const {
  CompoundBody::saveState(out);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.real(articulatedInertia(i, j));
  saveSpatial(out, spatialVelocity);
  saveSpatial(out, externalForce);
  saveSpatial(out, articulatedForce);
  out.real(localVelocity.x);
  out.real(localVelocity.y);
}

void ArticulatedBody::loadState(StateReader& in) {
  CompoundBody::loadState(in);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) articulatedInertia(i, j) = in.real();
  loadSpatial(in, spatialVelocity);
  loadSpatial(in, externalForce);
  loadSpatial(in, articulatedForce);
  localVelocity.x = in.real();
  localVelocity.y = in.real();
}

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

double ArticulatedBody::mobility(const Vector2& offset) const {
  // Free, the node turns about its centre of mass c, with inertia I − m·|c|² there.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const Vector2 centre(centreOfMass.x * c - centreOfMass.y * s, centreOfMass.x * s + centreOfMass.y * c);
  const double centralInertia = inertia - mass * centreOfMass.lengthSquared();
  return 1.0 / mass + (offset - centre).lengthSquared() / centralInertia;
}

}  // namespace pelmora
