#include "scene/layout.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include "agent/agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "scene/scene_def.h"

namespace pelmora {

namespace {

// How far a creature reaches from its torso's centre in its starting pose, limbs
// included: the radius of a circle that holds it whatever its heading.
double creatureReach(const CreatureDef& def) {
  CreatureDef still = def;
  still.x = still.y = still.angle = 0.0;
  const Agent agent(still);
  double r = agent.torso->radius;
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) {
      const Body* part = link->parts[0];
      r = std::max(r, (part->position - agent.position).length() + part->extent());
    }
  return r;
}

double compoundReach(const CompoundDef& def) {
  double r = 0.0;
  for (const PartDef& part : def.parts) {
    const double extent = std::visit(
        [](const auto& shape) {
          if constexpr (std::is_same_v<std::decay_t<decltype(shape)>, BallDef>) return shape.radius;
          else return shape.halfLength + shape.radius;
        },
        part.shape);
    r = std::max(r, std::hypot(part.x, part.y) + extent);
  }
  return r;
}

struct Circle {
  double x, y, r;
};

// A centre for a circle of radius r inside the box and clear of those placed, or
// false after many tries.
bool place(SplitMix64& random, double r, double width, double height, const std::vector<Circle>& placed, double& x,
           double& y) {
  const double margin = r + layoutClearance;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const double cx = random.uniform(margin, width - margin);
    const double cy = random.uniform(margin, height - margin);
    const bool clear = std::all_of(placed.begin(), placed.end(), [&](const Circle& c) {
      return std::hypot(cx - c.x, cy - c.y) >= c.r + r + layoutClearance;
    });
    if (clear) {
      x = cx;
      y = cy;
      return true;
    }
  }
  return false;
}

}  // namespace

bool placeAtRandom(SceneDef& scene, std::uint64_t seed) {
  SplitMix64 random(seed);
  std::vector<double> reaches;
  for (const CreatureDef& c : scene.creatures) reaches.push_back(creatureReach(c));
  // A draw that leaves no room starts over with the generator's next numbers.
  for (int round = 0; round < 1000; ++round) {
    SceneDef trial = scene;
    std::vector<Circle> placed;
    const auto put = [&](double r, double& x, double& y, double* angle) {
      // The heading is drawn before the place, as the demo's episodes always drew it.
      if (angle != nullptr) *angle = random.uniform(0.0, twoPi);
      if (!place(random, r, scene.width, scene.height, placed, x, y)) return false;
      placed.push_back({x, y, r});
      return true;
    };
    bool ok = true;
    for (std::size_t i = 0; ok && i < trial.creatures.size(); ++i) {
      CreatureDef& c = trial.creatures[i];
      ok = put(reaches[i], c.x, c.y, &c.angle);
    }
    for (CapsuleDef& c : trial.capsules) {
      if (!ok) break;
      ok = put(c.halfLength + c.radius, c.x, c.y, &c.angle);
    }
    for (CompoundDef& c : trial.compounds) {
      if (!ok) break;
      ok = put(compoundReach(c), c.x, c.y, &c.angle);
    }
    for (BallDef& b : trial.balls) {
      if (!ok) break;
      ok = put(b.radius, b.x, b.y, nullptr);
    }
    if (ok) {
      scene = std::move(trial);
      return true;
    }
  }
  return false;
}

}  // namespace pelmora
