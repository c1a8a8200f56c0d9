/*
 * Checks which pairs of bodies the world's broad phase hands on to the exact collision test, and
 * in what order. SpyBody objects with hand-set boxes write their collision calls into a shared
 * log, which the tests compare after detectCollisions. Two orders matter: internal collisions
 * follow the sorted axis, pair tests follow registration. The last tests look at the world's own
 * lists, for the sorting and for the reuse of storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spy_body.h"
#include "world/world.h"

namespace pelmora {
namespace {

using testing::SpyBody;

// Bodies given by their boxes; the log records which pair tests run.
class BroadPhase : public ::testing::Test {
 protected:
  // The world takes over the new body and deletes it; the returned pointer is for moving the body
  // later and is valid as long as the world.
  SpyBody* add(const std::string& name, double minX, double minY, double maxX, double maxY) {
    auto* body = new SpyBody(name, &log);
    body->boundsMin = {minX, minY};
    body->boundsMax = {maxX, maxY};
    world.addBody(body);
    return body;
  }
  // Keeps the log's order, so that comparing the result checks the sequence of the tests as well
  // as the set of pairs.
  std::vector<std::string> pairTests() const {
    std::vector<std::string> out;
    for (const std::string& e : log)
      if (e.find(".collide:") != std::string::npos) out.push_back(e);
    return out;
  }
  // Must stay declared before the world: members are destroyed in reverse order, and the dying
  // bodies still write to the log.
  std::vector<std::string> log;
  World world;
};

TEST_F(BroadPhase, NoBodiesOrOneBodyMakeNoPairs) {
  world.detectCollisions();
  EXPECT_TRUE(pairTests().empty());
  add("alone", 0, 0, 1, 1);
  world.detectCollisions();
  EXPECT_TRUE(pairTests().empty());
  // The log is not cleared in between, so this also shows that the call on the empty world logged
  // nothing.
  EXPECT_EQ(log, std::vector<std::string>{"alone.collideInternally"});
}

struct BoxCase {
  const char* name;
  double bMinX, bMinY, bMaxX, bMaxY;  // the second box; the first is (0, 0)–(1, 1)
  bool tested;
};

class BroadPhaseBoxes : public BroadPhase, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BroadPhaseBoxes, TestsOnlyPairsOverlappingOnBothAxes) {
  const BoxCase& c = GetParam();
  add("a", 0, 0, 1, 1);
  add("b", c.bMinX, c.bMinY, c.bMaxX, c.bMaxY);
  world.detectCollisions();
  // The test is expected from a, registered first, even for "allCovering", where b's box begins
  // far to the left of a's.
  const std::vector<std::string> expected =
      c.tested ? std::vector<std::string>{"a.collide:b"} : std::vector<std::string>{};
  EXPECT_EQ(pairTests(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BroadPhaseBoxes,
    ::testing::Values(BoxCase{"overlapping", 0.5, 0.5, 1.5, 1.5, true},
                      BoxCase{"touchingAlongAnEdge", 1.0, 0.2, 2.0, 0.8, true},
                      BoxCase{"touchingAtACorner", 1.0, 1.0, 2.0, 2.0, true},
                      BoxCase{"overlapOnXOnly", 0.5, 1.5, 1.5, 2.5, false},
                      BoxCase{"overlapOnYOnly", 1.5, 0.5, 2.5, 1.5, false},
                      BoxCase{"apart", 3.0, 3.0, 4.0, 4.0, false},
                      BoxCase{"allCovering", -10000000.0, -10000000.0, 10000000.0, 10000000.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Pairs are tested from the body registered first, in registration order, whatever
// the sweep order on the axes.
TEST_F(BroadPhase, ThreeMutuallyOverlappingBodiesGiveThreeTestsFromTheEarlierBody) {
  // By left edge the order is a (0.0), b (0.2), c (0.4), the reverse of c's place in registration,
  // so following the sweep would give other pairs than those expected.
  add("c", 0.4, 0.4, 1.4, 1.4);
  add("a", 0.0, 0.0, 1.0, 1.0);
  add("b", 0.2, 0.2, 1.2, 1.2);
  world.detectCollisions();
  EXPECT_EQ(pairTests(), (std::vector<std::string>{"c.collide:a", "c.collide:b", "a.collide:b"}));
}

TEST_F(BroadPhase, InternalContactsComeFirstInSortedOrder) {
  // Registered right before left, but left's box begins at 0 and right's at 2, so left comes
  // first. The boxes are 1 apart, which keeps pair tests out of the log.
  add("right", 2.0, 0.0, 3.0, 1.0);
  add("left", 0.0, 0.0, 1.0, 1.0);
  world.detectCollisions();
  EXPECT_EQ(log, (std::vector<std::string>{"left.collideInternally", "right.collideInternally"}));
}

TEST_F(BroadPhase, SortFollowsMotionAndKeepsEqualKeysInOrder) {
  SpyBody* a = add("a", 0.0, 0.0, 1.0, 1.0);
  SpyBody* b = add("b", 0.0, 5.0, 1.0, 6.0);
  SpyBody* c = add("c", 2.0, 2.0, 3.0, 3.0);
  world.sortAxis();
  EXPECT_EQ(world.xList, (std::vector<Body*>{a, b, c}));  // a and b tie: registration order kept

  // Both edges move together so that the box stays valid. The left edges are now b 0, c 2, a 4.
  a->boundsMin.x = 4.0;  // a moves past c
  a->boundsMax.x = 5.0;
  world.sortAxis();
  EXPECT_EQ(world.xList, (std::vector<Body*>{b, c, a}));
}

TEST_F(BroadPhase, WorkingSetsKeepTheirStorage) {
  // Four equal boxes all overlap, which gives 4 · 3 / 2 = 6 pairs.
  for (int i = 0; i < 4; ++i) add("body" + std::to_string(i), 0, 0, 1, 1);
  world.detectCollisions();
  // The first call has grown the lists to the size needed. An unchanged address after the second
  // call means that they were refilled in place, without a new allocation.
  const auto* sweptStorage = world.sweptPairs.data();
  const auto* overlapStorage = world.overlapPairs.data();
  world.detectCollisions();
  EXPECT_EQ(world.sweptPairs.data(), sweptStorage);
  EXPECT_EQ(world.overlapPairs.data(), overlapStorage);
  EXPECT_EQ(world.overlapPairs.size(), 6u);
}

}  // namespace
}  // namespace pelmora
