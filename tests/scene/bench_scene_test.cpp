// The scene that the benchmarks time: its extra balls are placed clear of everything
// and inside the box, the same way every time, so that one figure means one scene.
#include "scene/bench_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

TEST(BenchScene, ScattersBallsClearOfEachOtherAndInsideTheBox) {
  std::unique_ptr<World> demo = makeBenchScene(6);
  std::unique_ptr<World> crowded = makeBenchScene(60);
  ASSERT_EQ(crowded->bodies.size(), demo->bodies.size() + 54);

  // The scattered balls come after the demo scene's own bodies.
  for (std::size_t i = demo->bodies.size(); i < crowded->bodies.size(); ++i) {
    const auto* ball = dynamic_cast<const Ball*>(crowded->bodies[i]);
    ASSERT_NE(ball, nullptr) << crowded->bodies[i]->name;
    const double r = ball->radius;
    EXPECT_GE(ball->position.x - r, 0.02 - 1e-12) << ball->name;
    EXPECT_LE(ball->position.x + r, 6.0 - 0.02 + 1e-12) << ball->name;
    EXPECT_GE(ball->position.y - r, 0.02 - 1e-12) << ball->name;
    EXPECT_LE(ball->position.y + r, 4.0 - 0.02 + 1e-12) << ball->name;
    // Clear of every ball placed before it (the scene's own and the scattered ones).
    for (std::size_t j = 0; j < i; ++j) {
      const auto* other = dynamic_cast<const Ball*>(crowded->bodies[j]);
      if (other == nullptr) continue;
      EXPECT_GE((ball->position - other->position).length() - other->radius - r, 0.02 - 1e-12)
          << ball->name << " and " << other->name;
    }
  }
}

TEST(BenchScene, SameSeedGivesTheSameSceneAndRun) {
  std::unique_ptr<World> a = makeBenchScene(60, 1);
  std::unique_ptr<World> b = makeBenchScene(60, 1);
  EXPECT_EQ(stateDigest(*a), stateDigest(*b));
  for (int step = 0; step < 200; ++step) {
    a->step();
    b->step();
  }
  EXPECT_EQ(stateDigest(*a), stateDigest(*b));
}

}  // namespace
}  // namespace pelmora
