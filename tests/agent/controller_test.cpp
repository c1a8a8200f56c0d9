#include "agent/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmora {
namespace {

// The generator is the C standard's example, so its sequence is fixed on every
// platform: seed 1 starts 16838, 5758, 10113.
TEST(RandomGenerator, FollowsTheStandardExampleSequence) {
  RandomGenerator generator(1);
  EXPECT_EQ(generator.next(), 16838);
  EXPECT_EQ(generator.next(), 5758);
  EXPECT_EQ(generator.next(), 10113);
}

TEST(RandomGenerator, StaysWithinItsRange) {
  RandomGenerator generator(0xddd5);
  int lowest = RandomGenerator::max;
  int highest = 0;
  for (int i = 0; i < 200000; ++i) {
    const int r = generator.next();
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, RandomGenerator::max);
}

TEST(RandomController, InitialOutputsAreTheFirstDrawsScaled) {
  RandomController controller(24, 16, 1);
  EXPECT_EQ(controller.seed, 1u);
  ASSERT_EQ(controller.outputs.size(), 16u);
  ASSERT_EQ(controller.inputs.size(), 24u);
  constexpr float k = 1.0f / 32767.0f;
  EXPECT_EQ(controller.outputs[0], 16838 * k);
  EXPECT_EQ(controller.outputs[1], 5758 * k);
  for (float input : controller.inputs) EXPECT_EQ(input, 0.0f);
}

// A bounded random walk: every update moves each output by at most 0.05, never
// outside [0, 1], and outputs do reach the bounds and stay there a while.
TEST(RandomController, WalksWithinBoundsInSmallSteps) {
  RandomController controller(24, 16, RandomController::defaultSeed);
  std::vector<float> previous = controller.outputs;
  int stepsAtABound = 0;
  for (int step = 0; step < 20000; ++step) {
    controller.update();
    for (std::size_t i = 0; i < previous.size(); ++i) {
      const float o = controller.outputs[i];
      ASSERT_GE(o, 0.0f);
      ASSERT_LE(o, 1.0f);
      ASSERT_LE(std::fabs(o - previous[i]), 0.05f + 1e-6f) << "output " << i << " step " << step;
      if ((o == 0.0f && previous[i] == 0.0f) || (o == 1.0f && previous[i] == 1.0f)) ++stepsAtABound;
    }
    previous = controller.outputs;
  }
  EXPECT_GT(stepsAtABound, 0);
}

TEST(RandomController, SameSeedRepeatsAndControllersDoNotDisturbEachOther) {
  RandomController a(0, 4, 42);
  RandomController other(0, 4, 7);  // drawn from between a's and b's updates
  RandomController b(0, 4, 42);
  for (int i = 0; i < 100; ++i) {
    a.update();
    other.update();
    other.update();
    b.update();
  }
  EXPECT_EQ(a.outputs, b.outputs);
  EXPECT_NE(a.outputs, other.outputs);
}

TEST(RandomController, SeedZeroTakesAFreshOneAndTellsIt) {
  RandomController fresh(0, 8, 0);
  EXPECT_NE(fresh.seed, 0u);
  // The seed it reports repeats the run.
  RandomController repeat(0, 8, fresh.seed);
  EXPECT_EQ(fresh.outputs, repeat.outputs);
  // Two drawn at the same moment differ (the clock's seconds gave both the same);
  // equal by chance once in four billion times.
  RandomController sameMoment(0, 8, 0);
  EXPECT_NE(sameMoment.seed, fresh.seed);
}

TEST(RandomController, WithoutOutputsDrawsNothing) {
  RandomController empty(3, 0, 5);
  empty.update();
  EXPECT_TRUE(empty.outputs.empty());
}

}  // namespace
}  // namespace pelmora
