#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pelmora {

// One turn of a spin: tells the processor (and a hyperthread's sibling) that we wait.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A counter that threads wait on for a change. A waiter spins first, since the change
// is often a few microseconds away and waking a sleeping thread costs tens of them,
// then sleeps in the system, giving its processor to whatever else may run there. A
// change wakes the sleepers, and costs no system call when there are none.
class alignas(64) WaitableCounter {  // a cache line of its own: waiters read it in a loop
 public:
  // How a waiter spins before it sleeps.
  struct Spin {
    std::chrono::steady_clock::time_point until;
    // Whether to yield the processor every few microseconds of it: for a waiter that
    // may share its processor with the thread it waits for, which would otherwise not
    // run until the system takes the processor from the spinner. Not for one that waits
    // a few microseconds at most: a processor shared with a busy process goes to that
    // process for a whole time slice.
    bool yielding = false;
  };

  std::uint32_t load() const { return value.load(std::memory_order_acquire); }
  // No one is woken: for a reset that no waiter waits for.
  void store(std::uint32_t v) { value.store(v, std::memory_order_release); }
  // Adds n and wakes every sleeper; the value after.
  std::uint32_t add(std::uint32_t n);
  // Until the value differs from `seen`: spins as `spin` says, then sleeps. The new value.
  std::uint32_t waitForChange(std::uint32_t seen, Spin spin) const;

 private:
  std::atomic<std::uint32_t> value{0};
  mutable std::atomic<std::uint32_t> sleepers{0};
};

}  // namespace pelmora
