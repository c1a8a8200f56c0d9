#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

  // The agent's eye looks at every body.
  void look() override;

  // The world's state as a sealed byte string of kind "World", and back. `options`
  // names what the owner built around the world (a line such as "every_sensor=0"): a
  // state is taken only with the same. setState checks the whole state, on a world
  // of its own first, before it changes this one: StateError, and nothing changed.
  std::vector<std::uint8_t> getState(const std::string& options) const;
  void setState(const std::vector<std::uint8_t>& state, const std::string& options);

  Agent* agent = nullptr;  // registered, so owned by the world
};

}  // namespace pelmora
