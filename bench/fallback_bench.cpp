// How often the contact solver's pivoting gives no sound answer and Gauss–Seidel
// runs, per 100 000 steps of the demo scene: left alone, and under random drags of
// random bodies at random speeds.
#include <benchmark/benchmark.h>

#include <memory>

#include "dynamics/contact_solver.h"
#include "scene/scene_world.h"
#include "support/random_drags.h"

namespace {

using namespace pelmora;

void BM_DemoSceneSolverFallbacks(benchmark::State& state) {
  const bool drags = state.range(0) != 0;
  std::unique_ptr<World> world = std::make_unique<SceneWorld>();
  RandomDragger user(*world, 1, 300, drags);
  for (auto _ : state) {
    user.beforeStep();
    world->step();
    user.afterStep();
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["solves"] = static_cast<double>(world->solver->solveCount);
  state.counters["fallbacks"] = static_cast<double>(world->solver->fallbackCount);
  state.counters["fallbacks_per_100k_steps"] = static_cast<double>(world->solver->fallbackCount) * 100000.0 / steps;
  state.counters["cancelling_removed"] = static_cast<double>(world->solver->cancellingForcesRemoved);
  state.counters["drags"] = user.drags();
}
// Counts over exactly 100 000 steps; arg 0 without drags, 1 with random drags.
BENCHMARK(BM_DemoSceneSolverFallbacks)->Arg(0)->Arg(1)->Iterations(100000)->Unit(benchmark::kMillisecond);

}  // namespace
