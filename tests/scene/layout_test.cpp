// Places of an episode's bodies: a seed's places keep every body inside the box and
// clear of the others, and the same seed gives the same places.
#include "scene/layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/demo_scene.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

class RandomLayout : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomLayout, KeepsEveryBodyInsideAndClearOfTheOthers) {
  SceneDef scene = demoScene();
  ASSERT_TRUE(placeAtRandom(scene, GetParam()));
  SceneWorld world(scene);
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
  EXPECT_GE(scene.creatures[0].angle, 0.0);
  EXPECT_LE(scene.creatures[0].angle, 6.283185307179586);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomLayout, ::testing::Values(0u, 1u, 2u, 3u, 42u, 1234567u, 0xffffffffffffull),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

TEST(RandomLayoutSeeds, TheSameSeedGivesTheSamePlacesAndAnotherOthers) {
  SceneDef a = demoScene();
  SceneDef b = demoScene();
  SceneDef c = demoScene();
  placeAtRandom(a, 5);
  placeAtRandom(b, 5);
  placeAtRandom(c, 6);
  EXPECT_EQ(stateDigest(SceneWorld(a)), stateDigest(SceneWorld(b)));
  EXPECT_NE(stateDigest(SceneWorld(a)), stateDigest(SceneWorld(c)));
}

}  // namespace
}  // namespace pelmora
