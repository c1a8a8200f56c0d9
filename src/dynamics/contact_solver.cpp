#include "dynamics/contact_solver.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "bodies/constants.h"

namespace pelmora {

struct ContactSolver::Subsystem {
  explicit Subsystem(int c)
      : matrix(c, c), rhs(c), work(c), svd(c, c, Eigen::ComputeFullU | Eigen::ComputeFullV) {}
  Eigen::MatrixXd matrix;
  Eigen::VectorXd rhs;
  Eigen::VectorXd work;
  Eigen::JacobiSVD<Eigen::MatrixXd> svd;
};

ContactSolver::ContactSolver(ContactList* pairs_) : pairs(pairs_) {}

ContactSolver::~ContactSolver() = default;

void ContactSolver::prepare() {
  const int n = static_cast<int>(pairs->size());
  if (n > capacity) {
    const auto size = static_cast<std::size_t>(n);
    A.assign(size, std::vector<double>(size, 0.0));
    b.assign(size, 0.0);
    f.assign(size, 0.0);
    deltaA.assign(size, 0.0);
    deltaF.assign(size, 0.0);
    a.assign(size, 0.0);
    state.assign(size, SolverState::NotClamped);
    clamped.assign(size, 0);
    repeats.assign(size, 0);
    capacity = n;
  }
  rowCount = n;
  for (int i = 0; i < n; ++i) {
    std::fill_n(A[i].begin(), n, 0.0);
    b[i] = 0.0;
    f[i] = 0.0;
  }
}

void ContactSolver::resetState() {
  for (int i = 0; i < rowCount; ++i) {
    f[i] = 0.0;
    a[i] = b[i];
    repeats[i] = 0;
  }
}

void ContactSolver::solve() {
  usedFallback = false;
  ++solveCount;
  resetState();
  bool driven = true;
  for (int d = 0; d < rowCount && driven; ++d) driven = driveToZero(d);
  // Cut-off singular values and long chains of pivot steps can leave the pivoting
  // with an answer that breaks the conditions while every drive reported success;
  // such an answer is never used.
  AnswerCheck check = driven ? checkAnswer() : AnswerCheck::Broken;
  // Sound but with forces far beyond anything that acts: the same pushing rows
  // without the forces that cancel out may still give a sound answer, which is then
  // the smallest there is, however large.
  if (check == AnswerCheck::TooLarge && solvePushingRowsAnew()) {
    check = checkAnswer();
    if (check == AnswerCheck::TooLarge) check = AnswerCheck::Meets;
    if (check == AnswerCheck::Meets) ++cancellingForcesRemoved;
  }
  if (check != AnswerCheck::Meets) {
    usedFallback = true;
    ++fallbackCount;
    solveIteratively();
  }
}

ContactSolver::AnswerCheck ContactSolver::checkAnswer() const {
  const int n = rowCount;
  // Scales of the problem: the largest velocity before contact forces, and the
  // largest force that one row alone would need to cancel its own velocity.
  double velocityScale = 0.0;
  double forceScale = 0.0;
  for (int i = 0; i < n; ++i) {
    velocityScale = std::max(velocityScale, std::fabs(b[i]));
    if (A[i][i] > 0.0) forceScale = std::max(forceScale, std::fabs(b[i]) / A[i][i]);
  }
  if (!std::isfinite(velocityScale) || !std::isfinite(forceScale)) return AnswerCheck::Broken;
  // The pivoting itself accepts velocities down to negativeTolerance.
  const double velocityTolerance = -negativeTolerance + conditionTolerance * velocityScale;
  const double forceTolerance = conditionTolerance * forceScale;
  const double forceLimit = forceScaleLimit * forceScale;
  bool tooLarge = false;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(f[i])) return AnswerCheck::Broken;
    // A dropped row was given up to break a cycle; it carries no force and may approach.
    if (state[i] == SolverState::Dropped) continue;
    if (f[i] < -forceTolerance) return AnswerCheck::Broken;
    // a is formed afresh: the pivoting's own copy was only ever updated step by step.
    double velocity = b[i];
    for (int j = 0; j < n; ++j) velocity += A[i][j] * f[j];
    if (!std::isfinite(velocity) || velocity < -velocityTolerance) return AnswerCheck::Broken;
    // Complementarity: a row that pushes must not separate.
    if (f[i] > forceTolerance && velocity > velocityTolerance) return AnswerCheck::Broken;
    if (f[i] > forceLimit) tooLarge = true;
  }
  return tooLarge ? AnswerCheck::TooLarge : AnswerCheck::Meets;
}

bool ContactSolver::driveToZero(int d) {
  if (a[d] >= 0.0) {
    state[d] = SolverState::NotClamped;
    return true;
  }
  const int n = rowCount;
  for (int iteration = 1; iteration <= 10 * n; ++iteration) {
    std::fill_n(deltaF.begin(), d, 0.0);
    deltaF[d] = 1.0;

    int c = 0;
    for (int k = 0; k < d; ++k)
      if (state[k] == SolverState::Clamped) clamped[c++] = k;
    if (c > 0 && !solveClampedSubsystem(c, d)) return false;

    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int k = 0; k <= d; ++k) sum += A[i][k] * deltaF[k];
      deltaA[i] = sum;
    }

    double s = 0.0;
    int j = -1;
    maxStep(d, s, j);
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
      for (int k = 0; k <= d; ++k) f[k] += s * deltaF[k];
      for (int i = 0; i < n; ++i) a[i] += s * deltaA[i];
      if (j == d) state[d] = SolverState::Clamped;
      else state[j] = state[j] == SolverState::Clamped ? SolverState::NotClamped : SolverState::Clamped;
    }
    if (j == d) return true;
  }
  return false;
}

