// The contact problem's rows: their storage, and how a new step's problem starts from
// nothing. Filled by the bodies (couple(), b) and the world (overlap forces, keys).
#include "dynamics/contact_problem.h"

#include <algorithm>

namespace pelmora {

void ContactProblem::prepare(int n) {
  // Clear what the last problem wrote, so that the whole of A is 0 again. Whole rows:
  // a memset of a row costs less than walking its marks, even where few are set.
  const int previous = previousRowCount;
  const auto words = static_cast<std::size_t>(patternWords);
  const std::size_t previousWords = (static_cast<std::size_t>(previous) + 63) / 64;
  for (int i = 0; i < previous; ++i) {
    std::fill_n(A[static_cast<std::size_t>(i)], previous, 0.0);
    std::fill_n(&patternBits[static_cast<std::size_t>(i) * words], previousWords, 0);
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
