#include "bodies/capsule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "bodies/constants.h"
#include "draw/painter.h"
#include "bytes/state_stream.h"

namespace pelmora {

void Capsule::saveState(StateWriter& out) const {
  Body::saveState(out);
  out.real(cosAngle);
  out.real(sinAngle);
}

void Capsule::loadState(StateReader& in) {
  Body::loadState(in);
  cosAngle = in.real();
  sinAngle = in.real();
}
namespace {

// Index of the part of a run of `count` equal slices that holds u, for u measured in
// slices from the run's start. Coordinates that rounding pushes just past either end
// stay on the run's first or last sensor instead of leaving the side.
int sliceIndex(double u, int count) {
  if (!(u >= 0.0)) return 0;
  const int k = static_cast<int>(std::floor(u));
  return k >= count ? count - 1 : k;
}

}  // namespace

Capsule::Capsule(double halfLength_, double radius_, double x, double y, double angle_,
                 std::string name_, int sideSensorCount_, int capSensorCount_,
                 double sensorScale_, Colour outline, Colour fill)
    : Body(std::move(name_), 2 * (sideSensorCount_ + capSensorCount_), sensorScale_, outline,
           fill),
      halfLength(halfLength_), radius(radius_), sideSensorCount(sideSensorCount_),
      capSensorCount(capSensorCount_) {
  position = {x, y};
  angle = angle_;
  Capsule::computeMass(defaultDensity);
  Capsule::computeInertia();
  Capsule::updateGeometry();
}

Capsule::Capsule(const CapsuleDef& def)
    : Capsule(def.halfLength, def.radius, def.x, def.y, def.angle, def.name, def.sideSensors, def.capSensors,
              sensorScaleOfShapes, def.outline, def.fill) {
  if (def.density != defaultDensity) Capsule::computeMass(def.density);
  if (def.mass > 0.0) mass = def.mass;
  Capsule::computeInertia();
  Capsule::updateGeometry();
}

void Capsule::draw(Painter& painter) {
  painter.setPen(outlineColour);
  painter.setBrush(fillColour);
  painter.drawCapsule(static_cast<float>(position.x), static_cast<float>(position.y),
                      static_cast<float>(halfLength), static_cast<float>(radius),
                      static_cast<float>(angle));
}

bool Capsule::collide(Body* other, ContactList* list) {
  return other->collideWithCapsule(this, list);
}

// A 2L × 2r rectangle plus the two half discs.
void Capsule::computeMass(double density) {
  mass = density * radius * (4.0 * halfLength + pi * radius);
}

void Capsule::computeInertia() {
  inertia = mass * (8.0 * (halfLength * halfLength) + 5.0 * (radius * radius)) / 6.0;
}

void Capsule::updateGeometry() {
  cosAngle = angleCos();
  sinAngle = angleSin();
  const double ex = std::fabs(cosAngle * halfLength) + radius + boundsMargin;
  const double ey = std::fabs(sinAngle * halfLength) + radius + boundsMargin;
  boundsMin = {position.x - ex, position.y - ey};
  boundsMax = {position.x + ex, position.y + ey};
}

double Capsule::outlineDistance(const Vector2& p) const {
  const Vector2 axis = direction() * halfLength;
  const Vector2 a = position - axis;
  const Vector2 ab = (position + axis) - a;
  const double t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
  return (p - (a + ab * t)).length() - radius;
}

bool Capsule::pick(const Vector2& point, Vector2& local, Body*& hit) {
  const Vector2 d = point - position;
  if (std::fabs(d.x * sinAngle - d.y * cosAngle) > radius) return false;
  const Vector2 dir = direction();
  const double t = dot(d, dir);
  // Beyond an end the strip test is not enough: the point must be inside the cap.
  if (t > halfLength && (d - halfLength * dir).length() > radius) return false;
  if (t < -halfLength && (d + halfLength * dir).length() > radius) return false;
  const double c = std::cos(-angle);
  const double s = std::sin(-angle);
  local = {c * d.x - s * d.y, s * d.x + c * d.y};
  hit = this;
  return true;
}

int Capsule::capSensorIndex(const Vector2& p, int end) const {
  if (capSensorCount == 0) return -1;
  // The +L cap starts at the right side's end (angle + 3π/2), the −L cap at the left
  // side's end (angle + π/2), so that the ring runs on counter-clockwise.
  int base;
  double offset;
  if (end > 0) {
    base = 2 * sideSensorCount + capSensorCount;
    offset = 4.71238898038469;
  } else {
    base = sideSensorCount;
    offset = 1.5707963267948966;
  }
  double x = (std::atan2(p.y, p.x) - (offset + angle)) * inverseTwoPi;
  while (x < 0.0) x += 1.0;
  while (x >= 1.0) x -= 1.0;
  return static_cast<int>(std::floor(x * capSensorCount)) + base;
}

int Capsule::sideSensorIndex(double a, double t) const {
  if (sideSensorCount == 0) return -1;
  const double L = halfLength;
  const int n = sideSensorCount;
  // The left side counts from the +L end, the right side from the −L end.
  if (a > 0.0) return sliceIndex((L - t) * 0.5 / L * n, n);
  return sliceIndex((t + L) * 0.5 / L * n, n) + n + capSensorCount;
}

int Capsule::sideSensorIndexOf(const Vector2& p, double t) const {
  return sideSensorIndex(cosAngle * p.y - sinAngle * p.x, t);
}

std::pair<int, int> Capsule::sideSensorRange(const Vector2& p, double t1, double t2) const {
  const double a = cosAngle * p.y - sinAngle * p.x;
  return {sideSensorIndex(a, t1), sideSensorIndex(a, t2)};
}

void Capsule::senseContact(Contact* c) {
  if (c->sensorIndex < 0) return;
  const int i0 = c->sensorIndex;
  if (c->kind != ContactKind::Segment) {
    double& s = sensors[static_cast<std::size_t>(i0)];
    s = std::min(s + c->force / sensorScale, 1.0);
    return;
  }
  // A run without a valid far end is a run of one sensor.
  const int i1 = c->sensorIndexEnd >= 0 ? c->sensorIndexEnd : i0;
  if (i1 == i0) {
    // A ramp of any length credits 0.25 · force / scale in all; a one-sensor run gets
    // that whole share, so the reading does not jump when the run shrinks to one.
    double& s = sensors[static_cast<std::size_t>(i0)];
    s = std::min(s + 0.25 * c->force / sensorScale, 1.0);
    return;
  }
  // The force is spread as a ramp rising towards the far end: the run's other contact
  // ramps the opposite way, so together they read evenly along the touching side.
  const int step = i1 > i0 ? 1 : -1;
  const int count = std::abs(i1 - i0) + 1;
  const double w = (0.5 * c->force / (sensorScale * count)) / (count - 1);
  for (int k = 0; k < count; ++k) {
    double& s = sensors[static_cast<std::size_t>(i0 + k * step)];
    s = std::min(s + k * w, 1.0);
  }
}

}  // namespace pelmora
