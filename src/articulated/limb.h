#pragma once

#include <string>
#include <vector>

#include "draw/colour.h"

namespace pelmora {

class Body;
class Link;
class Painter;

// A chain of links hanging on the root of an articulated tree, attached at
// `distance` from the root's position in the direction `attachAngle` of the root's
// frame. Owns its links.
class Limb {
 public:
  Limb() = default;
  virtual ~Limb();

  Limb(const Limb&) = delete;
  Limb& operator=(const Limb&) = delete;

  virtual void draw(Painter& painter);
  virtual void setOutlineColour(Colour colour);
  virtual void setFillColour(Colour colour);

  void setAttachment(double distance, double angle);
  // A new link named "<limb>: link <k>", k counting from 1; appended to `links`.
  Link* createLink();
  // Builds the next link of the chain: `segment` becomes its only part, at (dx, dy)
  // and relativeAngle in the link's frame; `parentLink` null hangs it on the root.
  // The joint starts at jointAngle, which is also the motor's target.
  Link* addLink(double length, double jointAngle, Body* segment, double dx, double dy,
                double relativeAngle, Link* parentLink, bool motorised);

  std::string name;
  double distance = 0.0;
  double attachAngle = 0.0;
  double attachSin = 0.0;  // cache of sin, cos, sin², cos², sin·cos of attachAngle
  double attachCos = 1.0;
  double attachSinSquared = 0.0;
  double attachCosSquared = 1.0;
  double attachSinCos = 0.0;
  std::vector<Link*> links;  // from the root outwards, owned
};

}  // namespace pelmora
