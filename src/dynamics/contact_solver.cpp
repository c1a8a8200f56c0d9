#include "dynamics/contact_solver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bodies/constants.h"

namespace pelmora {

ContactSolver::ContactSolver(ContactList* pairs_) : pairs(pairs_) {}

ContactSolver::~ContactSolver() = default;

void ContactSolver::prepare() {
  const int n = static_cast<int>(pairs->size());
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
    f.assign(size, 0.0);
    deltaA.assign(size, 0.0);
    deltaF.assign(size, 0.0);
    a.assign(size, 0.0);
    state.assign(size, SolverState::NotClamped);
    clamped.assign(size, 0);
    repeats.assign(size, 0);
    groupOf.assign(size, 0);
    groupPosition.assign(size, 0);
    groupStart.assign(size + 1, 0);
    groupRows.assign(size, 0);
    scratchRows.assign(size, 0);
    groupEntries.assign(size, 0);
    patternStart.assign(size + 1, 0);
    patternWords = (rows + 63) / 64;
    patternBits.assign(size * static_cast<std::size_t>(patternWords), 0);
    patternColumns.assign(size * size, 0);
    factor.reserve(rows);
    inFactor.assign(size, 0);
    mark.assign(size, 0);
    decomposition.reserve(rows);
    subsystemRhs.assign(size, 0.0);
    decompositionRhs.assign(size, 0.0);
    subsystemSolution.assign(size, 0.0);
    pivotForces.assign(size, 0.0);
    savedB.assign(size, 0.0);
    velocityAfterOverlap.assign(size, 0.0);
    doneRows.assign(size + 1, 0);
    inDrive.assign(size, 0);
    guessPushing.assign(size, 0);
    restraintPushing.assign(size, 0);
    rememberedSlot.assign(size, -1);
    everyRow.resize(size);
    for (std::size_t i = 0; i < size; ++i) everyRow[i] = static_cast<int>(i);
    capacity = rows;
  }
  rowCount = n;
  previousRowCount = n;
  slotsKnown = false;
  for (int i = 0; i < n; ++i) {
    b[i] = 0.0;
    f[i] = 0.0;
  }
  groupsKnown = false;
}

void ContactSolver::resetState() {
  for (int i = 0; i < rowCount; ++i) {
    f[i] = 0.0;
    a[i] = b[i];
    repeats[i] = 0;
  }
  // A may have changed since the last solve: its groups and its factor with it.
  groupsKnown = false;
  for (int k = 0; k < factor.size(); ++k) inFactor[static_cast<std::size_t>(factor.row(k))] = 0;
  factor.clear();
}

