#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dynamics/solver_matrix.h"

namespace pelmora {

// What identifies a row's touch from one step to the next, so that the solver can start
// from the rows that pushed in the last step. The world makes it from the pair's
// contacts (pairKey, beside ContactPair): the solver only compares keys.
struct PairKey {
  const void* first = nullptr;
  const void* second = nullptr;
  std::int64_t detail = 0;
  bool operator==(const PairKey&) const = default;
};

// The rows of one step's contact problem, as the bodies and the world fill them and the
// solver reads them: a = A·f + b, one row per contact pair. Kept apart from the solver
// so that the bodies fill it without seeing how it is solved.
class ContactProblem {
 public:
  // Sizes the problem to n rows, zeroes A (where the last problem wrote), b and the
  // per-row terms, and forgets every key. Storage only grows, by at least half each
  // time, so a step with no more rows than any earlier one allocates nothing.
  void prepare(int n);
  // Adds `value` to A[i][j]. Couplings assembled this way also tell the solver which
  // entries may be non-zero, so that it walks those alone; a problem written into A
  // directly (tests) is scanned whole instead.
  void couple(int i, int j, double value) {
    A[static_cast<std::size_t>(i)][j] += value;
    const auto words = static_cast<std::size_t>(patternWords);
    patternBits[static_cast<std::size_t>(i) * words + static_cast<std::size_t>(j >> 6)] |= std::uint64_t{1} << (j & 63);
    patternBits[static_cast<std::size_t>(j) * words + static_cast<std::size_t>(i >> 6)] |= std::uint64_t{1} << (i & 63);
    coupled = true;
  }
  // Gives row i a key; rows without one are never matched to an earlier step's.
  void setKey(int i, const PairKey& key) {
    keys[static_cast<std::size_t>(i)] = key;
    keyed[static_cast<std::size_t>(i)] = 1;
  }

  // The step's length in seconds, set by whoever fills the problem for a step (the
  // world, from its own): a row that may close a gap within the step gains gap / timeStep.
  // NaN until set, so that a problem filled without it cannot pass for a sound one.
  double timeStep = std::numeric_limits<double>::quiet_NaN();

  SolverMatrix A;  // A[i][j]: change of a_i per unit force of pair j
  std::vector<double> b;  // a_i before contact forces, positive when separating
  // Per row: the part of b_i that is no velocity but an allowance, the rate at which
  // the row may still close within the step (a joint short of its limit, a wall
  // offered from beyond the contact distance). Left out of the scales against which
  // the solver judges its answer, so that one row's allowance does not let another
  // row approach.
  std::vector<double> allowance;
  // Sets row i's allowance and adds it to b_i.
  void allow(int i, double rate) {
    allowance[static_cast<std::size_t>(i)] = rate;
    b[static_cast<std::size_t>(i)] += rate;
  }
  // |b_i| without its allowance: the size of the row's velocity before contact forces.
  double velocitySize(int i) const {
    const auto k = static_cast<std::size_t>(i);
    return std::fabs(b[k] - allowance[k]);
  }
  // Per row: the force that the pair's overlap adds outside the complementarity
  // problem (0 for none), taken as it is.
  std::vector<double> overlapForce;
  std::vector<PairKey> keys;
  std::vector<char> keyed;  // per row: keys[i] holds a key
  int rowCount = 0;
  int capacity = 0;

  // Bit j of row i (patternWords words a row): A[i][j] or A[j][i] may be non-zero.
  // couple() sets them, or the solver's scan of a problem written directly.
  std::vector<std::uint64_t> patternBits;
  int patternWords = 0;
  bool coupled = false;  // couple() was used since prepare()

 private:
  int previousRowCount = 0;
};

}  // namespace pelmora
