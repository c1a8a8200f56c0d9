#include "agent/eye.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "draw/painter.h"

namespace pelmora {

Eye::Eye(Body* parent_, double dx, double dy, double direction, double fieldOfView_,
         int sectorCount, std::string name_)
    : Body(std::move(name_), sectorCount, 0.5, Colour::black, Colour::none),
      fieldOfView(fieldOfView_), halfFieldOfView(fieldOfView_ * 0.5),
      sectorWidth(fieldOfView_ / sectorCount),
      mountCos(std::cos(direction)),
      mountSin(std::sin(direction)),
      fieldCos(std::cos(fieldOfView_ * 0.5)),
      fieldSin(std::sin(fieldOfView_ * 0.5)) {
  parent = parent_;
  offsetInParent = {dx, dy};
  angleInParent = direction;
  setAllCoveringBounds();
}

Vector2 Eye::origin() const { return parent->position + offsetInParent; }

double Eye::viewingDirection() const { return parent->angle + angleInParent; }

bool Eye::collide(Body* other, ContactList* list) { return other->collide(this, list); }

Eye::Sight Eye::look(const Vector2& point, double radius) const {
  const Vector2 d = point - origin();
  const double distance = d.length();
  double angle = std::atan2(d.y, d.x) - viewingDirection();
  while (angle > pi) angle -= twoPi;
  while (angle <= -pi) angle += twoPi;
  // From inside the disc (or at its centre) there is no tangent: the object then
  // fills the half turn around its direction.
  const double ratio = radius / distance;
  const double halfWidth = distance > 0.0 && ratio < 1.0 ? std::asin(ratio) : pi / 2;
  return {angle, halfWidth};
}

bool Eye::outsideField(const Vector2& point, double radius) const {
  // The test compares cosines, which fall steadily only up to half a turn.
  if (!(halfFieldOfView < 0.5 * pi)) return false;
  const Vector2 d = point - origin();
  const double distanceSquared = d.lengthSquared();
  const double clearance = distanceSquared - radius * radius;
  if (!(clearance > 0.0)) return false;  // from inside, the object fills half a turn
  const double c = parent->angleCos();
  const double s = parent->angleSin();
  const Vector2 view(c * mountCos - s * mountSin, s * mountCos + c * mountSin);
  // The object's nearest edge lies more than halfFieldOfView off the view exactly
  // when the angle to its centre exceeds halfFieldOfView + asin(radius / |d|), whose
  // cosine, times |d|, is cos(half)·√(|d|² − r²) − sin(half)·r.
  const double tangent = std::sqrt(clearance);
  const double edge = fieldCos * tangent - fieldSin * radius;
  // Radians, as a fraction of |d|, taken as tangent + radius ≥ |d|: a wider margin
  // without a second square root.
  constexpr double margin = 1e-7;
  return dot(view, d) < edge - margin * (tangent + radius);
}

bool Eye::fieldFilled() const {
  for (const double sensor : sensors)
    if (!(sensor >= 1.0)) return false;
  return true;
}

bool Eye::collideWithBall(Ball* ball, ContactList*) {
  if (ball == parent || fieldFilled()) return false;
  if (outsideField(ball->position, ball->radius)) return false;
  if (range < std::numeric_limits<double>::infinity() && ball->outlineDistance(origin()) > range) return false;
  const Sight s = look(ball->position, ball->radius);
  coverInterval(s.angle - s.halfWidth, s.angle + s.halfWidth);
  return false;
}

bool Eye::collideWithCapsule(Capsule* capsule, ContactList*) {
  if (capsule == parent || fieldFilled()) return false;
  // The disc around the capsule's centre that holds it sees at least its interval.
  if (outsideField(capsule->position, capsule->halfLength + capsule->radius)) return false;
  if (range < std::numeric_limits<double>::infinity() && capsule->outlineDistance(origin()) > range) return false;
  const Vector2 axis = capsule->direction() * capsule->halfLength;
  Sight a = look(capsule->position + axis, capsule->radius);
  Sight b = look(capsule->position - axis, capsule->radius);
  // Take the shorter way round between the two ends; the lower end comes first.
  if (a.angle <= b.angle) {
    if (b.angle - a.angle >= pi) {
      b.angle -= twoPi;
      std::swap(a, b);
    }
  } else if (a.angle - b.angle < pi) {
    std::swap(a, b);
  } else {
    a.angle -= twoPi;
  }
  coverInterval(std::min(a.angle - a.halfWidth, b.angle - b.halfWidth),
                std::max(b.angle + b.halfWidth, a.angle + a.halfWidth));
  return false;
}

void Eye::coverInterval(double lo, double hi) {
  // Waiting: the interval starts in a later sector. Inside: it covers sectors since
  // an earlier one. Wrap: it has ended, or lies wholly below the field; it is then
  // tried once more a turn higher, where it may reach the upper sectors.
  enum class State { Waiting, Inside, Wrap };
  State state = State::Waiting;
  if (lo < -halfFieldOfView) state = hi >= -halfFieldOfView ? State::Inside : State::Wrap;

  for (int i = 0; i < sensorCount; ++i) {
    const double x = -halfFieldOfView + i * sectorWidth;
    const double e = x + sectorWidth;
    double& sensor = sensors[static_cast<std::size_t>(i)];
    if (state == State::Wrap) {
      lo += twoPi;
      hi += twoPi;
      state = State::Waiting;
    }
    if (state == State::Waiting) {
      if (lo >= e) continue;
      if (hi > e) {
        sensor += (e - lo) / sectorWidth;
        state = State::Inside;
      } else {
        sensor += (hi - lo) / sectorWidth;
        state = State::Wrap;
      }
    } else if (hi > e) {
      sensor = 1.0;
    } else {
      sensor += (hi - x) / sectorWidth;
      state = State::Wrap;
    }
    sensor = std::min(sensor, 1.0);
  }
}

void Eye::draw(Painter& painter) {
  static const Colour reading("orange");
  static const Colour boundary("papayaWhip");
  const Vector2 o = origin();
  const double direction = viewingDirection();
  auto ray = [&](double angle, double length) {
    painter.drawLine(static_cast<float>(o.x), static_cast<float>(o.y),
                     static_cast<float>(o.x + length * std::cos(angle)),
                     static_cast<float>(o.y + length * std::sin(angle)));
  };
  painter.setPen(reading);
  for (int i = 0; i < sensorCount; ++i)
    ray(direction - halfFieldOfView + (i + 0.5) * sectorWidth, 2.0 * sensors[static_cast<std::size_t>(i)]);
  painter.setPen(boundary);
  for (int i = 0; i <= sensorCount; ++i) ray(direction - halfFieldOfView + i * sectorWidth, 2.0);
}

}  // namespace pelmora
