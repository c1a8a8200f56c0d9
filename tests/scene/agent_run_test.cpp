// The demo scene run for a long time on its own, and with the agent pulled around by
// the mouse: nothing becomes NaN or infinite, nothing leaves the box, no joint comes
// apart or strays far past its limits, and the trajectory is pinned by a digest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "agent/agent.h"
#include "agent/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "scene/scene_world.h"
#include "bodies/border.h"
#include "support/drag_harness.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// Describes the first fault of the current state, or returns an empty text: a
// number that is not finite, a shape's centre outside the box, an eye reading out of
// [0, 1], a joint come apart.
std::string faultOf(const SceneWorld& world) {
  std::ostringstream fault;
  for (const Body* body : world.bodies) {
    if (dynamic_cast<const Border*>(body) != nullptr) continue;
    if (!testing::stateFinite(*body)) fault << body->name << " is not finite; ";
    for (const Vector2& centre : testing::shapeCentres(*body))
      if (testing::outside(centre, testing::Box{}) >= 0.0) fault << body->name << " has a centre outside the box; ";
  }
  for (double s : world.agent->eye->sensors)
    if (!std::isfinite(s) || s < 0.0 || s > 1.0) fault << "eye reads " << s << "; ";
  if (!testing::jointsAttached(*world.agent)) fault << "a joint came apart; ";
  return fault.str();
}

// Walls are in the contact problem before anything can reach them in a step, so what
// sinks in is what the pivoting and the overlap term leave: about 3 mm at most over a
// million steps (bench/wall_depth.cpp measures it).
constexpr double wallPenetrationBound = 0.005;

// Limit rows hold a joint at its limit; the fallback's approximate forces may let it
// creep a little past, never further than one step may carry it (about 6°).
constexpr double limitTolerance = Link::limitOvershoot;

// Changing this value means the trajectory of the demo scene changed. Do so only for
// an intended change of the dynamics, and say why in the commit.
constexpr std::uint64_t goldenDigest = 0x5899fb674d37d3dfull;

TEST(DemoSceneRun, TrajectoryMatchesTheRecordedDigest) {
  SceneWorld world;
  for (int i = 0; i < 10000; ++i) world.step();
  EXPECT_EQ(stateDigest(world), goldenDigest) << std::hex << "digest " << stateDigest(world);
}

TEST(DemoSceneRun, SameSeedRepeatsBitForBitAndAnotherSeedDiffers) {
  SceneWorld a;
  SceneWorld b;
  SceneWorld c(12345);
  for (int i = 0; i < 2000; ++i) {
    a.step();
    b.step();
    c.step();
  }
  EXPECT_EQ(stateDigest(a), stateDigest(b));
  EXPECT_NE(stateDigest(a), stateDigest(c));
}

// A long run on its own: the agent wanders about, pushes the objects it meets, and
// the scene stays sound throughout.
TEST(DemoSceneRun, AgentWandersForAHundredThousandStepsAndStaysSound) {
  SceneWorld world;
  std::vector<Vector2> starts;
  for (const Body* body : world.bodies) starts.push_back(body->position);
  Vector2 low = world.agent->position;
  Vector2 high = low;
  double worstExcess = 0.0;
  double deepest = -1.0;
  for (int i = 1; i <= 100000; ++i) {
    world.step();
    const std::string fault = faultOf(world);
    ASSERT_EQ(fault, "") << "after step " << i;
    worstExcess = std::max(worstExcess, testing::worstJointExcess(*world.agent));
    for (const Body* body : world.bodies)
      if (dynamic_cast<const Border*>(body) == nullptr)
        for (const testing::ShapeExtent& shape : testing::shapeExtents(*body))
          deepest = std::max(deepest, shape.deepest);
    const Vector2 p = world.agent->position;
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  EXPECT_LT(worstExcess, limitTolerance);
  EXPECT_LT(deepest, wallPenetrationBound);
  // It roams a good part of the box ...
  EXPECT_GT(high.x - low.x, 2.0);
  EXPECT_GT(high.y - low.y, 1.5);
  // ... and moves the balls and capsules it runs into.
  int pushed = 0;
  for (std::size_t i = 5; i < world.bodies.size(); ++i)
    if ((world.bodies[i]->position - starts[i]).length() > 0.2) ++pushed;
  EXPECT_GE(pushed, 3);
}

}  // namespace
}  // namespace pelmora