void ContactSolver::maxStep(int d, double& step, int& blockingRow) const {
  blockingRow = -1;
  step = largestStep;
  if (deltaA[d] > 0.0) {
    blockingRow = d;
    step = -a[d] / deltaA[d];
  }
  // Strict comparison: ties keep the row found first (d, then lower rows).
  for (int i = 0; i < d; ++i) {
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

bool ContactSolver::solveClampedSubsystem(int c, int d) {
  if (subsystems.size() < static_cast<std::size_t>(c)) subsystems.resize(static_cast<std::size_t>(c));
  auto& slot = subsystems[static_cast<std::size_t>(c - 1)];
  if (!slot) slot = std::make_unique<Subsystem>(c);
  Subsystem& sub = *slot;

  for (int r = 0; r < c; ++r) {
    const std::vector<double>& row = A[clamped[r]];
    for (int q = 0; q < c; ++q) sub.matrix(r, q) = row[clamped[q]];
    sub.rhs(r) = -row[d];
  }
  if (!sub.matrix.allFinite() || !sub.rhs.allFinite()) return false;

  sub.svd.compute(sub.matrix);
  if (sub.svd.info() != Eigen::Success) return false;

  // Back-substitution with cut-off: x = V · diag(1/w) · Uᵀ · rhs over the singular
  // values w not below 1e-6 of the largest; the smallest-norm least-squares solution.
  const Eigen::VectorXd& w = sub.svd.singularValues();
  const Eigen::MatrixXd& U = sub.svd.matrixU();
  const Eigen::MatrixXd& V = sub.svd.matrixV();
  double wmax = -largestStep;
  for (int r = 0; r < c; ++r) wmax = std::max(wmax, w(r));
  const double threshold = singularCutoff * wmax;
  for (int r = 0; r < c; ++r) {
    if (w(r) < threshold || w(r) == 0.0) {
      sub.work(r) = 0.0;
      continue;
    }
    double sum = 0.0;
    for (int q = 0; q < c; ++q) sum += U(q, r) * sub.rhs(q);
    sub.work(r) = sum / w(r);
  }
  for (int r = 0; r < c; ++r) {
    double x = 0.0;
    for (int q = 0; q < c; ++q) x += V(r, q) * sub.work(q);
    if (!std::isfinite(x)) return false;
    deltaF[clamped[r]] = x;
  }
  return true;
}

bool ContactSolver::solvePushingRowsAnew() {
  // Forces far beyond what any row needs lie along directions in which the rows'
  // forces cancel (A·z = 0: redundant contacts, a contact and a joint limit holding
  // the same motion). They move nothing, so the smallest-norm forces on the pushing
  // rows P, A[P][P]·f[P] = −b[P], give the same velocities without them. Where that
  // asks a row to pull, the row leaves P and the rest is solved again. Rare, so it
  // keeps its own workspace.
  std::vector<int> rows;
  for (int i = 0; i < rowCount; ++i)
    if (f[i] > 0.0) rows.push_back(i);
  while (!rows.empty()) {
    const int c = static_cast<int>(rows.size());
    Eigen::MatrixXd matrix(c, c);
    Eigen::VectorXd rhs(c);
    for (int r = 0; r < c; ++r) {
      for (int q = 0; q < c; ++q) matrix(r, q) = A[rows[r]][rows[q]];
      rhs(r) = -b[rows[r]];
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (svd.info() != Eigen::Success) return false;
    svd.setThreshold(singularCutoff);  // the pivoting's own cut-off
    const Eigen::VectorXd x = svd.solve(rhs);
    if (!x.allFinite()) return false;
    int pulling = 0;
    for (int r = 1; r < c; ++r)
      if (x(r) < x(pulling)) pulling = r;
    if (x(pulling) >= 0.0) {
      for (int i = 0; i < rowCount; ++i) f[i] = 0.0;
      for (int r = 0; r < c; ++r) f[rows[r]] = x(r);
      return true;
    }
    rows.erase(rows.begin() + pulling);
  }
  return false;
}

void ContactSolver::solveIteratively() {
  resetState();
  const int n = rowCount;
  for (int sweep = 0; sweep < fallbackSweeps; ++sweep) {
    for (int i = 0; i < n; ++i) {
      double sigma = b[i];
      for (int j = 0; j < n; ++j)
        if (j != i) sigma += A[i][j] * f[j];
      // A row whose own force does not change its velocity (A[i][i] not positive,
      // e.g. a row no body filled) can do nothing: it carries no force.
      const double diagonal = A[i][i];
      const double force = -sigma / diagonal;
      f[i] = (sigma < 0.0 && diagonal > 0.0 && std::isfinite(force)) ? force : 0.0;
    }
  }
}

void ContactSolver::distributeForces() {
  for (int k = 0; k < rowCount; ++k) {
    ContactPair& pair = (*pairs)[static_cast<std::size_t>(k)];
    const double F = f[k] + overlapGain * pair.overlap;
    f[k] = F;
    pair.force = F;
    pair.first->force = F;
    if (pair.second != nullptr) pair.second->force = F;
  }
}

}  // namespace pelmora
