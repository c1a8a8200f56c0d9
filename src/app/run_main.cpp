// pelmora-run: steps the demo scene without a window and prints a summary, for batch
// runs and for checking that runs are reproducible (compare the digests). With
// --trace it also writes every body's pose as CSV for analysis.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "dynamics/contact_solver.h"
#include "scene/demo_world.h"
#include "world/state_digest.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void writePoses(std::FILE* out, const pelmora::World& world) {
  for (std::size_t i = 0; i < world.bodies.size(); ++i) {
    const pelmora::Body& b = *world.bodies[i];
    // %.17g keeps every bit of a double, so a trace can be compared exactly.
    std::fprintf(out, "%" PRIu32 ",%.17g,%zu,\"%s\",%.17g,%.17g,%.17g\n", world.stepCount, world.time, i,
                 b.name.c_str(), b.position.x, b.position.y, b.angle);
  }
}

}  // namespace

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

  File trace;
  if (!options.tracePath.empty()) {
    trace.reset(std::fopen(options.tracePath.c_str(), "w"));
    if (!trace) {
      std::fprintf(stderr, "pelmora-run: cannot write '%s': %s\n", options.tracePath.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::fputs("step,time,body,name,x,y,angle\n", trace.get());
  }

  pelmora::DemoWorld world;
  if (trace) writePoses(trace.get(), world);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 1; i <= options.steps; ++i) {
    world.step();
    if (trace && i % options.traceEvery == 0) writePoses(trace.get(), world);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (trace && std::fclose(trace.release()) != 0) {
    std::fprintf(stderr, "pelmora-run: writing '%s' failed\n", options.tracePath.c_str());
    return 1;
  }

  std::printf("bodies:          %zu\n", world.bodies.size());
  std::printf("steps:           %" PRIu32 "\n", world.stepCount);
  std::printf("simulated time:  %.2f s\n", world.time);
  std::printf("wall time:       %.3f s\n", wall);
  if (wall > 0.0) std::printf("steps/second:    %.0f\n", static_cast<double>(options.steps) / wall);
  else std::printf("steps/second:    -\n");
  std::printf("contact pairs:   %zu (last step)\n", world.contactPairs.size());
  // Steps whose contact solve did not get a sound answer from the pivoting.
  std::printf("solver fallback: %" PRIu64 " of %" PRIu64 " solves\n", world.solver->fallbackCount,
              world.solver->solveCount);
  std::printf("state digest:    %016" PRIx64 "\n", pelmora::stateDigest(world));
  return 0;
}
