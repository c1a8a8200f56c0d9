#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pelmora {

// Real time as the frame loop sees it. The loop never reads a clock or sleeps on its
// own, so that tests can drive it with a clock of their own.
class LoopTiming {
 public:
  virtual ~LoopTiming() = default;
  // Milliseconds on a clock that never goes back.
  virtual std::int64_t now() = 0;
  // Sleeps for `ms` milliseconds, or less when something needs the loop's attention.
  virtual void sleep(std::int64_t ms) = 0;
};

// The steady clock, with sleeps that wake() and stop() cut short: a new speed takes
// effect at once, and closing the window never waits for a long pacing sleep.
class SteadyTiming : public LoopTiming {
 public:
  std::int64_t now() override;
  void sleep(std::int64_t ms) override;

  // Ends the sleep under way, if any. Any thread.
  void wake();
  // Ends the sleep under way and makes every later one return at once. Any thread.
  void stop();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t wakeCount = 0;
  bool stopped = false;
};

}  // namespace pelmora
