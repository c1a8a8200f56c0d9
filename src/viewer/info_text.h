#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/step_profile.h"

namespace pelmora {

// What the info panel (F2) tells of the shown world, gathered under the world lock.
struct WorldFacts {
  std::uint32_t step = 0;
  double simulatedSeconds = 0.0;
  std::size_t bodies = 0;
  std::size_t solverRows = 0;  // the step's contact pairs, joint limits included
  std::size_t pushing = 0;     // of which ended with a force
  std::uint64_t solves = 0;     // since the world was made
  std::uint64_t fallbacks = 0;  // of which ended in the fallback solver
  std::optional<double> stepMicros;  // mean real time of a step lately; none while none ran
  // A task the agent runs, if any.
  struct Episode {
    std::string task;  // "reach", "push"
    int number = 1;     // the episode under way, from 1
    int successes = 0;  // of the episodes before it
    std::string last;   // how the one before ended: "success", "out of time", "cut short"; empty for none
    double episodeReturn = 0.0;  // the rewards of this one so far
    std::uint32_t steps = 0;     // of this one so far
    std::uint32_t length = 0;    // the most it may take; 0 for no limit
  };
  std::optional<Episode> episode;
};

// The panel's lines: "step 1234, 24.68 s simulated", "bodies 9, solver rows 12 (4
// pushing)", …, and for a task "task push: episode 3, 1 of 2 succeeded (last: success)"
// and "return -0.50 after 120 of 1000 steps".
std::vector<std::string> infoLines(const WorldFacts& facts);

// The profiler's lines (F3) for the steps between two readings of a world's profile:
// a heading with the steps' count and mean time, then each phase that ran with its
// mean time per step in microseconds and its share of the steps' time, in step order.
// "no steps" when none ran in between.
std::vector<std::string> profileLines(const StepProfile& now, const StepProfile& before);

}  // namespace pelmora
