#include "viewer/status_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

TEST(StatusText, TimeFactorHasOneFormWithoutTrailingZeros) {
  // Rounding comes before the choice of form: 99.99 becomes 100 and loses its decimal, while 49.83
  // keeps one digit.
  const struct {
    double factor;
    const char* text;
  } cases[] = {
      {0.1, "x0.1"},   {0.0999, "x0.1"}, {1.0, "x1"},       {0.996, "x1"},     {2.5, "x2.5"},  {3.0, "x3"},
      {10.0, "x10"},   {49.83, "x49.8"}, {99.99, "x100"},   {100.0, "x100"},   {999.6, "x1000"}, {1000.0, "x1000"},
      {1004.38, "x1004"}, {0.0, "x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimeFactor(c.factor), c.text) << c.factor;
}

TEST(StatusText, RatesSaySingularForOne) {
  // The noun follows the rounded number: 1.4 prints as "1 step/s", and its factor is 1.4 · 0.02 =
  // 0.028, shown as x0.03.
  const struct {
    double steps;
    double frames;
    const char* text;
  } cases[] = {
      {1.0, 1.0, "1 step/s (x0.02), 1 frame/s"},
      {0.0, 0.0, "0 steps/s (x0), 0 frames/s"},
      {1.4, 29.6, "1 step/s (x0.03), 30 frames/s"},
      {50.0, 30.0, "50 steps/s (x1), 30 frames/s"},
      {49991.2, 28.4, "49991 steps/s (x1000), 28 frames/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRates(c.steps, 0.02, c.frames), c.text);
}

TEST(StatusText, LongestTextsAreAtLeastAsLongAsAnyShown) {
  EXPECT_EQ(longestStepLabel(), "Step: 4294967295");
  EXPECT_GE(longestRates().size(), formatRates(888888.0, 0.02, 888.0).size());
}

// Step 100, rates 250, controller 300 wanted; at least 80 for the rates, 150 for the
// message and 90 for the controller.
TEST(StatusText, FieldsShareTheBarWithoutGoingBelowTheirLeast) {
  const struct {
    int bar;
    StatusWidths widths;
  } cases[] = {
      {1200, {100, 250, 550, 300}},  // room for everything: the message takes the rest
      {800, {100, 250, 150, 300}},   // just enough
      {700, {100, 150, 150, 300}},   // the rates give way first
      {620, {100, 80, 150, 290}},    // down to their least, then the controller
      {420, {100, 80, 150, 90}},     // down to its least
      {100, {100, 80, 150, 90}},     // too narrow for the least: past the end, never below it
      {-20, {100, 80, 150, 90}},     // a bar not laid out yet
  };
  for (const auto& c : cases) {
    const StatusWidths w = statusWidths(c.bar, 100, 250, 300, 80, 150, 90);
    EXPECT_EQ(w.step, c.widths.step) << c.bar;
    EXPECT_EQ(w.rates, c.widths.rates) << c.bar;
    EXPECT_EQ(w.message, c.widths.message) << c.bar;
    EXPECT_EQ(w.controller, c.widths.controller) << c.bar;
  }
  // A controller text shorter than its least keeps its own width; nothing is below 1.
  const StatusWidths small = statusWidths(300, 0, 0, 40, 80, 150, 90);
  EXPECT_EQ(small.controller, 40);
  EXPECT_EQ(small.step, 1);
  EXPECT_EQ(small.rates, 1);
  EXPECT_EQ(small.message, 258);
}

}  // namespace
}  // namespace pelmora
