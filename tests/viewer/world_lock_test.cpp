#include "viewer/world_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>


namespace pelmora {
namespace {

// The simulation thread takes the lock around step after step; the user-interface
// thread still gets its turn after at most the step under way. (With a plain mutex,
// some requests wait behind hundreds of steps.)
TEST(WorldLock, InterfaceGoesBeforeTheNextStep) {
  WorldLock lock;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> steps{0};
  std::thread loop([&] {
    while (!done.load()) {
      WorldLock::Guard guard = lock.forLoop();
      // A step of a few microseconds.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
      while (std::chrono::steady_clock::now() < until) {
      }
      steps.fetch_add(1);
    }
  });
  while (steps.load() < 100) std::this_thread::yield();
  constexpr int requests = 1000;
  int delayed = 0;
  for (int i = 0; i < requests; ++i) {
    const std::uint64_t before = steps.load();
    {
      WorldLock::Guard guard = lock.forInterface();
      // The step under way, and one that may have begun between the count and the request.
      delayed += steps.load() - before > 2;
    }
    // Mouse events come some time apart.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  done.store(true);
  loop.join();
  // Room for a rare preemption between the count and the request.
  EXPECT_LE(delayed, 2);
}

}  // namespace
}  // namespace pelmora
