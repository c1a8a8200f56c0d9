/*
 * Compares the viewer's text lines, string for string, with the facts and timings they are made
 * from. One test changes a single WorldFacts step by step; the other takes the difference of two
 * StepProfile readings.
 */
#include "viewer/info_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pelmora {
namespace {

using Lines = std::vector<std::string>;

TEST(InfoText, TellsTheWorldAndATaskWhenOneRuns) {
  WorldFacts facts;
  facts.step = 1234;
  facts.simulatedSeconds = 24.68;
  facts.bodies = 9;
  facts.solverRows = 12;
  facts.pushing = 4;
  facts.solves = 800;
  facts.fallbacks = 3;
  // No step time has been set yet, so a dash stands in its place, and without an episode there are
  // four lines.
  EXPECT_EQ(infoLines(facts), (Lines{"step 1234, 24.68 s simulated", "bodies 9, solver rows 12 (4 pushing)",
                                     "fallbacks 3 of 800 solves", "step time —"}));
  facts.stepMicros = 41.26;
  facts.episode = WorldFacts::Episode{"push", 1, 0, "", -0.5, 120, 1500};
  EXPECT_EQ(infoLines(facts)[4], "task push: episode 1");
  // Episode 3 is still running, so successes are counted out of the 2 finished ones; during
  // episode 1 there is no such count.
  facts.episode->number = 3;
  facts.episode->successes = 1;
  facts.episode->last = "out of time";
  const Lines lines = infoLines(facts);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "step time 41.3 µs");
  EXPECT_EQ(lines[4], "task push: episode 3, 1 of 2 succeeded (last: out of time)");
  EXPECT_EQ(lines[5], "return -0.50 after 120 of 1500 steps");
  // A length of 0 means no limit, and "of 1500" disappears.
  facts.episode->length = 0;
  EXPECT_EQ(infoLines(facts)[5], "return -0.50 after 120 steps");
}

// The profiler shows the steps between two readings, not the whole run's: a phase
// that took no time lately reads nothing, and phases that never ran are left out.
TEST(InfoText, ProfileOfTheStepsBetweenTwoReadings) {
  using std::chrono::microseconds;
  StepProfile before;
  before.add(StepPhase::BeginStep, microseconds(1000));
  before.add(StepPhase::SolveContacts, microseconds(5000));
  EXPECT_EQ(profileLines(before, before), Lines{"profile: no steps"});
  // A copy, so the additions below leave the earlier reading as it was.
  StepProfile now = before;
  for (int i = 0; i < 4; ++i) {
    now.add(StepPhase::BeginStep, microseconds(10));
    now.add(StepPhase::Advance, microseconds(30));
  }
  const Lines lines = profileLines(now, before);
  ASSERT_EQ(lines.size(), 3u);
  // Four steps of 10 + 30 µs make 160 µs, or 40 a step, of which beginStep has 10 / 40 = 25 %.
  // SolveContacts ran only before the first reading and gets no line.
  EXPECT_EQ(lines[0], "profile of 4 steps, 40.0 µs a step");
  EXPECT_EQ(lines[1], "beginStep              10.0 µs  25.0 %");
  EXPECT_EQ(lines[2], "advance                30.0 µs  75.0 %");
}

}  // namespace
}  // namespace pelmora
