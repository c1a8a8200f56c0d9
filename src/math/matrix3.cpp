/*
 * Solves 3×3 linear systems through determinants, taking one per unknown with that unknown's
 * column replaced.
 */
#include "math/matrix3.h"

namespace pelmora {

double determinant(const Matrix3& a) {
  double diagonals = 0.0;
  double antiDiagonals = 0.0;
  for (int k = 0; k < 3; ++k) {
    diagonals += a(0, k) * a(1, (k + 1) % 3) * a(2, (k + 2) % 3);
    antiDiagonals += a(0, k) * a(1, (k + 2) % 3) * a(2, (k + 1) % 3);
  }
  return diagonals - antiDiagonals;
}

void solveCramer(const Matrix3& matrix, double d, const Vector3& rhs, Vector3& x) {
  // rhs is copied first and x written last, so both may be the same object.
  const double b[3] = {rhs.n, rhs.x, rhs.y};
  double result[3];
  for (int i = 0; i < 3; ++i) {
    Matrix3 replaced = matrix;
    for (int r = 0; r < 3; ++r) replaced(r, i) = b[r];
    result[i] = determinant(replaced) / d;
  }
  x = {result[0], result[1], result[2]};
}

}  // namespace pelmora
