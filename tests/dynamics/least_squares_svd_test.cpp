#include "dynamics/least_squares_svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>

namespace pelmora {
namespace {

// Smallest-norm least-squares solution by Eigen's own singular value decomposition,
// with the same relative cut-off.
Eigen::VectorXd reference(const Eigen::MatrixXd& M, const Eigen::VectorXd& rhs, double cutoff) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::VectorXd& w = svd.singularValues();
  Eigen::VectorXd work = Eigen::VectorXd::Zero(w.size());
  for (Eigen::Index r = 0; r < w.size(); ++r)
    if (w(r) >= cutoff * w(0) && w(r) > 0.0) work(r) = svd.matrixU().col(r).dot(rhs) / w(r);
  return svd.matrixV() * work;
}

struct SvdCase {
  const char* name;
  int size;
  int rank;          // of the symmetric part
  double asymmetry;  // relative size of a non-symmetric perturbation, as rounding leaves
  double scale = 1.0;  // of every entry: far from 1, squares of entries overflow or underflow
};

class LeastSquaresSvdRandom : public ::testing::TestWithParam<SvdCase> {};

TEST_P(LeastSquaresSvdRandom, MatchesEigensDecomposition) {
  const SvdCase& param = GetParam();
  std::mt19937_64 rng(77 + param.size * 13 + param.rank);
  std::normal_distribution<double> normal(0.0, 1.0);
  LeastSquaresSvd svd;
  svd.reserve(param.size);
  for (int trial = 0; trial < 50; ++trial) {
    const int n = param.size;
    Eigen::MatrixXd J(n, param.rank);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < param.rank; ++k) J(i, k) = normal(rng);
    Eigen::MatrixXd M = J * J.transpose();
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) M(i, j) *= param.scale * (1.0 + param.asymmetry * normal(rng));
    // A right-hand side in M's range, as the clamped subsystem's always is.
    Eigen::VectorXd u(n);
    for (int i = 0; i < n; ++i) u(i) = normal(rng);
    const Eigen::VectorXd rhs = M * u;

    const Eigen::VectorXd expected = reference(M, rhs, 1e-6);
    // Through the eigendecomposition of the symmetric part, and through the plane
    // rotations that stand behind it.
    for (const bool rotations : {false, true}) {
      // The rotations sum squares of whole columns, which such entries put out of range.
      if (rotations && param.scale != 1.0) continue;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) svd.set(i, j, M(i, j));
      std::vector<double> x(static_cast<std::size_t>(n));
      const bool solved = rotations ? svd.solveByRotations(n, rhs.data(), x.data(), 1e-6)
                                    : svd.solveSymmetric(n, rhs.data(), x.data(), 1e-6);
      ASSERT_TRUE(solved) << "trial " << trial << (rotations ? " rotations" : "");
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(x[static_cast<std::size_t>(i)], expected(i), 1e-8 * (1.0 + expected.norm()))
            << "trial " << trial << " entry " << i << (rotations ? " rotations" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, LeastSquaresSvdRandom,
    ::testing::Values(SvdCase{"fullRank6", 6, 9, 0.0}, SvdCase{"fullRank24", 24, 30, 0.0},
                      SvdCase{"rankDeficient10", 10, 6, 0.0}, SvdCase{"rankDeficient30", 30, 17, 0.0},
                      SvdCase{"nearlySymmetric12", 12, 8, 1e-15},
                      SvdCase{"rankDeficient60", 60, 41, 0.0}, SvdCase{"nearlySymmetric48", 48, 30, 1e-15},
                      SvdCase{"hugeEntries20", 20, 14, 0.0, 1e160}, SvdCase{"tinyEntries20", 20, 14, 0.0, 1e-160},
                      SvdCase{"nearlySubnormal6", 6, 6, 0.0, 1e-303}),
    [](const ::testing::TestParamInfo<SvdCase>& info) { return std::string(info.param.name); });

TEST(LeastSquaresSvd, DuplicatedRowsShareTheLoadEvenly) {
  // [[1, 1], [1, 1]]·x = (2, 2): the smallest-norm solution is (1, 1).
  LeastSquaresSvd svd;
  svd.reserve(2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) svd.set(i, j, 1.0);
  const double rhs[2] = {2.0, 2.0};
  double x[2];
  ASSERT_TRUE(svd.solve(2, rhs, x, 1e-6));
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
}

// Small and degenerate matrices, where the reduction has nothing to reflect.
TEST(LeastSquaresSvd, SmallAndZeroMatrices) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> M;
    std::vector<double> rhs;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"one by one", {{4.0}}, {2.0}, {0.5}},
      {"zero one by one", {{0.0}}, {1.0}, {0.0}},
      {"zero three by three", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {1.0, 2.0, 3.0}, {0.0, 0.0, 0.0}},
      {"diagonal with a cut entry", {{1.0, 0.0}, {0.0, 1e-9}}, {1.0, 1.0}, {1.0, 0.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.rhs.size());
    LeastSquaresSvd svd;
    svd.reserve(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) svd.set(i, j, k.M[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
    std::vector<double> x(static_cast<std::size_t>(n), -1.0);
    ASSERT_TRUE(svd.solve(n, k.rhs.data(), x.data(), 1e-6));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[static_cast<std::size_t>(i)], k.expected[static_cast<std::size_t>(i)], 1e-14);
  }
}

TEST(LeastSquaresSvd, RejectsNonFiniteInput) {
  LeastSquaresSvd svd;
  svd.reserve(2);
  svd.set(0, 0, INFINITY);
  svd.set(0, 1, 1.0);
  svd.set(1, 0, 1.0);
  svd.set(1, 1, 1.0);
  const double rhs[2] = {1.0, 1.0};
  double x[2];
  EXPECT_FALSE(svd.solve(2, rhs, x, 1e-6));
}

}  // namespace
}  // namespace pelmora
