/*
 * Builds a world out of a scene description, then saves, restores and looks through it. The
 * constructor keeps its own copy of the scene, and setState later builds a second world from that
 * copy to try a state on before the real one takes it.
 */
#include "scene/scene_world.h"

#include <stdexcept>
#include <string>

#include "bodies/compound_body.h"
#include "agent/eye.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "bytes/state_stream.h"
#include "control/policy.h"
#include "scene/demo_scene.h"

namespace pelmora {

namespace {

// Relies on the demo scene having at least one creature.
SceneDef demoWithSeed(std::uint32_t seed) {
  SceneDef scene = demoScene();
  scene.creatures[0].controller.seed = seed;
  return scene;
}

}  // namespace

SceneWorld::SceneWorld(std::uint32_t seed) : SceneWorld(demoWithSeed(seed)) {}

SceneWorld::SceneWorld(const SceneDef& scene_) : scene(scene_) {
  const double w = scene.width;
  const double h = scene.height;
  // Each border gets the middle of its side and a direction into the box: with a box 10 wide and 6
  // high, the right one sits at (10, 3) and points along (-1, 0).
  add(std::make_unique<Border>(BorderDef{"left border", 0.0, h / 2.0, 1.0, 0.0}));
  add(std::make_unique<Border>(BorderDef{"right border", w, h / 2.0, -1.0, 0.0}));
  add(std::make_unique<Border>(BorderDef{"bottom border", w / 2.0, 0.0, 0.0, 1.0}));
  add(std::make_unique<Border>(BorderDef{"upper border", w / 2.0, h, 0.0, -1.0}));
  setEnclosure({0.0, 0.0}, {w, h});
  for (std::size_t i = 0; i < scene.creatures.size(); ++i) {
    Agent* creature = add(std::make_unique<Agent>(scene.creatures[i]));
    creatures.push_back(creature);
    // The policy list may be shorter than the creatures or hold nulls; such creatures get no
    // policy controller here.
    if (i < scene.policies.size() && scene.policies[i] != nullptr) {
      std::string error;
      auto controller = PolicyController::make(*scene.policies[i], std::make_unique<AgentSenses>(*creature, Vector2(w, h)),
                                               *creature, error);
      if (controller == nullptr)
        throw std::invalid_argument("creatures[" + std::to_string(i) + "].controller.file: " + error);
      creature->setController(controller.release());
    }
  }
  agent = creatures.empty() ? nullptr : creatures.front();
  for (const BallDef& def : scene.balls) add(std::make_unique<Ball>(def));
  for (const CapsuleDef& def : scene.capsules) add(std::make_unique<Capsule>(def));
  for (const CompoundDef& def : scene.compounds) add(std::make_unique<CompoundBody>(def));
}

Agent* SceneWorld::creature(const std::string& name) const {
  for (Agent* c : creatures)
    if (c->name == name) return c;
  return nullptr;
}

std::vector<std::uint8_t> SceneWorld::getState(const std::string& options) const {
  StateWriter out;
  saveState(out);
  return sealState("World", options, out.bytes);
}

void SceneWorld::setState(const std::vector<std::uint8_t>& state, const std::string& options) {
  const StateReader payload = openState(state, "World", options);
  {
    SceneWorld trial(scene);
    // A copy of the reader, so payload still stands at its start for the real load below.
    StateReader in = payload;
    trial.loadState(in);
    in.finish();
  }
  StateReader in = payload;
  loadState(in);
}

void SceneWorld::look() {
  // An eye makes no contacts: it only reads what lies around its creature.
  for (Agent* c : creatures) {
    for (Body* body : bodies) {
      // Ends the search for this creature only; the next one starts again from the first body.
      if (c->eye->fieldFilled()) break;
      c->eye->collide(body, &contactPairs);
    }
  }
}

}  // namespace pelmora
