/*
 * Turns figures about the simulation into lines of text, one string per line, and keeps no state
 * between calls. infoLines describes a single moment: four lines, and two more while there is an
 * episode. profileLines describes an interval, by subtracting an earlier reading of running totals
 * from a later one. Both format their numbers through the same bounded helper.
 */
#include "viewer/info_text.h"

#include <chrono>
#include <cstdio>

namespace pelmora {

namespace {

// Cuts a result off at 159 bytes plus the terminator. The values reach a C variadic call
// unchecked, so each must match its conversion exactly: callers cast integers to the printed type
// and pass strings as c_str().
template <typename... Values>
std::string printed(const char* format, Values... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::vector<std::string> infoLines(const WorldFacts& facts) {
  std::vector<std::string> lines;
  lines.push_back(printed("step %lu, %.2f s simulated", static_cast<unsigned long>(facts.step), facts.simulatedSeconds));
  lines.push_back(printed("bodies %zu, solver rows %zu (%zu pushing)", facts.bodies, facts.solverRows, facts.pushing));
  lines.push_back(printed("fallbacks %llu of %llu solves", static_cast<unsigned long long>(facts.fallbacks),
                          static_cast<unsigned long long>(facts.solves)));
  lines.push_back(facts.stepMicros ? printed("step time %.1f µs", *facts.stepMicros) : std::string("step time —"));
  if (facts.episode) {
    const WorldFacts::Episode& e = *facts.episode;
    std::string line = printed("task %s: episode %d", e.task.c_str(), e.number);
    // The current episode is not finished, so only number - 1 can be judged: in episode 5 with 3
    // successes this adds "3 of 4 succeeded". The first episode has none to count.
    if (e.number > 1) line += printed(", %d of %d succeeded", e.successes, e.number - 1);
    if (!e.last.empty()) line += " (last: " + e.last + ")";
    lines.push_back(line);
    // A length of 0 means there is no step count to measure against, so the "of" part is left out.
    lines.push_back(e.length > 0 ? printed("return %.2f after %lu of %lu steps", e.episodeReturn,
                                           static_cast<unsigned long>(e.steps), static_cast<unsigned long>(e.length))
                                 : printed("return %.2f after %lu steps", e.episodeReturn,
                                           static_cast<unsigned long>(e.steps)));
  }
  return lines;
}

std::vector<std::string> profileLines(const StepProfile& now, const StepProfile& before) {
  using Micros = std::chrono::duration<double, std::micro>;
  // Every step runs the first phase once.
  const std::size_t first = StepProfile::index(StepPhase::BeginStep);
  const std::uint64_t steps = now.count[first] - before.count[first];
  // Returning here also keeps the divisions by steps below from dividing by zero.
  if (steps == 0) return {"profile: no steps"};
  const double total = Micros(now.stepTotal() - before.stepTotal()).count();
  std::vector<std::string> lines;
  lines.push_back(printed("profile of %llu steps, %.1f µs a step", static_cast<unsigned long long>(steps),
                          total / static_cast<double>(steps)));
  for (std::size_t k = 0; k < StepProfile::phaseCount; ++k) {
    if (now.count[k] == before.count[k]) continue;
    // The time is shared over all steps, not over the phase's own runs: 5000 µs in 500 steps shows
    // as 10.0 µs, and as 25.0 % if the total is 20000 µs.
    const double spent = Micros(now.total[k] - before.total[k]).count();
    lines.push_back(printed("%-18s %8.1f µs %5.1f %%", StepProfile::names[k], spent / static_cast<double>(steps),
                            total > 0.0 ? 100.0 * spent / total : 0.0));
  }
  return lines;
}

}  // namespace pelmora
