#pragma once

#include <string>

#include "scene/scene_def.h"

namespace pelmora {

// Builds the scene's world and checks it can start: every shape inside the box, and
// no two shapes that the world tests against each other overlapping (touching is
// allowed). False, with `error` naming the bodies by their paths in the file
// ("balls[2] overlaps capsules[0] at the start").
bool checkSceneWorld(const SceneDef& scene, std::string& error);

}  // namespace pelmora
