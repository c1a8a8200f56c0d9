#include "system/waiting.h"

#include <climits>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pelmora {

namespace {

// Between two yields of a yielding spin: long against a yield's system call.
constexpr std::chrono::microseconds yieldEvery(8);

// Sleeps while `word` holds `seen`; may return early, spuriously.
void sleepWhile(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
#if defined(__linux__)
  // The futex, not std::atomic::wait: libstdc++'s yields a few times before it sleeps,
  // and on a processor shared with a busy process each yield hands that process a
  // time slice while we stay runnable, where no wake-up reaches us.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
  word.wait(seen, std::memory_order_acquire);
#endif
}

void wakeAll(std::atomic<std::uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
  word.notify_all();
#endif
}

}  // namespace

std::uint32_t WaitableCounter::add(std::uint32_t n) {
  // Sequentially consistent, with the sleeper's count and test below: either the
  // sleeper sees the new value before it sleeps, or we see the sleeper.
  const std::uint32_t after = value.fetch_add(n, std::memory_order_seq_cst) + n;
  if (sleepers.load(std::memory_order_seq_cst) != 0) wakeAll(value);
  return after;
}

std::uint32_t WaitableCounter::waitForChange(std::uint32_t seen, Spin spin) const {
  auto yieldAt = std::chrono::steady_clock::now() + yieldEvery;
  for (int i = 1;; ++i) {
    const std::uint32_t now = value.load(std::memory_order_acquire);
    if (now != seen) return now;
    spinPause();
    if (i % 32 != 0) continue;
    const auto time = std::chrono::steady_clock::now();
    if (time >= spin.until) break;
    if (spin.yielding && time >= yieldAt) {
      std::this_thread::yield();
      yieldAt = time + yieldEvery;
    }
  }
  for (;;) {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    std::uint32_t now = value.load(std::memory_order_seq_cst);
    if (now == seen) {
      sleepWhile(value, seen);
      now = value.load(std::memory_order_acquire);
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (now != seen) return now;
  }
}

}  // namespace pelmora
