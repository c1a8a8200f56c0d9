#include "dynamics/contact_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <limits>

#include "bodies/ball.h"
#include "bodies/contact.h"
#include "bodies/constants.h"

namespace pelmora {
namespace {

using Matrix = std::vector<std::vector<double>>;

// A solver over `n` rows without keys or overlap, loaded with A and b.
struct Problem {
  explicit Problem(const Matrix& A, const std::vector<double>& b) {
    solver.prepare(static_cast<int>(b.size()));
    for (std::size_t i = 0; i < b.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) solver.problem.A[i][j] = A[i][j];
      solver.problem.b[i] = b[i];
    }
  }
  ContactSolver solver;
};

// Residuals of the complementarity conditions: f ≥ 0, a = A·f + b ≥ 0, f·a = 0.
// Unlike the solver, it computes a afresh from f.
struct Residuals {
  double mostNegativeForce = 0.0;
  double mostNegativeVelocity = 0.0;
  double largestProduct = 0.0;
};

Residuals check(const Matrix& A, const std::vector<double>& b, const std::vector<double>& f) {
  Residuals r;
  for (std::size_t i = 0; i < b.size(); ++i) {
    double a = b[i];
    for (std::size_t j = 0; j < b.size(); ++j) a += A[i][j] * f[j];
    r.mostNegativeForce = std::min(r.mostNegativeForce, f[i]);
    r.mostNegativeVelocity = std::min(r.mostNegativeVelocity, a);
    // Relative to the size of the force, which grows large along the null
    // directions of a singular A while a stays at round-off level.
    r.largestProduct = std::max(r.largestProduct, std::fabs(f[i] * a) / (1.0 + std::fabs(f[i])));
  }
  return r;
}

std::vector<double> forces(const ContactSolver& s) {
  return std::vector<double>(s.f.begin(), s.f.begin() + s.problem.rowCount);
}

TEST(ContactSolverExamples, OnePairIsPushedApartOnlyWhenApproaching) {
  Problem approaching({{2.0}}, {-1.0});
  approaching.solver.solve();
  EXPECT_DOUBLE_EQ(approaching.solver.f[0], 0.5);
  EXPECT_EQ(approaching.solver.state[0], SolverState::Clamped);

  Problem separating({{2.0}}, {1.0});
  separating.solver.solve();
  EXPECT_EQ(separating.solver.f[0], 0.0);
  EXPECT_EQ(separating.solver.state[0], SolverState::NotClamped);
}

TEST(ContactSolverExamples, DuplicatedPairTakesTheWholeForceOnTheFirstRow) {
  Problem p({{1.0, 1.0}, {1.0, 1.0}}, {-1.0, -1.0});
  p.solver.solve();
  EXPECT_DOUBLE_EQ(p.solver.f[0], 1.0);
  EXPECT_EQ(p.solver.f[1], 0.0);
  EXPECT_EQ(p.solver.state[1], SolverState::NotClamped);
  EXPECT_FALSE(p.solver.usedFallback);
}

// Pivoting has to release a clamped row: pushing row 1 apart also separates row 0.
TEST(ContactSolverExamples, ClampedRowIsReleasedWhenItsForceWouldTurnNegative) {
  const Matrix A = {{1.0, -0.9}, {-0.9, 1.0}};
  const std::vector<double> b = {-0.1, -1.0};
  Problem p(A, b);
  p.solver.solve();
  const Residuals r = check(A, b, forces(p.solver));
  EXPECT_GE(r.mostNegativeForce, -1e-12);
  EXPECT_GE(r.mostNegativeVelocity, -1e-9);
  EXPECT_LE(r.largestProduct, 1e-9);
  EXPECT_FALSE(p.solver.usedFallback);
}

// Random problems A = J·Jᵀ, b = J·u as bodies produce them. With fewer columns than rows, or
// with duplicated rows, A is singular and the clamped subsystems are rank deficient.
struct RandomCase {
  const char* name;
  int rows;
  int columns;
  bool duplicateRows;
};

class ContactSolverRandom : public ::testing::TestWithParam<RandomCase> {};

void makeProblem(const RandomCase& c, std::mt19937_64& rng, Matrix& A, std::vector<double>& b) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Matrix J(c.rows, std::vector<double>(c.columns));
  for (auto& row : J)
    for (double& x : row) x = normal(rng);
  if (c.duplicateRows) {
    std::uniform_int_distribution<int> pick(0, c.rows - 1);
    for (int k = 0; k < c.rows / 3 + 1; ++k) J[pick(rng)] = J[pick(rng)];
  }
  A.assign(c.rows, std::vector<double>(c.rows, 0.0));
  for (int i = 0; i < c.rows; ++i)
    for (int j = 0; j < c.rows; ++j)
      for (int k = 0; k < c.columns; ++k) A[i][j] += J[i][k] * J[j][k];
  // Relative velocities come from body velocities, b = J·u, so even a singular
  // problem has a solution (a random b outside J's range may have none).
  std::vector<double> u(c.columns);
  for (double& x : u) x = normal(rng);
  b.assign(c.rows, 0.0);
  for (int i = 0; i < c.rows; ++i)
    for (int k = 0; k < c.columns; ++k) b[i] += J[i][k] * u[k];
}

