#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "scene/scene_def.h"
#include "world/world.h"

namespace pelmora {

// A world built from a scene: a box closed by four borders, the scene's creatures,
// balls, capsules and compounds, registered in that order. Without a scene it is the
// demo scene, which the viewer, the headless runner, the benchmarks and the tests use.
class SceneWorld : public World {
 public:
  // The demo scene; `seed` seeds the creature's random controller, 0 from the clock.
  explicit SceneWorld(std::uint32_t seed = RandomController::defaultSeed);
  // Builds what `scene` describes, as it is: the scene was checked when it was read.
  explicit SceneWorld(const SceneDef& scene);

  // Every creature's eye looks at every body.
  void look() override;

  // The world's state as a sealed byte string of kind "World", and back. `options`
  // names what the owner built around the world (a line such as "every_sensor=0"): a
  // state is taken only with the same. setState checks the whole state, on a world
  // of its own first, before it changes this one: StateError, and nothing changed.
  std::vector<std::uint8_t> getState(const std::string& options) const;
  void setState(const std::vector<std::uint8_t>& state, const std::string& options);

  // The creature with that name, or null.
  Agent* creature(const std::string& name) const;
  // The creature the scene's task names, or the first one; null without creatures.
  Agent* learner() const { return scene.task.creature.empty() ? agent : creature(scene.task.creature); }

  SceneDef scene;                 // what the world was built from
  std::vector<Agent*> creatures;  // registered, so owned by the world
  Agent* agent = nullptr;         // the first creature, or null
};

}  // namespace pelmora
