#include "dynamics/clamped_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>

namespace pelmora {
namespace {

// A = J·Jᵀ for a random n × columns J: positive definite when columns ≥ n, of rank
// `columns` otherwise. `duplicate` copies one row of J onto another, which makes any
// subsystem holding both rows exactly singular.
SolverMatrix randomGram(int n, int columns, bool duplicate, std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd J(n, columns);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < columns; ++k) J(i, k) = normal(rng);
  // Rows of very different weight, as light and heavy bodies give.
  for (int i = 0; i < n; ++i) J.row(i) *= std::pow(10.0, 1.5 * (normal(rng) / 2.0));
  if (duplicate) J.row(n - 1) = J.row(0);
  const Eigen::MatrixXd G = J * J.transpose();
  SolverMatrix A;
  A.allocate(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i][j] = G(i, j);
  return A;
}

Eigen::MatrixXd subsystem(const SolverMatrix& A, const std::vector<int>& rows) {
  const auto c = static_cast<Eigen::Index>(rows.size());
  Eigen::MatrixXd S(c, c);
  for (Eigen::Index r = 0; r < c; ++r)
    for (Eigen::Index q = 0; q < c; ++q) S(r, q) = A[rows[r]][rows[q]];
  return S;
}

double conditionNumber(const Eigen::MatrixXd& S) {
  const Eigen::VectorXd w = Eigen::JacobiSVD<Eigen::MatrixXd>(S).singularValues();
  return w(0) / w(w.size() - 1);
}

struct SequenceCase {
  const char* name;
  int rows;
  int columns;
  bool duplicate;
};

class ClampedFactorSequence : public ::testing::TestWithParam<SequenceCase> {};

// Rows enter and leave at random, as pivoting makes them. After every change the
// updated factor must answer like a fresh decomposition of the same subsystem, and its
// condition bound must never fall below the true condition number: the solver trusts
// the factor only below that bound.
TEST_P(ClampedFactorSequence, UpdatesMatchAFreshDecomposition) {
  const SequenceCase& param = GetParam();
  std::mt19937_64 rng(2024 + param.rows * 7 + param.columns);
  std::normal_distribution<double> normal(0.0, 1.0);
  int answered = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const SolverMatrix A = randomGram(param.rows, param.columns, param.duplicate, rng);
    ClampedFactor factor;
    factor.reserve(param.rows);
    std::vector<int> members;
    for (int step = 0; step < 120; ++step) {
      const bool enter = members.empty() ||
                         (static_cast<int>(members.size()) < param.rows && rng() % 5 < 3);
      if (enter) {
        int r;
        do r = static_cast<int>(rng() % static_cast<unsigned>(param.rows));
        while (std::find(members.begin(), members.end(), r) != members.end());
        factor.append(A, r);
        members.push_back(r);
      } else {
        const int position = static_cast<int>(rng() % members.size());
        factor.remove(position);
        members.erase(members.begin() + position);
      }
      ASSERT_EQ(factor.size(), static_cast<int>(members.size()));
      for (int p = 0; p < factor.size(); ++p) ASSERT_EQ(factor.row(p), members[static_cast<std::size_t>(p)]);
      if (members.empty()) continue;

      const Eigen::MatrixXd S = subsystem(A, members);
      const double trueCondition = conditionNumber(S);
      if (!factor.ready(A)) {
        // Only a subsystem that is singular up to rounding may leave it unusable.
        EXPECT_GT(trueCondition, 1e12) << "trial " << trial << " step " << step;
        continue;
      }
      // A singular subsystem's computed condition number is itself rounding noise;
      // the bound need only put it far beyond the solver's limit.
      const double bound = factor.conditionBound(A);
      EXPECT_GE(bound, std::min(trueCondition * (1.0 - 1e-9), 1e10)) << "trial " << trial << " step " << step;
      for (const double limit : {1e2, 1e4, 1e6}) {
        if (factor.provesConditionBelow(A, limit)) {
          EXPECT_LT(trueCondition, limit) << "trial " << trial << " step " << step;
        }
      }
      if (!(bound < 1e10)) continue;

      Eigen::VectorXd rhs(S.rows());
      for (Eigen::Index r = 0; r < rhs.size(); ++r) rhs(r) = normal(rng);
      const Eigen::VectorXd expected = S.ldlt().solve(rhs);
      std::vector<double> x(rhs.data(), rhs.data() + rhs.size());
      factor.solve(x.data());
      // Rounding, amplified by the conditioning as in any method.
      const double tolerance = 1e-13 * trueCondition * (1.0 + expected.norm());
      for (Eigen::Index r = 0; r < rhs.size(); ++r)
        EXPECT_NEAR(x[static_cast<std::size_t>(r)], expected(r), tolerance) << "trial " << trial << " step " << step;
      ++answered;
    }
  }
  EXPECT_GT(answered, 100);  // the sequences did exercise the updates
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ClampedFactorSequence,
    ::testing::Values(SequenceCase{"definite8", 8, 11, false}, SequenceCase{"definite20", 20, 24, false},
                      SequenceCase{"rankDeficient12", 12, 7, false},
                      SequenceCase{"duplicatedRow10", 10, 13, true}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST(ClampedFactor, RemovingTheDependentRowMakesItUsableAgain) {
  // Rows 0 and 2 are equal: with both the subsystem is singular.
  SolverMatrix A;
  A.allocate(3);
  const double values[3][3] = {{2.0, 1.0, 2.0}, {1.0, 3.0, 1.0}, {2.0, 1.0, 2.0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A[i][j] = values[i][j];
  ClampedFactor factor;
  factor.reserve(3);
  factor.append(A, 0);
  factor.append(A, 1);
  factor.append(A, 2);
  EXPECT_FALSE(factor.ready(A) && factor.conditionBound(A) < 1e6);

  factor.remove(0);
  ASSERT_TRUE(factor.ready(A));
  EXPECT_LT(factor.conditionBound(A), 10.0);
  double x[2] = {1.0, 1.0};  // [[3, 1], [1, 2]]·x = (1, 1)
  factor.solve(x);
  EXPECT_NEAR(x[0], 0.2, 1e-15);
  EXPECT_NEAR(x[1], 0.4, 1e-15);
}

}  // namespace
}  // namespace pelmora
