#include "viewer/frame_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// A clock that moves only when the loop sleeps or a step takes time. Kept in
// microseconds so that cheap steps add up as they do on a real clock.
class FakeTiming : public LoopTiming {
 public:
  std::int64_t now() override { return micros / 1000; }
  void sleep(std::int64_t ms) override {
    ++sleeps;
    micros += ms * 1000;
  }

  std::int64_t micros = 0;
  int sleeps = 0;
};

// Counts what the loop does, and lets a test act at given moments (as a user would
// choose from the menus) and stop the loop.
class ScriptedWork : public FrameWork {
 public:
  explicit ScriptedWork(FakeTiming& timing_) : timing(timing_) {}

  bool stopRequested() override {
    runDueActions();
    return timing.micros >= stopAtMicros;
  }
  void repaint() override {
    runDueActions();
    repaintTimes.push_back(timing.micros);
  }
  double step() override {
    runDueActions();
    const auto second = static_cast<std::size_t>(timing.micros / 1000000);
    if (second >= stepsPerSecond.size()) stepsPerSecond.resize(second + 1, 0);
    ++stepsPerSecond[second];
    if (keepStepTimes) stepTimes.push_back(timing.micros);
    timing.micros += stepCostMicros;
    return 0.02;
  }

  void at(double seconds, std::function<void()> action) {
    actions.emplace(static_cast<std::int64_t>(seconds * 1e6), std::move(action));
  }
  // Steps taken in [from, to) seconds.
  int stepsBetween(double from, double to) const {
    int n = 0;
    for (std::int64_t t : stepTimes) n += t >= from * 1e6 && t < to * 1e6;
    return n;
  }
  int repaintsBetween(double from, double to) const {
    int n = 0;
    for (std::int64_t t : repaintTimes) n += t >= from * 1e6 && t < to * 1e6;
    return n;
  }

  FakeTiming& timing;
  std::int64_t stepCostMicros = 1;
  std::int64_t stopAtMicros = 0;
  bool keepStepTimes = true;
  std::vector<std::int64_t> repaintTimes;
  std::vector<std::int64_t> stepTimes;
  std::vector<int> stepsPerSecond;

 private:
  void runDueActions() {
    while (!actions.empty() && actions.begin()->first <= timing.micros) {
      auto action = std::move(actions.begin()->second);
      actions.erase(actions.begin());
      action();
    }
  }

  std::multimap<std::int64_t, std::function<void()>> actions;
};

struct Loop {
  Loop() : pacer(timing), work(timing) {}
  void runFor(double seconds) {
    work.stopAtMicros = static_cast<std::int64_t>(seconds * 1e6);
    pacer.run(work);
  }
  FakeTiming timing;
  FramePacer pacer;
  ScriptedWork work;
};

TEST(FramePacer, StartsAtRealTimeAndThirtyFrames) {
  FakeTiming timing;
  FramePacer pacer(timing);
  EXPECT_EQ(pacer.timeFactor(), 1.0f);
  EXPECT_EQ(pacer.framePeriod(), 33);
  EXPECT_FALSE(pacer.stepByStep());
}

struct FrameRateCase {
  int framesPerSecond;
  int period;
};

void PrintTo(const FrameRateCase& c, std::ostream* os) { *os << c.framesPerSecond << " frames per second"; }

class FramePeriod : public ::testing::TestWithParam<FrameRateCase> {};

