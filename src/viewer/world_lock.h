#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace pelmora {

// Serialises every call into the world and the painter between the simulation
// thread and the user-interface thread.
//
// At full speed the simulation thread takes the lock around step after step, back to
// back; with a plain mutex it would win nearly every time, and a drag or a "Step"
// click could wait behind thousands of steps. So the user-interface side says that
// it is waiting, and the simulation thread lets it go first: it waits at most for
// the step under way.
class WorldLock {
 public:
  using Guard = std::unique_lock<std::mutex>;

  // For the user-interface thread.
  [[nodiscard]] Guard forInterface() {
    waiting.fetch_add(1);
    Guard guard(mutex);
    waiting.fetch_sub(1);
    return guard;
  }

  // For the simulation thread, around each step.
  [[nodiscard]] Guard forLoop() {
    while (waiting.load() > 0) std::this_thread::yield();
    return Guard(mutex);
  }

 private:
  std::mutex mutex;
  std::atomic<int> waiting{0};
};

}  // namespace pelmora
