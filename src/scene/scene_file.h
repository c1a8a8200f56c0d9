#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/layout.h"
#include "scene/scene_def.h"

namespace pelmora {

// The caps that keep any file small to hold and quick to build.
inline constexpr std::size_t sceneFileLimit = std::size_t{4} << 20;
inline constexpr std::size_t sceneBodyLimit = 4000;

// A scene read from its file and checked: every field, the counts and sizes against
// their caps, and the world it builds (no two bodies overlapping, every shape inside
// the box), with the randomised fields at their low ends and at their high ends too.
// Holds what every episode's draw needs.
class SceneFile {
 public:
  // False, with `error` one line "SOURCE: PATH: fault", for text that is not a sound
  // scene. `source` names the text in messages, and its folder is where the policy
  // files of the scene's controllers are looked for.
  static bool parse(std::string_view text, const std::string& source, SceneFile& out, std::string& error);
  static bool load(const std::string& path, SceneFile& out, std::string& error);

  // The scene as the file gives it.
  const SceneDef& scene() const { return base; }
  // The scene with every range drawn from `random`, in the file's order; `drawn`
  // receives each range's path and value. The file's own scene when there are none.
  SceneDef draw(SplitMix64& random, std::vector<std::pair<std::string, double>>& drawn) const;
  // The scene with the ranges' fields at these values, as a draw gave them: what a
  // saved state's episode was built from. False, with `error` set, for a path that
  // is no range of this scene or a value outside its range.
  bool withValues(const std::vector<std::pair<std::string, double>>& values, SceneDef& out, std::string& error) const;

  const std::string& source() const { return source_; }
  const std::string& text() const { return text_; }
  // A checksum of the text, which tells one scene's saved states from another's.
  std::uint64_t fingerprint() const;

 private:
  std::string text_;
  std::string source_;
  SceneDef base;
};

// The demo scene's file, as the programs carry it.
std::string_view demoSceneText();

}  // namespace pelmora
