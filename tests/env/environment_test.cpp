// Episodes as a learner meets them: seeded, bounded, finite, ended on success or at
// the step limit, wrong actions refused without a trace, and many environments on
// threads giving exactly what one gives.
#include "env/environment.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "env/vector_environment.h"
#include "scene/scene_world.h"
#include "scene/layout.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// Actions that wander, the same for every run of a test.
std::vector<float> wanderingAction(SplitMix64& random) {
  std::vector<float> action(Environment::demoActionSize);
  for (float& a : action) a = static_cast<float>(random.uniform(-0.2, 1.2));  // some beyond [0, 1]
  return action;
}

class EnvironmentTask : public ::testing::TestWithParam<TaskKind> {};

// Two environments get the same seed and the same actions and must agree exactly after every step,
// so a failure names the first step where they part. The digests at the end compare the two worlds
// as well, since the observation alone need not show a difference in state.
TEST_P(EnvironmentTask, EpisodesRepeatFromTheirSeedAndStayWithinBounds) {
  Environment a(GetParam(), 300);
  Environment b(GetParam(), 300);
  const std::uint64_t seed = 17;
  a.reset(&seed, false);
  b.reset(&seed, false);
  EXPECT_EQ(a.observation(), b.observation());
  SplitMix64 random(99);
  std::string error;
  int steps = 0;
  // The loop has no counter of its own as a stop: it relies on the limit of 300 to raise the
  // truncated flag when the task is not solved.
  while (!a.terminated && !a.truncated) {
    const std::vector<float> action = wanderingAction(random);
    ASSERT_TRUE(a.step(action.data(), action.size(), error)) << error;
    ASSERT_TRUE(b.step(action.data(), action.size(), error)) << error;
    ++steps;
    ASSERT_EQ(a.observation(), b.observation()) << "at step " << steps;
    ASSERT_TRUE(std::isfinite(a.reward));
    for (std::size_t i = 0; i < a.observation().size(); ++i) {
      const ObservationChannel& c = a.channels()[i];
      ASSERT_TRUE(a.observation()[i] >= c.low && a.observation()[i] <= c.high) << c.name;
    }
    EXPECT_FALSE(steps == 1 && a.truncated) << "the first step is never truncated";
  }
  EXPECT_EQ(stateDigest(a.world()), stateDigest(b.world()));
  // An episode that ends on success may have any length up to the limit, so the count is checked
  // only after a truncation.
  if (a.truncated) {
    EXPECT_EQ(steps, 300);
  }

  // Another seed, another episode.
  const std::uint64_t other = 18;
  // Both environments have just played an episode, so the seeds alone should tell their first
  // observations apart.
  b.reset(&other, false);
  a.reset(&seed, false);
  EXPECT_NE(a.observation(), b.observation());
}

INSTANTIATE_TEST_SUITE_P(Tasks, EnvironmentTask, ::testing::Values(TaskKind::reach, TaskKind::push),
                         [](const auto& info) { return info.param == TaskKind::reach ? "reach" : "push"; });

// What an episode reports as its seed replays it, wherever it came in a sequence; the
// episodes after a seeded one follow from that seed alone.
TEST_P(EnvironmentTask, AnEpisodeSeedReplaysItsEpisode) {
  Environment run(GetParam(), 10);
  const std::uint64_t start = 40;
  run.reset(&start, false);
  EXPECT_EQ(run.episodeSeed, start);
  std::vector<std::uint64_t> seeds;
  std::vector<std::uint64_t> digests;
  for (int k = 0; k < 4; ++k) {
    run.reset(nullptr, false);
    seeds.push_back(run.episodeSeed);
    digests.push_back(stateDigest(run.world()));
    EXPECT_LE(run.episodeSeed, Environment::largestEpisodeSeed);
  }
  Environment replay(GetParam(), 10);
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    replay.reset(&seeds[k], false);
    EXPECT_EQ(replay.episodeSeed, seeds[k]);
    EXPECT_EQ(stateDigest(replay.world()), digests[k]) << "episode " << k;
  }
  // After a replay, the seedless episodes are those after that seed, whatever came before.
  replay.reset(&start, false);
  replay.reset(nullptr, false);
  EXPECT_EQ(replay.episodeSeed, seeds[0]);
  EXPECT_EQ(stateDigest(replay.world()), digests[0]);
  // The sequence is not the episode's own draws: the next seed is no copy of the last.
  EXPECT_NE(seeds[1], seeds[0]);
  for (std::uint64_t edge : {std::uint64_t{0}, Environment::largestEpisodeSeed}) {
    replay.reset(&edge, false);
    EXPECT_EQ(replay.episodeSeed, edge);
  }
}

