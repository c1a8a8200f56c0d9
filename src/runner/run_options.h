#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

struct RunOptions {
  std::uint64_t steps = 1000;
  // The agent controller's seed (at most 2^32 − 1; 0 draws one from the system), or
  // with a task the episode seed (at most 2^63 − 1, 0 an episode like any other).
  std::uint64_t seed = 56789;
  bool seedGiven = false;
  std::string scenePath;         // the scene file to run; empty for the demo
  std::string controller = "random";  // one of runControllerNames()
  std::string policyPath;        // the policy file of --controller policy
  std::string task;              // one episode of this task; empty for the free-running scene
  std::string tracePath;         // CSV of every body's pose; empty for none
  std::string agentTracePath;    // CSV of the agent's joints, controller, eye and touch
  std::uint64_t traceEvery = 1;  // write the traces after every this many steps
  bool quiet = false;            // no progress line
  std::uint64_t balls = 0;       // the benchmarks' scene with this many balls; 0 for none
  double ballRadius = 0.0;       // its scattered balls' radius; 0 cycles the demo's radii
  bool profile = false;          // time the step's phases and print the table after the run
  std::string picturePath;      // SVG of the final state as the window shows it; empty for none
  bool help = false;
};

// Parses the runner's arguments (without the program name). On a bad argument
// returns false and sets `error` to a one-line message for the user.
bool parseRunOptions(const std::vector<std::string>& args, RunOptions& options, std::string& error);

// Refuses two outputs that would write one file (one name twice, "./x" and "x", a
// symbolic or a hard link), for one of them would be lost, and an output that would
// replace the policy file the run reads. Looks at the file system, so call it after
// parsing and before anything is written. False, with `error` a one-line message,
// when the outputs clash.
bool checkOutputsApart(const RunOptions& options, std::string& error);

const char* runUsage();

// controllerNames() and "policy", which runs a policy file.
std::vector<std::string> runControllerNames();

}  // namespace pelmora
