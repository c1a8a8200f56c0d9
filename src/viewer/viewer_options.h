#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/scene_file.h"

namespace pelmora {

// The views over the picture (and the strip charts) that the window starts with.
struct StartViews {
  bool touch = false;
  bool eye = false;
  bool contacts = false;
  bool drag = false;
  bool charts = false;
};

struct ViewerOptions {
  std::uint32_t seed = 56789;  // the agent controller's seed; 0: one from the system
  bool seedGiven = false;      // --seed was given: it replaces a scene file's own
  std::string policyPath;      // a policy file to drive the agent; empty: the scene's controller
  std::string scenePath;       // the scene file to show; empty: the demo
  std::shared_ptr<const SceneFile> scene;  // read and checked from scenePath
  StartViews views;            // all off unless --view names them
  bool paused = false;         // start in step-by-step mode
  double measureSeconds = 0.0;  // --measure-speed; 0 for a normal session
  bool help = false;
};

// Parses the viewer's arguments (without the program name), reading --scene's file.
// On a bad argument, or a scene file that cannot be read or is not sound, returns
// false and sets `error` to a one-line message for the user.
bool parseViewerOptions(const std::vector<std::string>& args, ViewerOptions& options, std::string& error);

// Every option, one a line, for --help.
std::string viewerUsage();

}  // namespace pelmora