// The task's channels begin at index 76: reach adds two, 76 and 77, which makes 78, and push adds
// four, 76 to 79, which makes 80. A policy finds its inputs by these names, so a channel inserted
// earlier shifts the indices and fails here.
TEST(Environment, NamesTheTaskChannelsAfterTheAgents) {
  Environment reach(TaskKind::reach, 10);
  Environment push(TaskKind::push, 10);
  EXPECT_EQ(reach.channels().size(), 78u);
  EXPECT_EQ(push.channels().size(), 80u);
  EXPECT_EQ(reach.channels()[76].name, "target_x");
  EXPECT_EQ(push.channels()[79].name, "goal_y");
  EXPECT_EQ(reach.observation().size(), reach.channels().size());
}

TEST(Environment, TheDemoLayoutIsTheDemoScene) {
  Environment env(TaskKind::reach, 10);
  const std::uint64_t seed = 5;
  env.reset(&seed, true);
  SceneWorld demo;
  // The bodies stand where the demo scene has them; only the controller differs.
  for (std::size_t i = 0; i < demo.bodies.size(); ++i) {
    EXPECT_EQ(env.world().bodies[i]->position, demo.bodies[i]->position) << demo.bodies[i]->name;
    EXPECT_EQ(env.world().bodies[i]->angle, demo.bodies[i]->angle) << demo.bodies[i]->name;
  }
}

TEST(Environment, AWrongActionIsRefusedAndChangesNothing) {
  Environment env(TaskKind::reach, 10);
  const std::uint64_t seed = 3;
  env.reset(&seed, false);
  const std::vector<float> before = env.observation();
  const std::uint64_t digest = stateDigest(env.world());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The lengths miss the expected 16 by one on either side. The bad values sit at index 1 and at
  // the very last index, so the whole action has to be checked before any of it is applied.
  const struct {
    const char* name;
    std::vector<float> action;
  } cases[] = {{"tooShort", std::vector<float>(15, 0.5f)},
               {"tooLong", std::vector<float>(17, 0.5f)},
               {"notANumber", {0.5f, nan, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
               {"infinite", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -inf}}};
  // The cases run one after another on the same environment and are all compared with the state
  // just after the reset, so a trace left by one refusal also shows in those that follow.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(env.step(c.action.data(), c.action.size(), error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(env.observation(), before) << c.name;
    EXPECT_EQ(stateDigest(env.world()), digest) << c.name;
    EXPECT_EQ(env.stepsTaken, 0) << c.name;
  }
}

// Even entries of 7 must act as 1 and odd entries of -3 as 0, so the two runs have to match
// exactly and not just closely.
TEST(Environment, ValuesOutsideTheRangeAreClipped) {
  Environment clipped(TaskKind::push, 10);
  Environment inside(TaskKind::push, 10);
  const std::uint64_t seed = 8;
  clipped.reset(&seed, false);
  inside.reset(&seed, false);
  std::vector<float> wild(16), tame(16);
  for (std::size_t i = 0; i < 16; ++i) {
    wild[i] = i % 2 == 0 ? 7.0f : -3.0f;
    tame[i] = i % 2 == 0 ? 1.0f : 0.0f;
  }
  std::string error;
  // Twenty steps go past the limit of 10, so this also needs step to keep accepting actions after
  // the episode has been truncated.
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(clipped.step(wild.data(), wild.size(), error));
    ASSERT_TRUE(inside.step(tame.data(), tame.size(), error));
  }
  EXPECT_EQ(clipped.observation(), inside.observation());
}

