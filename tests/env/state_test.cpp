// Saved environments and batches restore the same future bit for bit: observations,
// rewards, flags, episode seeds and the episodes after this one, in a fresh object or
// in one that has gone its own way; a state of another task, limit, count or kind, or
// a damaged one, is refused and changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes/state_stream.h"
#include "env/environment.h"
#include "env/vector_environment.h"
#include "scene/scene_world.h"
#include "scene/layout.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

std::vector<float> wanderingActions(SplitMix64& random, std::size_t count) {
  std::vector<float> actions(count * Environment::demoActionSize);
  for (float& a : actions) a = static_cast<float>(random.uniform(-0.2, 1.2));
  return actions;
}

// One step with the next action, or a reset (without a seed) once the episode ended.
void advance(Environment& env, SplitMix64& random) {
  if (env.terminated || env.truncated) {
    env.reset(nullptr, false);
    return;
  }
  const std::vector<float> action = wanderingActions(random, 1);
  std::string error;
  ASSERT_TRUE(env.step(action.data(), action.size(), error)) << error;
}

void expectSame(const Environment& a, const Environment& b, int step) {
  ASSERT_EQ(a.observation(), b.observation()) << "step " << step;
  ASSERT_EQ(a.reward, b.reward) << "step " << step;
  ASSERT_EQ(a.terminated, b.terminated) << "step " << step;
  ASSERT_EQ(a.truncated, b.truncated) << "step " << step;
  ASSERT_EQ(a.episodeSeed, b.episodeSeed) << "step " << step;
  ASSERT_EQ(a.stepsTaken, b.stepsTaken) << "step " << step;
  ASSERT_EQ(stateDigest(a.world()), stateDigest(b.world())) << "step " << step;
}

class EnvironmentState : public ::testing::TestWithParam<TaskKind> {};

TEST_P(EnvironmentState, RestoresTheSameFutureMidEpisode) {
  const int maxSteps = 150;  // many episodes in the stretch compared
  Environment original(GetParam(), maxSteps);
  const std::uint64_t seed = 31;
  original.reset(&seed, false);
  SplitMix64 before(5);
  for (int i = 0; i < 220; ++i) advance(original, before);
  ASSERT_GT(original.stepsTaken, 0);
  ASSERT_FALSE(original.terminated || original.truncated);
  const std::vector<std::uint8_t> state = original.getState();

  Environment fresh(GetParam(), maxSteps);
  fresh.setState(state);
  Environment diverged(GetParam(), maxSteps);
  const std::uint64_t other = 8;
  diverged.reset(&other, true);
  SplitMix64 elsewhere(77);
  for (int i = 0; i < 90; ++i) advance(diverged, elsewhere);
  diverged.setState(state);
  expectSame(original, fresh, -1);
  expectSame(original, diverged, -1);

  SplitMix64 a(123), b(123), c(123);
  int resets = 0;
  for (int i = 0; i < 3000; ++i) {
    resets += original.terminated || original.truncated ? 1 : 0;
    advance(original, a);
    advance(fresh, b);
    advance(diverged, c);
    expectSame(original, fresh, i);
    expectSame(original, diverged, i);
  }
  EXPECT_GE(resets, 15);  // the episode sequence went on from the state, too
  EXPECT_EQ(fresh.getState(), original.getState());
  EXPECT_EQ(diverged.getState(), original.getState());
}

INSTANTIATE_TEST_SUITE_P(Tasks, EnvironmentState, ::testing::Values(TaskKind::reach, TaskKind::push),
                         [](const auto& info) { return taskNames()[static_cast<std::size_t>(info.param)]; });

TEST(EnvironmentState, RefusesAnotherTaskLimitKindOrDamageAndChangesNothing) {
  Environment source(TaskKind::reach, 1000);
  SplitMix64 random(3);
  for (int i = 0; i < 40; ++i) advance(source, random);
  const std::vector<std::uint8_t> state = source.getState();

  Environment target(TaskKind::reach, 1000);
  for (int i = 0; i < 10; ++i) advance(target, random);
  const std::vector<std::uint8_t> before = target.getState();
  Environment push(TaskKind::push, 1000);
  Environment shorter(TaskKind::reach, 999);
  SceneWorld world(1);
  VectorEnvironment batch(1, TaskKind::reach, 1000, 1);
  const std::vector<std::uint8_t> pushBefore = push.getState();
  const std::vector<std::uint8_t> shorterBefore = shorter.getState();

  EXPECT_THROW(push.setState(state), StateError);
  EXPECT_THROW(shorter.setState(state), StateError);
  EXPECT_THROW(world.setState(state, "every_sensor=0"), StateError);
  EXPECT_THROW(batch.setState(state), StateError);
  EXPECT_THROW(target.setState(world.getState("every_sensor=0")), StateError);
  EXPECT_THROW(target.setState(batch.getState()), StateError);
  std::vector<std::uint8_t> damaged = state;
  damaged[damaged.size() - 100] ^= 1;
  EXPECT_THROW(target.setState(damaged), StateError);
  EXPECT_THROW(target.setState({state.begin(), state.end() - 8}), StateError);
  EXPECT_EQ(target.getState(), before);
  EXPECT_EQ(push.getState(), pushBefore);
  EXPECT_EQ(shorter.getState(), shorterBefore);
}

