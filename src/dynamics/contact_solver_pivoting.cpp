// The pivoting: drives one row at a time to a_d = 0 while the rows below it stay
// complementary, from nothing or from the last solve's pushing rows, and solves the
// clamped subsystem at each step through the factor that follows the clamped set.
#include "dynamics/contact_solver.h"

#include <cmath>
#include <cstddef>

namespace pelmora {

ContactSolver::AnswerCheck ContactSolver::pivotGroup(const int* rows, int count) {
  bool driven = true;
  for (int p = 0; p < count && driven; ++p) driven = driveToZero(rows[p]);
  // Cut-off singular values and long chains of pivot steps can leave the pivoting
  // with an answer that breaks the conditions while every drive reported success;
  // such an answer is never used.
  return driven ? thinIfTooLarge(checkRows(rows, count, true), rows, count) : AnswerCheck::Broken;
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
    if (!solveClampedRows(c, problem.b.data())) return false;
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
    const double* row = problem.A[static_cast<std::size_t>(d)];
    double sum = problem.b[d];
    for (int e = patternStart[d]; e < patternStart[d + 1] && columns[e] < d; ++e)
      sum += row[columns[e]] * f[columns[e]];
    a[d] = sum;
  }
  if (a[d] >= 0.0) {
    state[d] = SolverState::NotClamped;
    return true;
  }
  return drive(d, group, below, false);
}

bool ContactSolver::drive(int d, const int* done, int doneCount, bool warm) {
  const int n = problem.rowCount;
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
        const double* row = problem.A[static_cast<std::size_t>(i)];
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
          if (!warm || inDrive[i]) deltaA[i] += problem.A[static_cast<std::size_t>(i)][k] * x;
        }
      }
      for (int e = patternStart[d]; e < patternStart[d + 1] && columns[e] <= lastColumn; ++e) {
        const int i = columns[e];
        if (!warm || inDrive[i]) deltaA[i] += problem.A[static_cast<std::size_t>(i)][d];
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
          factor.remove(problem.A, p);
          break;
        }
      }
    }
    if (entered == 1) {
      factor.append(problem.A, entering);
      inFactor[entering] = 1;
    }
    return;
  }
  for (int p = 0; p < factor.size(); ++p) inFactor[factor.row(p)] = 0;
  factor.clear();
  for (int r = 0; r < c; ++r) {
    factor.append(problem.A, clamped[r]);
    inFactor[clamped[r]] = 1;
  }
}

bool ContactSolver::solveClampedSubsystem(int c, int d) {
  double* column = subsystemRhs.data();
  for (int r = 0; r < c; ++r) column[clamped[r]] = problem.A[static_cast<std::size_t>(clamped[r])][d];
  return solveClampedRows(c, column);
}

bool ContactSolver::solveClampedRows(int c, const double* right) {
  followClampedSet(c);
  factor.refresh(problem.A);
  double* x = subsystemSolution.data();
  for (int r = 0; r < c; ++r) {
    x[r] = -right[factor.row(r)];
    if (!std::isfinite(x[r])) return false;
  }
  if (factor.solve(problem.A, x, singularCutoff)) {
    for (int r = 0; r < c; ++r) deltaF[factor.row(r)] = x[r];
    return true;
  }

  // Singular or nearly so: the decomposition with its cut-off decides.
  reserveDecomposition(c);
  double* rhs = decompositionRhs.data();
  for (int r = 0; r < c; ++r) {
    const double* row = problem.A[static_cast<std::size_t>(clamped[r])];
    for (int q = 0; q < c; ++q) decomposition.set(r, q, row[clamped[q]]);
    rhs[r] = -right[clamped[r]];
  }
  if (!decomposition.solve(c, rhs, x, singularCutoff)) return false;
  for (int r = 0; r < c; ++r) deltaF[clamped[r]] = x[r];
  return true;
}

}  // namespace pelmora