TEST_P(ContactSolverRandom, SatisfiesComplementarity) {
  const RandomCase& c = GetParam();
  std::mt19937_64 rng(12345 + c.rows * 31 + c.columns);
  int fallbacks = 0;
  for (int trial = 0; trial < 200; ++trial) {
    Matrix A;
    std::vector<double> b;
    makeProblem(c, rng, A, b);
    Problem p(A, b);
    p.solver.solve();
    // Only a nearly singular group whose pivoting answer carries forces far beyond
    // what the rows need, and that do not quite cancel, goes to the fallback.
    if (p.solver.usedFallback) {
      ++fallbacks;
      continue;
    }
    const Residuals r = check(A, b, forces(p.solver));
    EXPECT_GE(r.mostNegativeForce, -1e-9) << "trial " << trial;
    EXPECT_GE(r.mostNegativeVelocity, -1e-9) << "trial " << trial;
    EXPECT_LE(r.largestProduct, 1e-8) << "trial " << trial;
  }
  EXPECT_LE(fallbacks, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ContactSolverRandom,
    ::testing::Values(RandomCase{"definite3", 3, 5, false}, RandomCase{"definite6", 6, 9, false},
                      RandomCase{"definite12", 12, 15, false}, RandomCase{"definite30", 30, 34, false},
                      RandomCase{"rankDeficient6", 6, 3, false},
                      RandomCase{"rankDeficient10", 10, 4, false},
                      RandomCase{"rankDeficient24", 24, 14, false},
                      RandomCase{"duplicatedRows6", 6, 8, true},
                      RandomCase{"duplicatedRows10", 10, 14, true},
                      RandomCase{"duplicatedRows24", 24, 28, true}),
    [](const ::testing::TestParamInfo<RandomCase>& info) { return std::string(info.param.name); });

// Brute force: try every clamped set C, solve A[C][C]·f[C] = −b[C], keep the set whose
// forces are non-negative and whose other rows do not approach. For a positive
// definite A the solution is unique, so the solver must find the same forces.
bool bruteForce(const Matrix& A, const std::vector<double>& b, std::vector<double>& f) {
  const int n = static_cast<int>(b.size());
  for (int mask = 0; mask < (1 << n); ++mask) {
    std::vector<int> set;
    for (int i = 0; i < n; ++i)
      if (mask & (1 << i)) set.push_back(i);
    const int c = static_cast<int>(set.size());
    Eigen::MatrixXd M(c, c);
    Eigen::VectorXd rhs(c);
    for (int r = 0; r < c; ++r) {
      for (int q = 0; q < c; ++q) M(r, q) = A[set[r]][set[q]];
      rhs(r) = -b[set[r]];
    }
    const Eigen::VectorXd x = c > 0 ? Eigen::VectorXd(M.ldlt().solve(rhs)) : Eigen::VectorXd();
    std::vector<double> trial(n, 0.0);
    for (int r = 0; r < c; ++r) trial[set[r]] = x(r);
    const Residuals res = check(A, b, trial);
    if (res.mostNegativeForce >= -1e-10 && res.mostNegativeVelocity >= -1e-10) {
      f = trial;
      return true;
    }
  }
  return false;
}

TEST(ContactSolverBruteForce, AgreesWithEnumerationOfClampedSets) {
  std::mt19937_64 rng(99);
  for (int n = 1; n <= 6; ++n) {
    for (int trial = 0; trial < 100; ++trial) {
      Matrix A;
      std::vector<double> b;
      makeProblem(RandomCase{"", n, n + 3, false}, rng, A, b);
      std::vector<double> expected;
      ASSERT_TRUE(bruteForce(A, b, expected));
      Problem p(A, b);
      p.solver.solve();
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(p.solver.f[i], expected[i], 1e-8 * (1.0 + std::fabs(expected[i])))
            << "n " << n << " trial " << trial << " row " << i;
    }
  }
}

// The first n rows of a mix of independent problems (parts, rhs): row i is the next
// unused row of problem origin[i], whose place there is index[i]. A couples only rows
// of the same problem.
void interleave(const Matrix* parts, const std::vector<double>* rhs, const std::vector<int>& origin, std::size_t n,
                std::vector<int>& index, Matrix& A, std::vector<double>& b) {
  index.assign(n, 0);
  std::vector<int> next(origin.size(), 0);
  for (std::size_t i = 0; i < n; ++i) index[i] = next[static_cast<std::size_t>(origin[i])]++;
  A.assign(n, std::vector<double>(n, 0.0));
  b.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(origin[i]);
    const auto row = static_cast<std::size_t>(index[i]);
    b[i] = rhs[k][row];
    for (std::size_t j = 0; j < n; ++j)
      if (origin[i] == origin[j]) A[i][j] = parts[k][row][static_cast<std::size_t>(index[j])];
  }
}

// Rows of bodies that share nothing do not couple. Mixing two independent problems row
// by row must give each row exactly the force (bit for bit) and the state that its own
// problem gives alone: solving the groups apart changes nothing.
TEST(ContactSolverGroups, IndependentProblemsMixedRowByRowSolveAsAlone) {
  std::mt19937_64 rng(4242);
  for (int trial = 0; trial < 50; ++trial) {
    const RandomCase shapes[2] = {{"", 7, trial % 2 ? 4 : 9, trial % 3 == 0}, {"", 5, 7, false}};
    Matrix parts[2];
    std::vector<double> rhs[2];
    for (int k = 0; k < 2; ++k) makeProblem(shapes[k], rng, parts[k], rhs[k]);

    // Which problem each row of the mix comes from, in a random interleaving.
    std::vector<int> origin(7, 0);
    origin.insert(origin.end(), 5, 1);
    std::shuffle(origin.begin(), origin.end(), rng);
    const std::size_t n = origin.size();
    std::vector<int> index;
    Matrix A;
    std::vector<double> b;
    interleave(parts, rhs, origin, n, index, A, b);

    Problem mixed(A, b);
    mixed.solver.solve();
    Problem alone[2] = {Problem(parts[0], rhs[0]), Problem(parts[1], rhs[1])};
    for (Problem& p : alone) p.solver.solve();
    // A group that needs the fallback needs it alone as well.
    EXPECT_EQ(mixed.solver.usedFallback, alone[0].solver.usedFallback || alone[1].solver.usedFallback);
    for (std::size_t i = 0; i < n; ++i) {
      const ContactSolver& own = alone[origin[i]].solver;
      EXPECT_EQ(mixed.solver.f[i], own.f[index[i]]) << "trial " << trial << " row " << i;
      EXPECT_EQ(mixed.solver.state[i], own.state[index[i]]) << "trial " << trial << " row " << i;
    }
  }
}

