// Groups of coupled rows. Rows that share no moving body do not couple, so each group
// is solved alone; the pattern of A (which entries may be non-zero) both finds the
// groups and lets the solver walk a row's non-zeros alone.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmora {

namespace {

// Bit j − base set where row[j] is not 0 (NaN included), for base ≤ j < end ≤ base + 64.
std::uint64_t nonZeroMask(const double* row, int base, int end) {
  std::uint64_t mask = 0;
  int j = base;
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd();
  for (; j + 1 < end; j += 2) {
    const int pair = _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(row + j), zero));
    mask |= static_cast<std::uint64_t>(pair) << (j - base);
  }
#endif
  for (; j < end; ++j) mask |= static_cast<std::uint64_t>(row[j] != 0.0) << (j - base);
  return mask;
}

}  // namespace

void ContactSolver::findPattern() {
  const int n = problem.rowCount;
  const auto words = static_cast<std::size_t>(problem.patternWords);
  const std::size_t rowWords = (static_cast<std::size_t>(n) + 63) / 64;
  if (!problem.coupled) {
    // A problem written into A directly is scanned: 64 columns at a time, the
    // non-zeros gathered into a mask without branching (NaN counts as non-zero), and
    // marked in both their row and their column. Marks of an earlier scan go first:
    // A may have changed since.
    for (int i = 0; i < n; ++i) std::fill_n(&problem.patternBits[static_cast<std::size_t>(i) * words], rowWords, 0);
    for (int i = 0; i < n; ++i) {
      const double* row = problem.A[static_cast<std::size_t>(i)];
      for (int base = 0; base < n; base += 64) {
        const std::uint64_t found = nonZeroMask(row, base, std::min(n, base + 64));
        problem.patternBits[static_cast<std::size_t>(i) * words + static_cast<std::size_t>(base >> 6)] |= found;
        for (std::uint64_t mask = found; mask != 0; mask &= mask - 1) {
          const auto j = static_cast<std::size_t>(base + std::countr_zero(mask));
          problem.patternBits[j * words + static_cast<std::size_t>(i >> 6)] |= std::uint64_t{1} << (i & 63);
        }
      }
    }
  }
  // patternColumns has room for every entry of a full matrix. Every marked entry is
  // listed, couplings that summed to exactly 0 included: they add nothing where the
  // lists are walked (the forces there are finite), and findGroups does not let them
  // join two groups.
  int k = 0;
  for (int i = 0; i < n; ++i) {
    patternStart[i] = k;
    const std::uint64_t* bits = &problem.patternBits[static_cast<std::size_t>(i) * words];
    for (std::size_t w = 0; w < rowWords; ++w)
      for (std::uint64_t mask = bits[w]; mask != 0; mask &= mask - 1)
        patternColumns[static_cast<std::size_t>(k++)] = static_cast<int>(w * 64) + std::countr_zero(mask);
  }
  patternStart[n] = k;
}

void ContactSolver::findGroups() {
  const int n = problem.rowCount;
  findPattern();
  // A[i][j] is non-zero only where some body carries both rows' contacts (or, for an
  // articulated tree, where a force on one row moves the other through the joints).
  // Groups are numbered by their lowest row: each is found from it, by a search
  // through the pattern (scratchRows as its stack).
  std::fill_n(groupOf.begin(), n, -1);
  groupCount = 0;
  for (int i = 0; i < n; ++i) {
    if (groupOf[i] >= 0) continue;
    const int g = groupCount++;
    int entries = 0;
    int top = 0;
    groupOf[i] = g;
    scratchRows[top++] = i;
    while (top > 0) {
      const int r = scratchRows[--top];
      const double* row = problem.A[static_cast<std::size_t>(r)];
      entries += patternStart[r + 1] - patternStart[r];
      for (int e = patternStart[r]; e < patternStart[r + 1]; ++e) {
        const int j = patternColumns[e];
        // A coupling that summed to exactly 0 both ways (a lever arm of 0 across
        // perpendicular normals, a joint that cannot turn) couples nothing.
        if (groupOf[j] < 0 && (row[j] != 0.0 || problem.A[static_cast<std::size_t>(j)][r] != 0.0)) {
          groupOf[j] = g;
          scratchRows[top++] = j;
        }
      }
    }
    groupEntries[g] = entries;
  }
  std::fill_n(groupStart.begin(), groupCount + 1, 0);
  for (int i = 0; i < n; ++i) ++groupStart[groupOf[i] + 1];
  for (int g = 0; g < groupCount; ++g) groupStart[g + 1] += groupStart[g];
  // scratchRows counts each group's rows placed so far.
  std::fill_n(scratchRows.begin(), groupCount, 0);
  for (int i = 0; i < n; ++i) {
    const int g = groupOf[i];
    groupPosition[i] = scratchRows[g]++;
    groupRows[groupStart[g] + groupPosition[i]] = i;
  }
  groupsKnown = true;
}

}  // namespace pelmora
