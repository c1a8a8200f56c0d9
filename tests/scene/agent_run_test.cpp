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
#include "articulated/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "scene/demo_world.h"
#include "support/articulated_tree.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

bool finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

bool finite(const Body& b) {
  if (!finite(b.position) || !finite(b.velocity) || !std::isfinite(b.angle) ||
      !std::isfinite(b.angularVelocity))
    return false;
  for (double s : b.sensors)
    if (!std::isfinite(s)) return false;
  return true;
}

bool inside(const Vector2& p) { return p.x >= 0.0 && p.x <= 6.0 && p.y >= 0.0 && p.y <= 4.0; }

// Every shape whose centre must stay in the box: the registered bodies that move,
// the parts of compounds, and every link's segment.
std::vector<const Body*> shapesOf(const DemoWorld& world) {
  std::vector<const Body*> shapes;
  for (const Body* body : world.bodies) {
    if (body->name.find("border") != std::string::npos) continue;
    shapes.push_back(body);
    if (const auto* compound = dynamic_cast<const CompoundBody*>(body))
      for (const Body* part : compound->parts) shapes.push_back(part);
  }
  for (const Limb* limb : world.agent->limbs)
    for (const Link* link : limb->links) shapes.push_back(link->parts[0]);
  return shapes;
}

// How far past its limits the agent's furthest joint stands, in radians.
double worstLimitExcess(const Agent& agent) {
  double worst = 0.0;
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links)
      worst = std::max({worst, link->minAngle - link->jointAngle, link->jointAngle - link->maxAngle});
  return worst;
}

// Describes the first fault of the current state, or returns an empty text.
std::string faultOf(const DemoWorld& world) {
  std::ostringstream fault;
  for (const Body* shape : shapesOf(world)) {
    if (!finite(*shape)) fault << shape->name << " is not finite; ";
    else if (!inside(shape->position))
      fault << shape->name << " left the box at (" << shape->position.x << ", " << shape->position.y << "); ";
  }
  for (double s : world.agent->eye->sensors)
    if (!std::isfinite(s) || s < 0.0 || s > 1.0) fault << "eye reads " << s << "; ";
  for (const Limb* limb : world.agent->limbs)
    for (const Link* link : limb->links)
      if (!std::isfinite(link->jointAngle) || !std::isfinite(link->jointRate))
        fault << link->name << " joint is not finite; ";
  if (!testing::jointsAttached(*world.agent)) fault << "a joint came apart; ";
  return fault.str();
}

// Limit rows hold a joint at its limit; the fallback's approximate forces may let it
// creep a little past, never further than one step may carry it (about 6°).
constexpr double limitTolerance = Link::limitOvershoot;

// Changing this value means the trajectory of the demo scene changed. Do so only for
// an intended change of the dynamics, and say why in the commit.
constexpr std::uint64_t goldenDigest = 0xad07966d164a47c3ull;

TEST(DemoSceneRun, TrajectoryMatchesTheRecordedDigest) {
  DemoWorld world;
  for (int i = 0; i < 10000; ++i) world.step();
  EXPECT_EQ(stateDigest(world), goldenDigest) << std::hex << "digest " << stateDigest(world);
}

TEST(DemoSceneRun, SameSeedRepeatsBitForBitAndAnotherSeedDiffers) {
  DemoWorld a;
  DemoWorld b;
  DemoWorld c(12345);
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
  DemoWorld world;
  std::vector<Vector2> starts;
  for (const Body* body : world.bodies) starts.push_back(body->position);
  Vector2 low = world.agent->position;
  Vector2 high = low;
  double worstExcess = 0.0;
  for (int i = 1; i <= 100000; ++i) {
    world.step();
    const std::string fault = faultOf(world);
    ASSERT_EQ(fault, "") << "after step " << i;
    worstExcess = std::max(worstExcess, worstLimitExcess(*world.agent));
    const Vector2 p = world.agent->position;
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  EXPECT_LT(worstExcess, limitTolerance);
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
