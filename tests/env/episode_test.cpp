/*
 * Plays policies through whole episodes and holds the results to what the same seeds give by
 * another route. A small linear policy, built from an environment's own channels and output names,
 * serves wherever a policy is needed. An episode played twice, stepped by hand or scored in a
 * batch must agree exactly in its return and step count, and in the state digest where the world
 * is at hand. Other cases offer parameters, output names or scenes that do not fit and expect a
 * refusal. The last sends a policy through a file into a running scene.
 */
#include "env/episode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "env/policy_scene.h"
#include "scene/demo_scene.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// A linear policy over every channel of `env`, normalised by the channels' bounds,
// with weights that follow from `seed`.
Policy policyFor(const Environment& env, std::uint64_t seed) {
  Policy p;
  // The offset is the midpoint of a channel's bounds and the scale is 2 over their width, so
  // (value - offset) * scale runs from -1 to 1. Bounds 0 and 8 give 4 and 0.25, and a reading of 8
  // becomes (8 - 4) * 0.25 = 1. The two bounds must differ, or the scale is not finite.
  for (const ObservationChannel& c : env.channels()) {
    p.observation.push_back(c.name);
    p.offset.push_back(0.5 * (double{c.low} + double{c.high}));
    p.scale.push_back(2.0 / (double{c.high} - double{c.low}));
  }
  const std::size_t n = p.observation.size();
  // Both vectors start at zero and just the weights are filled below. The biases stay 0, which the
  // batch test and the JSON writer further down count on.
  p.layers.push_back({n, Environment::demoActionSize, std::vector<double>(n * Environment::demoActionSize),
                      std::vector<double>(Environment::demoActionSize)});
  SplitMix64 random(seed);
  // The shift leaves 53 random bits, which a double holds exactly, so the product lies in [0, 1).
  // Taking off 0.5 and multiplying by 0.4 gives weights from -0.2 up to, but not including, 0.2: a
  // draw of 0.75 becomes 0.1.
  for (double& w : p.layers[0].weights) w = (static_cast<double>(random.next() >> 11) * 0x1p-53 - 0.5) * 0.4;
  p.outputs = controllerOutputNames(*env.world().agent);
  return p;
}

// One actor and one environment serve both runs, so anything the first episode left behind in
// either would show up as a difference in the second.
TEST(Episode, PlaysTheSameEpisodeFromTheSameSeed) {
  Environment env(TaskKind::reach, 300);
  std::string error;
  auto actor = PolicyActor::make(policyFor(env, 7), env, error);
  ASSERT_NE(actor, nullptr) << error;
  const EpisodeResult first = playEpisode(env, 11, *actor);
  // Taken before the second run, which replaces the state of this same world.
  const std::uint64_t digest = stateDigest(env.world());
  const EpisodeResult again = playEpisode(env, 11, *actor);
  EXPECT_EQ(first.episodeReturn, again.episodeReturn);
  EXPECT_EQ(first.steps, again.steps);
  EXPECT_EQ(digest, stateDigest(env.world()));
  EXPECT_TRUE(std::isfinite(first.episodeReturn));
  EXPECT_TRUE(first.success || first.steps == 300);
}

// Exact equality of the two doubles holds because the rewards are added in step order from 0.0;
// adding them in another order could round differently.
TEST(Episode, ReturnIsTheSumOfTheRewardsAsAnEnvironmentPaysThem) {
  // The same episode stepped by hand, as a Python learner steps Env.
  Environment played(TaskKind::push, 120);
  Environment byHand(TaskKind::push, 120);
  RandomActor a(randomControllerSeed(5), played.learner());
  RandomActor b(randomControllerSeed(5), byHand.learner());
  const EpisodeResult result = playEpisode(played, 5, a);
  const std::uint64_t seed = 5;
  byHand.reset(&seed, false);
  double sum = 0.0;
  float action[Environment::demoActionSize];
  std::string error;
  while (!byHand.terminated && !byHand.truncated) {
    b.act(byHand, action);
    ASSERT_TRUE(byHand.step(action, Environment::demoActionSize, error)) << error;
    sum += byHand.reward;
  }
  EXPECT_EQ(result.episodeReturn, sum);
  EXPECT_EQ(result.steps, byHand.stepsTaken);
  EXPECT_EQ(stateDigest(played.world()), stateDigest(byHand.world()));
}

