// Cost of whole steps of the benchmark scene (the demo scene with its agent), the load
// the viewer's worker thread carries; and the same step taken phase by phase, to show
// where the time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "scene/bench_scene.h"
#include "dynamics/contact_solver.h"
#include "scene/demo_world.h"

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
// while paused are not counted.
template <class Step>
void overRuns(benchmark::State& state, Step&& step) {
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
      world = pelmora::makeBenchScene(balls, pelmora::benchSeeds[run++ % runCount]);
      for (int i = 0; i < warmUpSteps; ++i) world->step();
      left = stepsPerRun;
      mark = pelmora::bench::allocationCount();
      state.ResumeTiming();
    }
    step(*world);
    --left;
  }
  allocations += pelmora::bench::allocationCount() - mark;
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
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

// The order of work of World::step, with a clock read between phases: the sweep, the
// pair tests with each body's own (the agent's internal pairs and joint limits), the
// eye, the velocities (the articulated passes), the solver. Each counter is
// the mean time of that phase per step; their sum exceeds the plain step by the
// clock reads (about 20 ns each).
void BM_SceneStepPhases(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  enum Phase { BroadPhase, PairTests, Eye, Prepare, Velocity, Assemble, Solve, Apply, BehaveAdvance, PhaseCount };
  double seconds[PhaseCount] = {};
  overRuns(state, [&seconds](World& w) {
    auto& scene = static_cast<pelmora::DemoWorld&>(w);
    auto t0 = Clock::now();
    auto mark = [&](Phase phase) {
      const auto t1 = Clock::now();
      seconds[phase] += std::chrono::duration<double>(t1 - t0).count();
      t0 = t1;
    };
    w.time += w.timeStep;
    w.stepCount += 1;
    w.beginStep();
    w.sortAxis();
    w.findOverlappingPairs();
    mark(BroadPhase);
    w.testInternalContacts();
    w.testOverlappingPairs();
    mark(PairTests);
    scene.look();
    mark(Eye);
    w.numberContacts();
    w.applyMouseSpring();
    mark(Prepare);
    for (pelmora::Body* body : w.bodies) body->computeVelocity(w.solver->problem);
    for (pelmora::Body* body : w.bodies) body->enterTreeRows(w.solver->problem);
    mark(Velocity);
    if (w.hasContacts) {
      w.assembleCouplings();
      mark(Assemble);
      w.solver->solve();
      mark(Solve);
      w.distributeForces();
      for (pelmora::Body* body : w.bodies) body->applyContactForces(w.contactPairs);
      for (pelmora::Body* body : w.bodies) body->senseTouch();
      mark(Apply);
    }
    w.runBehaviours();
    for (pelmora::Body* body : w.bodies) body->advance(w.timeStep);
    mark(BehaveAdvance);
  });
  const char* names[PhaseCount] = {"broad_phase_ns", "pair_tests_ns", "eye_ns",   "prepare_ns",
                                   "velocity_ns",    "assemble_ns",   "solve_ns", "apply_ns",
                                   "behave_advance_ns"};
  for (int p = 0; p < PhaseCount; ++p)
    state.counters[names[p]] = benchmark::Counter(seconds[p] * 1e9, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SceneStepPhases)->Arg(6)->Arg(60)->Iterations(timedSteps)->Unit(benchmark::kMicrosecond);

// A ball dragged into a corner keeps contacts alive in every step, so the solver runs.
void BM_DemoWorldStepWithDrag(benchmark::State& state) {
  pelmora::DemoWorld world;
  world.mouseLeftDown(0.4f, 0.6f);  // ball 2
  world.mouseMove(-1.0f, -1.0f);
  for (auto _ : state) {
    world.step();
    benchmark::DoNotOptimize(world.time);
  }
  state.counters["pairs"] = static_cast<double>(world.contactPairs.size());
}
BENCHMARK(BM_DemoWorldStepWithDrag);

}  // namespace
