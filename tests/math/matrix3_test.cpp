/*
 * Builds small matrices from nested lists, then checks determinant against known values and
 * solveCramer by multiplying its answer back. The determinant is passed to solveCramer by the
 * caller, so each solve here first computes it from the same matrix.
 */
#include <gtest/gtest.h>

#include "math/matrix3.h"

namespace pelmora {
namespace {

// Values are stored row by row through m(r, c). Nothing checks the counts, so a list must not
// exceed three rows of three.
Matrix3 rows(std::initializer_list<std::initializer_list<double>> values) {
  Matrix3 m;
  int r = 0;
  for (const auto& row : values) {
    int c = 0;
    for (double v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

struct DeterminantCase {
  const char* name;
  Matrix3 matrix;
  double expected;
};

TEST(Matrix3, DeterminantFollowsSarrus) {
  const DeterminantCase cases[] = {
      {"zero", Matrix3{}, 0.0},
      {"identity", rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), 1.0},
      {"tridiagonal", rows({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}), 18.0},
      {"two equal rows", rows({{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}), 0.0},
      {"permutation", rows({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}), -1.0},
      {"general", rows({{3, -1, 2}, {0.5, 4, -2}, {1, 1, 5}}), 3 * (20 + 2) + 1 * (2.5 + 2) + 2 * (0.5 - 4)},
  };
  for (const DeterminantCase& c : cases) EXPECT_DOUBLE_EQ(determinant(c.matrix), c.expected) << c.name;
}

struct CramerCase {
  const char* name;
  Matrix3 matrix;
  Vector3 rhs;
};

TEST(Matrix3, SolveCramerSolvesTheSystem) {
  const double inertia = 0.3;
  const double mass = 2.5;
  const CramerCase cases[] = {
      {"diagonal inertia", rows({{inertia, 0, 0}, {0, mass, 0}, {0, 0, mass}}), Vector3(0.6, -1.0, 5.0)},
      {"rigid inertia off its centre", rows({{0.5, -0.2, 0.3}, {-0.2, 2.0, 0}, {0.3, 0, 2.0}}),
       Vector3(1.0, 2.0, -3.0)},
      {"non-symmetric", rows({{2, 1, 0}, {-1, 3, 1}, {0.5, -2, 4}}), Vector3(1.0, 0.0, -1.0)},
  };
  for (const CramerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from values far from the solutions, so a component that is left unwritten shows up in
    // the product below.
    Vector3 x(99.0, 99.0, 99.0);
    solveCramer(c.matrix, determinant(c.matrix), c.rhs, x);
    const Vector3 back = c.matrix * x;
    EXPECT_NEAR(back.n, c.rhs.n, 1e-13);
    EXPECT_NEAR(back.x, c.rhs.x, 1e-13);
    EXPECT_NEAR(back.y, c.rhs.y, 1e-13);
  }
  // With a diagonal matrix each unknown is its right-hand side over its diagonal entry, for
  // example 0.6 / 0.3 = 2, so the components are compared directly.
  Vector3 x;
  solveCramer(cases[0].matrix, determinant(cases[0].matrix), cases[0].rhs, x);
  EXPECT_DOUBLE_EQ(x.n, 0.6 / inertia);
  EXPECT_DOUBLE_EQ(x.x, -1.0 / mass);
  EXPECT_DOUBLE_EQ(x.y, 5.0 / mass);
}

}  // namespace
}  // namespace pelmora
