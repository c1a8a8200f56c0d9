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
  double t = (std::atan2(d.y, d.x) - (sensorOffset + angle)) * inverseTwoPi;
  while (t < 0.0) t += 1.0;
  while (t >= 1.0) t -= 1.0;
  return static_cast<int>(std::floor(t * sensorCount));
}

void Ball::senseContact(Contact* c) {
  if (c->sensorIndex < 0) return;
  double& s = sensors[static_cast<std::size_t>(c->sensorIndex)];
  s = std::min(s + c->force / sensorScale, 1.0);
}

bool Ball::pick(const Vector2& point, Vector2& local, Body*& hit) {
  const Vector2 d = point - position;
  if (d.x * d.x + d.y * d.y > radius * radius) return false;
  const double c = std::cos(-angle);
  const double s = std::sin(-angle);
  local = {c * d.x - s * d.y, s * d.x + c * d.y};
  hit = this;
  return true;
}

bool Ball::collideWithBorder(Border* border, ContactList* list) {
  const double r = radius;
  const Vector2 n = border->normal;
  const double s = dot(position - border->position, n);  // signed distance of the centre
  const double g = s - r;
  if (g > contactDistance) return false;

  const Vector2 p = -r * n;
  Contact* mine = new Contact(this, +1, p, n, sensorIndexOf(p));
  Contact* theirs = new Contact(border, -1, Vector2{0.0, 0.0}, n, -1);
  // Depth times the half chord that the wall line cuts from the disc. Once the
  // centre is behind the line the chord is taken at its full length r, so that a ball
  // that got there (thrown through the wall within one step) is pushed back in,
  // the harder the deeper, instead of resting outside with no overlap at all.
  double overlap = 0.0;
  if (g < 0.0) overlap = s > 0.0 ? -g * std::sqrt(r * r - s * s) : -g * r;
  appendPair(list, mine, theirs, overlap);
  return true;
}

bool Ball::collideWithBall(Ball* other, ContactList* list) {
  const double rA = radius;
  const double rB = other->radius;
  const Vector2 delta = position - other->position;  // from B to A
  const double d = delta.length();
  const double g = d - rA - rB;
  if (g > contactDistance) return false;

  // Coinciding centres leave no direction; push A along +x so that the solver
  // still sees a unit normal.
  const Vector2 n = d > 0.0 ? delta / d : Vector2{1.0, 0.0};
  const Vector2 pA = -rA * n;
  Contact* mine = new Contact(this, +1, pA, n, sensorIndexOf(pA));
  const Vector2 pB = rB * n;
  Contact* theirs = new Contact(other, -1, pB, n, other->sensorIndexOf(pB));

  double overlap = 0.0;
  if (g < 0.0) {
    if (d <= 0.000001) {
      overlap = pi * rA * rB;
    } else {
      // Lens area estimate from the depth −g and the chord through the two circles.
      const double P = (rA - d - rB) * (rB - d - rA) * (rA + rB - d) * (-g);
      if (P > 0.0) overlap = -g * std::sqrt(P) / (2.0 * d);
    }
  }
  appendPair(list, mine, theirs, overlap);
  return true;
}

}  // namespace pelmora
