#include "bodies/compound_body.h"

#include <memory>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "bodies/constants.h"
#include "bytes/state_stream.h"

namespace pelmora {

void CompoundBody::saveState(StateWriter& out) const {
  Body::saveState(out);
  out.u32(static_cast<std::uint32_t>(parts.size()));
  for (const Body* part : parts) part->saveState(out);
}

void CompoundBody::loadState(StateReader& in) {
  Body::loadState(in);
  const std::size_t n = in.count(parts.size(), "parts");
  if (n != parts.size())
    throw StateError("the state does not fit this object (" + std::to_string(n) + " parts, not " + std::to_string(parts.size()) + ")");
  for (Body* part : parts) part->loadState(in);
}

void CompoundBody::listBodies(std::vector<Body*>& out) {
  Body::listBodies(out);
  for (Body* part : parts) part->listBodies(out);
}

CompoundBody::CompoundBody(std::string name_)
    : Body(std::move(name_), 0, 0.5, Colour::black, Colour::none) {}

CompoundBody::CompoundBody(double x, double y, double angle_, std::string name_)
    : Body(std::move(name_), 0, 0.5, Colour::black, Colour::none) {
  position = {x, y};
  angle = angle_;
}

std::unique_ptr<Body> makeShape(const ShapeDef& shape) {
  if (const auto* ball = std::get_if<BallDef>(&shape)) return std::make_unique<Ball>(*ball);
  return std::make_unique<Capsule>(std::get<CapsuleDef>(shape));
}

CompoundBody::CompoundBody(const CompoundDef& def) : CompoundBody(def.x, def.y, def.angle, def.name) {
  for (const PartDef& part : def.parts) addPart(makeShape(part.shape), part.x, part.y, part.angle);
  // Parts are placed before registration, so that the first drawing and the first
  // collision detection already see them in place.
  placeParts();
  setOutlineColour(def.outline);
  setFillColour(def.fill);
}

CompoundBody::~CompoundBody() {
  for (Body*& part : parts) {
    delete part;
    part = nullptr;
  }
  parts.clear();
}

void CompoundBody::draw(Painter& painter) {
  for (Body* part : parts) part->draw(painter);
}

void CompoundBody::setOutlineColour(Colour colour) {
  Body::setOutlineColour(colour);
  for (Body* part : parts) part->setOutlineColour(colour);
}

void CompoundBody::setFillColour(Colour colour) {
  Body::setFillColour(colour);
  for (Body* part : parts) part->setFillColour(colour);
}

bool CompoundBody::collide(Body* other, ContactList* list) {
  // Every part is tested: a touch on one part does not hide a touch on another.
  bool touched = false;
  for (Body* part : parts) {
    // The compound's box overlapped; a part's own may not, and then it cannot touch.
    if (!boxesApart(*part, *other) && part->collide(other, list)) touched = true;
  }
  return touched;
}

void CompoundBody::advance(const double& dt) {
  Body::advance(dt);
  placeParts();
}

void CompoundBody::undoAdvance() {
  Body::undoAdvance();
  placeParts();
}

void CompoundBody::senseTouch() {
  // The compound holds its parts' contacts but has no sensors of its own: each
  // reading goes back to the part that was touched.
  for (Contact* c : contacts) {
    if (c->sensorIndex >= 0) c->body->senseContact(c);
  }
}

void CompoundBody::resetSensors() {
  for (Body* part : parts) part->resetSensors();
}

double CompoundBody::outlineDistance(const Vector2& p) const {
  double nearest = Body::outlineDistance(p);
  for (const Body* part : parts) nearest = std::min(nearest, part->outlineDistance(p));
  return nearest;
}

void CompoundBody::visitShapes(const std::function<void(const Body&)>& visit) const {
  for (const Body* part : parts) part->visitShapes(visit);
}

bool CompoundBody::pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) {
  for (Body* part : parts) {
    Vector2 local;
    Body* partHit = nullptr;
    if (!part->pick(worldPoint, local, partHit)) continue;
    // The part answered in its own frame; the mouse spring pulls the compound, so
    // the grab point must be in the compound's frame.
    const double c = std::cos(part->angleInParent);
    const double s = std::sin(part->angleInParent);
    localPoint = {c * local.x - s * local.y + part->offsetInParent.x,
                  s * local.x + c * local.y + part->offsetInParent.y};
    hit = this;
    return true;
  }
  return false;
}

void CompoundBody::addPart(Body* part, double dx, double dy, double relativeAngle) {
  part->parent = this;
  part->offsetInParent = {dx, dy};
  part->angleInParent = relativeAngle;
  part->name = name + ": " + part->name;
  parts.push_back(part);
  updateMassProperties();
}

void CompoundBody::placeParts() {
  // Start from an inverted box so that the first part sets it; with no parts it
  // stays inverted and overlaps nothing.
  boundsMin = {allCoveringExtent, allCoveringExtent};
  boundsMax = {-allCoveringExtent, -allCoveringExtent};
  const double c = angleCos();
  const double s = angleSin();
  for (Body* part : parts) {
    const Vector2& o = part->offsetInParent;
    part->previousPosition = part->position;
    part->previousAngle = part->angle;
    part->position = {position.x + o.x * c - o.y * s, position.y + o.x * s + o.y * c};
    // Not wrapped: only the compound's own angle is kept in [0, 2π].
    part->angle = angle + part->angleInParent;
    if (std::bit_cast<std::uint64_t>(part->angle) == std::bit_cast<std::uint64_t>(angle))
      part->setAngleTrig(c, s);
    part->updateGeometry();
    if (part->boundsMin.x < boundsMin.x) boundsMin.x = part->boundsMin.x;
    if (part->boundsMin.y < boundsMin.y) boundsMin.y = part->boundsMin.y;
    if (part->boundsMax.x > boundsMax.x) boundsMax.x = part->boundsMax.x;
    if (part->boundsMax.y > boundsMax.y) boundsMax.y = part->boundsMax.y;
  }
}

void CompoundBody::updateMassProperties() {
  // Inertia about the reference point (parallel-axis term per part), since that is
  // the point about which the compound turns.
  double totalMass = 0.0;
  double totalInertia = 0.0;
  Vector2 moment;
  for (const Body* part : parts) {
    const Vector2& o = part->offsetInParent;
    totalMass += part->mass;
    totalInertia += part->mass * o.lengthSquared() + part->inertia;
    moment += o * part->mass;
  }
  mass = totalMass;
  inertia = totalInertia;
  // Massless parts leave no centre; keep the reference point rather than a NaN.
  centreOfMass = totalMass > 0.0 ? moment / totalMass : Vector2{0.0, 0.0};
}

}  // namespace pelmora
