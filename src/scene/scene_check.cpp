#include "scene/scene_check.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// A shape's reach beyond its box's margin: the box is what the pair tests use.
constexpr double tolerance = 1e-9;

std::string pathOf(const SceneDef& scene, std::size_t registered) {
  std::size_t i = registered - 4;  // the four borders come first
  if (i < scene.creatures.size()) return "creatures[" + std::to_string(i) + "]";
  i -= scene.creatures.size();
  if (i < scene.balls.size()) return "balls[" + std::to_string(i) + "]";
  i -= scene.balls.size();
  if (i < scene.capsules.size()) return "capsules[" + std::to_string(i) + "]";
  i -= scene.capsules.size();
  return "compounds[" + std::to_string(i) + "]";
}

std::string shortName(const Body& shape) { return shape.name.substr(shape.name.rfind(": ") + 2); }

}  // namespace

bool checkSceneWorld(const SceneDef& scene, std::string& error) {
  std::unique_ptr<SceneWorld> built;
  try {
    built = std::make_unique<SceneWorld>(scene);
  } catch (const std::invalid_argument& e) {
    // A policy that does not fit its creature's body plan.
    return error = e.what(), false;
  }
  SceneWorld& world = *built;
  std::map<const Body*, std::size_t> owner;
  for (std::size_t i = 0; i < world.bodies.size(); ++i) {
    std::vector<Body*> held;
    world.bodies[i]->listBodies(held);
    for (const Body* body : held) owner[body] = i;
    owner[world.bodies[i]] = i;
  }
  for (std::size_t i = 4; i < world.bodies.size(); ++i) {
    bool inside = true;
    world.bodies[i]->visitShapes([&](const Body& shape) {
      inside = inside && shape.boundsMin.x + boundsMargin >= -tolerance &&
               shape.boundsMin.y + boundsMargin >= -tolerance &&
               shape.boundsMax.x - boundsMargin <= scene.width + tolerance &&
               shape.boundsMax.y - boundsMargin <= scene.height + tolerance;
    });
    if (!inside) return error = pathOf(scene, i) + " does not lie inside the box at the start", false;
  }
  // A motor that would carry its joint past its target in one step swings it from
  // limit to limit: its gain must stay below the link's moment of inertia about the
  // joint over the step (its children only add to that inertia).
  for (std::size_t c = 0; c < world.creatures.size(); ++c) {
    const Agent& creature = *world.creatures[c];
    for (std::size_t l = 0; l < creature.limbs.size(); ++l)
      for (std::size_t k = 0; k < creature.limbs[l]->links.size(); ++k) {
        const Link& link = *creature.limbs[l]->links[k];
        const Body& part = *link.parts[0];
        const double inertia = part.inertia + part.mass * (part.position - link.position).lengthSquared();
        const double stiffest = inertia / world.timeStep;
        if (link.gain >= stiffest) {
          // A mirrored limb has its original's links, which fail first.
          char text[160];
          std::snprintf(text, sizeof text, "%.6g is too stiff a motor for so light a link (below %.3g here)", link.gain,
                        stiffest);
          return error = "creatures[" + std::to_string(c) + "].limbs[" + std::to_string(l) + "].links[" +
                         std::to_string(k) + "].gain: " + text,
                 false;
        }
      }
  }
  world.beginStep();
  world.World::detectCollisions();
  for (const ContactPair& pair : world.contactPairs) {
    if (pair.second == nullptr || !(pair.overlap > tolerance)) continue;
    const Body* a = pair.first->body;
    const Body* b = pair.second->body;
    const std::size_t i = owner.count(a) ? owner[a] : 0;
    const std::size_t j = owner.count(b) ? owner[b] : 0;
    if (i == j)
      return error = pathOf(scene, i) + ": its shapes \"" + shortName(*a) + "\" and \"" + shortName(*b) +
                     "\" overlap at the start",
             false;
    const std::size_t first = std::min(i, j);
    const std::size_t second = std::max(i, j);
    if (first < 4) return error = pathOf(scene, second) + " does not lie inside the box at the start", false;
    return error = pathOf(scene, second) + " overlaps " + pathOf(scene, first) + " at the start", false;
  }
  return true;
}

}  // namespace pelmora
