#pragma once

#include <string>

namespace pelmora {

struct StepProfile;

// The step profile as the runner prints it: a heading, then one line per phase in step
// order and one for the whole step, each with the total time in milliseconds, the mean
// per step in microseconds and the share of the steps' time, in aligned columns.
std::string profileTable(const StepProfile& profile);

}  // namespace pelmora