// Bodies assemble A through couple(), which also tells the solver which entries can be
// non-zero. The same problem written directly (scanned whole) must solve bit for bit
// alike, even when an entry returns to zero and is added to again, or a coupling across
// two independent groups sums to exactly zero (it must not join them), and the next
// problem assembled into the same storage must find no trace of this one.
TEST(ContactSolverGroups, CouplingsAssembledEntryByEntrySolveAsWrittenDirectly) {
  std::mt19937_64 rng(777);
  ContactSolver assembled;
  for (int trial = 0; trial < 40; ++trial) {
    // Three independent problems, rows interleaved at random: a sparse A.
    const RandomCase shapes[3] = {{"", 6, trial % 2 ? 3 : 8, trial % 4 == 0}, {"", 4, 6, false}, {"", 1, 1, false}};
    Matrix parts[3];
    std::vector<double> rhs[3];
    std::vector<int> origin;
    for (int k = 0; k < 3; ++k) {
      makeProblem(shapes[k], rng, parts[k], rhs[k]);
      origin.insert(origin.end(), static_cast<std::size_t>(shapes[k].rows), k);
    }
    std::shuffle(origin.begin(), origin.end(), rng);
    const std::size_t n = origin.size() - static_cast<std::size_t>(trial % 3);  // sizes vary
    std::vector<int> index;
    Matrix A;
    std::vector<double> b;
    interleave(parts, rhs, origin, n, index, A, b);

    Problem direct(A, b);
    direct.solver.solve();
    assembled.prepare(static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
      assembled.problem.b[i] = b[i];
      for (std::size_t j = 0; j < n; ++j) {
        const int r = static_cast<int>(i);
        const int q = static_cast<int>(j);
        if (A[i][j] == 0.0) {
          if ((i * 7 + j) % 3 == 0) assembled.problem.couple(r, q, 0.0);  // a coupling of exactly zero
          continue;
        }
        if ((i + j) % 2 == 0) {  // back to zero, then the value: the entry is met twice
          assembled.problem.couple(r, q, 0.5);
          assembled.problem.couple(r, q, -0.5);
        }
        assembled.problem.couple(r, q, A[i][j]);
      }
    }
    assembled.solve();
    EXPECT_EQ(assembled.usedFallback, direct.solver.usedFallback) << "trial " << trial;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(assembled.f[i], direct.solver.f[i]) << "trial " << trial << " row " << i;
      EXPECT_EQ(assembled.state[i], direct.solver.state[i]) << "trial " << trial << " row " << i;
    }
  }
}

// A coupling that sums to exactly zero (a contact at a lever arm of 0 beside one with a
// perpendicular normal, a joint that cannot turn) couples nothing. Here it would tie
// two rows that settle exactly to a row no body filled, which can only fall back; the
// fallback must stay with that row.
TEST(ContactSolverGroups, CouplingOfExactlyZeroJoinsNoGroups) {
  const Matrix A = {{1.0, 0.9, 0.0}, {0.9, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  const std::vector<double> b = {-1.0, -1.0, -1.0};
  ContactSolver solver;
  solver.prepare(3);
  for (int i = 0; i < 3; ++i) {
    solver.problem.b[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)];
    for (int j = 0; j < 3; ++j)
      if (A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0.0)
        solver.problem.couple(i, j, A[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
  }
  solver.problem.couple(1, 2, 0.0);
  solver.problem.couple(2, 1, 0.0);
  solver.solve();
  EXPECT_NEAR(solver.f[0], 1.0 / 1.9, 1e-12);
  EXPECT_NEAR(solver.f[1], 1.0 / 1.9, 1e-12);
  EXPECT_EQ(solver.f[2], 0.0);
  EXPECT_EQ(solver.state[0], SolverState::Clamped);
  EXPECT_EQ(solver.state[1], SolverState::Clamped);
}

// A problem written directly may be changed and solved again without prepare(): the
// solver must see the new A, not the couplings of the old one.
TEST(ContactSolverGroups, ProblemChangedInPlaceSolvesAsAFreshOne) {
  const Matrix coupled = {{1.0, 0.9, 0.0}, {0.9, 1.0, 0.5}, {0.0, 0.5, 1.0}};
  const Matrix apart = {{1.0, 0.9, 0.0}, {0.9, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  const std::vector<double> b = {-1.0, -1.0, -1.0};
  Problem changed(coupled, b);
  changed.solver.solve();
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) changed.solver.problem.A[i][j] = apart[i][j];
  changed.solver.solve();
  Problem fresh(apart, b);
  fresh.solver.solve();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(changed.solver.f[i], fresh.solver.f[i]) << "row " << i;
  // Rows 0 and 1 alone: equal forces that stop both; row 2, unfilled, carries none.
  EXPECT_NEAR(fresh.solver.f[0], 1.0 / 1.9, 1e-12);
  EXPECT_NEAR(fresh.solver.f[1], 1.0 / 1.9, 1e-12);
  EXPECT_EQ(fresh.solver.f[2], 0.0);
}

// A row that no body filled (A's row and column zero) cannot be driven to zero.
TEST(ContactSolverDegenerate, UnfilledRowFallsBackAndCarriesNoForce) {
  const Matrix A = {{2.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 2.0}};
  const std::vector<double> b = {-1.0, -1.0, -1.0};
  Problem p(A, b);
  p.solver.solve();
  EXPECT_TRUE(p.solver.usedFallback);
  EXPECT_EQ(p.solver.f[1], 0.0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(p.solver.f[i]));
    EXPECT_GE(p.solver.f[i], 0.0);
  }
  // The rows that can be served still are, as well as ten Gauss–Seidel sweeps allow.
  EXPECT_NEAR(p.solver.f[0], 1.0 / 3.0, 1e-3);
  EXPECT_NEAR(p.solver.f[2], 1.0 / 3.0, 1e-3);
}

// A row that is a combination of the clamped ones and sits at zero up to round-off
// is satisfied as it stands; the solve does not fall back for it.
TEST(ContactSolverDegenerate, RowAtRoundOffThatNothingCanMoveIsSettled) {
  const Matrix A = {{2.0, 0.0}, {0.0, 0.0}};
  const std::vector<double> b = {-1.0, -1e-12};
  Problem p(A, b);
  p.solver.solve();
  EXPECT_FALSE(p.solver.usedFallback);
  EXPECT_DOUBLE_EQ(p.solver.f[0], 0.5);
  EXPECT_EQ(p.solver.f[1], 0.0);
  EXPECT_EQ(p.solver.state[1], SolverState::NotClamped);
}

// Round-off makes row 0 block the drive of row 2 twice with a zero step. It is
// dropped, and a dropped row must not block again, or the drive cycles to its
// iteration cap and the whole solve falls back to Gauss–Seidel.
TEST(ContactSolverDegenerate, RowBlockingTwiceWithoutProgressIsDropped) {
  const Matrix A = {{0x1.5cb9f92771976p+0, -0x1.e01e2c9155b8dp+1, 0x1.85f9d3767f92fp-3},
                    {-0x1.e01e2c9155b8dp+1, 0x1.4a81e9acc38dp+3, -0x1.0e067b65bf972p-1},
                    {0x1.85f9d3767f92fp-3, -0x1.0e067b65bf972p-1, 0x1.daae381c4b742p-1}};
  const std::vector<double> b = {0x1.58b12e05767c1p-1, -0x1.da2b8a71aa1f2p+0, -0x1.6d8099b73ee76p-2};
  Problem p(A, b);
  p.solver.solve();
  EXPECT_FALSE(p.solver.usedFallback);
  EXPECT_EQ(p.solver.state[0], SolverState::Dropped);
  EXPECT_EQ(p.solver.f[0], 0.0);
  const Residuals r = check(A, b, forces(p.solver));
  EXPECT_GE(r.mostNegativeForce, 0.0);
  EXPECT_GE(r.mostNegativeVelocity, -1e-12);
  EXPECT_LE(r.largestProduct, 1e-12);

  // Gauss–Seidel gives every row its force: none stays dropped, or the restraint
  // would overlook its approach.
  p.solver.solveIteratively();
  for (int i = 0; i < 3; ++i) EXPECT_NE(p.solver.state[i], SolverState::Dropped) << "row " << i;
}

TEST(ContactSolverDegenerate, NonFiniteSubsystemFallsBackWithoutCrashing) {
  const double inf = std::numeric_limits<double>::infinity();
  const Matrix A = {{inf, 1.0}, {1.0, 1.0}};
  const std::vector<double> b = {-1.0, -1.0};
  Problem p(A, b);
  p.solver.solve();
  EXPECT_TRUE(p.solver.usedFallback);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite(p.solver.f[i]));
}

// ---------------------------------------------------------------------------------
// The pivoting's answer is checked before it is used.

// Largest |b_i| and largest |b_i| / A_ii: the velocity and force that the problem is about.
struct Scales {
  double velocity = 0.0;
  double force = 0.0;
};

Scales scalesOf(const Matrix& A, const std::vector<double>& b) {
  Scales s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    s.velocity = std::max(s.velocity, std::fabs(b[i]));
    if (A[i][i] > 0.0) s.force = std::max(s.force, std::fabs(b[i]) / A[i][i]);
  }
  return s;
}

// Runs the pivoting alone, as solve() does before it checks: true when every row's
// drive reported success.
bool pivotOnly(ContactSolver& solver) {
  solver.resetState();
  for (int d = 0; d < solver.problem.rowCount; ++d)
    if (!solver.driveToZero(d)) return false;
  return true;
}

double largestForce(const std::vector<double>& f) {
  double largest = 0.0;
  for (double x : f) largest = std::max(largest, std::fabs(x));
  return largest;
}

bool allFinite(const std::vector<double>& f) {
  for (double x : f)
    if (!std::isfinite(x)) return false;
  return true;
}

bool readProblem(const std::string& path, Matrix& A, std::vector<double>& b) {
  std::ifstream in(path);
  std::string line;
  std::vector<double> numbers;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) numbers.push_back(std::strtod(word.c_str(), nullptr));  // reads hex floats
  }
  if (numbers.empty()) return false;
  const auto n = static_cast<std::size_t>(numbers[0]);
  if (numbers.size() != 1 + n * n + n) return false;
  A.assign(n, std::vector<double>(n));
  b.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) A[i][j] = numbers[1 + i * n + j];
    b[i] = numbers[1 + n * n + i];
  }
  return true;
}

