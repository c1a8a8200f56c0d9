#include "scene/bench_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "articulated/articulated_agent.h"
#include "agent/controller.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "scene/scene_world.h"
#include "scene/demo_scene.h"
#include "scene/layout.h"

namespace pelmora {

namespace {

// The benchmark scenes repeat: balls are scattered by the controllers' generator.
double uniform(RandomGenerator& generator) { return generator.next() / 32767.0; }

}  // namespace

bool scatterBalls(World& world, int count, std::uint32_t seed, double radius) {
  RandomGenerator generator(seed);
  for (int i = 0; i < count; ++i) {
    const double r = radius > 0.0 ? radius : demoScene().balls[static_cast<std::size_t>(i % 6)].radius;
    const double margin = r + 0.02;
    bool placed = false;
    // A box that has no room left would take for ever; a hundred thousand draws find a
    // gap that covers a ten-thousandth of it.
    for (int attempt = 0; attempt < 100000 && !placed; ++attempt) {
      const Vector2 p(margin + uniform(generator) * (6.0 - 2.0 * margin),
                      margin + uniform(generator) * (4.0 - 2.0 * margin));
      bool free = true;
      for (const Body* body : world.bodies) {
        if (body->outlineDistance(p) < margin) {
          free = false;
          break;
        }
      }
      if (!free) continue;
      world.addBody(new Ball(r, p.x, p.y, "ball " + std::to_string(world.bodies.size()), 0, 0.0, 0.5,
                             Colour::black, Colour::none));
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

std::unique_ptr<World> makeBenchScene(int ballCount, std::uint32_t agentSeed, double ballRadius) {
  auto world = std::make_unique<SceneWorld>(agentSeed);
  if (ballCount > 6 && !scatterBalls(*world, ballCount - 6, 12345, ballRadius)) return nullptr;
  return world;
}

}  // namespace pelmora