// The velocity and task channels' bounds lie close above what the creature reaches
// by itself; this holds them there: the fastest it goes (actions held at 0 or 1 for
// a while, as a saturated policy holds them) is never clamped, and comes within a
// factor of the bound, so that scaling by the bounds spreads the channel.
TEST(Environment, TheCreatureAtFullTiltStaysWithinTheTightBounds) {
  VectorEnvironment batch(16, TaskKind::push, 1000, 2);
  const std::uint64_t seed = 8;
  batch.reset(&seed);
  const std::vector<ObservationChannel>& channels = batch.channels();
  const std::size_t size = batch.observationSize();
  const auto tight = [](const std::string& name) {
    return name == "vx" || name == "vy" || name == "angular_velocity" || name.find("target_") == 0 ||
           name.find("goal_") == 0 || (name.size() > 5 && name.compare(name.size() - 5, 5, "_rate") == 0);
  };
  std::vector<float> largest(size, 0.0f);
  SplitMix64 random(5);
  std::vector<float> actions(batch.count() * Environment::demoActionSize, 0.0f);
  std::string error;
  for (int step = 0; step < 3000; ++step) {
    for (float& a : actions)
      if (random.next() % 50 == 0) a = static_cast<float>(random.next() % 2);
    ASSERT_TRUE(batch.step(actions.data(), actions.size(), error)) << error;
    for (std::size_t i = 0; i < batch.count(); ++i)
      for (std::size_t c = 0; c < size; ++c) {
        if (!tight(channels[c].name)) continue;
        const float v = batch.observations[i * size + c];
        ASSERT_TRUE(v > channels[c].low && v < channels[c].high) << channels[c].name << " = " << v << " at step " << step;
        largest[c] = std::max(largest[c], std::fabs(v));
      }
  }
  int checked = 0;
  for (std::size_t c = 0; c < size; ++c) {
    if (!tight(channels[c].name)) continue;
    ++checked;
    // The arms' links swing at a third of the joints' bound, the rest nearer it.
    EXPECT_GT(largest[c], 0.3f * channels[c].high) << channels[c].name;
  }
  EXPECT_EQ(checked, 3 + 14 + 4);
}

// With a limit of 1 the first step would already be the last, which the episode test above rules
// out; 2 is the smallest limit accepted.
TEST(Environment, RefusesAStepLimitThatWouldCutTheFirstStepShort) {
  EXPECT_THROW(Environment(TaskKind::reach, 0), std::invalid_argument);
  EXPECT_THROW(Environment(TaskKind::reach, 1), std::invalid_argument);
  EXPECT_NO_THROW(Environment(TaskKind::reach, 2));
}

// Many environments: the same results on one thread or several, and next-step
// autoreset.
std::vector<float> runBatch(int threads, std::vector<std::uint8_t>& endings) {
  // With a limit of 40, an environment that never succeeds is truncated on step 40, reset on step
  // 41, truncated again on step 81 and reset on step 82. The 100 steps therefore cover resets as
  // well as play.
  VectorEnvironment batch(5, TaskKind::reach, 40, threads);
  EXPECT_EQ(batch.threadCount(), threads);
  const std::uint64_t seed = 21;
  batch.reset(&seed);
  SplitMix64 random(4);
  std::vector<float> trace;
  std::string error;
  for (int step = 0; step < 100; ++step) {
    std::vector<float> actions;
    // All actions are drawn here, in environment order and before the batch steps, so the random
    // sequence cannot depend on the number of threads.
    for (std::size_t i = 0; i < batch.count(); ++i) {
      const std::vector<float> a = wanderingAction(random);
      actions.insert(actions.end(), a.begin(), a.end());
    }
    EXPECT_TRUE(batch.step(actions.data(), actions.size(), error)) << error;
    trace.insert(trace.end(), batch.observations.begin(), batch.observations.end());
    for (std::size_t i = 0; i < batch.count(); ++i) {
      trace.push_back(static_cast<float>(batch.rewards[i]));
      // Packs both flags into one value: 0 while running, 1 for success, 2 for the step limit, 3
      // for both at once.
      endings.push_back(static_cast<std::uint8_t>(batch.terminated[i] | (batch.truncated[i] << 1)));
    }
  }
  return trace;
}

TEST(VectorEnvironment, GivesTheSameResultsOnAnyNumberOfThreads) {
  std::vector<std::uint8_t> one, two, three;
  const std::vector<float> a = runBatch(1, one);
  EXPECT_EQ(runBatch(2, two), a);
  EXPECT_EQ(runBatch(3, three), a);
  EXPECT_EQ(two, one);
  EXPECT_EQ(three, one);
}

#if defined(__linux__)
// Three threads on one processor: most steps find a worker not yet run, or stopped
// in the middle of its block, so the others take its environments from the back,
// and a worker that runs late finds them taken or joins a later step.
TEST(VectorEnvironment, GivesTheSameResultsWhenItsThreadsShareOneProcessor) {
  std::vector<std::uint8_t> alone, crowded;
  const std::vector<float> a = runBatch(1, alone);
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);  // the workers inherit it
  const std::vector<float> b = runBatch(3, crowded);
  sched_setaffinity(0, sizeof(saved), &saved);
  EXPECT_EQ(b, a);
  EXPECT_EQ(crowded, alone);
}
#endif

