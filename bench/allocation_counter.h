#pragma once

#include <cstdint>

namespace pelmora::bench {

// Number of calls of the global operator new (every form) since the program started.
// The benchmark binary replaces the global allocation functions to count them, so a
// benchmark can show that a warmed-up step allocates nothing.
std::uint64_t allocationCount();

}  // namespace pelmora::bench
