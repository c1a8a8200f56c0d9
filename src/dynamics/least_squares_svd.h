#pragma once

#include <cstddef>
#include <vector>

namespace pelmora {

// Smallest-norm least-squares solution of M·x = rhs for a square matrix M, through its
// singular value decomposition M = U·diag(w)·Vᵀ: x = Σ V_r·(U_rᵀ·rhs) / w_r over the
// singular values w_r not below `relativeCutoff` times the largest, the others being
// taken as zero. Redundant rows (a singular M) therefore do not break it.
//
// The decomposition is one-sided Jacobi: plane rotations V orthogonalise the columns of
// M, whose lengths are then the singular values. It is accurate, simple, and works in
// storage reserved beforehand, so solving allocates nothing.
class LeastSquaresSvd {
 public:
  // Makes room for matrices up to `capacity` × `capacity`; allocates.
  void reserve(int capacity);

  // Entry (row, column) of the c × c matrix to decompose.
  void set(int row, int column, double value) { columns[index(column, row)] = value; }

  // Decomposes the c × c matrix given by `set` (which it overwrites) and writes the
  // solution for `rhs` into x. False when the rotations do not settle, or when the
  // numbers are not finite.
  bool solve(int c, const double* rhs, double* x, double relativeCutoff);

 private:
  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity) + static_cast<std::size_t>(j);
  }

  std::vector<double> columns;  // column j of M (then M·V) as row j
  std::vector<double> vectors;  // column j of V as row j
  std::vector<double> lengths;
  int capacity = 0;
};

}  // namespace pelmora
