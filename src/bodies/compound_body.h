#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bodies/ball.h"
#include "bodies/body.h"
#include "bodies/capsule.h"

namespace pelmora {

// A simple shape: what a compound's part or a creature's link is made of. Its own
// position and angle are ignored: the part's place in its owner's frame says where.
using ShapeDef = std::variant<BallDef, CapsuleDef>;

std::unique_ptr<Body> makeShape(const ShapeDef& shape);

// One part of a compound: its shape, fixed at (x, y) and `angle` in the compound's frame.
struct PartDef {
  ShapeDef shape;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
};

// A compound by its named fields.
struct CompoundDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  std::vector<PartDef> parts;
  Colour outline = Colour::black;
  Colour fill = Colour::none;
};

// One rigid body made of simpler bodies fixed together. The world moves, solves and
// draws it as one body; its parts supply geometry, mass and touch sensors. A part's
// contacts are held by the compound, measured from the compound's position.
class CompoundBody : public Body {
 public:
  explicit CompoundBody(std::string name);
  CompoundBody(double x, double y, double angle, std::string name);
  // The parts added and placed.
  explicit CompoundBody(const CompoundDef& def);
  ~CompoundBody() override;

  void draw(Painter& painter) override;
  void setOutlineColour(Colour colour) override;
  void setFillColour(Colour colour) override;
  bool collide(Body* other, ContactList* list) override;
  void advance(const double& dt) override;
  void undoAdvance() override;
  void senseTouch() override;
  void resetSensors() override;
  bool pick(const Vector2& worldPoint, Vector2& localPoint, Body*& hit) override;
  double outlineDistance(const Vector2& p) const override;
  void visitShapes(const std::function<void(const Body&)>& visit) const override;
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;
  void listBodies(std::vector<Body*>& out) override;

  // Takes ownership of `part`, fixed at offset (dx, dy) and relative angle in this
  // body's frame, and renames it "<compound>: <part>". Does not move it: call
  // placeParts once the parts are added.
  void addPart(Body* part, double dx, double dy, double relativeAngle);
  void addPart(std::unique_ptr<Body> part, double dx, double dy, double relativeAngle) {
    addPart(part.release(), dx, dy, relativeAngle);
  }
  // Moves every part to its place for the current pose; the box becomes their union.
  void placeParts();
  void updateMassProperties();

  Vector2 centreOfMass;      // in the compound's unrotated frame
  std::vector<Body*> parts;  // owned, in the order added
};

}  // namespace pelmora
