#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env/environment.h"

namespace pelmora {

// Many environments stepped at once by worker threads. The environments share nothing,
// so the results do not depend on how many threads there are, nor on which thread
// steps which environment. Each thread steps a block of its own first, so that an
// environment stays in one core's cache from step to step, then takes what is left
// of the others' blocks, so that a fast core does more of the work and a costly
// scene holds up no one.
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
  // Steps (or resets) environments, block `part`'s first, until none is left.
  void runShare(int part);
  std::size_t blockBegin(int part) const;
  // Steps environment i, or resets it where its episode ended in the last step.
  void advance(std::size_t i, std::string& error);
  void runAll();
  // Spins briefly until ready() holds; false if it still does not.
  template <typename Ready>
  bool spinUntil(Ready ready);
  void collect(std::size_t i);

  std::vector<std::unique_ptr<Environment>> environments;
  std::vector<std::uint8_t> needsReset;
  bool demoLayout = false;  // of the last reset, for the autoresets
  const float* pendingActions = nullptr;
  bool pendingReset = false;

  // The workers and the calling thread share the environments of a step.
  std::vector<std::thread> workers;
  // Per block: the next environment of it not yet taken.
  std::unique_ptr<std::atomic<std::size_t>[]> cursors;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::atomic<std::uint64_t> generation{0};  // one more for every step handed out
  std::atomic<int> unfinished{0};            // workers still on the step
  std::atomic<bool> stopping{false};
};

}  // namespace pelmora
