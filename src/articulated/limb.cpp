/*
 * Builds a chain of links one at a time, passes drawing and colour changes on to each of them, and
 * keeps the attachment angle's sine and cosine cached.
 */
#include "articulated/limb.h"

#include <cmath>
#include <string>

#include "articulated/link.h"

namespace pelmora {

Limb::~Limb() {
  for (Link*& link : links) {
    delete link;
    link = nullptr;
  }
  links.clear();
}

void Limb::draw(Painter& painter) {
  for (Link* link : links) link->draw(painter);
}

void Limb::setOutlineColour(Colour colour) {
  for (Link* link : links) link->setOutlineColour(colour);
}

void Limb::setFillColour(Colour colour) {
  for (Link* link : links) link->setFillColour(colour);
}

// The cached products are refreshed only here, so writing attachAngle directly would leave them
// stale.
void Limb::setAttachment(double distance_, double angle) {
  distance = distance_;
  attachAngle = angle;
  attachSin = std::sin(angle);
  attachCos = std::cos(angle);
  attachSinSquared = attachSin * attachSin;
  attachCosSquared = attachCos * attachCos;
  attachSinCos = attachSin * attachCos;
}

Link* Limb::createLink() {
  Link* link = new Link(name + ": link " + std::to_string(links.size() + 1));
  links.push_back(link);
  return link;
}

Link* Limb::addLink(double length, double jointAngle, Body* segment, double dx, double dy,
                    double relativeAngle, Link* parentLink, bool motorised) {
  Link* link = createLink();
  link->length = length;
  link->targetAngle = jointAngle;
  link->jointAngle = jointAngle;
  // Has to follow the assignment of jointAngle, or the cached sine and cosine would still belong
  // to angle 0.
  link->updateJointTrig();
  link->addPart(segment, dx, dy, relativeAngle);
  link->computeRigidInertia();
  // With a null parent, parentLink stays null and the link enters no childLinks list.
  link->attachTo(parentLink);
  link->motorised = motorised;
  return link;
}

}  // namespace pelmora
