#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env/environment.h"
#include "system/waiting.h"

namespace pelmora {

// Many environments stepped at once by worker threads. The environments share nothing,
// so the results do not depend on how many threads there are, nor on which thread
// steps which environment. Each thread owns a block of them and steps it from the
// front, so that an environment stays in one core's cache from step to step: one
// that moves to another core costs about a step's time in misses there and back.
// A thread done with its own block takes others' environments from the back, but
// only from a block whose owner has not turned up (its processor busy with another
// process, or not yet awake) or has stalled on one environment for longer than two
// of its own take: a costly scene or a descheduled thread holds up no one for long.
// The calling thread works too, and waits only for the environments taken, never for
// a worker to turn up.
//
// Results lie in batched arrays (environment by environment). An environment whose
// episode ended in one step is reset in the next ("next-step" autoreset): that step
// ignores its action and reports the new episode's first observation, reward 0 and
// neither flag. Environment i draws its episodes from its own sequence, seeded from
// its episode seed at the last reset.
class VectorEnvironment {
 public:
  // threads = 0: one per processor this process may use (usableProcessors), at most
  // one per environment.
  VectorEnvironment(int count, TaskKind task, int maxSteps, int threads);
  // Environments of `scene`.
  VectorEnvironment(const std::shared_ptr<const SceneFile>& scene, int count, TaskKind task, int maxSteps, int threads);
  std::size_t actionSize() const { return environments.front()->actionSize(); }
  ~VectorEnvironment();
  VectorEnvironment(const VectorEnvironment&) = delete;
  VectorEnvironment& operator=(const VectorEnvironment&) = delete;

  // Starts every environment's episode. Environment i plays, where `seeds` is given and
  // seeds[i] set, the episode of seed seeds[i]; otherwise, with `base`, the episode of
  // seed SplitMix64(*base)'s i-th value shifted right by one bit (63 bits); otherwise
  // the next of its own sequence. `demoLayout` keeps the demo scene's places, in this
  // reset and the autoresets after it. Throws std::invalid_argument, changing nothing,
  // when `seeds` has another length than count().
  void reset(const std::uint64_t* base, const std::vector<std::optional<std::uint64_t>>* seeds = nullptr,
             bool demoLayout = false);
  // actions: count() × actionSize values, environment by environment. False, with
  // `error` set and nothing changed, when any action is wrong.
  bool step(const float* actions, std::size_t valueCount, std::string& error);

  std::size_t count() const { return environments.size(); }
  std::size_t observationSize() const { return environments.front()->observation().size(); }
  const std::vector<ObservationChannel>& channels() const { return environments.front()->channels(); }
  int threadCount() const { return static_cast<int>(workers.size()) + 1; }
  Environment& environment(std::size_t i) { return *environments[i]; }

  // The batch's state as a sealed byte string of kind "VectorEnvironment" for this
  // count, task and maxSteps: every environment's, and which of them the next step
  // resets. Not the number of threads, which changes no result. setState reads every
  // environment's state before it changes any: StateError, and nothing changed.
  std::vector<std::uint8_t> getState() const;
  void setState(const std::vector<std::uint8_t>& state);
  // Whether a reset from outside has started the episodes (the constructor's does not).
  bool started = false;

  std::vector<float> observations;  // count × observationSize
  std::vector<double> rewards;
  std::vector<std::uint8_t> terminated;
  std::vector<std::uint8_t> truncated;

 private:
  // Steps (or resets) block `part`'s environments, then helps with the others' blocks
  // until every environment is taken.
  void runShare(int part);
  // Takes block `part`'s environments from the back while its owner is absent or
  // stalled; how many it took.
  std::uint32_t help(int part, std::chrono::steady_clock::duration stall, std::string& error);
  std::size_t blockBegin(int part) const;
  // Steps environment i, or resets it where its episode ended in the last step.
  void advance(std::size_t i, std::string& error);
  // Every environment advanced, then their results collected and the next autoresets
  // marked.
  void runAll();
  // The threads' share of runAll: every environment advanced.
  void runShared();
  void stopWorkers();
  void collect(std::size_t i);

  std::vector<std::unique_ptr<Environment>> environments;
  std::vector<std::uint8_t> needsReset;
  // What the threads do with the environments they take. Building and resetting go
  // through them like a step, so that each environment is made by the thread that then
  // steps it and lies in that thread's memory. Made by one thread and stepped by two,
  // environments shared cache lines across the threads, and every step of a batch of
  // 8 took a third longer.
  enum class Batch { Step, Reset, Build };
  Batch batch = Batch::Step;
  struct Build {
    std::shared_ptr<const SceneFile> scene;
    TaskKind task = TaskKind::reach;
    int maxSteps = 0;
  } build;  // what Batch::Build makes
  std::vector<std::optional<std::uint64_t>> resetSeeds;  // per environment, for Batch::Reset
  // The first exception of an environment's reset or step, for the caller.
  std::exception_ptr failure;
  std::mutex failureLock;
  bool demoLayout = false;  // of the last reset, for the autoresets
  const float* pendingActions = nullptr;

  // The workers and the calling thread share the environments of a step.
  std::vector<std::thread> workers;
  // Per block, the environments not yet taken: [front, back) as back << 32 | front.
  // Stored (release) at the start of a step, after its actions, so that whoever takes
  // one sees them.
  struct alignas(64) Range {  // a cache line each: owners take from theirs at once
    std::atomic<std::uint64_t> value{0};
  };
  std::unique_ptr<Range[]> ranges;
  WaitableCounter generation;  // one more for every step handed out, and to stop
  WaitableCounter finished;    // environments of the step done
  std::atomic<bool> stopping{false};
};

}  // namespace pelmora
