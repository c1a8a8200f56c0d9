#pragma once

#include <string>
#include <vector>

#include "bodies/compound_body.h"
#include "bodies/constants.h"
#include "draw/colour.h"

namespace pelmora {

class Body;
class Link;
class Painter;

// One link of a limb by its named fields: its shape, hinged by a motorised joint.
struct LinkDef {
  // The link before: the root for a limb's first link.
  static constexpr int previousLink = -2;
  static constexpr int root = -1;

  std::string name;  // its shape's, which names the joint
  ShapeDef shape = defaultShape();
  double length = 0.2;  // from its joint to its children's joints, along its x axis
  double offset = 0.1;  // of the shape's centre along its x axis
  int parent = previousLink;  // an earlier link of the limb, or root
  double angle = 0.0;  // the joint's starting angle and first target, radians
  double minAngle = -80.0 * degreesToRadians;
  double maxAngle = 80.0 * degreesToRadians;
  double gain = 0.01;  // motor torque per radian of error

  // A capsule of half-length 0.1 and radius 0.05 with 10 side and 5 cap sensors.
  static CapsuleDef defaultShape() {
    CapsuleDef capsule;
    capsule.halfLength = 0.1;
    capsule.radius = 0.05;
    capsule.sideSensors = 10;
    capsule.capSensors = 5;
    return capsule;
  }
};

// A limb by its named fields: where it hangs on the root and its links, from the
// root outwards. A mirrored limb takes every angle and range negated, and its
// outputs and observed angles run the other way, so that one output value gives a
// limb and its mirror image the mirrored pose.
struct LimbDef {
  double distance = 0.25;
  double angle = 0.0;  // radians, in the root's frame
  std::vector<LinkDef> links;
  bool mirrored = false;
};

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
  bool mirrored = false;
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
