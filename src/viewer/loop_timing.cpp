/*
 * Sleeps are timed waits on a condition variable, ended early when a counter or a flag changes
 * under the shared mutex.
 */
#include "viewer/loop_timing.h"

#include <chrono>

namespace pelmora {

std::int64_t SteadyTiming::now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyTiming::sleep(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex);
  // Only a wake() after this read ends the sleep; an earlier one is not remembered, whereas
  // stopped stays set.
  const std::uint64_t seen = wakeCount;
  changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped || wakeCount != seen; });
}

void SteadyTiming::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++wakeCount;
  }
  changed.notify_all();
}

void SteadyTiming::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  changed.notify_all();
}

}  // namespace pelmora
