#pragma once

// Drags by a pointer that a test scripts step by step, and what a drag must never do
// whatever the pointer does: produce a non-finite number, part a joint, take any
// shape's centre out of the box or sink a shape deep into a wall, held or not, or give
// contact forces far beyond what acts.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/body.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "math/vector2.h"
#include "dynamics/contact_solver.h"
#include "support/articulated_tree.h"
#include "world/world.h"

namespace pelmora::testing {

// The rectangle that the scene's borders enclose.
struct Box {
  Vector2 min{0.0, 0.0};
  Vector2 max{6.0, 4.0};
};

// How far the point lies outside the box on its worse axis; negative inside.
inline double outside(const Vector2& p, const Box& box) {
  return std::max({box.min.x - p.x, p.x - box.max.x, box.min.y - p.y, p.y - box.max.y});
}

inline bool finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

inline bool poseAndMotionFinite(const Body& b) {
  return finite(b.position) && finite(b.velocity) && std::isfinite(b.angle) &&
         std::isfinite(b.angularVelocity) && finite(b.boundsMin) && finite(b.boundsMax);
}

inline const ArticulatedAgent* asTree(const Body& body) { return dynamic_cast<const ArticulatedAgent*>(&body); }

// Every number that a step writes into the body, its parts and, for a tree, its links.
inline bool stateFinite(const Body& body) {
  if (!poseAndMotionFinite(body)) return false;
  if (const auto* compound = dynamic_cast<const CompoundBody*>(&body))
    for (const Body* part : compound->parts)
      if (!poseAndMotionFinite(*part)) return false;
  if (const ArticulatedAgent* tree = asTree(body)) {
    for (const Link* link : allLinks(*tree)) {
      if (!poseAndMotionFinite(*link) || !std::isfinite(link->jointAngle) || !std::isfinite(link->jointRate))
        return false;
      for (const Body* part : link->parts)
        if (!poseAndMotionFinite(*part)) return false;
    }
  }
  return true;
}

// The centres of a body's shapes: its parts, the parts of its links, or itself.
inline std::vector<Vector2> shapeCentres(const Body& body) {
  std::vector<Vector2> centres;
  if (const auto* compound = dynamic_cast<const CompoundBody*>(&body))
    for (const Body* part : compound->parts) centres.push_back(part->position);
  else
    centres.push_back(body.position);
  if (const ArticulatedAgent* tree = asTree(body))
    for (const Link* link : allLinks(*tree))
      for (const Body* part : link->parts) centres.push_back(part->position);
  return centres;
}

// Of one shape: how far its deepest point lies beyond the box (how far it has sunk into
// a wall; negative while clear of the walls), and how far its point farthest inside
// lies out (positive once the shape has left the box altogether).
struct ShapeExtent {
  double deepest;
  double nearest;
};

// The extents of every shape of a body: itself, a compound's parts, a tree's links'
// parts. A capsule's nearest point is sought at nine points along its axis.
inline std::vector<ShapeExtent> shapeExtents(const Body& body, const Box& box = Box{}) {
  std::vector<ShapeExtent> extents;
  const std::function<void(const Body&)> visit = [&](const Body& shape) {
    if (const auto* ball = dynamic_cast<const Ball*>(&shape)) {
      const double o = outside(ball->position, box);
      extents.push_back({o + ball->radius, o - ball->radius});
    } else if (const auto* capsule = dynamic_cast<const Capsule*>(&shape)) {
      const Vector2 axis = capsule->direction() * capsule->halfLength;
      double farthest = -1e300;
      double nearest = 1e300;
      for (int k = 0; k <= 8; ++k) {
        const double o = outside(capsule->position + axis * (k / 4.0 - 1.0), box);
        farthest = std::max(farthest, o);
        nearest = std::min(nearest, o);
      }
      extents.push_back({farthest + capsule->radius, nearest - capsule->radius});
    } else if (const auto* compound = dynamic_cast<const CompoundBody*>(&shape)) {
      for (const Body* part : compound->parts) visit(*part);
    } else {
      const double o = outside(shape.position, box);
      extents.push_back({o, o});
    }
  };
  visit(body);
  if (const ArticulatedAgent* tree = asTree(body))
    for (const Link* link : allLinks(*tree)) visit(*link);
  return extents;
}

// How far a tree's joints are past their limits, in radians; 0 for other bodies.
inline double worstJointExcess(const Body& body) {
  double worst = 0.0;
  if (const ArticulatedAgent* tree = asTree(body))
    for (const Link* link : allLinks(*tree))
      worst = std::max({worst, link->jointAngle - link->maxAngle, link->minAngle - link->jointAngle});
  return worst;
}

// The largest force that acts on the bodies in a step besides the contacts: the
// mouse spring, the overlap terms, a tree's drive and its motors (a torque taken at
// the length of its link). Contact forces are measured against it.
inline double actingScale(const World& world, double springForce) {
  double scale = springForce;
  for (const ContactPair& pair : world.contactPairs) scale = std::max(scale, overlapGain * pair.overlap);
  for (const Body* body : world.bodies) {
    if (const ArticulatedAgent* tree = asTree(*body)) {
      scale = std::max({scale, std::fabs(tree->externalForce.x), std::fabs(tree->externalForce.y)});
      for (const Link* link : allLinks(*tree))
        if (link->length > 0.0) scale = std::max(scale, std::fabs(link->motorTorque) / link->length);
    }
  }
  return scale;
}

inline double largestContactForce(const World& world) {
  double largest = 0.0;
  for (const ContactPair& pair : world.contactPairs) largest = std::max(largest, std::fabs(pair.force));
  return largest;
}

// A world to drag in, the body to hold, and the point at which to press on it. To
// drag another world (the scene with its own agent), give another builder.
struct DragSubject {
  std::string name;
  std::function<std::unique_ptr<World>()> build;
  std::function<Body*(World&)> body;
  std::function<Vector2(World&)> pressAt;
};

// Where the pointer is during step k = 1 … heldSteps of the hold, given the point of
// the press. The button is released where the pointer was in the last held step.
struct PointerPath {
  std::string name;
  int heldSteps;
  std::function<Vector2(int k, const Vector2& press)> at;
};

// What a drag did, for a test's assertions.
struct DragRecord {
  bool picked = false;
  int steps = 0;               // taken, held and after release
  int firstNonFinite = -1;     // step of the first non-finite number, −1 for none
  int firstDetached = -1;      // step at which a joint first came apart, −1 for none
  double worstCentre = -1e9;  // farthest any shape's centre got outside the box, at any step
  std::string worstCentreBody;
  double deepest = -1e9;      // deepest any shape sank into a wall, at any step
  std::string deepestBody;
  double worstJointExcess = 0.0;  // radians past a joint limit, at any step
  double worstForceRatio = 0.0;   // largest contact force over its step's acting scale
  double largestForce = 0.0;
  int solves = 0;
  int fallbacks = 0;
};

// Holds the subject's body, follows the path, releases, and lets the world settle for
// `settleSteps`. Stops at the first non-finite number.
inline DragRecord runDrag(World& world, const DragSubject& subject, const PointerPath& path, const Box& box,
                          int settleSteps) {
  DragRecord record;
  const Vector2 press = subject.pressAt(world);
  Body* expected = subject.body(world);
  record.picked = world.mouseLeftDown(static_cast<float>(press.x), static_cast<float>(press.y)) &&
                  world.pickedBody == expected;
  if (!record.picked) return record;

  auto afterStep = [&](double springForce) {
    ++record.steps;
    for (const Body* body : world.bodies) {
      if (!stateFinite(*body)) {
        record.firstNonFinite = record.steps;
        return false;
      }
      if (const ArticulatedAgent* tree = asTree(*body))
        if (record.firstDetached < 0 && !jointsAttached(*tree)) record.firstDetached = record.steps;
      record.worstJointExcess = std::max(record.worstJointExcess, worstJointExcess(*body));
      if (dynamic_cast<const Border*>(body) != nullptr) continue;
      for (const Vector2& centre : shapeCentres(*body)) {
        if (const double out = outside(centre, box); out > record.worstCentre) {
          record.worstCentre = out;
          record.worstCentreBody = body->name;
        }
      }
      for (const ShapeExtent& extent : shapeExtents(*body, box)) {
        if (extent.deepest > record.deepest) {
          record.deepest = extent.deepest;
          record.deepestBody = body->name;
        }
      }
    }
    if (world.hasContacts) {
      ++record.solves;
      if (world.solver->usedFallback) ++record.fallbacks;
      const double largest = largestContactForce(world);
      record.largestForce = std::max(record.largestForce, largest);
      record.worstForceRatio =
          std::max(record.worstForceRatio, largest / std::max(actingScale(world, springForce), 1e-3));
    }
    return true;
  };

  Vector2 pointer = press;
  for (int k = 1; k <= path.heldSteps; ++k) {
    pointer = path.at(k, press);
    world.mouseMove(static_cast<float>(pointer.x), static_cast<float>(pointer.y));
    const double spring = world.mouseSpringForce().length();
    world.step();
    if (!afterStep(spring)) return record;
  }
  world.mouseLeftUp(static_cast<float>(pointer.x), static_cast<float>(pointer.y));
  for (int k = 1; k <= settleSteps; ++k) {
    world.step();
    if (!afterStep(0.0)) return record;
  }
  return record;
}

}  // namespace pelmora::testing
