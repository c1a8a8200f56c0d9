#pragma once

#include <memory>

#include "scene/scene_def.h"
#include "scene/scene_file.h"

namespace pelmora {

// The demo scene, read once from the copy of scenes/demo.json that the programs carry.
const std::shared_ptr<const SceneFile>& demoSceneFile();
const SceneDef& demoScene();

}  // namespace pelmora