namespace {

std::size_t hashOf(const auto& key) {
  // Which slot a key lands in changes with the addresses, run to run; what a lookup
  // finds does not.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(key.first) * 0x9E3779B97F4A7C15ULL;
  h ^= reinterpret_cast<std::uintptr_t>(key.second) * 0xC2B2AE3D27D4EB4FULL;
  h ^= static_cast<std::uint64_t>(key.detail) * 0x165667B19E3779F9ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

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
  const int n = rowCount;
  const auto words = static_cast<std::size_t>(patternWords);
  const std::size_t rowWords = (static_cast<std::size_t>(n) + 63) / 64;
  if (!coupled) {
    // A problem written into A directly is scanned: 64 columns at a time, the
    // non-zeros gathered into a mask without branching (NaN counts as non-zero), and
    // marked in both their row and their column. Marks of an earlier scan go first:
    // A may have changed since.
    for (int i = 0; i < n; ++i) std::fill_n(&patternBits[static_cast<std::size_t>(i) * words], rowWords, 0);
    for (int i = 0; i < n; ++i) {
      const double* row = A[static_cast<std::size_t>(i)];
      for (int base = 0; base < n; base += 64) {
        const std::uint64_t found = nonZeroMask(row, base, std::min(n, base + 64));
        patternBits[static_cast<std::size_t>(i) * words + static_cast<std::size_t>(base >> 6)] |= found;
        for (std::uint64_t mask = found; mask != 0; mask &= mask - 1) {
          const auto j = static_cast<std::size_t>(base + std::countr_zero(mask));
          patternBits[j * words + static_cast<std::size_t>(i >> 6)] |= std::uint64_t{1} << (i & 63);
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
    const std::uint64_t* bits = &patternBits[static_cast<std::size_t>(i) * words];
    for (std::size_t w = 0; w < rowWords; ++w)
      for (std::uint64_t mask = bits[w]; mask != 0; mask &= mask - 1)
        patternColumns[static_cast<std::size_t>(k++)] = static_cast<int>(w * 64) + std::countr_zero(mask);
  }
  patternStart[n] = k;
}

void ContactSolver::findGroups() {
  const int n = rowCount;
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
      const double* row = A[static_cast<std::size_t>(r)];
      entries += patternStart[r + 1] - patternStart[r];
      for (int e = patternStart[r]; e < patternStart[r + 1]; ++e) {
        const int j = patternColumns[e];
        // A coupling that summed to exactly 0 both ways (a lever arm of 0 across
        // perpendicular normals, a joint that cannot turn) couples nothing.
        if (groupOf[j] < 0 && (row[j] != 0.0 || A[static_cast<std::size_t>(j)][r] != 0.0)) {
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

void ContactSolver::solve() {
  usedFallback = false;
  ++solveCount;
  // Set by recallGuess; a solve without it leaves a later one nothing to recall.
  slotsKnown = false;
  if (!warmStart) anyRemembered = false;
  resetState();
  findGroups();
  const bool warm = warmStart && recallGuess();
  // Groups do not touch each other: each is pivoted, checked and, where need be,
  // handed to the fallback alone, and together they solve all rows in order.
  for (int g = 0; g < groupCount; ++g) solveGroup(g, warm);
  if (usedFallback) ++fallbackCount;
  rememberPushingRows();
}

void ContactSolver::solveGroup(int g, bool warm) {
  const int* rows = &groupRows[groupStart[g]];
  const int count = groupStart[g + 1] - groupStart[g];
  AnswerCheck check = AnswerCheck::Broken;
  if (warm && count > 1) {
    check = pivotFromGuess(rows, count) ? settle(checkRows(rows, count, true), rows, count) : AnswerCheck::Broken;
    if (check == AnswerCheck::Meets) {
      ++warmGroups;
      return;
    }
    // The guess led nowhere sound: start again from nothing, as without it.
    for (int k = 0; k < count; ++k) {
      f[rows[k]] = 0.0;
      a[rows[k]] = b[rows[k]];
      repeats[rows[k]] = 0;
    }
  }
  check = pivotGroup(rows, count);
  if (check != AnswerCheck::Meets) {
    usedFallback = true;
    iterate(rows, count);
  }
}

ContactSolver::AnswerCheck ContactSolver::pivotGroup(const int* rows, int count) {
  bool driven = true;
  for (int p = 0; p < count && driven; ++p) driven = driveToZero(rows[p]);
  // Cut-off singular values and long chains of pivot steps can leave the pivoting
  // with an answer that breaks the conditions while every drive reported success;
  // such an answer is never used.
  return driven ? settle(checkRows(rows, count, true), rows, count) : AnswerCheck::Broken;
}

ContactSolver::AnswerCheck ContactSolver::settle(AnswerCheck check, const int* rows, int count) {
  if (check != AnswerCheck::TooLarge) return check;
  // Sound, but with forces far beyond anything that acts: take out the forces that
  // cancel. Where the large forces do not quite cancel (a nearly singular group),
  // taking them out lets a row approach, and the fallback runs: forces that large
  // would fling light bodies.
  check = thinForces(rows, count) ? checkRows(rows, count, true) : AnswerCheck::Broken;
  if (check == AnswerCheck::TooLarge) check = AnswerCheck::Meets;
  if (check == AnswerCheck::Meets) ++cancellingForcesRemoved;
  return check;
}

bool ContactSolver::pivotFromGuess(const int* rows, int count) {
  // In a pile at rest, or an arm pressed against a wall, the rows that push change
  // little from one step to the next. Their subsystem, solved once, answers every
  // row that the pivoting would have clamped in the end; the drives that remain start
  // from there. Where the problem's answer is unique (A positive definite on the
  // group) it is the pivoting's, up to rounding; elsewhere it is another answer with
  // the same velocities. Anything short of that is left to the pivoting from nothing.
  int c = 0;
  for (int p = 0; p < count; ++p)
    if (guessPushing[rows[p]]) clamped[c++] = rows[p];
  for (int round = 0;; ++round) {
    if (c == 0) return false;
    if (!solveClampedRows(c, b.data())) return false;
    // Rows that would pull leave the guess; a few rounds of that, and the drives do
    // the rest.
    int kept = 0;
    for (int r = 0; r < c; ++r)
      if (!(deltaF[clamped[r]] >= 0.0)) guessPushing[clamped[r]] = 0;
    for (int r = 0; r < c; ++r)
      if (guessPushing[clamped[r]]) clamped[kept++] = clamped[r];
    if (kept == c) break;
    if (round == 2) return false;
    c = kept;
  }
  for (int r = 0; r < c; ++r) {
    const int k = clamped[r];
    f[k] = deltaF[k];
    state[k] = SolverState::Clamped;
  }

  // The guessed rows and the rows that these forces leave separating are done; the
  // others are driven in turn, in row order.
  int doneCount = 0;
  for (int p = 0; p < count; ++p) {
    const int i = rows[p];
    if (guessPushing[i]) {
      a[i] = 0.0;
    } else {
      a[i] = velocityOf(i);
      if (a[i] < 0.0) continue;
      state[i] = SolverState::NotClamped;
    }
    doneRows[doneCount++] = i;
    inDrive[i] = 1;
  }
  bool driven = true;
  for (int p = 0; p < count && driven; ++p) {
    const int d = rows[p];
    if (inDrive[d]) continue;
    doneRows[doneCount] = d;
    inDrive[d] = 1;
    a[d] = velocityOf(d);  // the drives so far have moved it
    if (a[d] >= 0.0) state[d] = SolverState::NotClamped;
    else driven = drive(d, doneRows.data(), doneCount, true);
    ++doneCount;
  }
  for (int p = 0; p < count; ++p) inDrive[rows[p]] = 0;
  return driven;
}

bool ContactSolver::recallGuess() {
  // The last solve's table is read; this solve's keys go into the other, and each row
  // keeps its slot there, so that the solve and the restraint mark what pushed
  // without hashing again.
  std::swap(recalled, remembered);
  recalledStamp = rememberStamp;
  const bool anyRecalled = anyRemembered;
  anyRemembered = false;
  // At most half full, so that a probe meets an empty slot soon. The other table gets
  // the same room (its entries kept): it grows now, at the new largest problem, rather
  // than at some later step that is no larger.
  if (remembered.size() < 2 * static_cast<std::size_t>(rowCount)) {
    std::size_t size = 64;
    while (size < 2 * static_cast<std::size_t>(rowCount)) size *= 2;
    remembered.assign(size, RememberedPair{});
    recalled.reserve(size);
  }
  ++rememberStamp;
  const std::size_t recalledSlots = recalled.size() - 1;
  const std::size_t slots = remembered.size() - 1;
  bool any = false;
  for (int i = 0; i < rowCount; ++i) {
    const ContactPair& pair = (*pairs)[static_cast<std::size_t>(i)];
    guessPushing[i] = 0;
    restraintPushing[i] = 0;
    rememberedSlot[i] = -1;
    if (pair.first == nullptr) continue;
    const Contact& first = *pair.first;
    const int secondSensor = pair.second != nullptr ? pair.second->sensorIndex : -1;
    PairKey key;
    key.first = first.body;
    key.second = pair.second != nullptr ? static_cast<const void*>(pair.second->body) : first.owner;
    key.detail = (static_cast<std::int64_t>(first.sensorIndex) << 32) ^
                 (static_cast<std::int64_t>(static_cast<std::uint32_t>(secondSensor)) << 3) ^
                 (static_cast<std::int64_t>(first.kind) << 1) ^ (first.sign > 0 ? 1 : 0);
    const std::size_t hash = hashOf(key);
    if (anyRecalled) {
      for (std::size_t slot = hash & recalledSlots;; slot = (slot + 1) & recalledSlots) {
        const RememberedPair& entry = recalled[slot];
        if (entry.stamp != recalledStamp) break;
        if (entry.key == key) {
          guessPushing[i] = entry.pushing ? 1 : 0;
          restraintPushing[i] = entry.restraintPushing ? 1 : 0;
          any = any || entry.pushing;
          break;
        }
      }
    }
    // Pairs that share a key (two ends of one side) share an entry, and are one guess:
    // where either pushed. Which came first then does not matter.
    for (std::size_t slot = hash & slots;; slot = (slot + 1) & slots) {
      RememberedPair& entry = remembered[slot];
      if (entry.stamp != rememberStamp) entry = RememberedPair{key, rememberStamp, false, false};
      else if (!(entry.key == key)) continue;
      rememberedSlot[i] = static_cast<int>(slot);
      break;
    }
  }
  slotsKnown = true;
  return any;
}

void ContactSolver::rememberPushingRows() {
  if (!slotsKnown) return;
  for (int i = 0; i < rowCount; ++i) {
    const int slot = rememberedSlot[i];
    if (slot < 0 || !(f[i] > 0.0)) continue;
    remembered[static_cast<std::size_t>(slot)].pushing = true;
    anyRemembered = true;
  }
}

ContactSolver::AnswerCheck ContactSolver::checkAnswer() const {
  return checkRows(everyRow.data(), rowCount, false);
}

double ContactSolver::velocityOf(int i) const {
  const double* row = A[static_cast<std::size_t>(i)];
  double velocity = b[i];
  for (int e = patternStart[i]; e < patternStart[i + 1]; ++e) velocity += row[patternColumns[e]] * f[patternColumns[e]];
  return velocity;
}

double ContactSolver::denseVelocity(int i, const int* rows, int count) const {
  const double* row = A[static_cast<std::size_t>(i)];
  double velocity = b[i];
  for (int q = 0; q < count; ++q) velocity += row[rows[q]] * f[rows[q]];
  return velocity;
}

ContactSolver::AnswerCheck ContactSolver::checkRows(const int* rows, int count, bool sparse) const {
  // Scales of the problem: the largest velocity before contact forces, and the
  // largest force that one row alone would need to cancel its own velocity.
  double velocityScale = 0.0;
  double forceScale = 0.0;
  for (int k = 0; k < count; ++k) {
    const int i = rows[k];
    velocityScale = std::max(velocityScale, std::fabs(b[i]));
    if (A[i][i] > 0.0) forceScale = std::max(forceScale, std::fabs(b[i]) / A[i][i]);
  }
  if (!std::isfinite(velocityScale) || !std::isfinite(forceScale)) return AnswerCheck::Broken;
  // The pivoting itself accepts velocities down to negativeTolerance.
  const double velocityTolerance = -negativeTolerance + conditionTolerance * velocityScale;
  const double forceTolerance = conditionTolerance * forceScale;
  const double forceLimit = forceScaleLimit * forceScale;
  bool tooLarge = false;
  for (int k = 0; k < count; ++k) {
    const int i = rows[k];
    if (!std::isfinite(f[i])) return AnswerCheck::Broken;
    // A dropped row was given up to break a cycle; it carries no force and may approach.
    if (state[i] == SolverState::Dropped) continue;
    if (f[i] < -forceTolerance) return AnswerCheck::Broken;
    // a is formed afresh: the pivoting's own copy was only ever updated step by step.
    const double velocity = sparse ? velocityOf(i) : denseVelocity(i, rows, count);
    if (!std::isfinite(velocity) || velocity < -velocityTolerance) return AnswerCheck::Broken;
    // Complementarity: a row that pushes must not separate.
    if (f[i] > forceTolerance && velocity > velocityTolerance) return AnswerCheck::Broken;
    if (f[i] > forceLimit) tooLarge = true;
  }
  return tooLarge ? AnswerCheck::TooLarge : AnswerCheck::Meets;
}

bool ContactSolver::driveToZero(int d) {
  if (!groupsKnown) findGroups();
  const int* group = &groupRows[groupStart[groupOf[d]]];
  const int below = groupPosition[d];  // group[0 … below) are the group's rows under d

  // The steps of earlier drives update a only for the rows up to the driven one (the
  // rows that maxStep reads); a row's own a is brought up to date from f when its
  // turn comes, at the cost of one row of A instead of one entry per step.
  {
    // Row d's non-zeros lie in its group (its list may hold exact zeros of others);
    // those before d are the rows below it.
    const int* columns = patternColumns.data();
    const double* row = A[static_cast<std::size_t>(d)];
    double sum = b[d];
    for (int e = patternStart[d]; e < patternStart[d + 1] && columns[e] < d; ++e) sum += row[columns[e]] * f[columns[e]];
    a[d] = sum;
  }
  if (a[d] >= 0.0) {
    state[d] = SolverState::NotClamped;
    return true;
  }
  return drive(d, group, below, false);
}

bool ContactSolver::drive(int d, const int* done, int doneCount, bool warm) {
  const int n = rowCount;
  const int* columns = patternColumns.data();
  const int groupSize = groupStart[groupOf[d] + 1] - groupStart[groupOf[d]];
  const bool dense = 2 * groupEntries[groupOf[d]] > groupSize * groupSize;
  // The rows below d, in a drive from nothing: their columns end the scans early.
  const int lastColumn = warm ? n : d;

  for (int iteration = 1; iteration <= 10 * n; ++iteration) {
    // Only the clamped rows' entries of deltaF are read; they are solved afresh below.
    deltaF[d] = 1.0;

    int c = 0;
    for (int p = 0; p < doneCount; ++p)
      if (state[done[p]] == SolverState::Clamped) clamped[c++] = done[p];
    if (c > 0 && !solveClampedSubsystem(c, d)) return false;

    // deltaA = A[·][C]·deltaF[C] + A[·][d] on the done rows and d; every row sums its
    // terms in the order of C, then d, so that both ways give the same bits.
    if (dense) {
      // Nearly every row couples with nearly every other (an articulated tree).
      for (int p = 0; p <= doneCount; ++p) {
        const int i = done[p];
        const double* row = A[static_cast<std::size_t>(i)];
        double sum = 0.0;
        for (int r = 0; r < c; ++r) sum += row[clamped[r]] * deltaF[clamped[r]];
        sum += row[d];
        deltaA[i] = sum;
      }
    } else {
      // Column by column, over each column's listed entries only.
      for (int p = 0; p <= doneCount; ++p) deltaA[done[p]] = 0.0;
      for (int r = 0; r < c; ++r) {
        const int k = clamped[r];
        const double x = deltaF[k];
        for (int e = patternStart[k]; e < patternStart[k + 1] && columns[e] <= lastColumn; ++e) {
          const int i = columns[e];
          if (!warm || inDrive[i]) deltaA[i] += A[static_cast<std::size_t>(i)][k] * x;
        }
      }
      for (int e = patternStart[d]; e < patternStart[d + 1] && columns[e] <= lastColumn; ++e) {
        const int i = columns[e];
        if (!warm || inDrive[i]) deltaA[i] += A[static_cast<std::size_t>(i)][d];
      }
    }

    double s = 0.0;
    int j = -1;
    maxStepOver(d, done, doneCount, s, j);
    if (j < 0) {
      // Nothing limits the step: a force on row d does not change a[d]. A row that
      // is redundant with the clamped ones and already at zero up to round-off is
      // satisfied as it stands; anything else (a row no body filled) goes to
      // Gauss–Seidel.
      if (a[d] >= negativeTolerance) {
        state[d] = SolverState::NotClamped;
        return true;
      }
      return false;
    }

    if (s == 0.0) ++repeats[j];
    else repeats[j] = 0;

    if (repeats[j] > 1) {
      // Blocked twice in a row without moving: drop the row to break the cycle.
      state[j] = SolverState::Dropped;
      f[j] = 0.0;
    } else {
      for (int r = 0; r < c; ++r) f[clamped[r]] += s * deltaF[clamped[r]];
      f[d] += s * deltaF[d];
      for (int p = 0; p <= doneCount; ++p) a[done[p]] += s * deltaA[done[p]];
      if (j == d) state[d] = SolverState::Clamped;
      else state[j] = state[j] == SolverState::Clamped ? SolverState::NotClamped : SolverState::Clamped;
    }
    if (j == d) return true;
  }
  return false;
}

void ContactSolver::maxStep(int d, double& step, int& blockingRow) const {
  maxStepOver(d, &groupRows[groupStart[groupOf[d]]], groupPosition[d], step, blockingRow);
}

void ContactSolver::maxStepOver(int d, const int* done, int doneCount, double& step, int& blockingRow) const {
  blockingRow = -1;
  step = largestStep;
  if (deltaA[d] > 0.0) {
    blockingRow = d;
    step = -a[d] / deltaA[d];
  }
  // Only rows of d's group can move. Strict comparison: ties keep the row found first
  // (d, then the done rows in their order).
  for (int p = 0; p < doneCount; ++p) {
    const int i = done[p];
    double t;
    if (state[i] == SolverState::Clamped) {
      if (!(deltaF[i] < negativeTolerance)) continue;
      t = -f[i] / deltaF[i];  // a clamped force would turn negative
    } else if (state[i] == SolverState::Dropped) {
      // A dropped row blocked twice without the step moving; were it still a
      // candidate it would block the same zero step again at once, and the drive
      // would cycle to its iteration cap. It stays out of this drive.
      continue;
    } else {
      if (!(deltaA[i] < negativeTolerance)) continue;
      t = -a[i] / deltaA[i];  // a free row would start to approach
    }
    if (t < step) {
      step = t;
      blockingRow = i;
    }
  }
}

void ContactSolver::followClampedSet(int c) {
  // Usually one row entered or left since the last pivot step; anything else
  // (another group, or several changes) is factored afresh.
  ++markStamp;
  int entering = -1;
  int entered = 0;
  for (int r = 0; r < c; ++r) {
    const int k = clamped[r];
    mark[k] = markStamp;
    if (!inFactor[k]) {
      entering = k;
      ++entered;
    }
  }
  const int left = factor.size() - (c - entered);
  if (entered == 0 && left == 0) return;
  if (entered <= 1 && left <= 1) {
    if (left == 1) {
      for (int p = 0; p < factor.size(); ++p) {
        const int k = factor.row(p);
        if (mark[k] != markStamp) {
          inFactor[k] = 0;
          factor.remove(A, p);
          break;
        }
      }
    }
    if (entered == 1) {
      factor.append(A, entering);
      inFactor[entering] = 1;
    }
    return;
  }
  for (int p = 0; p < factor.size(); ++p) inFactor[factor.row(p)] = 0;
  factor.clear();
  for (int r = 0; r < c; ++r) {
    factor.append(A, clamped[r]);
    inFactor[clamped[r]] = 1;
  }
}

bool ContactSolver::solveClampedSubsystem(int c, int d) {
  double* column = subsystemRhs.data();
  for (int r = 0; r < c; ++r) column[clamped[r]] = A[static_cast<std::size_t>(clamped[r])][d];
  return solveClampedRows(c, column);
}

bool ContactSolver::solveClampedRows(int c, const double* right) {
  followClampedSet(c);
  factor.refresh(A);
  double* x = subsystemSolution.data();
  for (int r = 0; r < c; ++r) {
    x[r] = -right[factor.row(r)];
    if (!std::isfinite(x[r])) return false;
  }
  if (factor.solve(A, x, singularCutoff)) {
    for (int r = 0; r < c; ++r) deltaF[factor.row(r)] = x[r];
    return true;
  }

  // Singular or nearly so: the decomposition with its cut-off decides.
  double* rhs = decompositionRhs.data();
  for (int r = 0; r < c; ++r) {
    const double* row = A[static_cast<std::size_t>(clamped[r])];
    for (int q = 0; q < c; ++q) decomposition.set(r, q, row[clamped[q]]);
    rhs[r] = -right[clamped[r]];
  }
  if (!decomposition.solve(c, rhs, x, singularCutoff)) return false;
  for (int r = 0; r < c; ++r) deltaF[clamped[r]] = x[r];
  return true;
}

bool ContactSolver::solvePushingRowsAnew() {
  // Forces far beyond what any row needs lie along directions in which the rows'
  // forces cancel: A·z = 0 (redundant contacts, a contact and a joint limit holding
  // the same motion). Since A is positive semi-definite, such a z moves no row at
  // all, so f may slide along it without changing a single velocity. The smallest-
  // norm forces x on a group's pushing rows P (A[P][P]·x = −b[P]) differ from f only
  // by such a z; f moves towards x as far as every force stays ≥ 0, and a row whose
  // force reaches 0 leaves P. The forces shrink at every move and stay sound. Groups
  // are thinned one by one, each with its own cut-off, as the pivoting solved them.
  if (!groupsKnown) findGroups();
  for (int g = 0; g < groupCount; ++g)
    if (!thinForces(&groupRows[groupStart[g]], groupStart[g + 1] - groupStart[g])) return false;
  return true;
}

bool ContactSolver::thinForces(const int* rows, int count) {
  // The pivoting is over, so its clamped list and subsystem storage serve here.
  double* rhs = subsystemRhs.data();
  double* x = subsystemSolution.data();
  {
    int c = 0;
    for (int p = 0; p < count; ++p)
      if (f[rows[p]] > 0.0) clamped[c++] = rows[p];
    while (c > 0) {
      for (int r = 0; r < c; ++r) {
        const double* row = A[static_cast<std::size_t>(clamped[r])];
        for (int q = 0; q < c; ++q) decomposition.set(r, q, row[clamped[q]]);
        rhs[r] = -b[clamped[r]];
      }
      if (!decomposition.solve(c, rhs, x, singularCutoff)) return false;
      double t = 1.0;
      int leaving = -1;
      for (int r = 0; r < c; ++r) {
        const double current = f[clamped[r]];
        if (x[r] >= 0.0) continue;
        const double reach = current / (current - x[r]);  // where this force meets 0
        if (reach < t) {
          t = reach;
          leaving = r;
        }
      }
      for (int r = 0; r < c; ++r) f[clamped[r]] += t * (x[r] - f[clamped[r]]);
      if (leaving < 0) break;
      f[clamped[leaving]] = 0.0;
      for (int r = leaving; r + 1 < c; ++r) clamped[r] = clamped[r + 1];
      --c;
    }
  }
  return true;
}

void ContactSolver::solveIteratively() {
  resetState();
  findGroups();
  iterate(everyRow.data(), rowCount);
}

void ContactSolver::iterate(const int* rows, int count) {
  for (int k = 0; k < count; ++k) {
    f[rows[k]] = 0.0;
    a[rows[k]] = b[rows[k]];
    repeats[rows[k]] = 0;
    // No row is given up here: a row the pivoting dropped before it failed must
    // count again (the restraint skips dropped rows).
    state[rows[k]] = SolverState::NotClamped;
  }
  for (int sweep = 0; sweep < fallbackSweeps; ++sweep) {
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      double sigma = b[i];
      const double* row = A[static_cast<std::size_t>(i)];
      for (int e = patternStart[i]; e < patternStart[i + 1]; ++e)
        if (patternColumns[e] != i) sigma += row[patternColumns[e]] * f[patternColumns[e]];
      // A row whose own force does not change its velocity (A[i][i] not positive,
      // e.g. a row no body filled) can do nothing: it carries no force.
      const double diagonal = row[i];
      const double force = -sigma / diagonal;
      f[i] = (sigma < 0.0 && diagonal > 0.0 && std::isfinite(force)) ? force : 0.0;
    }
  }
}

void ContactSolver::distributeForces() {
  for (int k = 0; k < rowCount; ++k) f[k] += overlapGain * (*pairs)[static_cast<std::size_t>(k)].overlap;
  restrainOverlapForces();
  for (int k = 0; k < rowCount; ++k) {
    ContactPair& pair = (*pairs)[static_cast<std::size_t>(k)];
    const double F = f[k];
    pair.force = F;
    pair.first->force = F;
    if (pair.second != nullptr) pair.second->force = F;
  }
}

void ContactSolver::restrainOverlapForces() {
  // The overlap term pushes overlapping bodies apart outside the complementarity
  // problem, so nothing stops it from driving another row into approach: a finger
  // pushed out of a wall turning its joint past the limit, a ball pushed through its
  // neighbour. Where it would, the group's rows are solved once more, from the
  // velocities that the forces so far leave, and their extra forces added. Groups
  // without an overlap are left as they are.
  if (!groupsKnown) findGroups();
  const bool fellBack = usedFallback;
  for (int g = 0; g < groupCount; ++g) {
    const int* rows = &groupRows[groupStart[g]];
    const int count = groupStart[g + 1] - groupStart[g];
    double overlapForce = 0.0;
    double velocityScale = 0.0;
    for (int k = 0; k < count; ++k) {
      overlapForce = std::max(overlapForce, overlapGain * (*pairs)[static_cast<std::size_t>(rows[k])].overlap);
      velocityScale = std::max(velocityScale, std::fabs(b[rows[k]]));
    }
    if (!(overlapForce > 0.0)) continue;
    // Approaches slower than restraintSpeed close next to nothing within a step, and
    // the overlap term takes up what they leave; only faster ones are worth a solve.
    const double tolerance = std::max(restraintSpeed, -negativeTolerance + conditionTolerance * velocityScale);
    bool disturbed = false;
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      const double velocity = velocityOf(i);
      velocityAfterOverlap[i] = velocity;
      if (velocity < -tolerance && state[i] != SolverState::Dropped) disturbed = true;
    }
    if (!disturbed) continue;
    // A pile that the overlap term disturbs stays disturbed for many steps, and the
    // rows that need extra force barely change: the last restraint's are the guess,
    // as the last solve's pushing rows are for the solve.
    bool guessed = false;
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      pivotForces[i] = f[i];
      savedB[i] = b[i];
      b[i] = velocityAfterOverlap[i];
      f[i] = 0.0;
      a[i] = b[i];
      repeats[i] = 0;
      // Recalled by this solve.
      guessPushing[i] = warmStart && slotsKnown ? restraintPushing[i] : 0;
      guessed = guessed || guessPushing[i] != 0;
    }
    const std::uint64_t warmBefore = warmGroups;
    solveGroup(g, guessed);
    if (warmGroups != warmBefore) {
      // Counted apart from the solve's.
      --warmGroups;
      ++warmRestraints;
    }
    // A correction of the size of the overlap forces is what the rows need; a far
    // larger one comes from a nearly singular group, and is left out: the overlap
    // forces then act as they always did.
    double correction = 0.0;
    for (int k = 0; k < count; ++k) correction = std::max(correction, f[rows[k]]);
    const bool sound = correction <= forceScaleLimit * overlapForce;
    if (sound && slotsKnown) {
      for (int k = 0; k < count; ++k) {
        const int slot = rememberedSlot[rows[k]];
        if (slot < 0 || !(f[rows[k]] > 0.0)) continue;
        remembered[static_cast<std::size_t>(slot)].restraintPushing = true;
        anyRemembered = true;
      }
    }
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      f[i] = pivotForces[i] + (sound ? f[i] : 0.0);
      b[i] = savedB[i];
    }
  }
  if (usedFallback && !fellBack) ++fallbackCount;
}

}  // namespace pelmora