TEST(VectorEnvironment, ResetsAnEndedEpisodeInTheNextStep) {
  VectorEnvironment batch(2, TaskKind::reach, 3, 1);
  const std::uint64_t seed = 2;
  batch.reset(&seed);
  const std::vector<float> action(2 * Environment::demoActionSize, 0.5f);
  std::string error;
  for (int step = 1; step <= 3; ++step) ASSERT_TRUE(batch.step(action.data(), action.size(), error));
  EXPECT_TRUE(batch.truncated[0] && batch.truncated[1]);  // the third step reached the limit
  // The next step starts new episodes: their first observation, reward 0, no flag.
  std::vector<float> bad(action);
  bad[0] = std::numeric_limits<float>::quiet_NaN();  // ignored: this step only resets
  ASSERT_TRUE(batch.step(bad.data(), bad.size(), error)) << error;
  EXPECT_FALSE(batch.truncated[0] || batch.terminated[0]);
  EXPECT_EQ(batch.rewards[0], 0.0);
  EXPECT_EQ(batch.environment(0).stepsTaken, 0);
  ASSERT_TRUE(batch.step(action.data(), action.size(), error));
  EXPECT_EQ(batch.environment(0).stepsTaken, 1);

  // A wrong number of values is refused.
  EXPECT_FALSE(batch.step(action.data(), action.size() - 1, error));
}

TEST(VectorEnvironment, GivesEachEnvironmentTheSeedItIsGivenOrOneFromTheBatchSeed) {
  VectorEnvironment batch(3, TaskKind::push, 10, 2);
  const std::uint64_t base = 9;
  batch.reset(&base);
  SplitMix64 derived(base);
  std::vector<std::uint64_t> fromBase;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    fromBase.push_back(derived.next() >> 1);
    EXPECT_EQ(batch.environment(i).episodeSeed, fromBase[i]) << i;
  }
  // Environment 1 its own; the others keep the batch seed's, which do not shift.
  const std::vector<std::optional<std::uint64_t>> some = {std::nullopt, 123, std::nullopt};
  batch.reset(&base, &some);
  EXPECT_EQ(batch.environment(0).episodeSeed, fromBase[0]);
  EXPECT_EQ(batch.environment(1).episodeSeed, 123u);
  EXPECT_EQ(batch.environment(2).episodeSeed, fromBase[2]);
  Environment alone(TaskKind::push, 10);
  const std::uint64_t own = 123;
  alone.reset(&own, false);
  EXPECT_EQ(stateDigest(batch.environment(1).world()), stateDigest(alone.world()));
  EXPECT_EQ(std::vector<float>(batch.observations.begin() + static_cast<std::ptrdiff_t>(batch.observationSize()),
                               batch.observations.begin() + static_cast<std::ptrdiff_t>(2 * batch.observationSize())),
            alone.observation());
  // Without a batch seed, an environment with none goes on from its own sequence.
  const std::uint64_t before = batch.environment(0).episodeSeed;
  batch.reset(nullptr, &some);
  EXPECT_NE(batch.environment(0).episodeSeed, before);
  EXPECT_EQ(batch.environment(1).episodeSeed, 123u);

  // A list of another length is refused before anything changes.
  const std::vector<std::optional<std::uint64_t>> short_ = {1, 2};
  const std::vector<float> observations = batch.observations;
  EXPECT_THROW(batch.reset(&base, &short_), std::invalid_argument);
  EXPECT_EQ(batch.observations, observations);
}

TEST(VectorEnvironment, KeepsTheDemoLayoutThroughItsAutoresets) {
  VectorEnvironment batch(2, TaskKind::reach, 2, 1);
  const std::uint64_t seed = 4;
  batch.reset(&seed, nullptr, true);
  SceneWorld demo;
  const auto placedAsDemo = [&](std::size_t i) {
    for (std::size_t b = 0; b < demo.bodies.size(); ++b)
      if (batch.environment(i).world().bodies[b]->position != demo.bodies[b]->position) return false;
    return true;
  };
  EXPECT_TRUE(placedAsDemo(0) && placedAsDemo(1));
  const std::vector<float> action(2 * Environment::demoActionSize, 0.5f);
  std::string error;
  for (int step = 0; step < 3; ++step) ASSERT_TRUE(batch.step(action.data(), action.size(), error)) << error;
  EXPECT_EQ(batch.environment(0).stepsTaken, 0) << "the third step starts the next episodes";
  EXPECT_TRUE(placedAsDemo(0) && placedAsDemo(1));
  batch.reset(&seed);
  EXPECT_FALSE(placedAsDemo(0));
}

}  // namespace
}  // namespace pelmora
