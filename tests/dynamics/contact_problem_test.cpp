// The rows that the bodies fill: sized and cleared for each step without giving back
// storage, and coupled entry by entry with the pattern that the solver walks.
#include "dynamics/contact_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace pelmora {
namespace {

TEST(ContactProblem, PrepareGrowsOnlyAndClearsTheRowsInUse) {
  ContactProblem problem;
  problem.prepare(4);
  const int room = problem.capacity;
  EXPECT_GE(room, 4);
  for (int i = 0; i < 4; ++i) std::fill_n(problem.A[i], 4, 7.0);
  std::fill(problem.b.begin(), problem.b.end(), 7.0);
  std::fill(problem.overlapForce.begin(), problem.overlapForce.end(), 7.0);
  for (int i = 0; i < 4; ++i) problem.setKey(i, PairKey{&room, nullptr, i});
  const double* storage = problem.A[0];

  problem.prepare(2);
  EXPECT_EQ(problem.rowCount, 2);
  EXPECT_EQ(problem.capacity, room);
  EXPECT_EQ(problem.A[0], storage);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(problem.b[i], 0.0);
    EXPECT_EQ(problem.overlapForce[static_cast<std::size_t>(i)], 0.0);
    EXPECT_FALSE(problem.keyed[static_cast<std::size_t>(i)]);  // a new step's rows have no key yet
    for (int j = 0; j < 2; ++j) EXPECT_EQ(problem.A[i][j], 0.0);
  }
  EXPECT_EQ(problem.A[0][3], 0.0);  // what the last problem wrote is cleared, in use or not

  problem.prepare(room + 1);  // beyond the room: grows
  EXPECT_GT(problem.capacity, room);
  for (int i = 0; i <= room; ++i)
    for (int j = 0; j <= room; ++j) EXPECT_EQ(problem.A[i][j], 0.0);
}

TEST(ContactProblem, CoupleAddsToTheEntryAndMarksBothOfItsPlaces) {
  ContactProblem problem;
  problem.prepare(70);  // more than one word of pattern bits a row
  EXPECT_FALSE(problem.coupled);
  problem.couple(2, 65, 0.5);
  problem.couple(2, 65, 0.25);
  EXPECT_EQ(problem.A[2][65], 0.75);
  EXPECT_EQ(problem.A[65][2], 0.0);  // the other side is the other body's to add
  EXPECT_TRUE(problem.coupled);
  const auto bit = [&](int i, int j) {
    const auto words = static_cast<std::size_t>(problem.patternWords);
    return (problem.patternBits[static_cast<std::size_t>(i) * words + static_cast<std::size_t>(j >> 6)] >>
            (j & 63)) & 1u;
  };
  EXPECT_EQ(bit(2, 65), 1u);
  EXPECT_EQ(bit(65, 2), 1u);
  EXPECT_EQ(bit(2, 64), 0u);
  EXPECT_EQ(bit(3, 65), 0u);

  problem.prepare(70);  // the next step starts with no couplings
  EXPECT_FALSE(problem.coupled);
  EXPECT_EQ(bit(2, 65), 0u);
  EXPECT_EQ(problem.A[2][65], 0.0);
}

}  // namespace
}  // namespace pelmora
