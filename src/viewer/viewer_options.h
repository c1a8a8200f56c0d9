#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  std::string policyPath;      // a policy file to drive the agent; empty: the random controller
  StartViews views;            // all off unless --view names them
  bool paused = false;         // start in step-by-step mode
  double measureSeconds = 0.0;  // --measure-speed; 0 for a normal session
  bool help = false;
};

// Parses the viewer's arguments (without the program name). On a bad argument returns
// false and sets `error` to a one-line message for the user.
bool parseViewerOptions(const std::vector<std::string>& args, ViewerOptions& options, std::string& error);

// Every option, one a line, for --help.
std::string viewerUsage();

}  // namespace pelmora
