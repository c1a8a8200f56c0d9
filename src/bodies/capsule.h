#pragma once

#include <string>
#include <utility>

#include "bodies/body.h"
#include "bodies/constants.h"

namespace pelmora {

// A capsule by its named fields; what is not set keeps the default shown.
struct CapsuleDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;  // radians, of the core's direction
  double halfLength = 0.1;
  double radius = 0.05;
  int sideSensors = 0;  // on each side
  int capSensors = 0;   // on each cap
  double density = defaultDensity;
  double mass = 0.0;  // > 0: this mass, whatever the density
  Colour outline = Colour::black;
  Colour fill = Colour::none;
};

// A straight core segment of half-length L with a half-disc cap of radius r at each
// tip. The core runs from position − L·dir to position + L·dir, dir = (cos, sin) of
// `angle`. Its 2·(n + m) touch sensors run counter-clockwise: the left side from the
// +L end to the −L end, the −L cap, the right side, the +L cap.
class Capsule : public Body {
 public:
  Capsule(double halfLength, double radius, double x, double y, double angle, std::string name,
          int sideSensorCount, int capSensorCount, double sensorScale, Colour outline, Colour fill);
  explicit Capsule(const CapsuleDef& def);

  void draw(Painter& painter) override;
  bool collideWithCapsule(Capsule* other, ContactList* list) override;
  bool collideWithBall(Ball* ball, ContactList* list) override;
  bool collideWithBorder(Border* border, ContactList* list) override;
  bool collide(Body* other, ContactList* list) override;
  void computeMass(double density) override;
  void computeInertia() override;
  void updateGeometry() override;
  void senseContact(Contact* contact) override;
  bool pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) override;
  double outlineDistance(const Vector2& p) const override;
  double extent() const override { return halfLength + radius; }
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;

  Vector2 direction() const { return {cosAngle, sinAngle}; }
  // Sensor of the cap at end e (+1: the +L end) covering direction p; −1 without cap sensors.
  int capSensorIndex(const Vector2& p, int end) const;
  // Side sensor at axial coordinate t on the side given by the sign of a = dir × p.
  int sideSensorIndex(double sideValue, double t) const;
  int sideSensorIndexOf(const Vector2& p, double t) const;
  std::pair<int, int> sideSensorRange(const Vector2& p, double t1, double t2) const;

  double halfLength;
  double radius;
  double cosAngle = 1.0;
  double sinAngle = 0.0;
  int sideSensorCount;
  int capSensorCount;
};

}  // namespace pelmora