// Recorded from a tree dragged by a fingertip far outside the box: the pivoting alone
// gets nowhere sound. How it fails turns on the rounding of the subsystem solves: a
// drive gives up, or every drive reports success with an answer that leaves rows
// approaching under forces of 10¹³ (as when it was recorded). Either way the solver
// must fall back. (The random rank-deficient problems below keep reaching the second
// kind.)
TEST(ContactSolverCheck, RecordedAnswerThatBreaksTheConditionsGoesToTheFallback) {
  Matrix A;
  std::vector<double> b;
  ASSERT_TRUE(readProblem(std::string(PELMORA_FIXTURE_DIR) + "/pivoting_breaks_conditions.txt", A, b));
  ASSERT_EQ(b.size(), 33u);
  const Scales scale = scalesOf(A, b);

  Problem pivot(A, b);
  if (pivotOnly(pivot.solver)) {
    EXPECT_EQ(pivot.solver.checkAnswer(), ContactSolver::AnswerCheck::Broken);
  }

  Problem p(A, b);
  p.solver.solve();
  EXPECT_TRUE(p.solver.usedFallback);
  EXPECT_EQ(p.solver.solveCount, 1u);
  EXPECT_EQ(p.solver.fallbackCount, 1u);
  // Ten Gauss–Seidel sweeps: forces of the size of the problem, rows still approaching
  // at a little of the largest velocity.
  const std::vector<double> f = forces(p.solver);
  ASSERT_TRUE(allFinite(f));
  const Residuals r = check(A, b, f);
  EXPECT_GE(r.mostNegativeForce, 0.0);
  EXPECT_LE(largestForce(f), 10.0 * scale.force);
  EXPECT_GE(r.mostNegativeVelocity, -0.05 * scale.velocity);
}

