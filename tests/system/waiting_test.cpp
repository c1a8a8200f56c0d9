// Two threads hand a counter back and forth, each waiting for the other's change:
// with no spin every wait goes to sleep, so a lost wake-up hangs the test, and a
// wrong value returned fails it; with a long spin the changes are caught spinning,
// yielding or not.
#include "system/waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace pelmora {
namespace {

struct HandOff {
  const char* name;
  int spinMicroseconds;
  bool yielding;
};

class WaitableCounterHandOff : public ::testing::TestWithParam<HandOff> {};

TEST_P(WaitableCounterHandOff, WakesTheWaiterWithTheNewValueEveryTime) {
  const auto spin = std::chrono::microseconds(GetParam().spinMicroseconds);
  const bool yielding = GetParam().yielding;
  const auto until = [&] { return WaitableCounter::Spin{std::chrono::steady_clock::now() + spin, yielding}; };
  constexpr std::uint32_t rounds = 2000;
  WaitableCounter counter;
  std::uint32_t wrong = 0;
  std::thread other([&] {
    // Answers every odd value with the next even one.
    for (std::uint32_t k = 0; k < rounds; ++k) {
      const std::uint32_t seen = counter.waitForChange(2 * k, until());
      if (seen != 2 * k + 1) ++wrong;
      counter.add(1);
    }
  });
  for (std::uint32_t k = 0; k < rounds; ++k) {
    ASSERT_EQ(counter.add(1), 2 * k + 1);
    ASSERT_EQ(counter.waitForChange(2 * k + 1, until()), 2 * k + 2);
  }
  other.join();
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(counter.load(), 2 * rounds);
}

INSTANTIATE_TEST_SUITE_P(Spins, WaitableCounterHandOff,
                         ::testing::Values(HandOff{"Sleeping", 0, false}, HandOff{"Spinning", 1000, false},
                                           HandOff{"SpinningAndYielding", 1000, true}),
                         [](const ::testing::TestParamInfo<HandOff>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora
