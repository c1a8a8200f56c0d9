#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "draw/colour.h"

namespace pelmora::testing {

// Small articulated trees for tests: a root of ball parts with limbs of ball or
// capsule links.
struct LinkPlan {
  int parent = -1;       // index of the parent link in the same limb; −1 hangs it on the root
  double length = 0.3;   // to the children's joints
  double jointAngle = 0.0;
  double radius = 0.05;
  double halfLength = 0.0;  // 0: a ball segment; otherwise a capsule
  double dx = 0.15;         // segment centre in the link's frame
  double dy = 0.0;
  int sensors = 0;          // touch sensors of a ball segment
  double gain = 0.01;       // the motor's, and the joint limits, as a Link has them
  double minAngle = -80.0 * degreesToRadians;
  double maxAngle = 80.0 * degreesToRadians;
};

struct LimbPlan {
  double distance = 0.25;
  double attachAngle = 0.0;
  std::vector<LinkPlan> links;
};

struct RootPart {
  double radius = 0.2;
  double dx = 0.0;
  double dy = 0.0;
  int sensors = 0;
};

struct TreePlan {
  std::string name = "tree";
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  std::vector<RootPart> rootParts{RootPart{}};
  std::vector<LimbPlan> limbs;
};

// An articulated agent whose behaviour can be set by a test: `drive` is the root's
// spatial force (torque, x, y in its frame) in every step, as a behaviour would set it.
class TestAgent : public ArticulatedAgent {
 public:
  using ArticulatedAgent::ArticulatedAgent;
  void behave() override { externalForce = drive; }
  Vector3 drive;
};

inline TestAgent* buildTree(const TreePlan& plan) {
  auto* agent = new TestAgent(plan.name);
  agent->position = {plan.x, plan.y};
  agent->angle = plan.angle;
  int partNumber = 0;
  for (const RootPart& part : plan.rootParts) {
    agent->addPart(new Ball(part.radius, 0.0, 0.0, "body " + std::to_string(++partNumber), part.sensors, 0.0,
                            0.5, Colour::black, Colour::none),
                   part.dx, part.dy, 0.0);
  }
  agent->placeParts();
  agent->computeRigidInertia();
  for (const LimbPlan& limbPlan : plan.limbs) {
    Limb* limb = agent->addLimb(limbPlan.distance, limbPlan.attachAngle);
    for (const LinkPlan& l : limbPlan.links) {
      Body* segment;
      if (l.halfLength > 0.0)
        segment = new Capsule(l.halfLength, l.radius, 0.0, 0.0, 0.0, "segment", 0, 0, 0.5,
                              Colour::black, Colour::none);
      else
        segment = new Ball(l.radius, 0.0, 0.0, "segment", l.sensors, 0.0, 0.5, Colour::black,
                           Colour::none);
      Link* parent = l.parent >= 0 ? limb->links[static_cast<std::size_t>(l.parent)] : nullptr;
      Link* link = limb->addLink(l.length, l.jointAngle, segment, l.dx, l.dy, 0.0, parent, true);
      link->gain = l.gain;
      link->minAngle = l.minAngle;
      link->maxAngle = l.maxAngle;
    }
  }
  agent->placeLinks();
  return agent;
}

// Every link of the tree, limb by limb, in chain order.
inline std::vector<Link*> allLinks(const ArticulatedAgent& agent) {
  std::vector<Link*> links;
  for (const Limb* limb : agent.limbs)
    for (Link* link : limb->links) links.push_back(link);
  return links;
}

// Whether every link's origin is exactly its parent's joint point (or the limb's
// attachment point on the root) and its angle exactly its parent's plus its joint's.
// A link's cos and sin are composed from its parent's and its joint's, so they may
// differ from those of its angle in the last bits, never more.
inline bool jointsAttached(const ArticulatedAgent& agent) {
  for (const Limb* limb : agent.limbs) {
    for (const Link* link : limb->links) {
      Vector2 joint;
      double base;
      if (link->parentLink == nullptr) {
        base = limb->attachAngle + agent.angle;
        joint = {agent.position.x + limb->distance * std::cos(base),
                 agent.position.y + limb->distance * std::sin(base)};
      } else {
        const Link& p = *link->parentLink;
        base = p.angle;
        joint = {p.position.x + p.length * p.angleCos(), p.position.y + p.length * p.angleSin()};
      }
      if (!(link->position == joint) || link->angle != base + link->jointAngle) return false;
      if (!(std::fabs(link->angleCos() - std::cos(link->angle)) <= 1e-12) ||
          !(std::fabs(link->angleSin() - std::sin(link->angle)) <= 1e-12))
        return false;
    }
  }
  return true;
}

}  // namespace pelmora::testing
