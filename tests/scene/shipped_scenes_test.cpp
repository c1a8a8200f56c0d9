// Every scene the project ships, run for a hundred thousand steps under its own
// controllers: nothing becomes NaN or infinite, nothing leaves the box or sinks far
// into a wall, no joint comes apart or strays past its limits, and every run repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "agent/agent.h"
#include "agent/eye.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"
#include "support/articulated_tree.h"
#include "support/drag_harness.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// As the demo's long run bounds them (tests/scene/agent_run_test.cpp).
constexpr double wallPenetrationBound = 0.005;
constexpr double limitTolerance = Link::limitOvershoot;

// Collects the faults of one moment into a single text, so a failing check names each of them at
// once; an empty string means none was found. Borders are skipped because they are the walls
// themselves.
std::string faultOf(const SceneWorld& world, const testing::Box& box) {
  std::ostringstream fault;
  for (const Body* body : world.bodies) {
    if (dynamic_cast<const Border*>(body) != nullptr) continue;
    if (!testing::stateFinite(*body)) fault << body->name << " is not finite; ";
    // `outside` is negative within the box, so a centre exactly on the edge, at 0, already counts
    // as a fault.
    for (const Vector2& centre : testing::shapeCentres(*body))
      if (testing::outside(centre, box) >= 0.0) fault << body->name << " has a centre outside the box; ";
  }
  for (const Agent* creature : world.creatures) {
    for (double s : creature->eye->sensors)
      if (!std::isfinite(s) || s < 0.0 || s > 1.0) fault << creature->name << "'s eye reads " << s << "; ";
    if (!testing::jointsAttached(*creature)) fault << creature->name << "'s joint came apart; ";
  }
  return fault.str();
}

class ShippedScene : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedScene, RunsAHundredThousandStepsSoundly) {
  SceneFile file;
  std::string error;
  ASSERT_TRUE(SceneFile::load(std::string(PELMORA_SOURCE_DIR) + "/scenes/" + GetParam() + ".json", file, error))
      << error;
  SceneWorld world(file.scene());
  // Built from the same scene but left unstepped until the first run has passed its checks.
  SceneWorld again(file.scene());
  const testing::Box box{{0.0, 0.0}, {file.scene().width, file.scene().height}};
  double worstExcess = 0.0;
  // Extents are negative while a shape is clear of the walls, so the start must lie below the
  // bound; a ball of radius 0.2 centred 0.1 from a wall gives -0.1 + 0.2 = 0.1.
  double deepest = -1.0;
  for (int i = 1; i <= 100000; ++i) {
    world.step();
    // Looks at steps 10, 20 and so on, 10,000 times a run; an excess that comes and goes between
    // two looks is not seen.
    if (i % 10 != 0) continue;
    const std::string fault = faultOf(world, box);
    ASSERT_EQ(fault, "") << "after step " << i;
    for (const Agent* creature : world.creatures)
      worstExcess = std::max(worstExcess, testing::worstJointExcess(*creature));
    for (const Body* body : world.bodies)
      if (dynamic_cast<const Border*>(body) == nullptr)
        for (const testing::ShapeExtent& shape : testing::shapeExtents(*body, box))
          deepest = std::max(deepest, shape.deepest);
  }
  EXPECT_LT(worstExcess, limitTolerance);
  EXPECT_LT(deepest, wallPenetrationBound);
  // Steps without any of the looks above, so equal digests also show that looking did not disturb
  // the first run.
  for (int i = 0; i < 100000; ++i) again.step();
  EXPECT_EQ(stateDigest(world), stateDigest(again));
}

// Each value serves as both file name and test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, ShippedScene, ::testing::Values("demo", "three_arms", "crowd", "two_creatures"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace pelmora
