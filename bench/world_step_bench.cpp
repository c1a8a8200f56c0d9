// Cost of whole steps of the benchmark scene (the demo scene with its agent), the load
// the viewer's worker thread carries; and the same steps with the step profile on, to
// show where the time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "scene/bench_scene.h"
#include "scene/scene_world.h"
#include "world/step_profile.h"

namespace {

using pelmora::World;

// Steps taken before each run's timing starts, so that storage has grown to what the
// scene needs (lists grow only when they meet a new largest number of contacts or rows).
constexpr int warmUpSteps = 5000;
// Steps timed per run (one run per seed of benchSeeds): long enough for the agent to
// wander through the scene.
constexpr int stepsPerRun = 25000;
constexpr int runCount = static_cast<int>(std::size(pelmora::benchSeeds));
constexpr int timedSteps = stepsPerRun * runCount;

// Drives the benchmark loop over the runs: before each run's first timed step, with the
// clock paused, builds the scene for the next seed and warms it up. Allocations made
// while paused are not counted. `runStarts` and `runEnds` see each world, paused, once
// warmed up and once its run is over.
template <class Step, class RunStarts, class RunEnds>
void overRuns(benchmark::State& state, Step&& step, RunStarts&& runStarts, RunEnds&& runEnds) {
  const int balls = static_cast<int>(state.range(0));
  std::unique_ptr<World> world;
  int run = 0;
  int left = 0;
  std::uint64_t allocations = 0;
  std::uint64_t mark = pelmora::bench::allocationCount();
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      allocations += pelmora::bench::allocationCount() - mark;
      if (world) runEnds(*world);
      world = pelmora::makeBenchScene(balls, pelmora::benchSeeds[run++ % runCount]);
      for (int i = 0; i < warmUpSteps; ++i) world->step();
      runStarts(*world);
      left = stepsPerRun;
      mark = pelmora::bench::allocationCount();
      state.ResumeTiming();
    }
    step(*world);
    --left;
  }
  allocations += pelmora::bench::allocationCount() - mark;
  if (world) runEnds(*world);
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

template <class Step>
void overRuns(benchmark::State& state, Step&& step) {
  overRuns(state, step, [](World&) {}, [](World&) {});
}

void addRowCounters(benchmark::State& state, std::vector<int>& rows) {
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  const auto at = [&](double q) { return static_cast<double>(rows[static_cast<std::size_t>(q * (rows.size() - 1))]); };
  state.counters["rows_median"] = at(0.5);
  state.counters["rows_p99"] = at(0.99);
  state.counters["rows_max"] = static_cast<double>(rows.back());
}

// Arg: number of balls (6: the demo scene; 60: 54 more scattered without overlap).
void BM_SceneStep(benchmark::State& state) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(timedSteps));
  overRuns(state, [&rows](World& world) {
    world.step();
    rows.push_back(static_cast<int>(world.contactPairs.size()));
  });
  addRowCounters(state, rows);
}
BENCHMARK(BM_SceneStep)->Arg(6)->Arg(60)->Iterations(timedSteps)->Unit(benchmark::kMicrosecond);

// The same steps with the world's step profile on: each counter is the mean time of
// one phase of World::step per step, named after it. Their sum exceeds the plain step
// by the clock reads (one a phase, about 20 ns each).
void BM_SceneStepPhases(benchmark::State& state) {
  pelmora::StepProfile profile;
  overRuns(
      state, [](World& world) { world.step(); }, [](World& world) { world.profiling = true; },
      [&profile](World& world) { profile += world.profile; });
  for (std::size_t p = 0; p < pelmora::StepProfile::phaseCount; ++p) {
    const double ns = std::chrono::duration<double, std::nano>(profile.total[p]).count();
    state.counters[std::string(pelmora::StepProfile::names[p]) + "_ns"] =
        benchmark::Counter(ns, benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(BM_SceneStepPhases)->Arg(6)->Arg(60)->Iterations(timedSteps)->Unit(benchmark::kMicrosecond);

// A ball dragged into a corner keeps contacts alive in every step, so the solver runs.
void BM_SceneWorldStepWithDrag(benchmark::State& state) {
  pelmora::SceneWorld world;
  world.mouseLeftDown(0.4f, 0.6f);  // ball 2
  world.mouseMove(-1.0f, -1.0f);
  for (auto _ : state) {
    world.step();
    benchmark::DoNotOptimize(world.time);
  }
  state.counters["pairs"] = static_cast<double>(world.contactPairs.size());
}
BENCHMARK(BM_SceneWorldStepWithDrag);

}  // namespace
