/*
 * Feeds known phase durations to a StepProfile, renders it with profileTable and checks the text
 * that comes back. The text is cut into lines, and rows are then read in two ways: as fields,
 * which ignore padding, and as a width in columns, which catches a misaligned row. A profile with
 * no steps covers the rows that have nothing to divide by.
 */
#include "runner/profile_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "world/step_profile.h"

namespace pelmora {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns as a reader sees them: "µ" is one.
std::size_t width(const std::string& line) {
  // A UTF-8 byte of the form 10xxxxxx continues a character and is not counted, so "µs/step" is 8
  // bytes but 7 columns.
  std::size_t columns = 0;
  for (const char c : line)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++columns;
  return columns;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}

// Four steps of 10 ms: every phase 0.5 ms a step but looking, 4 ms.
StepProfile fourSteps() {
  StepProfile profile;
  for (int step = 0; step < 4; ++step)
    for (std::size_t k = 0; k < StepProfile::phaseCount; ++k)
      profile.add(static_cast<StepPhase>(k), std::chrono::microseconds(k == StepProfile::index(StepPhase::Look) ? 4000 : 500));
  return profile;
}

TEST(ProfileTable, ShowsEachPhasesTotalMeanAndShareInStepOrder) {
  const std::vector<std::string> lines = linesOf(profileTable(fourSteps()));
  // Asserted, since the indexing below needs these lines: title, headings, one row a phase, then
  // the sum.
  ASSERT_EQ(lines.size(), 2 + StepProfile::phaseCount + 1);
  EXPECT_EQ(lines[0], "step profile:");
  EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"phase", "total", "ms", "µs/step", "share"}));
  for (std::size_t k = 0; k < StepProfile::phaseCount; ++k) {
    SCOPED_TRACE(StepProfile::names[k]);
    const bool look = k == StepProfile::index(StepPhase::Look);
    // Look takes 4 × 4000 µs = 16 ms of 40 ms, another phase 4 × 500 µs = 2 ms. A step of 10 ms
    // needs twelve phases besides look, so adding a phase changes the shares and totals expected
    // here.
    const std::vector<std::string> expected = look ? std::vector<std::string>{"look", "16.000", "4000.000", "40.0%"}
                                                   : std::vector<std::string>{StepProfile::names[k], "2.000",
                                                                              "500.000", "5.0%"};
    EXPECT_EQ(fields(lines[2 + k]), expected);
  }
  EXPECT_EQ(fields(lines.back()), (std::vector<std::string>{"step", "40.000", "10000.000", "100.0%"}));
  // Every column ends where its heading does.
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(width(lines[i]), width(lines[1])) << lines[i];
}

TEST(ProfileTable, HasNoMeansOrSharesWithoutSteps) {
  const std::vector<std::string> lines = linesOf(profileTable(StepProfile()));
  ASSERT_EQ(lines.size(), 2 + StepProfile::phaseCount + 1);
  EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"beginStep", "0.000", "-", "-"}));
  EXPECT_EQ(fields(lines.back()), (std::vector<std::string>{"step", "0.000", "-", "-"}));
}

}  // namespace
}  // namespace pelmora
