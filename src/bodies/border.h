#pragma once

#include <string>

#include "bodies/body.h"

namespace pelmora {

// A border by its named fields: a point of its line and the normal into the free side.
struct BorderDef {
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double normalX = 0.0;
  double normalY = 1.0;
};

// A fixed straight wall: the half-plane behind the line through `position`, with
// `normal` pointing into the free side. Never moves and is never drawn; it acts as
// infinitely heavy in the contact problem by adding nothing to it.
class Border : public Body {
 public:
  Border(double pointX, double pointY, double normalX, double normalY, std::string name);
  explicit Border(const BorderDef& def) : Border(def.x, def.y, def.normalX, def.normalY, def.name) {}

  void draw(Painter&) override {}
  bool collideWithBorder(Border*, ContactList*) override { return false; }
  bool collide(Body* other, ContactList* list) override;
  void advance(const double&) override {}
  void undoAdvance() override {}
  void computeVelocity(ContactProblem&) override {}
  void addCouplings(ContactProblem&, Contact*) override {}
  // Immovable: its velocities stay zero instead of collecting force / 0.
  void applyContactForces(ContactList&) override {}
  double outlineDistance(const Vector2& p) const override { return dot(p - position, normal); }

  // Sets how far in front of the wall the pair tests make contacts (at least the
  // contact distance), and extends the wall's box by as much, so that the broad phase
  // offers every body within it.
  void setReach(double distance);
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;

  Vector2 normal;
  // The largest gap at which the pair tests make a contact with this wall: the
  // contact distance, or more in a step where bodies may cross more in one step.
  double reach;
};

}  // namespace pelmora
