/*
 * Formats a step profile as a text table, passing each phase and then the whole step through the
 * same row formatter, so that dashes, units and column widths are handled in one place.
 */
#include "runner/profile_table.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "world/step_profile.h"

namespace pelmora {

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

// For example, 2.5 ms over 1000 steps gives a mean of 2.500 µs, and a share of 25.0% if `whole` is
// 10 ms.
void appendRow(std::string& out, const char* name, StepProfile::Clock::duration spent, std::uint64_t steps,
               StepProfile::Clock::duration whole) {
  const double ms = Milliseconds(spent).count();
  char mean[16] = "-";
  char share[16] = "-";
  // A run of no steps has neither a mean nor shares.
  if (steps > 0) std::snprintf(mean, sizeof mean, "%.3f", 1000.0 * ms / static_cast<double>(steps));
  if (whole.count() > 0) std::snprintf(share, sizeof share, "%.1f%%", 100.0 * ms / Milliseconds(whole).count());
  char line[128];
  std::snprintf(line, sizeof line, "  %-20s %12.3f %10s %7s\n", name, ms, mean, share);
  out += line;
}

}  // namespace

std::string profileTable(const StepProfile& profile) {
  char heading[128];
  // These widths must match those in appendRow, or the headings drift off their columns.
  std::snprintf(heading, sizeof heading, "  %-20s %12s %10s %7s\n", "phase", "total ms", "us/step", "share");
  std::string out = std::string("step profile:\n") + heading;
  // Spaced for "us", which is as wide as "µs" but a byte shorter.
  out.replace(out.find("us/step"), 1, "µ");
  const StepProfile::Clock::duration whole = profile.stepTotal();
  for (std::size_t k = 0; k < StepProfile::phaseCount; ++k)
    appendRow(out, StepProfile::names[k], profile.total[k], profile.count[k], whole);
  // Passing `whole` as both times makes this share 100.0%, or a dash if no time was recorded;
  // BeginStep's count stands for the number of steps.
  appendRow(out, "step", whole, profile.count[StepProfile::index(StepPhase::BeginStep)], whole);
  return out;
}

}  // namespace pelmora
