// Places of an episode's bodies: the demo layout is the demo scene exactly, and a seed's
// layout keeps every body inside the box and clear of the others.
#include "scene/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/demo_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

TEST(SceneLayout, TheDemoLayoutIsTheDemoScene) {
  DemoWorld scene;
  DemoWorld placed(RandomController::defaultSeed, demoLayout());
  EXPECT_EQ(stateDigest(scene), stateDigest(placed));
  for (int i = 0; i < 300; ++i) {
    scene.step();
    placed.step();
  }
  EXPECT_EQ(stateDigest(scene), stateDigest(placed));
}

class RandomLayout : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomLayout, KeepsEveryBodyInsideAndClearOfTheOthers) {
  const SceneLayout layout = randomLayout(GetParam());
  DemoWorld world(1, layout);
  // The first step's pair tests see every touch: there must be none between bodies,
  // nor with the walls. (The agent's own joint limits and links are its own affair.)
  std::set<const Body*> agentBodies = {static_cast<const Body*>(world.agent), world.agent->torso};
  for (const Limb* limb : world.agent->limbs)
    for (const Link* link : limb->links) agentBodies.insert({static_cast<const Body*>(link), link->parts[0]});
  world.step();
  for (const ContactPair& pair : world.contactPairs) {
    if (pair.second == nullptr) continue;  // a joint limit
    const Body* a = pair.first->body;
    const Body* b = pair.second->body;
    const bool agentInside = agentBodies.count(a) != 0 && agentBodies.count(b) != 0;
    EXPECT_TRUE(agentInside) << a->name << " touches " << b->name << " at the start";
  }
  EXPECT_GE(layout.agent.angle, 0.0);
  EXPECT_LE(layout.agent.angle, 6.283185307179586);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomLayout, ::testing::Values(0u, 1u, 2u, 3u, 42u, 1234567u, 0xffffffffffffull),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

TEST(RandomLayoutSeeds, TheSameSeedGivesTheSamePlacesAndAnotherOthers) {
  const SceneLayout a = randomLayout(5);
  const SceneLayout b = randomLayout(5);
  const SceneLayout c = randomLayout(6);
  EXPECT_EQ(stateDigest(DemoWorld(1, a)), stateDigest(DemoWorld(1, b)));
  EXPECT_NE(stateDigest(DemoWorld(1, a)), stateDigest(DemoWorld(1, c)));
}

}  // namespace
}  // namespace pelmora
