// Projected Gauss–Seidel: what answers a group whose pivoting failed or gave a broken
// answer. It always ends, with forces ≥ 0; it sweeps until the answer meets the
// conditions or its bound is spent.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelmora {

void ContactSolver::solveIteratively() {
  resetState();
  findGroups();
  solveByGaussSeidel(everyRow.data(), problem.rowCount);
}

void ContactSolver::solveByGaussSeidel(const int* rows, int count) {
  for (int k = 0; k < count; ++k) {
    f[rows[k]] = 0.0;
    a[rows[k]] = problem.b[rows[k]];
    repeats[rows[k]] = 0;
    // No row is given up here: a row the pivoting dropped before it failed must
    // count again (the restraint skips dropped rows).
    state[rows[k]] = SolverState::NotClamped;
  }
  gatherSweepRows(rows, count);
  for (int sweep = 0; sweep < fallbackSweeps; ++sweep) gaussSeidelSweep(count);
  // Ten sweeps answer most groups; one that still breaks the conditions (a body
  // pressed into a wall through a long chain of rows) sweeps on until it meets them,
  // within a bound, rather than letting the body sink.
  for (int round = 1; round < fallbackRounds && checkRows(rows, count, true) == AnswerCheck::Broken; ++round)
    for (int sweep = 0; sweep < fallbackSweeps; ++sweep) gaussSeidelSweep(count);
}

ContactSolver::AnswerCheck ContactSolver::sweepFromForces(const int* rows, int count) {
  for (int k = 0; k < count; ++k) {
    state[rows[k]] = SolverState::NotClamped;
    repeats[rows[k]] = 0;
  }
  gatherSweepRows(rows, count);
  // An answer that only just meets the conditions starts the next step further off:
  // checked after fallbackSweeps sweeps, not sooner.
  AnswerCheck check = AnswerCheck::Broken;
  for (int round = 0; round < sweptRounds && check == AnswerCheck::Broken; ++round) {
    for (int sweep = 0; sweep < fallbackSweeps; ++sweep) overRelaxedSweep(count);
    check = checkRows(rows, count, true);
  }
  return check;
}

void ContactSolver::gatherSweepRows(const int* rows, int count) {
  // The listed rows' off-diagonal entries, packed row after row in the sweep's order:
  // a sweep then reads a few kilobytes in sequence rather than scattered rows of A.
  std::size_t entries = 0;
  for (int k = 0; k < count; ++k) entries += static_cast<std::size_t>(patternStart[rows[k] + 1] - patternStart[rows[k]]);
  if (sweepColumns.size() < entries) {
    // Grown to the largest group so far, then kept.
    sweepColumns.resize(std::max(entries, 2 * sweepColumns.size()));
    sweepValues.resize(sweepColumns.size());
  }
  int e = 0;
  for (int k = 0; k < count; ++k) {
    const int i = rows[k];
    const double* row = problem.A[static_cast<std::size_t>(i)];
    sweepStart[k] = e;
    sweepRow[k] = i;
    sweepDiagonal[k] = row[i];
    // 0 where the row's own force moves nothing: it then carries none.
    sweepStep[k] = row[i] > 0.0 ? sweptRelaxation / row[i] : 0.0;
    for (int p = patternStart[i]; p < patternStart[i + 1]; ++p) {
      const int j = patternColumns[p];
      if (j == i) continue;
      sweepColumns[static_cast<std::size_t>(e)] = j;
      sweepValues[static_cast<std::size_t>(e)] = row[j];
      ++e;
    }
  }
  sweepStart[count] = e;
}

void ContactSolver::gaussSeidelSweep(int count) {
  // Each row takes the force that brings it to a = 0 given the others' forces as they
  // stand, this sweep's included; a row that separates anyway takes none.
  const int* columns = sweepColumns.data();
  const double* values = sweepValues.data();
  for (int k = 0; k < count; ++k) {
    const int i = sweepRow[k];
    double sigma = problem.b[i];
    for (int e = sweepStart[k]; e < sweepStart[k + 1]; ++e) sigma += values[e] * f[columns[e]];
    // A row whose own force does not change its velocity (A[i][i] not positive,
    // e.g. a row no body filled) can do nothing: it carries no force.
    const double diagonal = sweepDiagonal[k];
    const double force = -sigma / diagonal;
    f[i] = (sigma < 0.0 && diagonal > 0.0 && std::isfinite(force)) ? force : 0.0;
  }
}

void ContactSolver::overRelaxedSweep(int count) {
  // As gaussSeidelSweep, each row's step taken sweptRelaxation times, then kept ≥ 0:
  // in a pile a push travels through it in fewer sweeps. Any factor in (0, 2)
  // settles where the plain sweeps do (A being positive semi-definite). Two partial
  // sums and a product for the quotient: a row's few entries are then not one long
  // chain of dependent additions.
  const int* columns = sweepColumns.data();
  const double* values = sweepValues.data();
  for (int k = 0; k < count; ++k) {
    const int i = sweepRow[k];
    double even = problem.b[i];
    double odd = 0.0;
    int e = sweepStart[k];
    const int end = sweepStart[k + 1];
    for (; e + 1 < end; e += 2) {
      even += values[e] * f[columns[e]];
      odd += values[e + 1] * f[columns[e + 1]];
    }
    if (e < end) even += values[e] * f[columns[e]];
    const double step = sweepStep[k];
    const double force = (1.0 - sweptRelaxation) * f[i] - step * (even + odd);
    f[i] = (force > 0.0 && step > 0.0 && std::isfinite(force)) ? force : 0.0;
  }
}

}  // namespace pelmora
