#include "runner/step_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pelmora {
namespace {

// A thousand steps of 10 µs to 10 ms in even steps on a log scale, and one of a
// second: the percentiles land within the bucket width of the exact ones, and the
// worst is exact.
TEST(StepTimes, GivesPercentilesWithinOnePercentAndTheWorstExactly) {
  StepTimes times;
  EXPECT_EQ(times.percentile(0.5), 0.0);
  std::vector<double> all;
  for (int i = 0; i < 1000; ++i) all.push_back(1e-5 * std::pow(1000.0, i / 999.0));
  for (double t : all) times.add(t);
  times.add(1.0);
  EXPECT_EQ(times.samples(), 1001u);
  EXPECT_EQ(times.worst(), 1.0);
  const struct {
    double fraction;
    double exact;
  } cases[] = {{0.5, all[500]}, {0.999, all[999]}, {0.1, all[100]}};
  for (const auto& c : cases) {
    EXPECT_GE(times.percentile(c.fraction), c.exact * 0.999) << c.fraction;
    EXPECT_LE(times.percentile(c.fraction), c.exact * StepTimes::growth * 1.001) << c.fraction;
  }
  EXPECT_EQ(times.percentile(1.0), 1.0);
}

TEST(StepTimes, FoldsWhatIsBeyondItsBucketsIntoTheLast) {
  StepTimes times;
  times.add(100.0);
  times.add(0.0);
  EXPECT_EQ(times.worst(), 100.0);
  EXPECT_LE(times.percentile(0.5), StepTimes::smallest);
  EXPECT_EQ(times.percentile(1.0), 100.0);
}

}  // namespace
}  // namespace pelmora
