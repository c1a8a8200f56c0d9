// pelmora-run: steps the demo scene without a window and prints a summary, for batch
// runs and for checking that runs are reproducible (compare the digests).
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "world/demo_world.h"
#include "world/state_digest.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pelmora::RunOptions options;
  std::string error;
  if (!pelmora::parseRunOptions(args, options, error)) {
    std::fprintf(stderr, "pelmora-run: %s\n%s", error.c_str(), pelmora::runUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(pelmora::runUsage(), stdout);
    return 0;
  }

  pelmora::DemoWorld world;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < options.steps; ++i) world.step();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("bodies:          %zu\n", world.bodies.size());
  std::printf("steps:           %" PRIu32 "\n", world.stepCount);
  std::printf("simulated time:  %.2f s\n", world.time);
  std::printf("wall time:       %.3f s\n", wall);
  if (wall > 0.0) std::printf("steps/second:    %.0f\n", static_cast<double>(options.steps) / wall);
  else std::printf("steps/second:    -\n");
  std::printf("contact pairs:   %zu (last step)\n", world.contactPairs.size());
  std::printf("state digest:    %016" PRIx64 "\n", pelmora::stateDigest(world));
  return 0;
}
