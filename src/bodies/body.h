#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bodies/contact.h"
#include "math/vector2.h"
#include "draw/colour.h"

namespace pelmora {

class Ball;
class Border;
class Capsule;
class ContactProblem;
class Painter;
class StateReader;
class StateWriter;

// Root of everything drawn in the world.
class Shape {
 public:
  Shape(Colour outline, Colour fill) : outlineColour(outline), fillColour(fill) {}
  virtual ~Shape() = default;

  virtual void draw(Painter& painter) = 0;
  virtual void setOutlineColour(Colour colour) { outlineColour = colour; }
  virtual void setFillColour(Colour colour) { fillColour = colour; }

  Colour outlineColour;
  Colour fillColour;
};

// Abstract rigid body with first-order dynamics: in every step the velocity is the
// step's force divided by the mass (the mass acts as a damping coefficient), contact
// forces then change it, and the position takes one explicit Euler step.
class Body;

// Whether the boxes of two bodies lie so far apart that no pair test between the
// bodies can make a contact. A contact needs a gap of at most contactDistance, and each
// box reaches at least as far as its body (a movable body's by boundsMargin more), so
// boxes further apart than contactDistance on one axis rule the pair out.
bool boxesApart(const Body& a, const Body& b);

class Body : public Shape {
 public:
  Body(std::string name, int sensorCount, double sensorScale, Colour outline, Colour fill);
  ~Body() override;

  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  // Pair tests: double dispatch. `collide` of a concrete class calls the
  // collideWith<OwnClass> of the other body; the base versions forward to `collide`.
  virtual bool collideWithCapsule(Capsule* capsule, ContactList* list);
  virtual bool collideWithBall(Ball* ball, ContactList* list);
  virtual bool collideWithBorder(Border* border, ContactList* list);
  virtual bool collide(Body* other, ContactList* list) = 0;

  virtual void computeMass(double density);
  virtual void computeInertia();
  virtual bool isBall() const { return false; }
  virtual void advance(const double& dt);
  virtual void undoAdvance();
  virtual void updateGeometry() {}
  // The body's velocity from its step's force. It leaves the force in place, so that
  // the step can be solved again with rows added (clearForces empties it after).
  virtual void computeVelocity(ContactProblem& problem);
  // Empties the force and torque gathered for this step, once its solve is final.
  virtual void clearForces();
  // After a solve: appends a row for every constraint that the body keeps out of the
  // problem while it is far off, and that the solved forces would nevertheless break
  // within the step (a tree's joint limits). True if it appended any; the step is
  // then solved again. By default a body has none.
  virtual bool addOverrunRows(ContactList&, double) { return false; }
  // Enters into the problem the rows that the body's own dynamics couples, once every
  // body's velocity is known: an articulated tree's contacts and joint limits. Other
  // bodies' rows are entered by addCouplings; by default there are none.
  virtual void enterTreeRows(ContactProblem&) {}
  virtual void applyContactForces(ContactList& list);
  // Reads this step's touch: each contact's solved force into the sensor it falls on
  // (a compound's into its parts'). The forces must be in the contacts by then.
  virtual void senseTouch();
  virtual void senseContact(Contact* contact);
  virtual void behave() {}
  virtual void collideInternally(ContactList* list);
  virtual void clearContacts();
  virtual void resetSensors();
  virtual void addCouplings(ContactProblem& problem, Contact* contact);
  virtual bool pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit);
  // Largest speed of the point at `offset` (world axes, from `position`) per unit
  // force applied there, for this body alone and free. Hinged to others it can only
  // move less easily, so this bounds the point's mobility in any tree.
  virtual double mobility(const Vector2& offset) const;