// With steps back to back (slower than their share at "Maximum speed"), a frame ends
// at the first step after its period: the picture is redrawn every period.
TEST_P(FramePeriod, PicturesFollowThePeriod) {
  Loop loop;
  loop.pacer.setFrameRate(GetParam().framesPerSecond);
  loop.pacer.setTimeFactor(1000.0f);
  loop.work.stepCostMicros = 50;
  loop.runFor(2.0);
  EXPECT_EQ(loop.pacer.framePeriod(), GetParam().period);
  ASSERT_GT(loop.work.repaintTimes.size(), 10u);
  for (std::size_t i = 1; i < loop.work.repaintTimes.size(); ++i) {
    const std::int64_t gap = loop.work.repaintTimes[i] - loop.work.repaintTimes[i - 1];
    EXPECT_GE(gap, GetParam().period * 1000) << "frame " << i;
    EXPECT_LE(gap, GetParam().period * 1000 + 1000 + 50) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FramePeriod,
                         ::testing::Values(FrameRateCase{30, 33}, FrameRateCase{60, 16}, FrameRateCase{90, 11}),
                         [](const auto& info) { return std::to_string(info.param.framesPerSecond) + "fps"; });

struct SpeedCase {
  const char* name;
  float factor;
  int stepsPerSecond;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << "time factor " << c.factor; }

class StepRate : public ::testing::TestWithParam<SpeedCase> {};

// Every second of a whole pacing cycle, and past its restart at 100 s, gets its
// steps: a drift of the pacing sum would show as a slower or faster second.
TEST_P(StepRate, HoldsEverySecondOfTheCycle) {
  Loop loop;
  loop.pacer.setTimeFactor(GetParam().factor);
  loop.work.keepStepTimes = false;
  loop.runFor(104.0);
  const int expected = GetParam().stepsPerSecond;
  ASSERT_GE(loop.work.stepsPerSecond.size(), 104u);
  for (int s = 1; s < 104; ++s) {
    const int n = loop.work.stepsPerSecond[static_cast<std::size_t>(s)];
    ASSERT_GE(n, expected * 99 / 100 - 1) << "second " << s;
    ASSERT_LE(n, expected * 101 / 100 + 1) << "second " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, StepRate,
                         ::testing::Values(SpeedCase{"slowTime", 0.1f, 5}, SpeedCase{"realTime", 1.0f, 50},
                                           SpeedCase{"x3", 3.0f, 150}, SpeedCase{"x10", 10.0f, 500},
                                           SpeedCase{"x100", 100.0f, 5000}, SpeedCase{"maximum", 1000.0f, 50000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FramesCase {
  float factor;
  int framesPerSecond;
};

void PrintTo(const FramesCase& c, std::ostream* os) {
  *os << "time factor " << c.factor << ", " << c.framesPerSecond << " frames per second";
}

class FramesAtEverySpeed : public ::testing::TestWithParam<FramesCase> {};

// The picture is drawn every frame period whether steps are rare (slow time: one each
// 200 ms) or come several to a frame, and the steps keep their pace meanwhile.
TEST_P(FramesAtEverySpeed, PicturesFollowThePeriodAndStepsThePace) {
  const FramesCase c = GetParam();
  Loop loop;
  loop.pacer.setTimeFactor(c.factor);
  loop.pacer.setFrameRate(c.framesPerSecond);
  loop.runFor(4.0);
  const int period = 1000 / c.framesPerSecond;
  for (std::size_t i = 1; i < loop.work.repaintTimes.size(); ++i) {
    const std::int64_t gap = loop.work.repaintTimes[i] - loop.work.repaintTimes[i - 1];
    ASSERT_GE(gap, (period - 1) * 1000) << "frame " << i;  // the clock reads whole milliseconds
    ASSERT_LE(gap, period * 1000 + 1000) << "frame " << i;
  }
  EXPECT_GE(loop.work.repaintsBetween(1.0, 3.0), 2 * 1000 / (period + 1));
  const int steps = static_cast<int>(std::lround(50.0 * c.factor * 2.0));
  EXPECT_NEAR(loop.work.stepsBetween(1.0, 3.0), steps, 1 + steps / 100);
}

INSTANTIATE_TEST_SUITE_P(Speeds, FramesAtEverySpeed,
                         ::testing::Values(FramesCase{0.1f, 30}, FramesCase{0.1f, 90}, FramesCase{1.0f, 30},
                                           FramesCase{1.0f, 60}, FramesCase{1.0f, 90}, FramesCase{3.0f, 90},
                                           FramesCase{10.0f, 60}),
                         [](const auto& info) {
                           return "x" + std::to_string(static_cast<int>(info.param.factor * 10)) + "tenths_" +
                                  std::to_string(info.param.framesPerSecond) + "fps";
                         });

TEST(FramePacer, StepByStepRedrawsWithoutStepping) {
  Loop loop;
  loop.pacer.setStepByStep();
  loop.runFor(3.0);
  EXPECT_TRUE(loop.work.stepTimes.empty());
  EXPECT_GE(loop.work.repaintsBetween(0.0, 3.0), 3000 / 33 - 1);
  EXPECT_LE(loop.work.repaintsBetween(0.0, 3.0), 3000 / 33 + 1);
}

// Ten seconds in step-by-step mode are not made up when a speed is chosen again.
TEST(FramePacer, LeavingStepByStepResumesWithoutBurst) {
  Loop loop;
  loop.work.at(2.0, [&] { loop.pacer.setStepByStep(); });
  loop.work.at(12.0, [&] { loop.pacer.setTimeFactor(1.0f); });
  loop.runFor(15.0);
  EXPECT_EQ(loop.work.stepsBetween(2.1, 12.0), 0);
  EXPECT_LE(loop.work.stepsBetween(12.0, 12.1), 6);
  EXPECT_GE(loop.work.stepsBetween(13.0, 14.0), 49);
  EXPECT_LE(loop.work.stepsBetween(13.0, 14.0), 51);
}

// From a fast speed to a slow one and back: the new pace holds from the change on.
TEST(FramePacer, ChangingTheFactorRestartsThePacing) {
  Loop loop;
  loop.pacer.setTimeFactor(100.0f);
  loop.work.at(3.0, [&] { loop.pacer.setTimeFactor(1.0f); });
  loop.runFor(6.0);
  EXPECT_NEAR(loop.work.stepsBetween(1.0, 2.0), 5000, 50);
  EXPECT_LE(loop.work.stepsBetween(3.0, 3.1), 7);
  EXPECT_NEAR(loop.work.stepsBetween(4.0, 5.0), 50, 1);
}

// A new frame rate changes how often the picture is drawn, not how fast the world runs.
TEST(FramePacer, ChangingTheFrameRateKeepsThePace) {
  Loop loop;
  loop.work.at(1.0, [&] { loop.pacer.setFrameRate(90); });
  loop.work.at(2.0, [&] { loop.pacer.setFrameRate(30); });
  loop.runFor(3.0);
  EXPECT_NEAR(loop.work.stepsBetween(0.0, 3.0), 150, 1);
  EXPECT_NEAR(loop.pacer.simulatedTime() * 1000.0, static_cast<double>(loop.pacer.elapsed()), 25.0);
}

TEST(FramePacer, RestartsAfterOneHundredSeconds) {
  Loop loop;
  loop.runFor(99.0);
  EXPECT_GT(loop.pacer.elapsed(), 98000);
  Loop longer;
  longer.runFor(101.0);
  EXPECT_LT(longer.pacer.elapsed(), 1100);
  EXPECT_LT(longer.pacer.simulatedTime(), 1.1);
}

// A step that takes longer than its share: steps follow each other without a sleep,
// and a frame ends once its period has passed after at least one step.
TEST(FramePacer, SlowStepsRunBackToBack) {
  Loop loop;
  loop.work.stepCostMicros = 30000;  // 30 ms for a 20 ms share at real time
  loop.runFor(3.0);
  EXPECT_EQ(loop.timing.sleeps, 0);
  for (std::size_t i = 1; i < loop.work.stepTimes.size(); ++i) {
    EXPECT_EQ(loop.work.stepTimes[i] - loop.work.stepTimes[i - 1], 30000);
  }
  // 30 ms steps and a 33 ms period: two steps a frame.
  for (std::size_t i = 1; i < loop.work.repaintTimes.size(); ++i) {
    EXPECT_EQ(loop.work.repaintTimes[i] - loop.work.repaintTimes[i - 1], 60000);
  }
  // A frame longer than its period holds one step.
  Loop slower;
  slower.work.stepCostMicros = 50000;
  slower.runFor(1.0);
  EXPECT_EQ(slower.work.stepTimes.size(), slower.work.repaintTimes.size());
}

// Choosing step-by-step in the middle of a frame stops the steps before the next one.
TEST(FramePacer, StepByStepStopsWithinTheFrame) {
  Loop loop;
  loop.pacer.setTimeFactor(1000.0f);
  loop.work.stepCostMicros = 50;
  loop.work.at(1.0105, [&] { loop.pacer.setStepByStep(); });
  loop.runFor(2.0);
  ASSERT_FALSE(loop.work.stepTimes.empty());
  EXPECT_LE(loop.work.stepTimes.back(), 1010500 + 100);
}

TEST(FramePacer, StopEndsTheLoopBeforeTheNextStep) {
  Loop loop;
  loop.pacer.setTimeFactor(1000.0f);
  loop.work.stepCostMicros = 50;
  loop.runFor(0.5105);
  ASSERT_FALSE(loop.work.stepTimes.empty());
  EXPECT_LE(loop.work.stepTimes.back(), 510500 + 100);
}

TEST(FramePacer, IgnoresSettingsThatMeanNothing) {
  FakeTiming timing;
  FramePacer pacer(timing);
  pacer.setTimeFactor(0.0f);
  pacer.setTimeFactor(-3.0f);
  pacer.setFrameRate(0);
  EXPECT_EQ(pacer.timeFactor(), 1.0f);
  EXPECT_EQ(pacer.framePeriod(), 33);
}

}  // namespace
}  // namespace pelmora
