#pragma once

#include "math/vector3.h"

namespace pelmora {

// A 3×3 matrix of doubles, row by row, in the (angular, x, y) order of Vector3.
struct Matrix3 {
  double m[3][3] = {};

  constexpr double& operator()(int row, int column) { return m[row][column]; }
  constexpr double operator()(int row, int column) const { return m[row][column]; }
  constexpr bool operator==(const Matrix3& o) const = default;

  constexpr Vector3 operator*(const Vector3& v) const {
    return {m[0][0] * v.n + m[0][1] * v.x + m[0][2] * v.y,
            m[1][0] * v.n + m[1][1] * v.x + m[1][2] * v.y,
            m[2][0] * v.n + m[2][1] * v.x + m[2][2] * v.y};
  }
};

// Rule of Sarrus: the three wrapped diagonals minus the three wrapped anti-diagonals.
double determinant(const Matrix3& matrix);

// Solves matrix · x = rhs by Cramer's rule, given the matrix's determinant d ≠ 0.
void solveCramer(const Matrix3& matrix, double d, const Vector3& rhs, Vector3& x);

}  // namespace pelmora
