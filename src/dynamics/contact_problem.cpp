// The contact problem's rows: their storage, and how a new step's problem starts from
// nothing. Filled by the bodies (couple(), b) and the world (overlap forces, keys).
#include "dynamics/contact_problem.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelmora {

void ContactProblem::prepare(int n) {
  // Clear what the last problem wrote, so that the whole of A is 0 again. Assembled
  // through couple(), its marks tell every entry it wrote: a pile of 300 rows writes
  // some 2000 of its 90000. Written directly, it is cleared row by row whole.
  const int previous = previousRowCount;
  const auto words = static_cast<std::size_t>(patternWords);
  const std::size_t previousWords = (static_cast<std::size_t>(previous) + 63) / 64;
  for (int i = 0; i < previous; ++i) {
    double* row = A[static_cast<std::size_t>(i)];
    std::uint64_t* bits = &patternBits[static_cast<std::size_t>(i) * words];
    if (coupled) {
      for (std::size_t w = 0; w < previousWords; ++w)
        for (std::uint64_t mask = bits[w]; mask != 0; mask &= mask - 1)
          row[w * 64 + static_cast<std::size_t>(std::countr_zero(mask))] = 0.0;
    } else {
      std::fill_n(row, previous, 0.0);
    }
    std::fill_n(bits, previousWords, 0);
  }
  coupled = false;
  if (n > capacity) {
    // Room for half as many rows again (at least 16), so that a scene whose contacts
    // slowly grow reallocates a few times rather than at every new maximum.
    const int rows = std::max({n, capacity + capacity / 2, 16});
    const auto size = static_cast<std::size_t>(rows);
    A.allocate(rows);
    b.assign(size, 0.0);
    allowance.assign(size, 0.0);
    overlapForce.assign(size, 0.0);
    keys.assign(size, PairKey{});
    keyed.assign(size, 0);
    patternWords = (rows + 63) / 64;
    patternBits.assign(size * static_cast<std::size_t>(patternWords), 0);
    capacity = rows;
  }
  rowCount = n;
  previousRowCount = n;
  for (int i = 0; i < n; ++i) {
    b[i] = 0.0;
    allowance[i] = 0.0;
    overlapForce[i] = 0.0;
    keyed[i] = 0;
  }
}

}  // namespace pelmora
