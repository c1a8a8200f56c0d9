#pragma once

#include <string>

#include "bodies/body.h"
#include "bodies/constants.h"

namespace pelmora {

// A ball by its named fields; what is not set keeps the default shown.
struct BallDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;  // radians; turns the ring of sensors
  double radius = 0.1;
  int sensors = 0;
  double density = defaultDensity;
  double mass = 0.0;  // > 0: this mass, whatever the density
  Colour outline = Colour::black;
  Colour fill = Colour::none;
};

// A rigid disc, optionally with a ring of touch sensors around its rim.
class Ball : public Body {
 public:
  Ball(double radius, double x, double y, std::string name, int sensorCount, double sensorOffset,
       double sensorScale, Colour outline, Colour fill);
  explicit Ball(const BallDef& def);

  void draw(Painter& painter) override;
  bool collideWithBall(Ball* other, ContactList* list) override;
  bool collideWithBorder(Border* border, ContactList* list) override;
  bool collide(Body* other, ContactList* list) override;
  void computeMass(double density) override;
  void computeInertia() override;
  bool isBall() const override { return true; }
  void updateGeometry() override;
  void senseContact(Contact* contact) override;
  bool pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) override;
  double outlineDistance(const Vector2& p) const override { return (p - position).length() - radius; }
  double extent() const override { return radius; }

  // Sensor covering direction d (world axes, from the centre); −1 without sensors.
  int sensorIndexOf(const Vector2& d) const;

  double radius;
  double sensorOffset;  // angle in the ball's frame at which sensor 0 begins
};

}  // namespace pelmora