TEST(Episode, ScoresEachMemberAsItsOwnEpisodes) {
  // Members are independent: a member's scores are those of its parameters alone,
  // whatever its neighbours in the batch hold.
  Environment env(TaskKind::reach, 80);
  // Supplies the names, normalisation and layer sizes that the members share; its own weights are
  // not scored.
  const Policy shape = policyFor(env, 1);
  const std::size_t count = shape.parameterCount();
  std::vector<double> parameters(3 * count);
  for (std::size_t m = 0; m < 3; ++m) {
    const Policy member = policyFor(env, 100 + m);
    // Member m's block starts at m * count, weights first. What follows the weights stays 0.0,
    // matching the zero biases of policyFor, so the members scored here equal the policies rebuilt
    // below.
    std::copy(member.layers[0].weights.begin(), member.layers[0].weights.end(), parameters.begin() + m * count);
  }
  const std::uint64_t seeds[] = {21, 22};
  double returns[6];
  unsigned char successes[6];
  std::uint64_t steps = 0;
  scorePolicies(TaskKind::reach, 80, shape, parameters.data(), 3, seeds, 2, returns, successes, steps);
  std::uint64_t counted = 0;
  for (std::size_t m = 0; m < 3; ++m) {
    std::string error;
    auto actor = PolicyActor::make(policyFor(env, 100 + m), env, error);
    for (std::size_t e = 0; e < 2; ++e) {
      const EpisodeResult alone = playEpisode(env, seeds[e], *actor);
      // Results run member by member, then episode by episode: member 1 with seed 22 is at 1 * 2 +
      // 1 = 3.
      EXPECT_EQ(returns[m * 2 + e], alone.episodeReturn) << "member " << m << ", episode " << e;
      EXPECT_EQ(successes[m * 2 + e] != 0, alone.success);
      counted += static_cast<std::uint64_t>(alone.steps);
    }
  }
  EXPECT_EQ(steps, counted);
  // Members 0 and 1 on the same seed, 21. Equal returns here would suggest that the parameters had
  // no effect.
  EXPECT_NE(returns[0], returns[2]);
}

TEST(Episode, RefusesParametersThatAreNotFinite) {
  Environment env(TaskKind::reach, 10);
  const Policy shape = policyFor(env, 1);
  std::vector<double> parameters(shape.parameterCount(), 0.0);
  // A single bad value among otherwise valid zeros must be enough to refuse the batch.
  parameters[3] = std::nan("");
  const std::uint64_t seed = 1;
  double r;
  unsigned char s;
  std::uint64_t steps = 0;
  EXPECT_THROW(scorePolicies(TaskKind::reach, 10, shape, parameters.data(), 1, &seed, 1, &r, &s, steps),
               std::invalid_argument);
}

TEST(Episode, RefusesOutputsThatMeanSomethingElse) {
  // Sixteen outputs in another order would drive the joints with the turn and drive.
  Environment env(TaskKind::reach, 10);
  Policy p = policyFor(env, 1);
  // The names are all still present and their number is unchanged, so a check of the count or of
  // the set would pass; the comparison has to go by position.
  std::swap(p.outputs[0], p.outputs[14]);
  std::string error;
  EXPECT_EQ(PolicyActor::make(p, env, error), nullptr);
  EXPECT_EQ(error, "output 0 is \"turn\", not \"limb1_arm_1\"");
  SceneWorld world;
  EXPECT_EQ(makePolicyController(p, world, 1, error), nullptr);
}

