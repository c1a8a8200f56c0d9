#include "dynamics/clamped_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <Eigen/Dense>

namespace pelmora {
namespace {

enum class Twin { None, Exact, Near };

// A = J·Jᵀ for a random n × columns J: positive definite when columns ≥ n, of rank
// `columns` otherwise. A twin copies one row of J onto another, exactly (any subsystem
// holding both rows is singular) or up to a relative 3·10⁻⁴ (it has an eigenvalue
// near 10⁻⁷ of the largest: nearly redundant contacts, which the cut-off removes).
//
// With `bodies` > 0, each row of J is a contact between two of that many bodies, three
// columns each, and zero elsewhere: A then holds mostly zeros, and its rows start at
// scattered columns, as contacts in a pile do.
SolverMatrix randomGram(int n, int columns, Twin twin, std::mt19937_64& rng, int bodies = 0) {
  std::normal_distribution<double> normal(0.0, 1.0);
  if (bodies > 0) columns = 3 * bodies;
  Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, columns);
  for (int i = 0; i < n; ++i) {
    if (bodies == 0) {
      for (int k = 0; k < columns; ++k) J(i, k) = normal(rng);
      continue;
    }
    const int first = static_cast<int>(rng() % static_cast<unsigned>(bodies));
    const int second = (first + 1 + static_cast<int>(rng() % static_cast<unsigned>(bodies - 1))) % bodies;
    for (const int body : {first, second})
      for (int k = 0; k < 3; ++k) J(i, 3 * body + k) = normal(rng);
  }
  // Rows of very different weight, as light and heavy bodies give.
  for (int i = 0; i < n; ++i) J.row(i) *= std::pow(10.0, 1.5 * (normal(rng) / 2.0));
  if (twin != Twin::None) {
    J.row(n - 1) = J.row(0);
    if (twin == Twin::Near)
      for (int k = 0; k < columns; ++k) J(n - 1, k) += 3e-4 * J.row(0).norm() * normal(rng) / std::sqrt(columns);
  }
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

// Smallest-norm least-squares solution by Eigen's singular value decomposition with
// the solver's relative cut-off; and how many singular values that cut-off drops.
Eigen::VectorXd reference(const Eigen::MatrixXd& S, const Eigen::VectorXd& rhs, int& dropped) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(S, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::VectorXd& w = svd.singularValues();
  Eigen::VectorXd work = Eigen::VectorXd::Zero(w.size());
  dropped = 0;
  for (Eigen::Index r = 0; r < w.size(); ++r) {
    if (w(r) >= 1e-6 * w(0) && w(r) > 0.0) work(r) = svd.matrixU().col(r).dot(rhs) / w(r);
    else ++dropped;
  }
  return svd.matrixV() * work;
}

struct SequenceCase {
  const char* name;
  int rows;
  int columns;
  Twin twin;
  int minimumAnswers;           // of 20 × 120 states: the factor must carry most of them
  int minimumSingularAnswers;   // answers where the decomposition drops singular values
  int bodies = 0;               // > 0: sparse, as randomGram makes it
};

class ClampedFactorSequence : public ::testing::TestWithParam<SequenceCase> {};

// Rows enter and leave at random, as pivoting makes them. After every change, whenever
// the updated factor answers, its answer must be the decomposition's (the
// smallest-norm least-squares solution with the cut-off), singular subsystems
// included; where it cannot show that, it must decline and leave the subsystem to the
// decomposition.
TEST_P(ClampedFactorSequence, AnswersAsTheDecompositionDoes) {
  const SequenceCase& param = GetParam();
  std::mt19937_64 rng(2024 + param.rows * 7 + param.columns);
  std::normal_distribution<double> normal(0.0, 1.0);
  int answered = 0;
  int answeredSingular = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const SolverMatrix A = randomGram(param.rows, param.columns, param.twin, rng, param.bodies);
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
        const int position = static_cast<int>(rng() % static_cast<unsigned>(factor.size()));
        const int r = factor.row(position);
        factor.remove(A, position);
        members.erase(std::find(members.begin(), members.end(), r));
      }
      factor.refresh(A);
      ASSERT_EQ(factor.size(), static_cast<int>(members.size()));
      std::vector<int> order;
      for (int p = 0; p < factor.size(); ++p) order.push_back(factor.row(p));
      std::vector<int> sortedOrder = order;
      std::vector<int> sortedMembers = members;
      std::sort(sortedOrder.begin(), sortedOrder.end());
      std::sort(sortedMembers.begin(), sortedMembers.end());
      ASSERT_EQ(sortedOrder, sortedMembers) << "trial " << trial << " step " << step;
      if (members.empty()) continue;

