// Cost of whole steps of the benchmark scene (the demo scene with its agent), the load
// the viewer's worker thread carries; and the same step taken phase by phase, to show
// where the time goes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "allocation_counter.h"
#include "bench_scene.h"
#include "dynamics/contact_solver.h"
#include "scene/demo_world.h"

namespace {

using pelmora::World;

// Steps taken before timing starts, so that storage has grown to what the scene needs
// (lists grow only when they meet a new largest number of contacts or rows).
constexpr int warmUpSteps = 20000;
// Steps timed per run: long enough for the agent to wander through the scene.
constexpr int timedSteps = 20000;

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
  auto world = pelmora::bench::makeBenchScene(static_cast<int>(state.range(0)));
  for (int i = 0; i < warmUpSteps; ++i) world->step();
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(timedSteps));
  const std::uint64_t allocationsBefore = pelmora::bench::allocationCount();
  for (auto _ : state) {
    world->step();
    rows.push_back(static_cast<int>(world->contactPairs.size()));
  }
  const std::uint64_t allocations = pelmora::bench::allocationCount() - allocationsBefore;
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  addRowCounters(state, rows);
}
BENCHMARK(BM_SceneStep)->Arg(6)->Arg(60)->Iterations(timedSteps)->Unit(benchmark::kMicrosecond);

// The order of work of World::step, with a clock read between phases: the sweep, the
// pair tests with each body's own (the agent's internal pairs and joint limits), the
// eye, the velocities (the articulated passes), the solver. Each counter is
// the mean time of that phase per step; their sum exceeds the plain step by the
// clock reads (about 20 ns each).
void BM_SceneStepPhases(benchmark::State& state) {
  auto world = pelmora::bench::makeBenchScene(static_cast<int>(state.range(0)));
  for (int i = 0; i < warmUpSteps; ++i) world->step();
  using Clock = std::chrono::steady_clock;
  auto& scene = static_cast<pelmora::DemoWorld&>(*world);
  enum Phase { BroadPhase, PairTests, Eye, Prepare, Velocity, Assemble, Solve, Apply, BehaveAdvance, PhaseCount };
  double seconds[PhaseCount] = {};
  for (auto _ : state) {
    World& w = *world;
    auto t0 = Clock::now();
    auto mark = [&](Phase phase) {
      const auto t1 = Clock::now();
      seconds[phase] += std::chrono::duration<double>(t1 - t0).count();
      t0 = t1;
    };
    w.time += w.timeStep;
    w.stepCount += 1;
    w.beginStep();
    w.sortAxis(0);
    w.findOverlappingPairs();
    mark(BroadPhase);
    w.testInternalContacts();
    w.testOverlappingPairs();
    mark(PairTests);
    scene.lookAround();
    mark(Eye);
    w.hasContacts = !w.contactPairs.empty();
    if (w.hasContacts) w.numberContacts();
    if (w.pickedBody != nullptr) w.applyMouseSpring();
    mark(Prepare);
    for (pelmora::Body* body : w.bodies) body->computeVelocity(*w.solver);
    mark(Velocity);
    if (w.hasContacts) {
      w.assembleCouplings();
      mark(Assemble);
      w.solver->solve();
      mark(Solve);
      w.solver->distributeForces();
      for (pelmora::Body* body : w.bodies) body->applyContactForces(w.contactPairs);
      mark(Apply);
    }
    w.runBehaviours();
    for (pelmora::Body* body : w.bodies) body->advance(w.timeStep);
    mark(BehaveAdvance);
  }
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
