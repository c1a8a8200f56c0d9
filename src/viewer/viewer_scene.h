#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "scene/scene_def.h"

namespace pelmora {

struct ViewerOptions;

// Where the creature that a scene's task names, or else its first, stands among its
// creatures: the agent that the viewer's controllers, policies and strip charts are
// for. None without creatures.
std::optional<std::size_t> learnerIndex(const SceneDef& scene);

// The scene the viewer starts with: --scene's file as it reads, or the demo. --seed
// seeds the agent's random controller, the demo's whether given or not.
SceneDef startScene(const ViewerOptions& options);

// The window's title: `base` for the demo the program carries (`file` empty), else
// "base — <name>", or "base — <file's name>" for a scene without a name.
std::string sceneTitle(const std::string& base, const SceneDef& scene, const std::string& file);

// What drives a scene's agent as the scene built it: "random controller", "still
// controller", "policy <file's name>", or "no creature".
std::string sceneControllerText(const SceneDef& scene);

}  // namespace pelmora
