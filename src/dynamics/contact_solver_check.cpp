// What becomes of the pivoting's answer: the check against the conditions, and the
// thinning of an answer whose forces are far too large. A broken answer goes to the
// fallback; it is never used.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pelmora {

ContactSolver::AnswerCheck ContactSolver::checkAnswer() const {
  return checkRows(everyRow.data(), problem.rowCount, false);
}

double ContactSolver::velocityOf(int i) const {
  const double* row = problem.A[static_cast<std::size_t>(i)];
  double velocity = problem.b[i];
  for (int e = patternStart[i]; e < patternStart[i + 1]; ++e) velocity += row[patternColumns[e]] * f[patternColumns[e]];
  return velocity;
}

double ContactSolver::velocityOverRows(int i, const int* rows, int count) const {
  const double* row = problem.A[static_cast<std::size_t>(i)];
  double velocity = problem.b[i];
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
    velocityScale = std::max(velocityScale, problem.velocitySize(i));
    if (problem.A[i][i] > 0.0) forceScale = std::max(forceScale, std::fabs(problem.b[i]) / problem.A[i][i]);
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
    // A dropped row was given up to break a cycle and carries no force; it must still
    // not approach, or bodies would sink into each other (and into walls) unopposed.
    if (f[i] < -forceTolerance) return AnswerCheck::Broken;
    // a is formed afresh: the pivoting's own copy was only ever updated step by step.
    const double velocity = sparse ? velocityOf(i) : velocityOverRows(i, rows, count);
    if (!std::isfinite(velocity) || velocity < -velocityTolerance) return AnswerCheck::Broken;
    // Complementarity: a row that pushes must not separate.
    if (f[i] > forceTolerance && velocity > velocityTolerance) return AnswerCheck::Broken;
    if (f[i] > forceLimit) tooLarge = true;
  }
  return tooLarge ? AnswerCheck::TooLarge : AnswerCheck::Meets;
}

ContactSolver::AnswerCheck ContactSolver::thinIfTooLarge(AnswerCheck check, const int* rows, int count) {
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

bool ContactSolver::removeCancellingForces() {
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
    reserveDecomposition(c);
    while (c > 0) {
      for (int r = 0; r < c; ++r) {
        const double* row = problem.A[static_cast<std::size_t>(clamped[r])];
        for (int q = 0; q < c; ++q) decomposition.set(r, q, row[clamped[q]]);
        rhs[r] = -problem.b[clamped[r]];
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

}  // namespace pelmora
