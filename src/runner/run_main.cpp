// pelmora-run: steps the demo scene without a window and prints a summary, for batch
// runs and for checking that runs are reproducible (compare the digests). With
// --trace and --agent-trace it also writes CSV traces for analysis.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "picture/output_file.h"
#include "runner/row_histogram.h"
#include "picture/picture.h"
#include "runner/run_options.h"
#include "runner/traces.h"
#include "agent/controller.h"
#include "agent/controller_choice.h"
#include "dynamics/contact_solver.h"
#include "scene/demo_world.h"
#include "world/state_digest.h"

namespace {

using Clock = std::chrono::steady_clock;

// A line on the terminal that tells how far a long run has got, redrawn in place.
class Progress {
 public:
  Progress(bool enabled, std::uint64_t total) : enabled_(enabled), total_(total), last_(Clock::now()) {}

  void update(std::uint64_t done) {
    // Reading the clock every step would cost more than some steps do.
    if (!enabled_ || done % 1024 != 0) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    std::printf("\rstep %" PRIu64 " of %" PRIu64 " (%.0f%%)", done, total_,
                100.0 * static_cast<double>(done) / static_cast<double>(total_));
    std::fflush(stdout);
    shown_ = true;
  }

  void clear() {
    if (shown_) std::printf("\r\033[K");
    shown_ = false;
  }

 private:
  bool enabled_;
  std::uint64_t total_;
  Clock::time_point last_;
  bool shown_ = false;
};

// Set by SIGINT or SIGTERM. The handler only records the signal (all it may safely
// do); the step loop checks it every step and the OutputFiles' destructors remove the
// temporary files on the way out of main.
volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) { stopSignal = signal; }

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write blocked on a pipe nobody reads returns, so the run stops.
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // A shell starts background jobs with SIGINT ignored so that Ctrl+C spares them.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

// The usual status of a process ended by the signal: 130 for SIGINT, 143 for SIGTERM.
int stopped() {
  std::fputs("pelmora-run: interrupted; no output written\n", stderr);
  return 128 + stopSignal;
}

int fail(const std::string& message) {
  // An interrupted open or write fails with EINTR: report the interruption instead.
  if (stopSignal != 0) return stopped();
  std::fprintf(stderr, "pelmora-run: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  catchStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  pelmora::RunOptions options;
  std::string error;
  if (!pelmora::parseRunOptions(args, options, error)) {
    std::fprintf(stderr, "pelmora-run: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(pelmora::runUsage(), stdout);
    return 0;
  }

  // Standard output carries at most one output; the summary then goes to stderr and
  // no progress line is drawn, so that the output stays clean for a pipe.
  const int toStandardOutput = (options.tracePath == "-") + (options.agentTracePath == "-") +
                               (options.picturePath == "-");
  if (toStandardOutput > 1) {
    std::fputs("pelmora-run: only one output can go to standard output (see --help)\n", stderr);
    return 2;
  }
  std::FILE* const summary = toStandardOutput != 0 ? stderr : stdout;

  pelmora::DemoWorld world(options.seed);
  // The scene's own controller resolves seed 0 from the clock; the chosen one is made
  // with the seed it took, so "random" runs exactly as the scene does.
  const auto seed = static_cast<const pelmora::RandomController*>(world.agent->controller)->seed;
  std::unique_ptr<pelmora::Controller> controller =
      pelmora::makeController(options.controller, *world.agent, seed, error);
  if (controller == nullptr) return fail(error);
  world.agent->setController(controller.release());

  pelmora::OutputFile poses;
  pelmora::OutputFile agentTrace;
  if (!options.tracePath.empty()) {
    if (!poses.open(options.tracePath, error)) return fail(error);
    std::fputs(pelmora::poseTraceHeader(), poses.stream());
    pelmora::writePoses(poses.stream(), world);
  }
  if (!options.agentTracePath.empty()) {
    if (!agentTrace.open(options.agentTracePath, error)) return fail(error);
    pelmora::writeAgentTraceHeader(agentTrace.stream(), *world.agent);
    pelmora::writeAgentTraceRow(agentTrace.stream(), world);
  }

  Progress progress(!options.quiet && toStandardOutput == 0 && isatty(STDOUT_FILENO) != 0, options.steps);
  pelmora::RowHistogram rows;
  const auto start = Clock::now();
  for (std::uint64_t i = 1; i <= options.steps && stopSignal == 0; ++i) {
    world.step();
    rows.add(world.contactPairs.size());
    if (i % options.traceEvery == 0) {
      if (poses.isOpen()) pelmora::writePoses(poses.stream(), world);
      if (agentTrace.isOpen()) pelmora::writeAgentTraceRow(agentTrace.stream(), world);
    }
    progress.update(i);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  progress.clear();

  // The picture is made before anything is put in place, so that an interruption
  // while it is made still leaves nothing.
  std::string picture;
  if (!options.picturePath.empty()) {
    // The final state through the same paint calls as a frame of the viewer.
    if (!pelmora::isPngName(options.picturePath)) picture = pelmora::pictureSvg(world);
    else if (!pelmora::picturePng(world, picture, error)) return fail(options.picturePath + ": " + error);
  }
  if (stopSignal != 0) return stopped();

  if (poses.isOpen() && !poses.commit(error)) return fail(error);
  if (agentTrace.isOpen() && !agentTrace.commit(error)) return fail(error);
  if (!options.picturePath.empty() && !pelmora::writeWholeFile(options.picturePath, picture, error)) {
    return fail(error);
  }
  if (stopSignal != 0) {
    std::fputs("pelmora-run: interrupted after its output was written\n", stderr);
    return 128 + stopSignal;
  }

  std::fprintf(summary, "bodies:          %zu\n", world.bodies.size());
  std::fprintf(summary, "seed:            %" PRIu32 "\n", seed);
  std::fprintf(summary, "steps:           %" PRIu32 "\n", world.stepCount);
  std::fprintf(summary, "simulated time:  %.2f s\n", world.time);
  std::fprintf(summary, "wall time:       %.3f s\n", wall);
  if (wall > 0.0) std::fprintf(summary, "steps/second:    %.0f\n", static_cast<double>(options.steps) / wall);
  else std::fprintf(summary, "steps/second:    -\n");
  std::fprintf(summary, "contact pairs:   %zu (last step)\n", world.contactPairs.size());
  std::fprintf(summary, "solver rows:     median %zu, 99th percentile %zu, largest %zu\n", rows.percentile(0.5),
               rows.percentile(0.99), rows.maximum());
  // Steps whose contact solve did not get a sound answer from the pivoting.
  std::fprintf(summary, "solver fallback: %" PRIu64 " of %" PRIu64 " solves\n", world.solver->fallbackCount,
               world.solver->solveCount);
  std::fprintf(summary, "state digest:    %016" PRIx64 "\n", pelmora::stateDigest(world));
  return 0;
}
