/*
 * Checks the percentiles, sample count and maximum of a histogram of row counts, including when it
 * is empty.
 */
#include "runner/row_histogram.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(RowHistogram, GivesMedianPercentileAndMaximum) {
  RowHistogram h;
  EXPECT_EQ(h.percentile(0.5), 0u);
  for (std::size_t rows = 1; rows <= 100; ++rows) h.add(rows);
  EXPECT_EQ(h.samples(), 100u);
  EXPECT_EQ(h.percentile(0.5), 50u);
  EXPECT_EQ(h.percentile(0.99), 99u);
  EXPECT_EQ(h.maximum(), 100u);
}

TEST(RowHistogram, KeepsTheExactMaximumBeyondItsBuckets) {
  RowHistogram h;
  h.add(3);
  h.add(RowHistogram::buckets + 500);
  EXPECT_EQ(h.maximum(), RowHistogram::buckets + 500);
  // Of two samples the median is the lower one, 3, untouched by the oversized value.
  EXPECT_EQ(h.percentile(0.5), 3u);
}

}  // namespace
}  // namespace pelmora