// Nearly duplicated rows of very different sizes, as a tree's contacts and joint
// limits give them, make the clamped subsystems nearly singular: the pivoting then
// sometimes ends every drive with an answer that breaks the conditions.
// A restored world solves on a fresh solver what the original solves on one that has
// seen larger problems: the answer must not depend on the room that those left.
TEST(ContactSolverCheck, SolvesAlikeWhateverItSolvedBefore) {
  std::mt19937_64 rng(31);
  ContactSolver seasoned;
  {
    Matrix A;
    std::vector<double> b;
    makeProblem(RandomCase{"large", 60, 20, true}, rng, A, b);
    seasoned.prepare(60);
    for (int i = 0; i < 60; ++i) {
      for (int j = 0; j < 60; ++j) seasoned.problem.A[i][j] = A[i][j];
      seasoned.problem.b[i] = b[i];
    }
    seasoned.solve();
  }
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 3 + static_cast<int>(rng() % 10);
    Matrix A;
    std::vector<double> b;
    makeProblem(RandomCase{"small", n, 1 + static_cast<int>(rng() % static_cast<unsigned>(n)), true}, rng, A, b);
    Problem fresh(A, b);
    fresh.solver.solve();
    seasoned.prepare(n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) seasoned.problem.A[i][j] = A[i][j];
      seasoned.problem.b[i] = b[i];
    }
    seasoned.solve();
    ASSERT_EQ(forces(seasoned), forces(fresh.solver)) << "trial " << trial;
  }
}

TEST(ContactSolverCheck, RandomRankDeficientProblemsNeverUseABrokenAnswer) {
  std::mt19937_64 rng(77);
  std::normal_distribution<double> normal(0.0, 1.0);
  int caught = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = 3 + static_cast<int>(rng() % 10);
    const int columns = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
    Matrix J(n, std::vector<double>(columns));
    for (auto& row : J)
      for (double& x : row) x = normal(rng);
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
      const auto to = rng() % static_cast<unsigned>(n);
      const auto from = rng() % static_cast<unsigned>(n);
      const double nearness = std::pow(10.0, -static_cast<double>(2 + rng() % 10));
      for (int c = 0; c < columns; ++c) J[to][c] = J[from][c] + nearness * normal(rng);
    }
    for (auto& row : J) {
      const double size = std::pow(10.0, static_cast<double>(rng() % 5) - 2.0);
      for (double& x : row) x *= size;
    }
    std::vector<double> u(columns);
    for (double& x : u) x = normal(rng);
    Matrix A(n, std::vector<double>(n, 0.0));
    std::vector<double> b(n, 0.0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j)
        for (int c = 0; c < columns; ++c) A[i][j] += J[i][c] * J[j][c];
      for (int c = 0; c < columns; ++c) b[i] += J[i][c] * u[c];
    }

    Problem pivot(A, b);
    const bool broken = pivotOnly(pivot.solver) &&
                        pivot.solver.checkAnswer() == ContactSolver::AnswerCheck::Broken;
    if (broken) ++caught;

    Problem p(A, b);
    p.solver.solve();
    const std::vector<double> f = forces(p.solver);
    ASSERT_TRUE(allFinite(f)) << "trial " << trial;
    // Round-off of the pivot steps may leave a force a little below zero.
    EXPECT_GE(check(A, b, f).mostNegativeForce, -ContactSolver::conditionTolerance * scalesOf(A, b).force)
        << "trial " << trial;
    if (broken) {
      EXPECT_TRUE(p.solver.usedFallback) << "trial " << trial;
    }
    if (!p.solver.usedFallback) {
      EXPECT_NE(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Broken) << "trial " << trial;
    }
    EXPECT_EQ(p.solver.fallbackCount, p.solver.usedFallback ? 1u : 0u);
  }
  EXPECT_GT(caught, 0);  // the generator does reach the case the check is for
}

// A ball between two walls pressed onto a floor: rows 0 and 1 (the walls) cancel
// each other, so any equal forces on them meet the conditions.
struct PinchedBall : ::testing::Test {
  const Matrix A = {{1.0, -1.0, 0.0}, {-1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const std::vector<double> b = {0.0, 0.0, -1.0};
  Problem p{A, b};
};

TEST_F(PinchedBall, ForcesThatCancelOutAreRemoved) {
  std::fill_n(p.solver.state.begin(), 3, SolverState::Clamped);
  p.solver.f[0] = p.solver.f[1] = 1e6;
  p.solver.f[2] = 1.0;
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::TooLarge);
  ASSERT_TRUE(p.solver.removeCancellingForces());
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Meets);
  EXPECT_NEAR(p.solver.f[0], 0.0, 1e-9);
  EXPECT_NEAR(p.solver.f[1], 0.0, 1e-9);
  EXPECT_NEAR(p.solver.f[2], 1.0, 1e-9);
}

// Two contacts on one wall (rows 0 and 1) and one on the opposite wall (row 2), the
// ball pushed into the first wall: the smallest-norm forces on rows 0 and 2 would
// make row 2 pull, so it is left out.
TEST(ContactSolverCheck, CancellingForcesAreRemovedWithoutPulling) {
  Problem p({{1.0, 1.0, -1.0}, {1.0, 1.0, -1.0}, {-1.0, -1.0, 1.0}}, {-1.0, -1.0, 1.0});
  std::fill_n(p.solver.state.begin(), 3, SolverState::Clamped);
  p.solver.f[0] = 1e6 + 1.0;
  p.solver.f[1] = 0.0;
  p.solver.f[2] = 1e6;
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::TooLarge);
  ASSERT_TRUE(p.solver.removeCancellingForces());
  EXPECT_NEAR(p.solver.f[0], 1.0, 1e-12);
  EXPECT_EQ(p.solver.f[1], 0.0);
  EXPECT_EQ(p.solver.f[2], 0.0);
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Meets);
}

TEST_F(PinchedBall, SolvesWithTheForceThatActs) {
  p.solver.solve();
  EXPECT_FALSE(p.solver.usedFallback);
  EXPECT_EQ(p.solver.f[0], 0.0);
  EXPECT_EQ(p.solver.f[1], 0.0);
  EXPECT_DOUBLE_EQ(p.solver.f[2], 1.0);
}

// Answers that each break one condition, on a problem whose answer is f = [0.5, 0].
struct BrokenCase {
  const char* name;
  std::vector<double> f;
};

