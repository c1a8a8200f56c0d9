// Steps per second of the learning environments: one environment, and batches of 64
// and of 8 on one and on two threads. A batch's figure is environment steps (64 or 8 a
// call); the batch of 8 shows what handing a step to the threads costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "env/environment.h"
#include "env/vector_environment.h"

namespace {

using namespace pelmora;

void BM_EnvironmentStep(benchmark::State& state) {
  Environment env(TaskKind::push, 1000000);
  const std::uint64_t seed = 1;
  env.reset(&seed, false);
  const std::vector<float> action(env.actionSize(), 0.6f);
  std::string error;
  for (auto _ : state) {
    env.step(action.data(), action.size(), error);
    benchmark::DoNotOptimize(env.observation().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvironmentStep);

void BM_VectorEnvironmentStep(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  VectorEnvironment batch(count, TaskKind::push, 1000, threads);
  const std::uint64_t seed = 1;
  batch.reset(&seed);
  const std::vector<float> actions(batch.count() * batch.actionSize(), 0.6f);
  std::string error;
  for (auto _ : state) {
    batch.step(actions.data(), actions.size(), error);
    benchmark::DoNotOptimize(batch.observations.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.count()));
}
// Real time: the work is spread over threads, so CPU time of the caller says little.
BENCHMARK(BM_VectorEnvironmentStep)
    ->ArgNames({"envs", "threads"})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({8, 1})
    ->Args({8, 2})
    ->UseRealTime();

}  // namespace
