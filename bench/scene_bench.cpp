// Each shipped scene: what a step costs (bodies and contact rows reported beside it,
// so that the growth with the body count can be read off), and what reading its file
// and building its world costs.
#include <benchmark/benchmark.h>

#include <string>

#include "scene/scene_file.h"
#include "scene/scene_world.h"

namespace {

using namespace pelmora;

const char* const scenes[] = {"demo", "three_arms", "crowd", "two_creatures"};

std::string scenePath(const char* name) { return std::string(PELMORA_SOURCE_DIR) + "/scenes/" + name + ".json"; }

void BM_ShippedSceneStep(benchmark::State& state) {
  const char* name = scenes[state.range(0)];
  SceneFile file;
  std::string error;
  if (!SceneFile::load(scenePath(name), file, error)) return state.SkipWithError(error.c_str());
  SceneWorld world(file.scene());
  // Past the start, where bodies settle.
  for (int i = 0; i < 500; ++i) world.step();
  std::size_t rows = 0;
  for (auto _ : state) {
    world.step();
    rows += world.contactPairs.size();
  }
  std::size_t bodies = 0;
  for (Body* body : world.bodies) {
    std::vector<Body*> held;
    body->listBodies(held);
    bodies += held.size();
  }
  state.SetLabel(name);
  state.counters["bodies"] = static_cast<double>(bodies);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShippedSceneStep)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Reading the file includes building its world once, and once more at each end of
// its ranges, to check them: what a program pays before its first step.
void BM_ShippedSceneLoad(benchmark::State& state) {
  const char* name = scenes[state.range(0)];
  std::string error;
  for (auto _ : state) {
    SceneFile file;
    if (!SceneFile::load(scenePath(name), file, error)) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(file.scene().balls.data());
  }
  state.SetLabel(name);
}
BENCHMARK(BM_ShippedSceneLoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