// A world the policy cannot run in is refused, not run: one without a creature to
// drive, or, for a task's policy, one without a ball to be the task's target.
TEST(PolicyScene, RefusesAWorldWithoutWhatThePolicyNeeds) {
  Environment env(TaskKind::reach, 10);
  const struct {
    const char* name;
    bool creatures;
    std::string task;
    std::string says;
  } cases[] = {
      {"no creature", false, "", "the scene has no creature for the policy to drive"},
      {"no creature, a task", false, "reach", "the scene has no creature for the policy to drive"},
      {"no ball for the task", true, "push", "the policy's task \"push\" needs a ball, and the scene has none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SceneDef scene = demoScene();
    // The ball goes in each case, so the first two scenes have neither ball nor creature. The
    // second case therefore also fixes the order of the checks: the missing creature is reported
    // before the task's missing ball.
    scene.balls.clear();
    if (!c.creatures) scene.creatures.clear();
    SceneWorld world(scene);
    // Built from the separate environment, since a world without creatures has no agent to take
    // output names from.
    Policy p = policyFor(env, 1);
    p.task = c.task;
    std::string error;
    EXPECT_EQ(makePolicyController(p, world, 1, error), nullptr);
    EXPECT_EQ(error, c.says);
  }
}

TEST(Episode, RandomControllerSeedIsNeverZero) {
  EXPECT_NE(randomControllerSeed(0), 0u);
  EXPECT_NE(randomControllerSeed(0x0000000100000001ull), 0u);  // folds to 0
  // Rules out a function that avoids zero by returning one fixed value.
  EXPECT_NE(randomControllerSeed(1), randomControllerSeed(2));
}

TEST(PolicyScene, ATaskPolicyRunsItsTaskInTheScene) {
  Environment env(TaskKind::reach, 10);
  Policy p = policyFor(env, 3);
  p.task = "reach";
  SceneWorld world;
  // Written as a trainer writes it, so that the file's whole road is taken.
  const std::string path = ::testing::TempDir() + "task_policy.json";
  {
    // The inner block closes the stream, and so flushes the file, before the loader opens it.
    std::ofstream out(path);
    out << "{\"format\": \"pelmora-policy\", \"version\": 1, \"task\": \"reach\", \"observation\": [";
    for (std::size_t i = 0; i < p.observation.size(); ++i) out << (i ? ", \"" : "\"") << p.observation[i] << "\"";
    out << "], \"normalisation\": {\"offset\": [";
    for (std::size_t i = 0; i < p.offset.size(); ++i) out << (i ? ", " : "") << p.offset[i];
    out << "], \"scale\": [";
    for (std::size_t i = 0; i < p.scale.size(); ++i) out << (i ? ", " : "") << p.scale[i];
    out << "]}, \"layers\": [{\"weights\": [";
    const PolicyLayer& layer = p.layers[0];
    // One inner array per output, read from the flat vector at r * inputs + c. The stream's
    // default precision is six significant digits, so the loaded weights are close to p's but not
    // identical; nothing below compares them.
    for (std::size_t r = 0; r < layer.outputs; ++r) {
      out << (r ? ", [" : "[");
      for (std::size_t c = 0; c < layer.inputs; ++c) out << (c ? ", " : "") << layer.weights[r * layer.inputs + c];
      out << "]";
    }
    out << "], \"bias\": [";
    for (std::size_t r = 0; r < layer.outputs; ++r) out << (r ? ", " : "") << 0;
    out << "]}], \"outputs\": [";
    for (std::size_t i = 0; i < p.outputs.size(); ++i) out << (i ? ", \"" : "\"") << p.outputs[i] << "\"";
    out << "]}";
  }
  std::string error;
  auto controller = loadPolicyController(path, world, 9, error);
  ASSERT_NE(controller, nullptr) << error;
  // Fetched while the controller is still held here and read again after the steps, so it relies
  // on the world's agent keeping the released controller alive.
  Task* task = taskOf(*controller);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->kind, TaskKind::reach);
  world.agent->setController(controller.release());
  for (int i = 0; i < 100; ++i) world.step();
  EXPECT_TRUE(std::isfinite(task->handDistance()));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace pelmora
