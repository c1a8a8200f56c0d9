#include "bodies/border.h"

#include <utility>

#include "bodies/constants.h"

namespace pelmora {

Border::Border(double pointX, double pointY, double normalX, double normalY, std::string name_)
    : Body(std::move(name_), 0, 0.5, Colour::black, Colour::none) {
  position = {pointX, pointY};
  normal = {normalX, normalY};
  setAllCoveringBounds();
  // An axis-parallel wall's box ends at the wall line on the solid side, so a body is
  // offered to it only once it is within its own margin of the wall.
  if (normalX == 0.0) {
    if (normalY > 0.0) boundsMax.y = pointY;
    else boundsMin.y = pointY;
  }
  if (normalY == 0.0) {
    if (normalX > 0.0) boundsMax.x = pointX;
    else boundsMin.x = pointX;
  }
}

bool Border::collide(Body* other, ContactList* list) { return other->collideWithBorder(this, list); }

}  // namespace pelmora
