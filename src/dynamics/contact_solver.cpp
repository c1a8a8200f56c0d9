// The solver's frame: its storage, and a solve from start to end, group by group. The
// pieces live in the contact_solver_*.cpp files, one concern each.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <cstddef>

namespace pelmora {

ContactSolver::ContactSolver() = default;

ContactSolver::~ContactSolver() = default;

void ContactSolver::prepare(int n) {
  problem.prepare(n);
  if (problem.capacity > storedRows) {
    // As much room as the problem has, which grows in the same way.
    const int rows = problem.capacity;
    const auto size = static_cast<std::size_t>(rows);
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
    patternColumns.assign(size * size, 0);
    sweepRow.assign(size, 0);
    sweepStart.assign(size + 1, 0);
    sweepDiagonal.assign(size, 0.0);
    sweepStep.assign(size, 0.0);
    factor.reserve(rows);
    inFactor.assign(size, 0);
    mark.assign(size, 0);
    subsystemRhs.assign(size, 0.0);
    decompositionRhs.assign(size, 0.0);
    subsystemSolution.assign(size, 0.0);
    solvedForces.assign(size, 0.0);
    savedB.assign(size, 0.0);
    velocityAfterOverlap.assign(size, 0.0);
    doneRows.assign(size + 1, 0);
    inDrive.assign(size, 0);
    guessPushing.assign(size, 0);
    restraintPushing.assign(size, 0);
    guessForce.assign(size, 0.0);
    rememberedSlot.assign(size, -1);
    everyRow.resize(size);
    for (std::size_t i = 0; i < size; ++i) everyRow[i] = static_cast<int>(i);
    storedRows = rows;
  }
  slotsKnown = false;
  for (int i = 0; i < n; ++i) f[i] = 0.0;
  groupsKnown = false;
}

void ContactSolver::reserveDecomposition(int c) {
  // Reserved when first needed rather than with the rows: most subsystems never reach
  // it, and its room for 400 rows is some 12 MB, whose clearing made the step that grew
  // the problem take 10 ms.
  if (decomposition.reserved() >= c) return;
  decomposition.reserve(std::max(c, std::min(storedRows, 2 * decomposition.reserved())));
}

void ContactSolver::resetState() {
  for (int i = 0; i < problem.rowCount; ++i) {
    f[i] = 0.0;
    a[i] = problem.b[i];
    repeats[i] = 0;
  }
  // A may have changed since the last solve: its groups and its factor with it.
  groupsKnown = false;
  for (int k = 0; k < factor.size(); ++k) inFactor[static_cast<std::size_t>(factor.row(k))] = 0;
  factor.clear();
}

void ContactSolver::solve() {
  usedFallback = false;
  ++solveCount;
  // Set by recallPushingRows; a solve without it leaves a later one nothing to recall.
  slotsKnown = false;
  if (!warmStart) anyRemembered = false;
  resetState();
  findGroups();
  const bool warm = warmStart && recallPushingRows();
  // Groups do not touch each other: each is pivoted, checked and, where need be,
  // handed to the fallback alone, and together they solve all rows in order.
  for (int g = 0; g < groupCount; ++g) solveGroup(g, warm, warmStart ? guessForce.data() : nullptr);
  if (usedFallback) ++fallbackCount;
  rememberPushingRows();
}

bool ContactSolver::sweptFirst(int g) const {
  const int count = groupStart[g + 1] - groupStart[g];
  return count >= sweptGroupRows && 4 * groupEntries[g] <= count * count;
}

void ContactSolver::solveGroup(int g, bool warm, const double* start) {
  const int* rows = &groupRows[groupStart[g]];
  const int count = groupStart[g + 1] - groupStart[g];
  AnswerCheck check = AnswerCheck::Broken;
  if (sweptFirst(g)) {
    for (int k = 0; k < count; ++k) f[rows[k]] = start != nullptr ? start[rows[k]] : 0.0;
    check = thinIfTooLarge(sweepFromForces(rows, count), rows, count);
    if (check == AnswerCheck::Meets) {
      ++sweptGroups;
      return;
    }
    for (int k = 0; k < count; ++k) f[rows[k]] = 0.0;
  }
  if (warm && count > 1) {
    check = pivotFromGuess(rows, count) ? thinIfTooLarge(checkRows(rows, count, true), rows, count)
                                        : AnswerCheck::Broken;
    if (check == AnswerCheck::Meets) {
      ++warmGroups;
      return;
    }
    // The guess led nowhere sound: start again from nothing, as without it.
    for (int k = 0; k < count; ++k) {
      f[rows[k]] = 0.0;
      a[rows[k]] = problem.b[rows[k]];
      repeats[rows[k]] = 0;
    }
  }
  check = pivotGroup(rows, count);
  if (check != AnswerCheck::Meets) {
    usedFallback = true;
    solveByGaussSeidel(rows, count);
  }
}

}  // namespace pelmora
