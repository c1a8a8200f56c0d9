#include "env/vector_environment.h"

#include <algorithm>
#include <stdexcept>

namespace pelmora {

VectorEnvironment::VectorEnvironment(int count, TaskKind task, int maxSteps, int threads) {
  if (count < 1) throw std::invalid_argument("num_envs must be at least 1");
  if (threads < 0) throw std::invalid_argument("threads must be 0 (one per processor) or more");
  for (int i = 0; i < count; ++i) environments.push_back(std::make_unique<Environment>(task, maxSteps));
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

  if (threads == 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, count);
  for (int part = 1; part < threads; ++part) {
    workers.emplace_back([this, part] {
      std::uint64_t seen = 0;
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return stopping || generation != seen; });
          if (stopping) return;
          seen = generation;
        }
        runPart(part);
        std::lock_guard<std::mutex> lock(mutex);
        if (--unfinished == 0) done.notify_one();
      }
    });
  }
}

VectorEnvironment::~VectorEnvironment() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void VectorEnvironment::reset(const std::uint64_t* seed) {
  SplitMix64 seeds(seed != nullptr ? *seed : 0);
  for (std::size_t i = 0; i < environments.size(); ++i) {
    if (seed != nullptr) {
      const std::uint64_t own = seeds.next();
      environments[i]->reset(&own, false);
    } else {
      environments[i]->reset(nullptr, false);
    }
    needsReset[i] = 0;
    collect(i);
  }
}

bool VectorEnvironment::step(const float* actions, std::size_t valueCount, std::string& error) {
  if (valueCount != environments.size() * Environment::actionSize) {
    error = "actions must be " + std::to_string(environments.size()) + " × " +
            std::to_string(Environment::actionSize) + " values, not " + std::to_string(valueCount);
    return false;
  }
  for (std::size_t i = 0; i < environments.size(); ++i) {
    if (needsReset[i]) continue;  // its action is ignored
    if (!checkAction(actions + i * Environment::actionSize, Environment::actionSize, error)) {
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
    runPart(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    unfinished = static_cast<int>(workers.size());
    ++generation;
  }
  wake.notify_all();
  runPart(0);
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return unfinished == 0; });
}

void VectorEnvironment::runPart(int part) {
  // Contiguous blocks, the same for every step: environment i is always on one thread.
  const std::size_t n = environments.size();
  const auto parts = static_cast<std::size_t>(threadCount());
  const std::size_t begin = n * static_cast<std::size_t>(part) / parts;
  const std::size_t end = n * static_cast<std::size_t>(part + 1) / parts;
  std::string error;
  for (std::size_t i = begin; i < end; ++i) {
    Environment& env = *environments[i];
    if (needsReset[i]) {
      env.reset(nullptr, false);
      needsReset[i] = 0;
    } else {
      env.step(pendingActions + i * Environment::actionSize, Environment::actionSize, error);
      needsReset[i] = env.terminated || env.truncated ? 1 : 0;
    }
    collect(i);
  }
}

void VectorEnvironment::collect(std::size_t i) {
  const Environment& env = *environments[i];
  std::copy(env.observation().begin(), env.observation().end(), observations.begin() + static_cast<std::ptrdiff_t>(i * observationSize()));
  rewards[i] = env.reward;
  terminated[i] = env.terminated ? 1 : 0;
  truncated[i] = env.truncated ? 1 : 0;
}

}  // namespace pelmora
