/*
 * Derives a uniform disc's mass, inertia and box from its radius, and maps directions and points
 * into its turned frame. The pair tests store sensorIndexOf's result in each contact, and
 * senseContact later adds the solved force to that sensor. Inertia uses the mass, so computeMass
 * must run first.
 */
#include "bodies/ball.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bodies/border.h"
#include "bodies/constants.h"
#include "draw/painter.h"

namespace pelmora {

Ball::Ball(double radius_, double x, double y, std::string name_, int sensorCount_,
           double sensorOffset_, double sensorScale_, Colour outline, Colour fill)
    : Body(std::move(name_), sensorCount_, sensorScale_, outline, fill), radius(radius_),
      sensorOffset(sensorOffset_) {
  position = {x, y};
  Ball::computeMass(defaultDensity);
  Ball::computeInertia();
  Ball::updateGeometry();
}

Ball::Ball(const BallDef& def)
    : Ball(def.radius, def.x, def.y, def.name, def.sensors, 0.0, sensorScaleOfShapes, def.outline, def.fill) {
  angle = def.angle;
  // The delegated constructor has already applied defaultDensity; a positive def.mass overrides
  // any density.
  if (def.density != defaultDensity) Ball::computeMass(def.density);
  if (def.mass > 0.0) mass = def.mass;
  Ball::computeInertia();
  Ball::updateGeometry();
}

void Ball::draw(Painter& painter) {
  painter.setPen(outlineColour);
  painter.setBrush(fillColour);
  painter.drawCircle(static_cast<float>(position.x), static_cast<float>(position.y),
                     static_cast<float>(radius));
}

bool Ball::collide(Body* other, ContactList* list) { return other->collideWithBall(this, list); }

void Ball::computeMass(double density) { mass = pi * (radius * radius) * density; }

void Ball::computeInertia() { inertia = 0.5 * mass * (radius * radius); }

void Ball::updateGeometry() {
  const double e = radius + boundsMargin;
  boundsMin = {position.x - e, position.y - e};
  boundsMax = {position.x + e, position.y + e};
}

int Ball::sensorIndexOf(const Vector2& d) const {
  if (sensorCount == 0) return -1;
  // Fraction of a turn past sensor 0's start: with 8 sensors, no offset and angle 0, d = (0, −1)
  // gives −0.25, wrapped to 0.75, sensor 6. A tiny negative t may round to 1.0 when wrapped; the
  // second loop then makes it 0.
  double t = (std::atan2(d.y, d.x) - (sensorOffset + angle)) * inverseTwoPi;
  while (t < 0.0) t += 1.0;
  while (t >= 1.0) t -= 1.0;
  return static_cast<int>(std::floor(t * sensorCount));
}

void Ball::senseContact(Contact* c) {
  if (c->sensorIndex < 0) return;
  double& s = sensors[static_cast<std::size_t>(c->sensorIndex)];
  // Contacts sharing a sensor add up, capped at full activation.
  s = std::min(s + c->force / sensorScale, 1.0);
}

bool Ball::pick(const Vector2& point, Vector2& local, Body*& hit) {
  const Vector2 d = point - position;
  if (d.x * d.x + d.y * d.y > radius * radius) return false;
  // Rotating by −angle gives coordinates that turn with the disc.
  const double c = std::cos(-angle);
  const double s = std::sin(-angle);
  local = {c * d.x - s * d.y, s * d.x + c * d.y};
  hit = this;
  return true;
}

}  // namespace pelmora
