#pragma once

#include <limits>
#include <string>

#include "bodies/body.h"

namespace pelmora {

// A vision sensor mounted on a body: sensor i reports how much of angular sector i is
// covered by the balls and capsules offered to it in the step. Never registered with
// the world, never a part of a compound, and never makes contacts.
//
// Sector i spans −halfFieldOfView + i·sectorWidth … + (i + 1)·sectorWidth from the
// viewing direction (the parent's angle + angleInParent), counter-clockwise positive.
class Eye : public Body {
 public:
  Eye(Body* parent, double dx, double dy, double direction, double fieldOfView, int sectorCount,
      std::string name);

  void draw(Painter& painter) override;
  bool collideWithCapsule(Capsule* capsule, ContactList* list) override;
  bool collideWithBall(Ball* ball, ContactList* list) override;
  bool collideWithBorder(Border*, ContactList*) override { return false; }
  // Hands itself to the other body, whose double dispatch reaches the tests above.
  bool collide(Body* other, ContactList* list) override;
  void updateGeometry() override {}

  // The mount point: the parent's position plus the offset, unrotated.
  Vector2 origin() const;
  double viewingDirection() const;
  // Adds the covered fraction of every sector for the angular interval [lo, hi]
  // (relative to the viewing direction), each sector capped at 1.
  void coverInterval(double lo, double hi);
  // Whether every sector is full already: in a crowd it soon is, and nothing offered
  // after can add to any.
  bool fieldFilled() const;

  double fieldOfView;
  double halfFieldOfView;
  // How far it sees: a body whose nearest point lies further from the mount is not
  // offered to any sector.
  double range = std::numeric_limits<double>::infinity();
  double sectorWidth;

 private:
  // Distance and direction (relative to the viewing direction, in (−π, π]) of a point,
  // and the half-angle a disc of `radius` around it subtends.
  struct Sight {
    double angle;
    double halfWidth;
  };
  Sight look(const Vector2& point, double radius) const;
  // Whether a disc of `radius` around `point` lies wholly outside the field of view,
  // by a margin far beyond the rounding of look(): its interval would add nothing to
  // any sector, so the arc functions need not run.
  bool outsideField(const Vector2& point, double radius) const;

  // cos and sin of angleInParent and of halfFieldOfView.
  double mountCos;
  double mountSin;
  double fieldCos;
  double fieldSin;
};

}  // namespace pelmora