class ContactSolverBrokenAnswer : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ContactSolverBrokenAnswer, IsCaught) {
  Problem p({{2.0, 0.0}, {0.0, 1.0}}, {-1.0, 1.0});
  p.solver.state[0] = SolverState::Clamped;
  p.solver.state[1] = SolverState::NotClamped;
  p.solver.f[0] = GetParam().f[0];
  p.solver.f[1] = GetParam().f[1];
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Broken);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ContactSolverBrokenAnswer,
    ::testing::Values(BrokenCase{"notFinite", {std::numeric_limits<double>::quiet_NaN(), 0.0}},
                      BrokenCase{"negativeForce", {0.5, -0.01}},
                      BrokenCase{"rowStillApproaching", {0.4, 0.0}},
                      BrokenCase{"pushingWhileSeparating", {0.6, 0.0}},
                      BrokenCase{"pushingARowThatSeparates", {0.5, 0.01}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContactSolverCheck, SoundAnswerAndRoundOffPass) {
  Problem p({{2.0, 0.0}, {0.0, 1.0}}, {-1.0, 1.0});
  p.solver.solve();
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Meets);
  p.solver.f[0] = 0.5 * (1.0 - 1e-12);  // approaching by 1e-12: round-off, not a fault
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Meets);
  // A row dropped to break a cycle carries no force, which is sound while it separates.
  p.solver.state[1] = SolverState::Dropped;
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Meets);
}

// ... but a dropped row that approaches lets its bodies sink into each other (or a
// wall) unopposed: the answer is broken.
TEST(ContactSolverCheck, DroppedRowThatApproachesIsBroken) {
  Problem p({{2.0, 0.0}, {0.0, 1.0}}, {-1.0, -1.0});
  p.solver.state[0] = SolverState::Clamped;
  p.solver.state[1] = SolverState::Dropped;
  p.solver.f[0] = 0.5;
  p.solver.f[1] = 0.0;
  EXPECT_EQ(p.solver.checkAnswer(), ContactSolver::AnswerCheck::Broken);
}

// Recorded from the demo scene: pivoting from nothing drops a row to break a cycle and
// leaves it approaching while every other row meets the conditions. That answer is not
// used; the fallback sweeps until the rows meet them.
TEST(ContactSolverCheck, RecordedDropOfAnApproachingRowGoesToTheFallback) {
  Matrix A;
  std::vector<double> b;
  ASSERT_TRUE(readProblem(std::string(PELMORA_FIXTURE_DIR) + "/pivoting_drops_an_approaching_row.txt", A, b));
  ASSERT_EQ(b.size(), 27u);

  Problem pivot(A, b);
  ASSERT_TRUE(pivotOnly(pivot.solver));
  const std::vector<double> pivoted = forces(pivot.solver);
  ASSERT_LT(check(A, b, pivoted).mostNegativeVelocity, -0.05);  // the dropped row
  EXPECT_EQ(pivot.solver.checkAnswer(), ContactSolver::AnswerCheck::Broken);

  Problem p(A, b);
  p.solver.solve();
  EXPECT_TRUE(p.solver.usedFallback);
  const Residuals r = check(A, b, forces(p.solver));
  const Scales scale = scalesOf(A, b);
  EXPECT_GE(r.mostNegativeForce, 0.0);
  EXPECT_GE(r.mostNegativeVelocity, -ContactSolver::conditionTolerance * scale.velocity - 1e-8);
}

TEST(ContactSolverCheck, CountsSolvesAndFallbacks) {
  const Matrix unfilled = {{2.0, 0.0}, {0.0, 0.0}};
  Problem p(unfilled, {-1.0, -1.0});  // row 1 cannot be driven: falls back
  p.solver.solve();
  p.solver.solve();
  EXPECT_EQ(p.solver.solveCount, 2u);
  EXPECT_EQ(p.solver.fallbackCount, 2u);
  p.solver.problem.b[1] = 1.0;
  p.solver.solve();
  EXPECT_FALSE(p.solver.usedFallback);
  EXPECT_EQ(p.solver.solveCount, 3u);
  EXPECT_EQ(p.solver.fallbackCount, 2u);
}

// A pile evolving over steps: pairs between balls keep their contacts from one
// problem to the next while A and b drift, and now and then b is drawn afresh; the
// pairs may also come in another order every step, one of them now and then missing. The
// solver that starts from the last solve's pushing rows must answer as the one that
// pivots from nothing: the same forces where A is definite (the answer is unique),
// and, where duplicated pairs make A singular, an answer that meets the conditions and
// moves every row alike. A few pairs overlap, by drifting amounts, so that the overlap
// term disturbs other rows: the restraint's extra forces, which start from the last
// restraint's, must agree in the same way.
struct WarmCase {
  const char* name;
  bool duplicatePairs;  // two pairs of the same balls with the same J row, one with the same key
  bool reorder;         // pairs shuffled every step, one left out every fifth
};

class ContactSolverWarmStart : public ::testing::TestWithParam<WarmCase> {};