  // Shape queries, the one place that knows each kind's outline. The distance from p
  // to the outline, negative inside; a body of parts measures to the nearest of them,
  // and a body with no outline is infinitely far.
  virtual double outlineDistance(const Vector2& p) const;
  // How far the outline reaches from `position`, whatever the heading.
  virtual double extent() const { return 0.0; }
  // Calls `visit` on every shape with an outline of its own: this body, or its parts
  // and (for a tree) its links' parts.
  virtual void visitShapes(const std::function<void(const Body&)>& visit) const { visit(*this); }

  // What the body carries from one step to the next (its pose and motion, the force
  // gathered for the next step, its box, its touch readings and its cached trig), and
  // that of whatever it holds (parts, links), in a fixed order. Loading checks that
  // the state fits this body (sensor counts) and throws StateError where not; it may
  // then have loaded a part, so callers load into an object they can throw away first.
  virtual void saveState(StateWriter& out) const;
  virtual void loadState(StateReader& in);
  // This body, then every body it holds, depth first: what a saved pair key or held
  // body is numbered by.
  virtual void listBodies(std::vector<Body*>& out);

  // Sets the box that overlaps every other box.
  void setAllCoveringBounds();

  // cos and sin of `angle`, computed once per value of the angle. The geometry, the
  // couplings and the articulated passes all need them several times a step. The
  // values are those of std::cos and std::sin, unless handed over by setAngleTrig
  // (a link's, composed from its parent's and its joint's: equal up to rounding).
  double angleCos() const {
    refreshAngleTrig();
    return trigCos;
  }
  double angleSin() const {
    refreshAngleTrig();
    return trigSin;
  }
  // Hands over cos and sin already computed for the current `angle` (a part at the
  // same angle as its carrier, a link placed by its tree). They hold until the angle
  // changes.
  void setAngleTrig(double c, double s) {
    trigAngleBits = std::bit_cast<std::uint64_t>(angle);
    trigCos = c;
    trigSin = s;
    trigKnown = true;
  }

  Vector2 position;
  Vector2 previousPosition;
  Vector2 velocity;
  double mass = 0.0;
  double angle = 0.0;  // radians, kept in [0, 2π] by advance
  double previousAngle = 0.0;
  double angularVelocity = 0.0;
  double inertia = 0.0;  // about `position`
  Vector2 force;         // accumulated during the current step
  double torque = 0.0;
  Body* parent = nullptr;  // the compound that holds this part, or null
  Vector2 offsetInParent;
  double angleInParent = 0.0;
  Vector2 boundsMin;
  Vector2 boundsMax;
  std::vector<Contact*> contacts;  // owned; contacts of the current step
  std::string name;
  std::vector<double> sensors;  // touch readings in [0, 1]; empty without sensors
  double sensorScale;           // contact force that brings a sensor to full activation
  int sensorCount;
  // Position in the world's registration order, −1 until registered. The broad phase
  // orders its pairs by it, so that runs are reproducible bit for bit.
  int registrationIndex = -1;

 private:
  void refreshAngleTrig() const {
    const double a = angle;
    const auto bits = std::bit_cast<std::uint64_t>(a);
    if (trigKnown && bits == trigAngleBits) return;
    trigAngleBits = bits;
#if defined(__GLIBC__)
    ::sincos(a, &trigSin, &trigCos);  // one call for both; glibc's sin and cos values
#else
    trigCos = std::cos(a);
    trigSin = std::sin(a);
#endif
    trigKnown = true;
  }

  mutable std::uint64_t trigAngleBits = 0;  // the angle they were computed for, bit for bit
  mutable double trigCos = 1.0;
  mutable double trigSin = 0.0;
  mutable bool trigKnown = false;
};

inline bool boxesApart(const Body& a, const Body& b) {
  constexpr double reach = 0.002;  // contactDistance
  return a.boundsMin.x > b.boundsMax.x + reach || b.boundsMin.x > a.boundsMax.x + reach ||
         a.boundsMin.y > b.boundsMax.y + reach || b.boundsMin.y > a.boundsMax.y + reach;
}

}  // namespace pelmora
