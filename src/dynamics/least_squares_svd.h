#pragma once

#include <cstddef>
#include <vector>

namespace pelmora {

// Smallest-norm least-squares solution of M·x = rhs for a square matrix M, through its
// singular value decomposition M = U·diag(w)·Vᵀ: x = Σ V_r·(U_rᵀ·rhs) / w_r over the
// singular values w_r not below `relativeCutoff` times the largest, the others being
// taken as zero. Redundant rows (a singular M) therefore do not break it.
//
// M must be symmetric up to rounding, as the contact solver's subsystems are. Its
// singular value decomposition is then its eigendecomposition M = Q·diag(λ)·Qᵀ, with
// w = |λ|: Householder reflections bring (M + Mᵀ)/2 to tridiagonal form and the QL
// algorithm with implicit shifts diagonalises that. The eigenvectors are never formed:
// rhs passes through the reflections and rotations one way, is divided by the kept
// eigenvalues, and passes back, for about 2c³ operations, nearly all in the reduction,
// where forming them takes about 9c³. Should the QL iterations not settle, or need more
// rotations than the record holds, one-sided Jacobi (plane rotations that orthogonalise
// the columns of M, whose lengths are then the singular values) takes over: slower by
// a large factor, but it always gets there. Both work in storage reserved beforehand,
// so solving allocates nothing.
class LeastSquaresSvd {
 public:
  // Makes room for matrices up to `capacity` × `capacity`; allocates.
  void reserve(int capacity);
  int reserved() const { return capacity; }

  // Entry (row, column) of the c × c matrix to decompose.
  void set(int row, int column, double value) { columns[index(column, row)] = value; }

  // Decomposes the c × c matrix given by `set` and writes the solution for `rhs` into
  // x. False when neither decomposition settles, or when the numbers are not finite.
  bool solve(int c, const double* rhs, double* x, double relativeCutoff);
  // The two ways, public so that tests reach the second, which solve() needs only when
  // the first does not settle. solveSymmetric works on a copy and leaves the matrix
  // given by `set` as it was, for the rotations to start from; solveByRotations
  // overwrites it. Each is false, with x unspecified, when it does not settle.
  bool solveSymmetric(int c, const double* rhs, double* x, double relativeCutoff);
  bool solveByRotations(int c, const double* rhs, double* x, double relativeCutoff);

 private:

  std::size_t index(int i, int j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity) + static_cast<std::size_t>(j);
  }

  std::vector<double> columns;  // column j of M (then M·V) as row j
  std::vector<double> vectors;  // column j of V as row j
  std::vector<double> lengths;
  std::vector<double> offDiagonal;  // of the tridiagonal form
  std::vector<double> reflected;    // the reflections of the tridiagonal form, row by row
  std::vector<double> reflectionWeights;
  // The QL rotations in the order made: plane (i, i + 1), sine and cosine.
  std::vector<int> rotationAxes;
  std::vector<double> rotationSines;
  std::vector<double> rotationCosines;
  int capacity = 0;
};

}  // namespace pelmora