TEST_P(ContactSolverWarmStart, AnswersAsThePivotingFromNothing) {
  constexpr int ballCount = 8;
  constexpr int pairCount = 12;
  std::vector<std::unique_ptr<Ball>> balls;
  for (int k = 0; k < ballCount; ++k)
    balls.push_back(std::make_unique<Ball>(0.1, 1.0, 0.1, "ball", 0, 0.0, 0.5, Colour::black, Colour::none));
  std::mt19937_64 rng(GetParam().duplicatePairs ? 77 : 78);
  std::normal_distribution<double> normal(0.0, 1.0);

  // Each pair touches two balls, three columns each (24 in all: A = J·Jᵀ is definite).
  ContactList all;
  Matrix J(pairCount, std::vector<double>(3 * ballCount, 0.0));
  int firstOfPair0 = 0;
  int secondOfPair0 = 0;
  for (int i = 0; i < pairCount; ++i) {
    int first = static_cast<int>(rng() % ballCount);
    int second = (first + 1 + static_cast<int>(rng() % (ballCount - 1))) % ballCount;
    if (i == 0) {
      firstOfPair0 = first;
      secondOfPair0 = second;
    }
    int sensor = -1;
    if (GetParam().duplicatePairs && i >= pairCount - 2) {
      // Pair 10 is pair 0 again under another key, pair 11 under the same key.
      first = firstOfPair0;
      second = secondOfPair0;
      sensor = i == pairCount - 2 ? 5 : -1;
      J[static_cast<std::size_t>(i)] = J[0];
    } else {
      for (const int ball : {first, second})
        for (int k = 0; k < 3; ++k) J[static_cast<std::size_t>(i)][static_cast<std::size_t>(3 * ball + k)] = normal(rng);
    }
    appendPair(&all, new Contact(balls[static_cast<std::size_t>(first)].get(), +1, {0.0, 0.0}, {1.0, 0.0}, sensor),
               new Contact(balls[static_cast<std::size_t>(second)].get(), -1, {0.0, 0.0}, {1.0, 0.0}, -1), 0.0);
  }

  ContactList pairs;
  ContactSolver warm;
  ContactSolver cold;
  cold.warmStart = false;
  std::vector<double> u(3 * ballCount);
  for (double& x : u) x = normal(rng);
  std::vector<int> order(pairCount);
  // Its own generator, so that the problems are those of the solve alone.
  std::mt19937_64 overlapRng(79);
  std::vector<double> overlap(pairCount, 0.0);
  for (int k = 0; k < 4; ++k) overlap[static_cast<std::size_t>(k)] = 0.001;
  for (int step = 0; step < 200; ++step) {
    for (auto& row : J)
      for (double& x : row)
        if (x != 0.0) x += 0.02 * normal(rng);
    for (double& x : u) x = step % 10 == 9 ? normal(rng) : x + 0.1 * normal(rng);
    // This step's rows: the pairs in `order`.
    order.resize(pairCount);
    for (int i = 0; i < pairCount; ++i) order[static_cast<std::size_t>(i)] = i;
    if (GetParam().reorder) {
      std::shuffle(order.begin(), order.end(), rng);
      if (step % 5 == 2) order.pop_back();
    }
    const int n = static_cast<int>(order.size());
    for (double& x : overlap)
      if (x != 0.0) x = std::max(1e-5, x + 0.0003 * normal(overlapRng));
    pairs.clear();
    for (const int k : order) {
      pairs.push_back(all[static_cast<std::size_t>(k)]);
      pairs.back().overlap = overlap[static_cast<std::size_t>(k)];
    }
    Matrix A(n, std::vector<double>(n, 0.0));
    std::vector<double> b(n, 0.0);
    for (int i = 0; i < n; ++i) {
      const auto& Ji = J[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
      for (int j = 0; j < n; ++j) {
        const auto& Jj = J[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
        for (std::size_t k = 0; k < u.size(); ++k) A[i][j] += Ji[k] * Jj[k];
      }
      for (std::size_t k = 0; k < u.size(); ++k) b[i] += Ji[k] * u[k];
    }
    for (ContactSolver* solver : {&warm, &cold}) {
      solver->prepare(n);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) solver->problem.A[i][j] = A[i][j];
        solver->problem.b[i] = b[i];
        // As the world numbers the pairs: the key from the pair, the overlap's force.
        const ContactPair& pair = pairs[static_cast<std::size_t>(i)];
        solver->problem.setKey(i, pairKey(pair));
        solver->problem.overlapForce[static_cast<std::size_t>(i)] = overlapGain * pair.overlap;
      }
      solver->solve();
      ASSERT_FALSE(solver->usedFallback) << "step " << step;
    }
    const Residuals r = check(A, b, forces(warm));
    EXPECT_GE(r.mostNegativeForce, -1e-12) << "step " << step;
    EXPECT_GE(r.mostNegativeVelocity, -1e-9) << "step " << step;
    EXPECT_LE(r.largestProduct, 1e-9) << "step " << step;
    // The same forces where A is definite; where it is singular, the same velocities.
    auto expectSameAnswers = [&](const char* what) {
      double scale = 1.0;
      for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(cold.f[i]));
      for (int i = 0; i < n; ++i) {
        if (!GetParam().duplicatePairs) {
          EXPECT_NEAR(warm.f[i], cold.f[i], 1e-9 * scale) << what << ", step " << step << " row " << i;
          continue;
        }
        double warmVelocity = b[i];
        double coldVelocity = b[i];
        for (int j = 0; j < n; ++j) {
          warmVelocity += A[i][j] * warm.f[j];
          coldVelocity += A[i][j] * cold.f[j];
        }
        EXPECT_NEAR(warmVelocity, coldVelocity, 1e-9 * scale) << what << ", step " << step << " row " << i;
      }
    };
    expectSameAnswers("solve");
    for (ContactSolver* solver : {&warm, &cold}) solver->addOverlapForces();
    expectSameAnswers("restraint");
  }
  // Most problems started from the guess: the comparison above was not between two
  // pivotings from nothing.
  EXPECT_EQ(cold.warmGroups, 0U);
  EXPECT_GT(warm.warmGroups, 100U);
  EXPECT_EQ(cold.warmRestraints, 0U);
  EXPECT_GT(warm.warmRestraints, 50U);
}

INSTANTIATE_TEST_SUITE_P(Piles, ContactSolverWarmStart,
                         ::testing::Values(WarmCase{"definite", false, false}, WarmCase{"duplicatedPairs", true, false},
                                           WarmCase{"reordered", false, true},
                                           WarmCase{"duplicatedPairsReordered", true, true}),
                         [](const ::testing::TestParamInfo<WarmCase>& info) { return std::string(info.param.name); });

// Only rows with a key are matched to the last solve's pushing rows; a row without one
// (a problem that no pairs filled) starts from nothing every time.
TEST(ContactSolverKeys, OnlyKeyedRowsStartFromTheLastSolve) {
  const Matrix A = {{2.0, 1.0}, {1.0, 2.0}};
  const std::vector<double> b = {-1.0, -1.0};
  const int bodies[2] = {};
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed" : "without keys");
    ContactSolver solver;
    for (int step = 0; step < 2; ++step) {
      solver.prepare(2);
      for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) solver.problem.A[i][j] = A[i][j];
        solver.problem.b[i] = b[i];
        if (keyed) solver.problem.setKey(i, PairKey{&bodies[0], &bodies[1], i});
      }
      solver.solve();
      EXPECT_NEAR(solver.f[0], 1.0 / 3.0, 1e-12);
      EXPECT_NEAR(solver.f[1], 1.0 / 3.0, 1e-12);
    }
    EXPECT_EQ(solver.warmGroups, keyed ? 1U : 0U);
  }
}

