// A saved world restores the same future bit for bit, in a fresh world or in one that
// has gone its own way, also while the mouse holds and drags a body; a state it cannot
// take changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "articulated/agent_base.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "bytes/state_stream.h"
#include "dynamics/contact_solver.h"
#include "scene/bench_scene.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// A user who, every 240 steps, takes hold of the next movable body and drags it round
// a wide circle (out beyond the walls part of the way) for 160 steps, then lets go.
// What it does depends only on the step count and the world, so two worlds in one
// state are driven alike.
void scriptedMouse(World& world) {
  const std::uint32_t step = world.stepCount;
  const std::uint32_t phase = step % 240;
  if (phase == 0) {
    std::vector<Body*> movable;
    for (Body* body : world.bodies)
      if (dynamic_cast<Border*>(body) == nullptr) movable.push_back(body);
    const Body* body = movable[(step / 240) % movable.size()];
    // The creature by its hand: a link, which the world does not register itself.
    if (const auto* tree = dynamic_cast<const AgentBase*>(body)) body = tree->limbs[0]->links[2]->parts[0];
    world.mouseLeftDown(static_cast<float>(body->position.x), static_cast<float>(body->position.y));
  } else if (phase < 160) {
    const double a = 0.05 * phase;
    world.mouseMove(static_cast<float>(3.0 + 3.5 * std::cos(a)), static_cast<float>(2.0 + 1.5 * std::sin(a)));
  } else if (phase == 160) {
    world.mouseLeftUp(world.mouseX, world.mouseY);
  }
}

void run(SceneWorld& world, int steps) {
  for (int i = 0; i < steps; ++i) {
    scriptedMouse(world);
    world.step();
  }
}

const std::string options = "every_sensor=0";

TEST(WorldState, RestoresTheSameFutureInAFreshWorldAndInADivergedOne) {
  SceneWorld original(12345);
  run(original, 12 * 240 + 50);  // the second drag by the hand, under way
  ASSERT_NE(original.pickedBody, nullptr);
  ASSERT_EQ(std::count(original.bodies.begin(), original.bodies.end(), original.pickedBody), 0);
  const std::vector<std::uint8_t> state = original.getState(options);

  SceneWorld fresh(99);
  fresh.setState(state, options);
  SceneWorld diverged(7);
  run(diverged, 777);
  diverged.setState(state, options);
  EXPECT_EQ(fresh.getState(options), state);
  EXPECT_EQ(diverged.getState(options), state);

  std::uint64_t contactSteps = 0;
  for (int i = 0; i < 4000; ++i) {
    run(original, 1);
    run(fresh, 1);
    run(diverged, 1);
    contactSteps += original.hasContacts ? 1 : 0;
    ASSERT_EQ(stateDigest(fresh), stateDigest(original)) << "step " << i;
    ASSERT_EQ(stateDigest(diverged), stateDigest(original)) << "step " << i;
  }
  // Whatever the digest does not see (sensors, joint rates, the solver's memory) must
  // agree too, or it would show later.
  EXPECT_EQ(fresh.getState(options), original.getState(options));
  EXPECT_EQ(diverged.getState(options), original.getState(options));
  EXPECT_EQ(fresh.solver->solveCount, original.solver->solveCount);
  EXPECT_GT(contactSteps, 3000u);
}

// In a crowd the largest groups are swept from the last solve's forces, which the
// state must carry: restored, the crowd goes on exactly as the original.
TEST(WorldState, RestoresTheSameFutureInACrowd) {
  // The world's own state, without the scene's envelope: the benchmarks' balls are
  // scattered after the scene is built, and a scene checks a state on one built alone.
  const auto save = [](const World& world) {
    StateWriter out;
    world.saveState(out);
    return out.bytes;
  };
  // Saved between two steps that both sweep, so that the first step after it starts
  // from the forces of the one before: found on a scout, then run to again.
  std::uint32_t saveAt = 0;
  {
    std::unique_ptr<World> scout = makeBenchScene(240, benchSeeds[1], 0.08);
    std::uint64_t before = 0;
    std::uint64_t sweptSteps = 0;  // consecutive steps that swept, up to now
    while (saveAt == 0) {
      before = scout->solver->sweptGroups;
      scout->step();
      sweptSteps = scout->solver->sweptGroups > before ? sweptSteps + 1 : 0;
      if (scout->stepCount > 300 && sweptSteps >= 2) saveAt = scout->stepCount - 1;
      ASSERT_LT(scout->stepCount, 5000u) << "the crowd never swept twice in a row";
    }
  }
  std::unique_ptr<World> source = makeBenchScene(240, benchSeeds[1], 0.08);
  while (source->stepCount < saveAt) source->step();
  const std::vector<std::uint8_t> state = save(*source);
  std::unique_ptr<World> target = makeBenchScene(240, benchSeeds[1], 0.08);
  for (int i = 0; i < 50; ++i) target->step();  // gone its own way first
  StateReader in(state.data(), state.size());
  target->loadState(in);
  in.finish();
  EXPECT_EQ(save(*target), state);

  const std::uint64_t sweptBefore = source->solver->sweptGroups;
  for (int i = 0; i < 200; ++i) {
    source->step();
    target->step();
    ASSERT_EQ(stateDigest(*target), stateDigest(*source)) << "step " << i;
  }
  EXPECT_EQ(save(*target), save(*source));
  EXPECT_GT(source->solver->sweptGroups, sweptBefore + 20);
}

// Flips one bit, cuts the state short, adds a byte, or gives it to the wrong owner.
TEST(WorldState, RefusesWhatItCannotTakeAndChangesNothing) {
  SceneWorld source(5);
  run(source, 300);
  const std::vector<std::uint8_t> state = source.getState(options);

  SceneWorld target(6);
  run(target, 100);
  const std::vector<std::uint8_t> before = target.getState(options);

  std::vector<std::vector<std::uint8_t>> bad;
  for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{30}, state.size() / 2, state.size() - 1}) {
    std::vector<std::uint8_t> flipped = state;
    flipped[at] ^= 0x10;
    bad.push_back(flipped);
  }
  bad.emplace_back(state.begin(), state.end() - 1);
  bad.emplace_back(state.begin(), state.begin() + 20);
  bad.emplace_back();
  std::vector<std::uint8_t> longer = state;
  longer.push_back(0);
  bad.push_back(longer);
  for (const std::vector<std::uint8_t>& b : bad) {
    EXPECT_THROW(target.setState(b, options), StateError) << b.size() << " bytes";
    EXPECT_EQ(target.getState(options), before);
  }
  // Whole and sound, but of another owner's options.
  EXPECT_THROW(target.setState(state, "every_sensor=1"), StateError);
  EXPECT_EQ(target.getState(options), before);
  target.setState(state, options);
  EXPECT_EQ(target.getState(options), state);
}

}  // namespace
}  // namespace pelmora
