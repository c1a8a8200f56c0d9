#include "scene/demo_scene.h"

#include <stdexcept>
#include <string>

namespace pelmora {

const std::shared_ptr<const SceneFile>& demoSceneFile() {
  static const std::shared_ptr<const SceneFile> file = [] {
    auto read = std::make_shared<SceneFile>();
    std::string error;
    // The file is checked by the tests; a build that carries a broken one is no build.
    if (!SceneFile::parse(demoSceneText(), "scenes/demo.json", *read, error)) throw std::logic_error(error);
    return read;
  }();
  return file;
}

const SceneDef& demoScene() { return demoSceneFile()->scene(); }

}  // namespace pelmora