// A row of balls between two walls, each contact a row: A is the chain's tridiagonal
// (2 on the diagonal, −1 beside it), a sparse group that is swept first. From nothing,
// sweeps settle a chain this long only after more than their bound allows, so
// the first solve must come from the pivoting, exact; the next solves of the same
// problem start from its forces and are answered by the sweeps. A dense group as large
// (every row coupled to every other, as an articulated tree's) is always pivoted.
struct SweptCase {
  const char* name;
  bool dense;
  bool warmStart;
  bool sweptAgain;  // the second and third solves come from the sweeps
};

TEST(ContactSolverSwept, LargeSparseGroupsAreSweptFromTheLastForcesAndNeverUseABrokenAnswer) {
  constexpr int n = 80;
  Matrix chain(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i) {
    chain[i][i] = 2.0;
    if (i + 1 < n) chain[i][i + 1] = chain[i + 1][i] = -1.0;
  }
  std::mt19937_64 rng(5);
  Matrix dense;
  std::vector<double> denseB;
  makeProblem(RandomCase{"dense", n, n + 4, false}, rng, dense, denseB);
  // The walls close in on the chain: every row pushes.
  std::vector<double> chainB(n);
  for (int i = 0; i < n; ++i) chainB[i] = -1.0 - 0.1 * (i % 5);

  const int bodies[2] = {};
  const SweptCase cases[] = {
      {"chain", false, true, true},
      {"chain without warm start", false, false, false},
      {"dense", true, true, false},
  };
  for (const SweptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix& A = c.dense ? dense : chain;
    const std::vector<double>& b = c.dense ? denseB : chainB;
    ContactSolver solver;
    solver.warmStart = c.warmStart;
    std::vector<double> exact;
    for (int solve = 0; solve < 3; ++solve) {
      SCOPED_TRACE(solve);
      solver.prepare(n);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) solver.problem.A[i][j] = A[i][j];
        solver.problem.b[i] = b[i];
        solver.problem.setKey(i, PairKey{&bodies[0], &bodies[1], i});
      }
      solver.solve();
      ASSERT_FALSE(solver.usedFallback);
      const Residuals r = check(A, b, forces(solver));
      if (solve == 0 || !c.sweptAgain) {
        EXPECT_GE(r.mostNegativeForce, -1e-12);
        EXPECT_GE(r.mostNegativeVelocity, -1e-9);
        EXPECT_LE(r.largestProduct, 1e-9);
        if (solve == 0) exact = forces(solver);
      } else {
        // Within what the check lets pass: a thousandth of the largest velocity.
        double velocityScale = 0.0;
        for (const double x : b) velocityScale = std::max(velocityScale, std::fabs(x));
        EXPECT_GE(r.mostNegativeForce, 0.0);
        EXPECT_GE(r.mostNegativeVelocity, -ContactSolver::conditionTolerance * velocityScale);
        double largestForce = 1.0;
        for (const double x : exact) largestForce = std::max(largestForce, x);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(solver.f[i], exact[i], 0.01 * largestForce) << "row " << i;
      }
      EXPECT_EQ(solver.sweptGroups, c.sweptAgain ? static_cast<std::uint64_t>(solve) : 0U);
    }
  }
}

// Each row's overlap force is added to its solved force, whatever the solve gave.
TEST(ContactSolverOverlap, AddsEachRowsOverlapForceToItsSolvedForce) {
  ContactSolver solver;
  solver.prepare(2);
  solver.problem.A[0][0] = 1.0;
  solver.problem.A[1][1] = 1.0;
  solver.problem.b[0] = 1.0;   // separating: no solved force
  solver.problem.b[1] = -0.5;  // approaching
  solver.problem.overlapForce[0] = 0.25;
  solver.solve();
  solver.addOverlapForces();
  EXPECT_DOUBLE_EQ(solver.f[0], 0.25);
  EXPECT_DOUBLE_EQ(solver.f[1], 0.5);
}

// The overlap term pushes row 0 apart; row 1 holds the same motion the other way
// (a joint limit, a wall behind), so the push would drive it into approach at
// −coupling · overlap force. It gets the force that stops that, and the overlapping
// row keeps its push; approaches slower than the solver's restraintSpeed are left to
// the next step.
struct RestrainCase {
  const char* name;
  double coupling;        // A[0][1] = A[1][0]
  double overlapForce;    // of row 0
  double expectedSecond;  // force on row 1
};

TEST(ContactSolverOverlap, OverlapTermDrivesNoOtherRowIntoApproach) {
  const double slow = 0.5 * ContactSolver::restraintSpeed;
  const double fast = 2.0 * ContactSolver::restraintSpeed;
  const double push = overlapGain * 0.01;
  const RestrainCase cases[] = {
      {"held the other way", -1.0, push, push},
      {"half coupled", -0.5, push, 0.5 * push},
      {"not coupled", 0.0, push, 0.0},
      {"pushed along", 0.5, push, 0.0},
      {"held, but approaching too slowly to matter", -1.0, slow, 0.0},
      {"held, approaching a little faster", -1.0, fast, fast},
  };
  ContactSolver solver;
  for (const RestrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    solver.prepare(2);
    solver.problem.A[0][0] = solver.problem.A[1][1] = 1.0;
    solver.problem.A[0][1] = solver.problem.A[1][0] = c.coupling;
    solver.problem.overlapForce[0] = c.overlapForce;
    solver.solve();  // b = 0: nothing approaches, no solved force
    solver.addOverlapForces();
    EXPECT_DOUBLE_EQ(solver.f[1], c.expectedSecond);
    EXPECT_GE(solver.f[0], c.overlapForce);
    const double bound = c.expectedSecond > 0.0 || c.coupling >= 0.0 ? 1e-12 : ContactSolver::restraintSpeed;
    for (int i = 0; i < 2; ++i)
      EXPECT_GE(solver.problem.A[i][0] * solver.f[0] + solver.problem.A[i][1] * solver.f[1], -bound) << "row " << i;
  }
}

}  // namespace
}  // namespace pelmora
