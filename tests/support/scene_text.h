#pragma once

#include <string>

#include <gtest/gtest.h>

#include "scene/scene_def.h"
#include "scene/scene_file.h"

namespace pelmora::testing {

// The scene that `text`, the body of a scene file, describes: the members after
// "format" and "version". A text that is no sound scene fails the test and gives an
// empty 6 × 4 box.
inline SceneDef sceneFromText(const std::string& members) {
  const std::string text = R"({"format": "pelmora-scene", "version": 1, )" + members + "}";
  SceneFile file;
  std::string error;
  if (!SceneFile::parse(text, "test scene", file, error)) {
    ADD_FAILURE() << error;
    return {};
  }
  return file.scene();
}

}  // namespace pelmora::testing