      // A right-hand side in S's range, as the solver's −A[C][d] always is; every
      // other one a single column of S, zero where its row couples with no other.
      const Eigen::MatrixXd S = subsystem(A, order);
      Eigen::VectorXd u(S.rows());
      for (Eigen::Index r = 0; r < u.size(); ++r) u(r) = normal(rng);
      if (step % 2 == 1) {
        const Eigen::Index keep = static_cast<Eigen::Index>(rng() % static_cast<unsigned>(u.size()));
        for (Eigen::Index r = 0; r < u.size(); ++r)
          if (r != keep) u(r) = 0.0;
      }
      const Eigen::VectorXd rhs = S * u;
      std::vector<double> x(rhs.data(), rhs.data() + rhs.size());
      if (!factor.solve(A, x.data(), 1e-6)) continue;

      int dropped = 0;
      const Eigen::VectorXd expected = reference(S, rhs, dropped);
      for (Eigen::Index r = 0; r < rhs.size(); ++r)
        EXPECT_NEAR(x[static_cast<std::size_t>(r)], expected(r), 1e-7 * (1.0 + expected.norm()))
            << "trial " << trial << " step " << step << " dropped " << dropped;
      ++answered;
      if (dropped > 0) ++answeredSingular;
    }
  }
  EXPECT_GE(answered, param.minimumAnswers);
  EXPECT_GE(answeredSingular, param.minimumSingularAnswers);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ClampedFactorSequence,
    ::testing::Values(SequenceCase{"definite8", 8, 11, Twin::None, 1700, 50},
                      SequenceCase{"definite20", 20, 24, Twin::None, 1400, 200},
                      SequenceCase{"rankDeficient12", 12, 7, Twin::None, 1000, 500},
                      SequenceCase{"duplicatedRow10", 10, 13, Twin::Exact, 1600, 750},
                      SequenceCase{"nearlyDuplicatedRow10", 10, 13, Twin::Near, 1500, 750},
                      SequenceCase{"sparse30", 30, 0, Twin::None, 1500, 100, 14},
                      SequenceCase{"sparseRankDeficient24", 24, 0, Twin::None, 1200, 80, 6},
                      SequenceCase{"sparseDuplicatedRow24", 24, 0, Twin::Exact, 1400, 450, 12}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// The factor's bound on 1 / (the smallest eigenvalue), which its proofs stand on, is
// never below it: on factors fresh, after a removal has rotated rows, and after a row
// enters again, with or without the bound asked for in between.
struct BoundCase {
  const char* name;
  int rows;
  int columns;
  int bodies;
};

class CholeskyRowsBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CholeskyRowsBounds, BoundTheInverseFromAbove) {
  const BoundCase& param = GetParam();
  std::mt19937_64 rng(91 + param.rows);
  for (int trial = 0; trial < 20; ++trial) {
    const SolverMatrix A = randomGram(param.rows, param.columns, Twin::None, rng, param.bodies);
    CholeskyRows factor;
    factor.reserve(param.rows);
    std::vector<int> order;
    for (int r = param.rows - 1; r >= 0; r -= 2) order.push_back(r);  // not in row order
    for (int r = param.rows % 2 == 0 ? 0 : 1; r < param.rows; r += 2) order.push_back(r);
    auto check = [&](const char* when) {
      const Eigen::MatrixXd S = subsystem(A, order);
      Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(S);
      EXPECT_GE(factor.inverseNormBound(), (1.0 - 1e-9) / eigen.eigenvalues()(0)) << "trial " << trial << " " << when;
    };
    for (const int r : order) ASSERT_TRUE(factor.append(A, r, 0.0));
    check("fresh");
    const int position = param.rows / 3;
    const int removed = order[static_cast<std::size_t>(position)];
    factor.remove(position);
    order.erase(order.begin() + position);
    if (trial % 2 == 0) check("removed");
    ASSERT_TRUE(factor.append(A, removed, 0.0));
    order.push_back(removed);
    check("entered again");
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, CholeskyRowsBounds,
                         ::testing::Values(BoundCase{"dense9", 9, 14, 0}, BoundCase{"dense24", 24, 40, 0},
                                           BoundCase{"sparse30", 30, 0, 14}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// A chain of rows, each with a pivot 2⁻⁵² of its diagonal, grows the comparison
// solve by 2²⁶ a row until it overflows; a later row whose envelope spans the chain
// with exact zeros then meets 0·∞. No finite bound may come out of that.
TEST(CholeskyRowsBounds, AnOverflowingComparisonBoundsNothing) {
  constexpr int chain = 45;
  const int n = chain + 2;
  SolverMatrix A;
  A.allocate(n);
  A[0][0] = 1.0;  // row 0: alone; the chain's rows 1 … chain couple only with each other
  for (int k = 1; k <= chain; ++k) {
    A[k][k] = k == 1 ? 1.0 : 1.0 + std::ldexp(1.0, -52);
    if (k > 1) A[k][k - 1] = A[k - 1][k] = k == 2 ? 1.0 : std::ldexp(1.0, -26);
  }
  A[n - 1][n - 1] = 1.0;
  A[n - 1][0] = A[0][n - 1] = 0.5;  // the last row couples with row 0 across the chain
  CholeskyRows factor;
  factor.reserve(n);
  for (int r = 0; r < n; ++r) ASSERT_TRUE(factor.append(A, r, 0.0)) << r;
  EXPECT_EQ(factor.inverseNormBound(), std::numeric_limits<double>::infinity());
}

// Nearly redundant rows whose smallest eigenvalue is at rounding level: the trace of
// the inverse then cannot tell the second smallest apart, and the factor must either
// decline or give the decomposition's answer, never another.
TEST(ClampedFactor, NearlyRedundantRowAtRoundingLevelGetsTheDecompositionsAnswer) {
  const double values[4][4] = {
      {1.9372648145748308e-05, -0.00011591160869088975, 0.011134745510720119, 1.9373785750934847e-05},
      {-0.00011591160869088975, 7.8725819269609332, 3.087959262684727, -0.00011368693105322009},
      {0.011134745510720119, 3.087959262684727, 43.853624944961773, 0.011137217081487086},
      {1.9373785750934847e-05, -0.00011368693105322009, 0.011137217081487086, 1.9374924943805122e-05}};
  SolverMatrix A;
  A.allocate(4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) A[i][j] = values[i][j];
  const Eigen::MatrixXd S = subsystem(A, {0, 1, 2, 3});
  for (const Eigen::Vector4d& u : {Eigen::Vector4d(1.0, 1.0, 1.0, 1.0), Eigen::Vector4d(1.0, -2.0, 0.5, 3.0)}) {
    ClampedFactor factor;
    factor.reserve(4);
    for (int r = 0; r < 4; ++r) factor.append(A, r);
    const Eigen::VectorXd rhs = S * u;
    std::vector<double> x(4);
    for (int p = 0; p < 4; ++p) x[static_cast<std::size_t>(p)] = rhs(factor.row(p));
    int dropped = 0;
    const Eigen::VectorXd expected = reference(S, rhs, dropped);
    ASSERT_EQ(dropped, 2);
    if (!factor.solve(A, x.data(), 1e-6)) continue;
    for (int p = 0; p < 4; ++p)
      EXPECT_NEAR(x[static_cast<std::size_t>(p)], expected(factor.row(p)), 1e-7 * (1.0 + expected.norm())) << p;
  }
}

// Two equal rows: the factor sets the second aside and shares the load evenly, as the
// decomposition does; once the first leaves, the second stands on its own again.
TEST(ClampedFactor, SetsAsideARedundantRowAndTakesItBackWhenItsTwinLeaves) {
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
  ASSERT_EQ(factor.row(2), 2);
  // S·x = S·(1, 1, 1) = (5, 5, 5): smallest norm splits rows 0 and 2 evenly.
  double x[3] = {5.0, 5.0, 5.0};
  ASSERT_TRUE(factor.solve(A, x, 1e-6));
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
  EXPECT_NEAR(x[2], 1.0, 1e-14);

  factor.remove(A, 0);
  ASSERT_EQ(factor.size(), 2);
  double y[2];
  for (int p = 0; p < 2; ++p) y[p] = factor.row(p) == 1 ? 1.0 : 1.0;  // [[3, 1], [1, 2]]·y = (1, 1)
  ASSERT_TRUE(factor.solve(A, y, 1e-6));
  for (int p = 0; p < 2; ++p) EXPECT_NEAR(y[p], factor.row(p) == 1 ? 0.2 : 0.4, 1e-15);
}

}  // namespace
}  // namespace pelmora
