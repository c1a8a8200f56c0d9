#include "bodies/body.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "bytes/state_stream.h"
#include "dynamics/contact_problem.h"

namespace pelmora {

Body::Body(std::string name_, int sensorCount_, double sensorScale_, Colour outline, Colour fill)
    : Shape(outline, fill), name(std::move(name_)), sensorScale(sensorScale_),
      sensorCount(sensorCount_) {
  if (sensorCount_ > 0) sensors.assign(static_cast<std::size_t>(sensorCount_), 0.0);
  setAllCoveringBounds();
  // The list keeps its storage from step to step; starting with room for a few
  // contacts spares the first steps most of its growing.
  contacts.reserve(8);
}

Body::~Body() {
  for (Contact* c : contacts) delete c;
  contacts.clear();
}

void Body::setAllCoveringBounds() {
  boundsMin = {-allCoveringExtent, -allCoveringExtent};
  boundsMax = {allCoveringExtent, allCoveringExtent};
}

// A class without a test of its own for a pair hands the pair back to the other
// body's class through `collide`.
bool Body::collideWithCapsule(Capsule* capsule, ContactList* list) { return collide(capsule, list); }
bool Body::collideWithBall(Ball* ball, ContactList* list) { return collide(ball, list); }
bool Body::collideWithBorder(Border* border, ContactList* list) { return collide(border, list); }

void Body::computeMass(double) { mass = 1.0; }
void Body::computeInertia() { inertia = 1.0; }

void Body::advance(const double& dt) {
  const double step = dt;
  previousPosition = position;
  // Stored whole: updateGeometry reads the position as one piece, which could not be
  // forwarded from two separate stores and would wait for them to reach the cache.
  position = position + velocity * step;
  previousAngle = angle;
  angle += angularVelocity * step;
  while (angle > twoPi) angle -= twoPi;
  while (angle < 0.0) angle += twoPi;
  updateGeometry();
}

void Body::undoAdvance() {
  position = previousPosition;
  angle = previousAngle;
  updateGeometry();
}

void Body::computeVelocity(ContactProblem&) {
  velocity = {force.x / mass, force.y / mass};
  angularVelocity = torque / inertia;
}

void Body::clearForces() {
  force = {0.0, 0.0};
  torque = 0.0;
}

void Body::applyContactForces(ContactList&) {
  for (const Contact* c : contacts) {
    velocity += c->normal * (c->sign * c->force / mass);
    angularVelocity += c->sign * c->leverArm * c->force / inertia;
  }
}

void Body::senseTouch() {
  if (sensorCount == 0) return;
  for (Contact* c : contacts) senseContact(c);
}

void Body::senseContact(Contact*) {}

void Body::collideInternally(ContactList*) {}

void Body::clearContacts() {
  for (Contact* c : contacts) delete c;
  contacts.clear();
  resetSensors();
}

void Body::resetSensors() { std::fill(sensors.begin(), sensors.end(), 0.0); }

void Body::addCouplings(ContactProblem& problem, Contact* ci) {
  const int i = ci->row;
  const Vector2 ri = ci->point;
  const Vector2 ni = ci->normal;
  // A[i][j]: change of pair i's relative normal velocity per unit force of pair j,
  // as far as this body carries both contacts.
  for (const Contact* cj : contacts) {
    const Vector2 dv = cj->normalPerMass + perp(ri) * cj->leverArmPerInertia;
    problem.couple(i, cj->row, ci->sign * cj->sign * dot(dv, ni));
  }
  // b[i]: this body's share of the relative normal velocity, positive when separating.
  const Vector2 vp = velocity + perp(ri) * angularVelocity;
  problem.b[i] += ci->sign * dot(vp, ni);
}

bool Body::pick(const Vector2&, Vector2&, Body*&) { return false; }

double Body::outlineDistance(const Vector2&) const { return std::numeric_limits<double>::infinity(); }

double Body::mobility(const Vector2& offset) const {
  // velocity = force / mass and angular velocity = torque / inertia about `position`:
  // the point gains 1/m along the force and |r|²/I at most from the turn.
  return 1.0 / mass + offset.lengthSquared() / inertia;
}

namespace {

void saveVector(StateWriter& out, const Vector2& v) {
  out.real(v.x);
  out.real(v.y);
}

void loadVector(StateReader& in, Vector2& v) {
  v.x = in.real();
  v.y = in.real();
}

}  // namespace

void Body::saveState(StateWriter& out) const {
  saveVector(out, position);
  saveVector(out, previousPosition);
  saveVector(out, velocity);
  out.real(angle);
  out.real(previousAngle);
  out.real(angularVelocity);
  saveVector(out, force);
  out.real(torque);
  saveVector(out, boundsMin);
  saveVector(out, boundsMax);
  out.reals(sensors);
  // A link's cos and sin are composed from its tree's, and may differ from std::cos in
  // the last bit: they are kept as they are, not computed again.
  out.u64(trigAngleBits);
  out.real(trigCos);
  out.real(trigSin);
  out.boolean(trigKnown);
}

void Body::loadState(StateReader& in) {
  loadVector(in, position);
  loadVector(in, previousPosition);
  loadVector(in, velocity);
  angle = in.real();
  previousAngle = in.real();
  angularVelocity = in.real();
  loadVector(in, force);
  torque = in.real();
  loadVector(in, boundsMin);
  loadVector(in, boundsMax);
  in.reals(sensors, sensors.size(), "touch sensors");
  trigAngleBits = in.u64();
  trigCos = in.real();
  trigSin = in.real();
  trigKnown = in.boolean();
}

void Body::listBodies(std::vector<Body*>& out) { out.push_back(this); }

}  // namespace pelmora
