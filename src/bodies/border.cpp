#include "bodies/border.h"

#include <utility>

#include "bodies/constants.h"
#include "bytes/state_stream.h"

namespace pelmora {

void Border::saveState(StateWriter& out) const {
  Body::saveState(out);
  out.real(reach);
}

void Border::loadState(StateReader& in) {
  Body::loadState(in);
  reach = in.real();
}

Border::Border(double pointX, double pointY, double normalX, double normalY, std::string name_)
    : Body(std::move(name_), 0, 0.5, Colour::black, Colour::none) {
  position = {pointX, pointY};
  normal = {normalX, normalY};
  setReach(contactDistance);
}

void Border::setReach(double distance) {
  reach = distance;
  setAllCoveringBounds();
  // An axis-parallel wall's box ends `reach` in front of the wall line on the free
  // side: a body's box holds the body, so a body that can touch the wall within the
  // reach overlaps it (another wall's box covers everything).
  const double x = position.x;
  const double y = position.y;
  if (normal.x == 0.0) {
    if (normal.y > 0.0) boundsMax.y = y + distance;
    else boundsMin.y = y - distance;
  }
  if (normal.y == 0.0) {
    if (normal.x > 0.0) boundsMax.x = x + distance;
    else boundsMin.x = x - distance;
  }
}

bool Border::collide(Body* other, ContactList* list) { return other->collideWithBorder(this, list); }

}  // namespace pelmora
