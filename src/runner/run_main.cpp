// pelmora-run: steps the demo scene without a window and prints a summary, for batch
// runs and for checking that runs are reproducible (compare the digests). With
// --trace and --agent-trace it also writes CSV traces for analysis.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "runner/profile_table.h"
#include "runner/row_histogram.h"
#include "picture/picture.h"
#include "runner/run_options.h"
#include "runner/step_times.h"
#include "scene/bench_scene.h"
#include "runner/traces.h"
#include "agent/controller.h"
#include "control/controller_choice.h"
#include "control/policy_file.h"
#include "env/episode.h"
#include "env/policy_scene.h"
#include "dynamics/contact_solver.h"
#include "scene/demo_scene.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"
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

// Set by every signal that would end the run: SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE (a reader that went away). The handler only records the signal (all it may
// safely do); the step loop checks it every step, a write it interrupts fails, and the
// OutputFiles' destructors remove the temporary files on the way out of main.
volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) { stopSignal = signal; }

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write blocked on a pipe nobody reads returns, so the run stops.
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // An ignored signal stays ignored: a shell starts background jobs with SIGINT and
    // SIGQUIT ignored so that Ctrl+C spares them, nohup ignores SIGHUP, and with SIGPIPE
    // ignored a closed pipe is a write error like any other.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
  }
}

// The status a shell shows for a process ended by the signal, 128 + its number (130
// for SIGINT), with one line saying so. A broken pipe ends quietly, as it ends any
// program whose reader stopped reading (`pelmora-run --trace - | head`).
int stopped(bool outputWritten = false) {
  if (stopSignal != SIGPIPE)
    std::fprintf(stderr, "pelmora-run: interrupted by %s%s\n", signalName(stopSignal),
                 outputWritten ? " after its output was written" : "; no output written");
  return 128 + stopSignal;
}

