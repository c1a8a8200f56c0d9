// Cost of whole steps of the demo scene, the load the viewer's worker thread carries.
#include <benchmark/benchmark.h>

#include "scene/demo_world.h"

namespace {

void BM_DemoWorldStep(benchmark::State& state) {
  pelmora::DemoWorld world;
  for (auto _ : state) {
    world.step();
    benchmark::DoNotOptimize(world.time);
  }
  state.counters["pairs"] = static_cast<double>(world.contactPairs.size());
}
BENCHMARK(BM_DemoWorldStep);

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
