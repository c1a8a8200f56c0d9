/*
 * Runs SteadyTiming on the real clock: wake and stop must cut sleeps of 60000 ms short, and the
 * 30000 ms bound tells that from a full sleep.
 */
#include "viewer/loop_timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace pelmora {
namespace {

TEST(SteadyTiming, WakeEndsTheSleepUnderWay) {
  SteadyTiming timing;
  const std::int64_t start = timing.now();
  std::thread sleeper([&] { timing.sleep(60000); });
  // The wake may come before the sleep begins; keep ringing until the sleeper is out.
  std::atomic<bool> out{false};
  std::thread waker([&] {
    while (!out.load()) {
      timing.wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  sleeper.join();
  out.store(true);
  waker.join();
  EXPECT_LT(timing.now() - start, 30000);
}

TEST(SteadyTiming, StopEndsEverySleep) {
  SteadyTiming timing;
  std::thread sleeper([&] { timing.sleep(60000); });
  // Lets the sleeper most likely begin first, yet the outcome does not hang on it: stop also ends
  // sleeps begun later, as the second one shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  timing.stop();
  sleeper.join();
  const std::int64_t start = timing.now();
  timing.sleep(60000);
  EXPECT_LT(timing.now() - start, 30000);
}

TEST(SteadyTiming, SleepsAsLongAsAsked) {
  SteadyTiming timing;
  const std::int64_t start = timing.now();
  timing.sleep(30);
  EXPECT_GE(timing.now() - start, 30);
}

}  // namespace
}  // namespace pelmora