// The shortest text that reads back as the same double.
std::string exact(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

int fail(const std::string& message) {
  // An interrupted open or write fails with EINTR: report the interruption instead.
  if (stopSignal != 0) return stopped();
  std::fprintf(stderr, "pelmora-run: %s\n", message.c_str());
  return 1;
}

// `status`, once what is printed has reached standard output; else 1 with one line
// (`pelmora-run > /dev/full`), or quietly 141 when its reader went away.
int finishStandardOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  if (stopSignal != 0) return stopped(true);
  // A line that failed before the last flush left only the error flag.
  const int cause = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "pelmora-run: writing standard output failed: %s\n", std::strerror(cause));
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
    return finishStandardOutput(0);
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
  if (!pelmora::checkOutputsApart(options, error)) {
    std::fprintf(stderr, "pelmora-run: %s\n", error.c_str());
    return 2;
  }

  const auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "pelmora-run: %s\n", why.c_str());
    return 2;
  };
  std::shared_ptr<const pelmora::SceneFile> sceneFile = pelmora::demoSceneFile();
  if (!options.scenePath.empty()) {
    auto read = std::make_shared<pelmora::SceneFile>();
    if (!pelmora::SceneFile::load(options.scenePath, *read, error)) return stopSignal != 0 ? stopped() : refuse(error);
    sceneFile = read;
  }
  const pelmora::SceneDef& sceneDef = sceneFile->scene();
  const bool hasCreature = !sceneDef.creatures.empty();
  if (!hasCreature && (!options.task.empty() || !options.agentTracePath.empty() || options.controller != "random"))
    return refuse(sceneFile->source() + ": the scene has no creature for " +
                  (!options.task.empty() ? "--task" : !options.agentTracePath.empty() ? "--agent-trace" : "--controller"));
  if (!options.task.empty() && sceneDef.balls.empty())
    return refuse(sceneFile->source() + ": the scene has no ball to be the task's target");

  // Without a task the scene runs freely under its controllers; with one, one episode
  // is played in an environment of that task, as a learner plays it.
  std::unique_ptr<pelmora::SceneWorld> freeWorld;
  std::unique_ptr<pelmora::Environment> env;
  std::unique_ptr<pelmora::Actor> actor;
  std::uint64_t seed = options.seed;
  if (options.task.empty()) {
    pelmora::SceneDef def = sceneDef;
    pelmora::CreatureDef* agentDef = nullptr;
    if (hasCreature) {
      agentDef = &def.creatures.front();
      for (pelmora::CreatureDef& c : def.creatures)
        if (c.name == def.task.creature) agentDef = &c;
      // The demo's seed is the default; another scene's file gives its own.
      if (options.seedGiven || options.scenePath.empty()) agentDef->controller.seed = static_cast<std::uint32_t>(options.seed);
    }
    if (options.balls != 0) {
      std::unique_ptr<pelmora::World> bench = pelmora::makeBenchScene(static_cast<int>(options.balls),
                                                                      agentDef->controller.seed, options.ballRadius);
      if (bench == nullptr)
        return refuse("the box has no room for " + std::to_string(options.balls) + " balls of that radius");
      freeWorld.reset(static_cast<pelmora::SceneWorld*>(bench.release()));
    } else {
      freeWorld = std::make_unique<pelmora::SceneWorld>(def);
    }
  }
  if (options.task.empty() && !hasCreature) {
    // Nothing to drive: the bodies move as the world moves them.
  } else if (options.task.empty()) {
    pelmora::SceneWorld& scene = *freeWorld;
    pelmora::Agent& agent = *scene.learner();
    // The scene's own controller resolves seed 0 from the system; the chosen one is made
    // with the seed it took, so "random" runs exactly as the scene does.
    if (const auto* random = dynamic_cast<const pelmora::RandomController*>(agent.controller)) seed = random->seed;
    std::unique_ptr<pelmora::Controller> controller;
    if (options.controller == "policy") {
      controller = pelmora::loadPolicyController(options.policyPath, scene, seed, error, [] { return stopSignal != 0; });
      if (controller == nullptr) {
        if (stopSignal != 0) return stopped();
        std::fprintf(stderr, "pelmora-run: %s\n", error.c_str());
        return 2;
      }
    } else {
      controller = pelmora::makeController(options.controller, agent, static_cast<std::uint32_t>(seed), error);
      if (controller == nullptr) return fail(error);
    }
    // A random controller of the file's seed is the file's own: the scene runs as it says.
    agent.setController(controller.release());
  } else {
    pelmora::TaskKind task{};
    pelmora::taskFromName(options.task, task);
    env = std::make_unique<pelmora::Environment>(sceneFile, task, static_cast<int>(options.steps));
    env->reset(&seed, false);
    if (options.controller == "policy") {
      pelmora::Policy policy;
      if (pelmora::readPolicyFile(options.policyPath, policy, error, [] { return stopSignal != 0; })) {
        actor = pelmora::PolicyActor::make(policy, *env, error);
        if (actor == nullptr) error = options.policyPath + ": " + error;
      }
      if (actor == nullptr) {
        if (stopSignal != 0) return stopped();
        std::fprintf(stderr, "pelmora-run: %s\n", error.c_str());
        return 2;
      }
    } else {
      actor = std::make_unique<pelmora::RandomActor>(pelmora::randomControllerSeed(seed), env->learner());
    }
  }
  pelmora::SceneWorld& world = env ? env->world() : *freeWorld;

  pelmora::OutputFile poses;
  pelmora::OutputFile agentTrace;
  std::string lines;  // one sample's lines, reused
  if (!options.tracePath.empty()) {
    if (!poses.open(options.tracePath, error)) return fail(error);
    lines = pelmora::poseTraceHeader();
    pelmora::appendPoses(lines, world);
    poses.write(lines);
  }
  if (!options.agentTracePath.empty()) {
    if (!agentTrace.open(options.agentTracePath, error)) return fail(error);
    lines.clear();
    pelmora::appendAgentTraceHeader(lines, *world.learner());
    pelmora::appendAgentTraceRow(lines, world);
    agentTrace.write(lines);
  }

  // Only the clock is read: the run is the same with and without.
  world.profiling = options.profile;
  Progress progress(!options.quiet && toStandardOutput == 0 && isatty(STDOUT_FILENO) != 0, options.steps);
  pelmora::RowHistogram rows;
  const auto start = Clock::now();
  double episodeReturn = 0.0;
  std::uint64_t taken = 0;
  std::vector<float> action(env ? env->actionSize() : 0);
  pelmora::StepTimes stepTimes;
  // A trace that cannot be written ends the run at once; committing it says why.
  for (std::uint64_t i = 1; i <= options.steps && stopSignal == 0 && !poses.failed() && !agentTrace.failed(); ++i) {
    if (env && (env->terminated || env->truncated)) break;
    if (env) actor->act(*env, action.data());
    const auto before = options.profile ? Clock::now() : Clock::time_point();
    if (env) {
      if (!env->step(action.data(), action.size(), error)) return fail(error);
      episodeReturn += env->reward;
    } else {
      world.step();
    }
    if (options.profile) stepTimes.add(std::chrono::duration<double>(Clock::now() - before).count());
    ++taken;
    rows.add(world.contactPairs.size());
    if (i % options.traceEvery == 0) {
      if (poses.isOpen()) {
        lines.clear();
        pelmora::appendPoses(lines, world);
        poses.write(lines);
      }
      if (agentTrace.isOpen()) {
        lines.clear();
        pelmora::appendAgentTraceRow(lines, world);
        agentTrace.write(lines);
      }
    }
    progress.update(i);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  progress.clear();

  // The picture is made before anything is put in place, so that an interruption
  // while it is made still leaves nothing.
  std::string picture;
  if (!options.picturePath.empty()) {
    // The final state through the same paint calls as a frame of the viewer, with the
    // task's ball and goal marked as the viewer marks them.
    const pelmora::Task* task = env ? &env->task() : nullptr;
    if (auto* driver = world.learner() ? dynamic_cast<pelmora::PolicyController*>(world.learner()->controller) : nullptr;
        task == nullptr && driver)
      task = pelmora::taskOf(*driver);
    const pelmora::PaintOver marks = [task](pelmora::Painter& painter) {
      if (task != nullptr) task->draw(painter);
    };
    const pelmora::PaintOver ground = [task](pelmora::Painter& painter) {
      if (task != nullptr) task->drawGround(painter);
    };
    if (!pelmora::isPngName(options.picturePath)) picture = pelmora::pictureSvg(world, marks, ground);
    else if (!pelmora::picturePng(world, picture, error, marks, ground)) return fail(options.picturePath + ": " + error);
  }
  if (stopSignal != 0) return stopped();

  // The outputs are put in place in turn. A signal from here on stops nothing more; it
  // fails only a write it interrupts (to a pipe), and the message then names that one.
  int placed = 0;
  const auto notPlaced = [&placed](const std::string& message) {
    if (placed == 0 || stopSignal == 0 || stopSignal == SIGPIPE) return fail(message);
    std::fprintf(stderr, "pelmora-run: interrupted by %s; %s\n", signalName(stopSignal), message.c_str());
    return 128 + stopSignal;
  };
  for (pelmora::OutputFile* trace : {&poses, &agentTrace}) {
    if (!trace->isOpen()) continue;
    if (!trace->commit(error)) return notPlaced(error);
    ++placed;
  }
  if (!options.picturePath.empty() && !pelmora::writeWholeFile(options.picturePath, picture, error)) {
    return notPlaced(error);
  }
  if (stopSignal != 0) return stopped(true);

  std::fprintf(summary, "bodies:          %zu\n", world.bodies.size());
  std::fprintf(summary, "seed:            %" PRIu64 "\n", seed);
  std::fprintf(summary, "steps:           %" PRIu32 "\n", world.stepCount);
  std::fprintf(summary, "simulated time:  %.2f s\n", world.time);
  std::fprintf(summary, "wall time:       %.3f s\n", wall);
  if (wall > 0.0) std::fprintf(summary, "steps/second:    %.0f\n", static_cast<double>(taken) / wall);
  else std::fprintf(summary, "steps/second:    -\n");
  std::fprintf(summary, "contact pairs:   %zu (last step)\n", world.contactPairs.size());
  std::fprintf(summary, "solver rows:     median %zu, 99th percentile %zu, largest %zu\n", rows.percentile(0.5),
               rows.percentile(0.99), rows.maximum());
  // Steps whose contact solve did not get a sound answer from the pivoting.
  std::fprintf(summary, "solver fallback: %" PRIu64 " of %" PRIu64 " solves\n", world.solver->fallbackCount,
               world.solver->solveCount);
  std::fprintf(summary, "state digest:    %016" PRIx64 "\n", pelmora::stateDigest(world));
  if (env) {
    std::fprintf(summary, "task:            %s\n", options.task.c_str());
    std::fprintf(summary, "return: %s\n", exact(episodeReturn).c_str());
    std::fprintf(summary, "success: %s\n", env->success ? "yes" : "no");
  }
  if (options.profile) {
    std::fputs(pelmora::profileTable(world.profile).c_str(), summary);
    std::fprintf(summary, "step time: median %.1f µs, 99.9th percentile %.1f µs, worst %.1f µs\n",
                 1e6 * stepTimes.percentile(0.5), 1e6 * stepTimes.percentile(0.999), 1e6 * stepTimes.worst());
  }
  return finishStandardOutput(0);
}
