// The solver alone on random problems A = J·Jᵀ of growing size, as met when a pile of
// bodies presses together. Every row couples with every other (one dense group), so
// the figures show the pivoting and the factor updates, not the splitting into groups;
// doubling the rows should cost less than eight times as much.
#include <benchmark/benchmark.h>

#include <random>

#include "dynamics/contact_solver.h"

namespace {

void BM_ContactSolverSolve(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  pelmora::ContactSolver solver;
  solver.prepare(n);
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int columns = n + 2;
  std::vector<std::vector<double>> J(n, std::vector<double>(columns));
  for (auto& row : J)
    for (double& x : row) x = normal(rng);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < columns; ++k) s += J[i][k] * J[j][k];
      solver.problem.A[i][j] = s;
    }
    solver.problem.b[i] = normal(rng);
  }
  for (auto _ : state) {
    solver.solve();
    benchmark::DoNotOptimize(solver.f.data());
  }
}
BENCHMARK(BM_ContactSolverSolve)->Arg(4)->Arg(16)->Arg(32)->Arg(64);

}  // namespace