void expectSame(const VectorEnvironment& a, const VectorEnvironment& b, int step) {
  ASSERT_EQ(a.observations, b.observations) << "step " << step;
  ASSERT_EQ(a.rewards, b.rewards) << "step " << step;
  ASSERT_EQ(a.terminated, b.terminated) << "step " << step;
  ASSERT_EQ(a.truncated, b.truncated) << "step " << step;
}

// The demo layout of the last reset holds for the autoresets after it, so the state
// carries it: a fresh batch restored from one would otherwise lay them out at random.
class VectorEnvironmentState : public ::testing::TestWithParam<bool> {};

TEST_P(VectorEnvironmentState, RestoresAPendingAutoresetOnAnyNumberOfThreads) {
  const int n = 5;
  const int maxSteps = 60;
  VectorEnvironment original(n, TaskKind::push, maxSteps, 2);
  const std::uint64_t seed = 4;
  original.reset(&seed, nullptr, GetParam());
  SplitMix64 random(6);
  std::string error;
  // Up to the step that truncates every episode: the next step resets them all.
  for (int i = 0; i < maxSteps; ++i) {
    const std::vector<float> actions = wanderingActions(random, n);
    ASSERT_TRUE(original.step(actions.data(), actions.size(), error)) << error;
  }
  ASSERT_EQ(original.truncated[0] | original.terminated[0], 1);
  const std::vector<std::uint8_t> state = original.getState();

  VectorEnvironment fresh(n, TaskKind::push, maxSteps, 1);
  fresh.setState(state);
  VectorEnvironment diverged(n, TaskKind::push, maxSteps, 3);
  for (int i = 0; i < 25; ++i) {
    const std::vector<float> actions = wanderingActions(random, n);
    ASSERT_TRUE(diverged.step(actions.data(), actions.size(), error)) << error;
  }
  diverged.setState(state);
  expectSame(original, fresh, -1);
  expectSame(original, diverged, -1);

  SplitMix64 actionsFrom(10);
  for (int i = 0; i < 2000; ++i) {
    const std::vector<float> actions = wanderingActions(actionsFrom, n);
    ASSERT_TRUE(original.step(actions.data(), actions.size(), error)) << error;
    ASSERT_TRUE(fresh.step(actions.data(), actions.size(), error)) << error;
    ASSERT_TRUE(diverged.step(actions.data(), actions.size(), error)) << error;
    expectSame(original, fresh, i);
    expectSame(original, diverged, i);
    if (i == 0) {
      ASSERT_EQ(original.environment(0).stepsTaken, 0);  // the pending reset happened
    }
  }
  EXPECT_EQ(fresh.getState(), original.getState());
  EXPECT_EQ(diverged.getState(), original.getState());
}

INSTANTIATE_TEST_SUITE_P(Layouts, VectorEnvironmentState, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Demo" : "Random"; });

TEST(VectorEnvironmentStateChecks, RefusesAnotherCountOrADamagedEnvironmentAndChangesNothing) {
  VectorEnvironment source(3, TaskKind::reach, 100, 1);
  VectorEnvironment fewer(2, TaskKind::reach, 100, 1);
  const std::vector<std::uint8_t> state = source.getState();
  const std::vector<std::uint8_t> fewerBefore = fewer.getState();
  EXPECT_THROW(fewer.setState(state), StateError);
  EXPECT_EQ(fewer.getState(), fewerBefore);

  // A payload whose last environment does not fit, sealed whole: the first two must
  // not have been taken either.
  VectorEnvironment target(3, TaskKind::reach, 100, 2);
  const std::uint64_t seed = 12;
  target.reset(&seed);
  const std::vector<std::uint8_t> before = target.getState();
  StateReader payload = openState(state, "VectorEnvironment", "num_envs=3 task=reach max_steps=100");
  std::vector<std::uint8_t> bytes(state.end() - static_cast<std::ptrdiff_t>(payload.remaining()), state.end());
  bytes.resize(bytes.size() - 1);
  EXPECT_THROW(target.setState(sealState("VectorEnvironment", "num_envs=3 task=reach max_steps=100", bytes)),
               StateError);
  EXPECT_EQ(target.getState(), before);
}

}  // namespace
}  // namespace pelmora
