#pragma once

#include <vector>

#include "dynamics/solver_matrix.h"

namespace pelmora {

// Cholesky factor L·Lᵀ = A[R][R] − shift·I for an ordered set R of rows of a symmetric
// matrix A, kept up to date as rows enter (at the end of R) and leave (anywhere in R).
// Each change costs O(|R|²) where a fresh factorisation costs O(|R|³).
class CholeskyRows {
 public:
  void reserve(int capacity);
  void clear();

  int size() const { return count; }
  int row(int position) const { return rows[static_cast<std::size_t>(position)]; }

  // Appends row r when its pivot (the Schur complement of A[r][r] − shift) exceeds
  // `smallestPivot` and is finite; otherwise leaves the factor as it was. Returns
  // whether r was appended.
  bool append(const SolverMatrix& A, int r, double smallestPivot);
  // Takes the row at `position` out of R, keeping the order of the others.
  void remove(int position);

  // x := L⁻¹·x and x := L⁻ᵀ·x, both in the order of R.
  void solveLower(double* x) const;
  void solveUpper(double* x) const;

  // An upper bound on 1 / (the smallest eigenvalue of S = L·Lᵀ): a bound on ‖S⁻¹‖_∞
  // through the comparison matrix of L (|L⁻¹| is at most its inverse, entry by entry).
  // It costs one triangular solve; the other is kept up as rows enter. Infinite where
  // the comparison overflows.
  double inverseNormBound();

  double shift = 0.0;

 private:
  double* rowOf(int i) { return L.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity); }
  const double* rowOf(int i) const {
    return L.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity);
  }

  std::vector<double> L;  // capacity × capacity, row by row; lower triangle
  std::vector<int> rows;
  std::vector<double> work;
  // 1 / L[i][i]: the solves multiply by it, a division on their critical path being
  // several times as slow.
  std::vector<double> inverseDiagonal;
  // L[i][k] = 0 for k < firstColumn[i]. Contact rows couple only through shared
  // bodies, so a row of S is mostly zeros, and its row of L is zero up to the first
  // row of R that it couples with: the loops start there. The zeros are stored too,
  // so that L stays whole.
  std::vector<int> firstColumn;
  // M⁻¹·1 for the comparison matrix M of L, up to date in its first comparisonCount
  // entries.
  std::vector<double> comparison;
  int comparisonCount = 0;
  // The last bound, while L has not changed since: the pivot steps of a drive often
  // solve with the same factor again.
  double bound = 0.0;
  bool boundKnown = false;
  int capacity = 0;
  int count = 0;
};

// The clamped subsystem S = A[R][R] of the contact solver, for a symmetric positive
// semi-definite A, followed through the pivot steps as rows enter and leave. It answers
// S·x = rhs with the smallest-norm least-squares solution that a singular value
// decomposition with relative cut-off gives, wherever it can prove that its answer is
// that one up to rounding, at O(|R|²) per change and per answer instead of a fresh
// decomposition every time.
//
// R is split into rows B that the Cholesky factor holds and rows D that depend on them
// (their pivot is rounding noise: a redundant contact). For symmetric positive
// semi-definite S:
// - the largest eigenvalue is at most ‖S‖_F;
// - every eigenvalue of S_BB is at least 1 / max(M⁻ᵀ·M⁻¹·1), M the comparison matrix
//   of its factor L, a bound that about one triangular solve gives, and exceeds τ
//   wherever S_BB − τ·I has a Cholesky factor;
// - S has |D| eigenvalues at most ‖T‖_F, T = S_DD − S_DB·S_BB⁻¹·S_BD, and the others at
//   least the smallest eigenvalue of S_BB.
// So when S_BB's smallest eigenvalue is shown to exceed ‖S‖_F / limit, and ‖T‖ is
// rounding noise beside it, the decomposition keeps exactly the |B| large singular
// values, and its answer is that of S with T set to 0: x_B = y − V·x_D, with
// y = S_BB⁻¹·rhs_B, V = S_BB⁻¹·S_BD and (I + Vᵀ·V)·x_D = Vᵀ·y.
//
// Contacts can also be nearly, not exactly, redundant: then S (= S_BB) has one
// eigenvalue λ₁ below the cut-off, yet well above rounding. Inverse iteration with the
// factor finds its eigenvector v; the Rayleigh quotient ρ ≥ λ₁ shows λ₁ is cut. Adding
// w·v·vᵀ (w ≥ 0) raises each eigenvalue at most to the next one, so a Cholesky factor
// of S + w·v·vᵀ − τ·I shows every eigenvalue but λ₁ above τ, however roughly v was
// found. The decomposition's answer is then (I − v·vᵀ)·S⁻¹·(I − v·vᵀ)·rhs. Anything
// else is left to the decomposition.
class ClampedFactor {
 public:
  // Makes room for `capacity` rows; allocates, and empties the factor.
  void reserve(int capacity);
  void clear();

  int size() const { return independent.size() + static_cast<int>(dependentCount); }
  // Rows of R: first those of B, in the factor's order, then those of D.
  int row(int position) const;

  void append(const SolverMatrix& A, int r);
  void remove(const SolverMatrix& A, int position);
  // Refactors afresh after many updates since the last fresh factorisation, so that
  // rounding does not pile up; the amortised cost per update stays O(|R|²).
  void refresh(const SolverMatrix& A);

  // Solves S·x = x (x in the order of `row`) when the answer can be shown to be that
  // of the decomposition that counts singular values below `cutoff` times the largest
  // as zero. False, with x unspecified, otherwise.
  bool solve(const SolverMatrix& A, double* x, double cutoff);

 private:
  // Moves rows of D whose pivot has grown (after a removal from B) into B.
  void promoteDependentRows(const SolverMatrix& A);
  bool appendIndependent(const SolverMatrix& A, int r);
  // Whether every eigenvalue of S_BB exceeds tau (keeps the shifted factor for reuse).
  bool eigenvaluesExceed(const SolverMatrix& A, double tau);
  // The answer with one nearly redundant direction cut off, when it can be shown to
  // be the decomposition's (D empty): every eigenvalue of S_BB but the smallest above
  // tau, the smallest under the cut-off.
  bool solveWithoutSmallestEigenvalue(const SolverMatrix& A, double* x, double frobenius, double tau,
                                      double cutoff);
  // Whether S_BB + weight·v·vᵀ − tau·I has a Cholesky factor (weight ≥ 0): then every
  // eigenvalue of S_BB but the smallest exceeds tau, whatever the unit vector v.
  bool othersExceed(const SolverMatrix& A, const double* v, double weight, double tau);
  // What row r adds to ‖S‖_F² beside the other rows of R.
  double rowWeight(const SolverMatrix& A, int r) const;
  void recomputeFrobenius(const SolverMatrix& A);

  CholeskyRows independent;  // B
  std::vector<int> dependent;  // D
  std::size_t dependentCount = 0;
  // Factor of S_BB − τ·I, built when the factor's own bound is too loose and then
  // updated with B while it lasts; it proves every eigenvalue of S_BB above its shift.
  CholeskyRows shifted;
  bool shiftedValid = false;
  int updatesSinceRefresh = 0;
  // ‖S‖_F², kept through the updates; recomputed when removals have taken it below a
  // quarter of its peak, so that rounding never makes it small.
  double frobeniusSquared = 0.0;
  double frobeniusSquaredPeak = 0.0;
  bool needsFrobenius = false;
  std::vector<double> work;      // capacity × (capacity + 1)
  std::vector<double> small;     // the |D| × |D| system
  std::vector<int> order;        // scratch of refresh
};

}  // namespace pelmora
