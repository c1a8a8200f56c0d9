#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

struct RunOptions {
  std::uint64_t steps = 1000;
  std::uint32_t seed = 56789;    // the agent controller's seed; 0: from the clock
  std::string controller = "random";  // one of controllerNames()
  std::string tracePath;         // CSV of every body's pose; empty for none
  std::string agentTracePath;    // CSV of the agent's joints, controller, eye and touch
  std::uint64_t traceEvery = 1;  // write the traces after every this many steps
  bool quiet = false;            // no progress line
  std::string picturePath;      // SVG of the final state as the window shows it; empty for none
  bool help = false;
};

// Parses the runner's arguments (without the program name). On a bad argument
// returns false and sets `error` to a one-line message for the user.
bool parseRunOptions(const std::vector<std::string>& args, RunOptions& options, std::string& error);

const char* runUsage();

}  // namespace pelmora
