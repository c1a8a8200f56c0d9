// Projected Gauss–Seidel: what answers a group whose pivoting failed or gave a broken
// answer. It always ends, with forces ≥ 0; it sweeps until the answer meets the
// conditions or its bound is spent.
#include "dynamics/contact_solver.h"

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
  for (int sweep = 0; sweep < fallbackSweeps; ++sweep) gaussSeidelSweep(rows, count);
  // Ten sweeps answer most groups; one that still breaks the conditions (a body
  // pressed into a wall through a long chain of rows) sweeps on until it meets them,
  // within a bound, rather than letting the body sink.
  for (int round = 1; round < fallbackRounds && checkRows(rows, count, true) == AnswerCheck::Broken; ++round)
    for (int sweep = 0; sweep < fallbackSweeps; ++sweep) gaussSeidelSweep(rows, count);
}

void ContactSolver::gaussSeidelSweep(const int* rows, int count) {
  // Each row takes the force that brings it to a = 0 given the others' forces as they
  // stand, this sweep's included; a row that separates anyway takes none.
  for (int k = 0; k < count; ++k) {
    const int i = rows[k];
    double sigma = problem.b[i];
    const double* row = problem.A[static_cast<std::size_t>(i)];
    for (int e = patternStart[i]; e < patternStart[i + 1]; ++e)
      if (patternColumns[e] != i) sigma += row[patternColumns[e]] * f[patternColumns[e]];
    // A row whose own force does not change its velocity (A[i][i] not positive,
    // e.g. a row no body filled) can do nothing: it carries no force.
    const double diagonal = row[i];
    const double force = -sigma / diagonal;
    f[i] = (sigma < 0.0 && diagonal > 0.0 && std::isfinite(force)) ? force : 0.0;
  }
}

}  // namespace pelmora
