#pragma once

#include <vector>

#include "dynamics/solver_matrix.h"

namespace pelmora {

// Cholesky factor L·Lᵀ of a clamped subsystem S = A[R][R], for an ordered set R of rows
// of a symmetric positive semi-definite matrix A, kept up to date as rows enter (at the
// end of R) and leave (anywhere in R). Each change costs O(|R|²) where a fresh
// decomposition costs O(|R|³), which is what keeps pivoting affordable as the number
// of rows grows.
//
// It also keeps trace(S⁻¹). For symmetric positive definite S the largest eigenvalue is
// at most ‖S‖_F and the smallest at least 1 / trace(S⁻¹), so their product bounds the
// condition number from above. Where that bound is safely below the cut-off at which a
// singular value decomposition would discard singular values, S is non-singular by
// that decomposition's own measure, and solving with the factor gives its answer up
// to rounding.
class ClampedFactor {
 public:
  // Makes room for `capacity` rows; allocates, and empties the factor.
  void reserve(int capacity);
  void clear();

  int size() const { return count; }
  int row(int position) const { return rows[static_cast<std::size_t>(position)]; }

  // Appends row r to R. A pivot that is not positive and finite (S is not positive
  // definite, as far as rounding lets one tell) leaves the factor unusable until
  // `ready` refactors it.
  void append(const SolverMatrix& A, int r);
  // Takes the row at `position` out of R, keeping the order of the others.
  void remove(int position);
  // Refactors afresh when the factor is unusable, when removals have cancelled most
  // of trace(S⁻¹), or after many updates since the last fresh factorisation (so that
  // rounding does not pile up); the amortised cost per update stays O(|R|²). Returns
  // whether the factor can be used.
  bool ready(const SolverMatrix& A);
  // Upper bound of S's 2-norm condition number; infinite when the factor is unusable.
  double conditionBound(const SolverMatrix& A) const;
  // Whether S's condition number is shown to be below `limit`: by conditionBound, or,
  // where that bound is too loose (many small eigenvalues add up in trace(S⁻¹)), by
  // factoring S − τ·I afresh with τ = ‖S‖_F / limit: that succeeds only when every
  // eigenvalue of S exceeds τ. The second test costs O(|R|³), so it runs only when
  // the first fails. False when the factor is unusable.
  bool provesConditionBelow(const SolverMatrix& A, double limit);
  // x := S⁻¹·x, both in the order of R.
  void solve(double* x) const;

 private:
  double* rowOf(int i) { return L.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity); }
  const double* rowOf(int i) const {
    return L.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity);
  }
  void refactor(const SolverMatrix& A);
  bool factorRow(const SolverMatrix& A, int position);

  std::vector<double> L;  // capacity × capacity, row by row; the lower triangle holds the factor
  std::vector<int> rows;  // R
  std::vector<double> work;
  std::vector<double> shifted;  // scratch factor of S − τ·I
  int capacity = 0;
  int count = 0;
  int factored = 0;             // leading rows of R that L holds
  double inverseTrace = 0.0;    // trace(S⁻¹)
  bool needsRefactor = false;   // trace(S⁻¹) lost to cancellation
  int updatesSinceRefactor = 0;
};

}  // namespace pelmora
