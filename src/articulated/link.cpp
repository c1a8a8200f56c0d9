#include "articulated/link.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bytes/state_stream.h"
#include "draw/painter.h"

namespace pelmora {

Link::Link(std::string name_) : ArticulatedBody(std::move(name_)) {}

void Link::saveState(StateWriter& out) const {
  ArticulatedBody::saveState(out);
  for (double v : {jointAngle, previousJointAngle, previousAngleCos, previousAngleSin, jointSin, jointCos,
                   jointSinSquared, jointCosSquared, jointSinCos, jointRate, targetAngle, motorTorque})
    out.real(v);
}

void Link::loadState(StateReader& in) {
  ArticulatedBody::loadState(in);
  for (double* v : {&jointAngle, &previousJointAngle, &previousAngleCos, &previousAngleSin, &jointSin, &jointCos,
                    &jointSinSquared, &jointCosSquared, &jointSinCos, &jointRate, &targetAngle, &motorTorque})
    *v = in.real();
}

Link::~Link() {
  delete jointLimit;
  jointLimit = nullptr;
}

void Link::draw(Painter& painter) {
  CompoundBody::draw(painter);
  painter.setPen(outlineColour);
  painter.drawCircle(static_cast<float>(position.x), static_cast<float>(position.y), 0.02f);
}

void Link::advance(const double& dt) {
  previousJointAngle = jointAngle;
  jointAngle += jointRate * dt;
  // A limit's row holds the joint at the limit when the solve is exact. The fallback's
  // approximate forces, or a tree held still, could still let a very fast joint (a
  // light finger yanked by the mouse) swing past it by whole turns: no step takes a
  // joint further than limitOvershoot beyond a limit; from there the row holds it.
  const double high = maxAngle + limitOvershoot;
  const double low = minAngle - limitOvershoot;
  if (jointAngle > high && jointAngle > previousJointAngle) jointAngle = std::max(previousJointAngle, high);
  if (jointAngle < low && jointAngle < previousJointAngle) jointAngle = std::min(previousJointAngle, low);
}

void Link::undoAdvance() {
  jointAngle = previousJointAngle;
  Body::undoAdvance();
  setAngleTrig(previousAngleCos, previousAngleSin);
  placeParts();
}

void Link::clearContacts() {
  Body::clearContacts();
  delete jointLimit;
  jointLimit = nullptr;
}

void Link::attachTo(Link* parent_) {
  parentLink = parent_;
  if (parent_ != nullptr) parent_->childLinks.push_back(this);
}

void Link::updateJointTrig() {
  jointSin = std::sin(jointAngle);
  jointCos = std::cos(jointAngle);
  jointSinSquared = jointSin * jointSin;
  jointCosSquared = jointCos * jointCos;
  jointSinCos = jointSin * jointCos;
}

void Link::updateMotor() {
  if (motorised) motorTorque = -(jointAngle - targetAngle) * gain;
}

void Link::checkJointLimit(ContactList* list) {
  if (minAngle + limitLookahead <= jointAngle && jointAngle <= maxAngle - limitLookahead) return;
  // One limit row per step: last step's went in clearContacts, and a contact still
  // held belongs to a pair already in a list, so it must stay alive.
  if (jointLimit != nullptr) return;
  const int sign = jointAngle - minAngle < maxAngle - jointAngle ? +1 : -1;
  jointLimit = new Contact(this, sign);
  appendPair(list, jointLimit, nullptr, 0.0);
}

bool Link::addOverrunLimit(ContactList* list, double rate, double dt) {
  if (jointLimit != nullptr) return false;
  // As advance will integrate it; a rate that is no number passes no limit.
  const double next = jointAngle + rate * dt;
  if (!(next > maxAngle) && !(next < minAngle)) return false;
  jointLimit = new Contact(this, next < minAngle ? +1 : -1);
  appendPair(list, jointLimit, nullptr, 0.0);
  return true;
}

double Link::limitLeeway() const {
  if (jointLimit == nullptr) return 0.0;
  const double gap = jointLimit->sign > 0 ? jointAngle - minAngle : maxAngle - jointAngle;
  return gap > 0.0 ? gap : 0.0;
}

}  // namespace pelmora
