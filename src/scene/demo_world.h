#pragma once

#include <cstdint>

#include "agent/agent.h"
#include "scene/layout.h"
#include "world/world.h"

namespace pelmora {

// The demo scene: a 6 × 4 box closed by four borders, the agent "Pelmora", six balls,
// four capsules and the "double ball". The one scene that the viewer, the headless
// runner, the benchmarks and the tests all use.
class DemoWorld : public World {
 public:
  // `seed` seeds the agent's controller; 0 seeds it from the clock.
  explicit DemoWorld(std::uint32_t seed = RandomController::defaultSeed);
  // The same bodies, placed as `layout` says.
  DemoWorld(std::uint32_t seed, const SceneLayout& layout);

  // The world's collision detection, then the agent's eye looks at every body.
  void detectCollisions() override;
  void lookAround();

  Agent* agent = nullptr;  // registered, so owned by the world
};

}  // namespace pelmora
