/*
 * Chooses the scene the viewer opens with and words its captions. Seeding and the controller text
 * both find their creature through learnerIndex, so they agree on which one is the agent.
 */
#include "viewer/viewer_scene.h"

#include <filesystem>

#include "scene/demo_scene.h"
#include "viewer/viewer_options.h"

namespace pelmora {

std::optional<std::size_t> learnerIndex(const SceneDef& scene) {
  if (scene.creatures.empty()) return std::nullopt;
  if (scene.task.creature.empty()) return 0;
  for (std::size_t i = 0; i < scene.creatures.size(); ++i)
    if (scene.creatures[i].name == scene.task.creature) return i;
  // A task name that matches no creature gives no index, with no fallback to the first; startScene
  // then leaves every seed alone.
  return std::nullopt;
}

SceneDef startScene(const ViewerOptions& options) {
  SceneDef scene = options.scene ? options.scene->scene() : demoScene();
  const std::optional<std::size_t> learner = learnerIndex(scene);
  // A scene file's own seed stands unless one was given.
  if (learner && (options.seedGiven || !options.scene)) {
    // A reference, so that the seed lands in the scene returned.
    ControllerDef& controller = scene.creatures[*learner].controller;
    if (controller.kind == ControllerDef::Kind::random) controller.seed = options.seed;
  }
  return scene;
}

std::string sceneTitle(const std::string& base, const SceneDef& scene, const std::string& file) {
  if (file.empty()) return base;
  // An unnamed scene from "runs/box.txt" with base "A" gives "A — box.txt".
  return base + " — " + (scene.name.empty() ? std::filesystem::path(file).filename().string() : scene.name);
}

std::string sceneControllerText(const SceneDef& scene) {
  const std::optional<std::size_t> learner = learnerIndex(scene);
  if (!learner) return "no creature";
  const ControllerDef& controller = scene.creatures[*learner].controller;
  switch (controller.kind) {
    case ControllerDef::Kind::random: return "random controller";
    case ControllerDef::Kind::still: return "still controller";
    case ControllerDef::Kind::policy:
      return "policy " + std::filesystem::path(controller.policyFile).filename().string();
  }
  return "";
}

}  // namespace pelmora
