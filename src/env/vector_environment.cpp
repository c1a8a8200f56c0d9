#include "env/vector_environment.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "bytes/state_stream.h"
#include "scene/demo_scene.h"
#include "system/processors.h"

namespace pelmora {

VectorEnvironment::VectorEnvironment(int count, TaskKind task, int maxSteps, int threads)
    : VectorEnvironment(demoSceneFile(), count, task, maxSteps, threads) {}

VectorEnvironment::VectorEnvironment(const std::shared_ptr<const SceneFile>& scene, int count, TaskKind task,
                                     int maxSteps, int threads) {
  if (count < 1) throw std::invalid_argument("num_envs must be at least 1");
  if (threads < 0) throw std::invalid_argument("threads must be 0 (one per processor) or more");
  for (int i = 0; i < count; ++i) environments.push_back(std::make_unique<Environment>(scene, task, maxSteps));
  const std::size_t size = observationSize();
  observations.assign(static_cast<std::size_t>(count) * size, 0.0f);
  rewards.assign(static_cast<std::size_t>(count), 0.0);
  terminated.assign(static_cast<std::size_t>(count), 0);
  truncated.assign(static_cast<std::size_t>(count), 0);
  needsReset.assign(static_cast<std::size_t>(count), 0);
  // Each environment on its own sequence from the start, so that resets without a
  // seed never give two of them the same episodes.
  const std::uint64_t first = 0;
  reset(&first);
  started = false;

  if (threads == 0) threads = usableProcessors();
  threads = std::min(threads, count);
  cursors = std::make_unique<std::atomic<std::size_t>[]>(static_cast<std::size_t>(threads));
  for (int k = 1; k < threads; ++k) {
    workers.emplace_back([this, k] {
      std::uint64_t seen = 0;
      for (;;) {
        const auto called = [&] { return stopping.load(std::memory_order_acquire) ||
                                         generation.load(std::memory_order_acquire) != seen; };
        if (!spinUntil(called)) {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, called);
        }
        if (stopping.load(std::memory_order_acquire)) return;
        seen = generation.load(std::memory_order_acquire);
        runShare(k);
        if (unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          // Under the lock, so that the caller cannot miss it between its test and its wait.
          std::lock_guard<std::mutex> lock(mutex);
          done.notify_one();
        }
      }
    });
  }
}

template <typename Ready>
bool VectorEnvironment::spinUntil(Ready ready) {
  // Waking a sleeping thread costs tens of microseconds on a virtual machine, a good
  // part of a batch's step; steps called back to back find the workers still awake.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  for (int i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
}

VectorEnvironment::~VectorEnvironment() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping.store(true, std::memory_order_release);
  }
  wake.notify_all();
  for (std::thread& worker : workers) worker.join();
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
    if (seeds != nullptr && (*seeds)[i].has_value()) {
      const std::uint64_t own = *(*seeds)[i];
      environments[i]->reset(&own, demo);
    } else if (base != nullptr) {
      environments[i]->reset(&fromBase, demo);
    } else {
      environments[i]->reset(nullptr, demo);
    }
    needsReset[i] = 0;
    collect(i);
  }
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
  for (int part = 0; part < threadCount(); ++part)
    cursors[static_cast<std::size_t>(part)].store(blockBegin(part), std::memory_order_relaxed);
  if (workers.empty()) {
    runShare(0);
    return;
  }
  unfinished.store(static_cast<int>(workers.size()), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex);
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  runShare(0);
  const auto finished = [&] { return unfinished.load(std::memory_order_acquire) == 0; };
  if (!spinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, finished);
  }
}

std::size_t VectorEnvironment::blockBegin(int part) const {
  return environments.size() * static_cast<std::size_t>(part) / static_cast<std::size_t>(threadCount());
}

void VectorEnvironment::runShare(int part) {
  const int parts = threadCount();
  std::string error;
  for (int q = 0; q < parts; ++q) {
    const int block = (part + q) % parts;
    const std::size_t end = blockBegin(block + 1);
    for (;;) {
      const std::size_t i = cursors[static_cast<std::size_t>(block)].fetch_add(1, std::memory_order_relaxed);
      if (i >= end) break;
      advance(i, error);
    }
  }
}

void VectorEnvironment::advance(std::size_t i, std::string& error) {
  Environment& env = *environments[i];
  if (needsReset[i]) {
    env.reset(nullptr, demoLayout);
    needsReset[i] = 0;
  } else {
    env.step(pendingActions + i * actionSize(), actionSize(), error);
    needsReset[i] = env.terminated || env.truncated ? 1 : 0;
  }
  collect(i);
}

void VectorEnvironment::collect(std::size_t i) {
  const Environment& env = *environments[i];
  std::copy(env.observation().begin(), env.observation().end(), observations.begin() + static_cast<std::ptrdiff_t>(i * observationSize()));
  rewards[i] = env.reward;
  terminated[i] = env.terminated ? 1 : 0;
  truncated[i] = env.truncated ? 1 : 0;
}

}  // namespace pelmora
