#include "env/vector_environment.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "bytes/state_stream.h"
#include "scene/demo_scene.h"
#include "system/processors.h"

namespace pelmora {

namespace {

// How long a worker spins for the next step before it sleeps: longer than a Python
// loop takes between two steps, so that steps called back to back find it awake.
constexpr std::chrono::microseconds workerSpin(100);
// How long the caller spins for the environments that others still step: a few
// environments' steps.
constexpr std::chrono::microseconds callerSpin(50);
// A helper's patience with an owner that has turned up: four times one of its own
// environments' steps, and at least this. An environment moved to another core costs
// about a step's time in cache misses there, and again when it comes back, so it is
// taken only from an owner far behind (descheduled, or on a costly scene).
constexpr std::chrono::microseconds minimumStall(20);

std::uint64_t packRange(std::size_t front, std::size_t back) {
  return static_cast<std::uint64_t>(back) << 32 | static_cast<std::uint64_t>(front);
}
std::size_t rangeFront(std::uint64_t range) { return static_cast<std::size_t>(range & 0xffffffffu); }
std::size_t rangeBack(std::uint64_t range) { return static_cast<std::size_t>(range >> 32); }

}  // namespace

VectorEnvironment::VectorEnvironment(int count, TaskKind task, int maxSteps, int threads)
    : VectorEnvironment(demoSceneFile(), count, task, maxSteps, threads) {}

VectorEnvironment::VectorEnvironment(const std::shared_ptr<const SceneFile>& scene, int count, TaskKind task,
                                     int maxSteps, int threads) {
  if (count < 1) throw std::invalid_argument("num_envs must be at least 1");
  if (threads < 0) throw std::invalid_argument("threads must be 0 (one per processor) or more");
  // The first here, where a scene or task that does not fit throws before any thread
  // starts; the others by the threads that will step them.
  environments.resize(static_cast<std::size_t>(count));
  environments[0] = std::make_unique<Environment>(scene, task, maxSteps);
  const std::size_t size = observationSize();
  observations.assign(static_cast<std::size_t>(count) * size, 0.0f);
  rewards.assign(static_cast<std::size_t>(count), 0.0);
  terminated.assign(static_cast<std::size_t>(count), 0);
  truncated.assign(static_cast<std::size_t>(count), 0);
  needsReset.assign(static_cast<std::size_t>(count), 0);
  resetSeeds.assign(static_cast<std::size_t>(count), std::nullopt);

  if (threads == 0) threads = usableProcessors();
  threads = std::min(threads, count);
  ranges = std::make_unique<Range[]>(static_cast<std::size_t>(threads));
  for (int k = 1; k < threads; ++k) {
    workers.emplace_back([this, k] {
      std::uint32_t seen = 0;
      for (;;) {
        // Yielding: with more threads than processors, the caller may be waiting for
        // this one's processor.
        seen = generation.waitForChange(seen, {std::chrono::steady_clock::now() + workerSpin, true});
        if (stopping.load(std::memory_order_acquire)) return;
        // Possibly late: it then finds everything taken, or takes part in a later
        // step, whose ranges tell it so.
        runShare(k);
      }
    });
  }
  try {
    build = Build{scene, task, maxSteps};
    batch = Batch::Build;
    runAll();
    // Each environment on its own sequence from the start, so that resets without a
    // seed never give two of them the same episodes.
    const std::uint64_t first = 0;
    reset(&first);
  } catch (...) {
    stopWorkers();
    throw;
  }
  started = false;
}

VectorEnvironment::~VectorEnvironment() { stopWorkers(); }

void VectorEnvironment::stopWorkers() {
  stopping.store(true, std::memory_order_release);
  generation.add(1);
  for (std::thread& worker : workers) worker.join();
  workers.clear();
}

void VectorEnvironment::reset(const std::uint64_t* base, const std::vector<std::optional<std::uint64_t>>* seeds,
                              bool demo) {
  if (seeds != nullptr && seeds->size() != environments.size())
    throw std::invalid_argument("seeds must be " + std::to_string(environments.size()) +
                                " values, one per environment, not " + std::to_string(seeds->size()));
  demoLayout = demo;
  SplitMix64 derived(base != nullptr ? *base : 0);
  for (std::size_t i = 0; i < environments.size(); ++i) {
    // Drawn for every environment, so that environment i's seed does not depend on
    // which others were given their own.
    const std::uint64_t fromBase = derived.next() >> 1;
    if (seeds != nullptr && (*seeds)[i].has_value()) resetSeeds[i] = *(*seeds)[i];
    else if (base != nullptr) resetSeeds[i] = fromBase;
    else resetSeeds[i] = std::nullopt;
  }
  batch = Batch::Reset;
  runAll();
  started = true;
}

namespace {

std::string batchOptions(std::size_t count, const Environment& first) {
  return "num_envs=" + std::to_string(count) + " " + first.stateOptions();
}

}  // namespace

std::vector<std::uint8_t> VectorEnvironment::getState() const {
  StateWriter out;
  out.boolean(started);
  out.boolean(demoLayout);
  for (std::size_t i = 0; i < environments.size(); ++i) {
    out.boolean(needsReset[i] != 0);
    environments[i]->saveFields(out);
  }
  return sealState("VectorEnvironment", batchOptions(count(), *environments.front()), out.bytes);
}

void VectorEnvironment::setState(const std::vector<std::uint8_t>& state) {
  StateReader in = openState(state, "VectorEnvironment", batchOptions(count(), *environments.front()));
  const bool wasStarted = in.boolean();
  const bool demo = in.boolean();
  std::vector<std::uint8_t> pending(environments.size());
  std::vector<Environment::LoadedState> loaded;
  for (std::size_t i = 0; i < environments.size(); ++i) {
    pending[i] = in.boolean() ? 1 : 0;
    loaded.push_back(environments[i]->readFields(in));
  }
  in.finish();
  started = wasStarted;
  demoLayout = demo;
  needsReset = std::move(pending);
  for (std::size_t i = 0; i < environments.size(); ++i) {
    environments[i]->apply(*loaded[i]);
    collect(i);
  }
}

bool VectorEnvironment::step(const float* actions, std::size_t valueCount, std::string& error) {
  if (valueCount != environments.size() * actionSize()) {
    error = "actions must be " + std::to_string(environments.size()) + " × " +
            std::to_string(actionSize()) + " values, not " + std::to_string(valueCount);
    return false;
  }
  for (std::size_t i = 0; i < environments.size(); ++i) {
    if (needsReset[i]) continue;  // its action is ignored
    if (!checkAction(actions + i * actionSize(), actionSize(), actionSize(), error)) {
      error = "environment " + std::to_string(i) + ": " + error;
      return false;
    }
  }
  pendingActions = actions;
  runAll();
  return true;
}

void VectorEnvironment::runAll() {
  if (workers.empty()) {
    for (std::size_t i = 0; i < environments.size(); ++i) {
      std::string error;
      advance(i, error);
    }
  } else {
    runShared();
  }
  const Batch done = std::exchange(batch, Batch::Step);
  // An environment that failed may not even exist.
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
  // The results into the batch's arrays by the caller, once all are done.
  for (std::size_t i = 0; i < environments.size(); ++i) {
    const Environment& env = *environments[i];
    needsReset[i] = needsReset[i] || done != Batch::Step ? 0 : (env.terminated || env.truncated ? 1 : 0);
    collect(i);
  }
}

void VectorEnvironment::runShared() {
  finished.store(0);
  // Release: a worker that takes an environment sees the actions and the last step's
  // results (which the caller acquired through `finished`).
  for (int part = 0; part < threadCount(); ++part)
    ranges[static_cast<std::size_t>(part)].value.store(packRange(blockBegin(part), blockBegin(part + 1)),
                                                 std::memory_order_release);
  generation.add(1);
  runShare(0);
  const auto all = static_cast<std::uint32_t>(environments.size());
  const WaitableCounter::Spin spin{std::chrono::steady_clock::now() + callerSpin, false};
  for (std::uint32_t done = finished.load(); done != all;) done = finished.waitForChange(done, spin);
}

// Rounding down spreads the remainder: 10 environments over 4 threads begin at 0, 2, 5 and 7, and
// part 4 gives the end, 10.
std::size_t VectorEnvironment::blockBegin(int part) const {
  return environments.size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(threadCount());
}

void VectorEnvironment::runShare(int part) {
  std::string error;
  std::atomic<std::uint64_t>& own = ranges[static_cast<std::size_t>(part)].value;
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t taken = 0;
  for (std::uint64_t seen = own.load(std::memory_order_acquire);;) {
    const std::size_t front = rangeFront(seen);
    if (front >= rangeBack(seen)) break;
    if (!own.compare_exchange_weak(seen, packRange(front + 1, rangeBack(seen)), std::memory_order_acq_rel,
                                   std::memory_order_acquire))
      continue;
    advance(front, error);
    ++taken;
    seen = own.load(std::memory_order_acquire);
  }
  std::chrono::steady_clock::duration stall = minimumStall;
  if (taken > 0) stall = std::max(stall, 4 * (std::chrono::steady_clock::now() - start) / static_cast<std::int64_t>(taken));
  const int parts = threadCount();
  for (int q = 1; q < parts; ++q) taken += help((part + q) % parts, stall, error);
  // Counted once the share is done, rather than one by one: the caller waits for all
  // of them, and nothing else reads the count.
  if (taken > 0) finished.add(taken);
}

std::uint32_t VectorEnvironment::help(int part, std::chrono::steady_clock::duration stall, std::string& error) {
  std::atomic<std::uint64_t>& range = ranges[static_cast<std::size_t>(part)].value;
  const std::size_t begin = blockBegin(part);
  std::uint64_t seen = range.load(std::memory_order_acquire);
  auto moved = std::chrono::steady_clock::now();  // when the owner last took one
  std::uint32_t taken = 0;
  for (;;) {
    const std::size_t front = rangeFront(seen);
    const std::size_t back = rangeBack(seen);
    if (front >= back) return taken;
    if (front == begin || std::chrono::steady_clock::now() - moved > stall) {
      if (range.compare_exchange_weak(seen, packRange(front, back - 1), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
        advance(back - 1, error);
        ++taken;
        seen = range.load(std::memory_order_acquire);
        moved = std::chrono::steady_clock::now();
      }
      continue;
    }
    spinPause();
    const std::uint64_t now = range.load(std::memory_order_acquire);
    if (now != seen) {
      seen = now;
      moved = std::chrono::steady_clock::now();
    }
  }
}

void VectorEnvironment::advance(std::size_t i, std::string& error) {
  // Reads needsReset and resetSeeds, which only the caller writes, between steps.
  try {
    if (batch == Batch::Build) {
      if (!environments[i]) environments[i] = std::make_unique<Environment>(build.scene, build.task, build.maxSteps);
      return;
    }
    Environment& env = *environments[i];
    if (batch == Batch::Reset) {
      const std::optional<std::uint64_t>& seed = resetSeeds[i];
      env.reset(seed ? &*seed : nullptr, demoLayout);
    } else if (needsReset[i]) {
      env.reset(nullptr, demoLayout);
    } else {
      env.step(pendingActions + i * actionSize(), actionSize(), error);
    }
  } catch (...) {
    // To the caller, once the others are done; a worker's own would end the process.
    const std::lock_guard<std::mutex> lock(failureLock);
    if (!failure) failure = std::current_exception();
  }
}

// Writes only environment i's slots, so threads working on different environments need no lock.
void VectorEnvironment::collect(std::size_t i) {
  const Environment& env = *environments[i];
  std::copy(env.observation().begin(), env.observation().end(), observations.begin() + static_cast<std::ptrdiff_t>(i * observationSize()));
  rewards[i] = env.reward;
  terminated[i] = env.terminated ? 1 : 0;
  truncated[i] = env.truncated ? 1 : 0;
}

}  // namespace pelmora
