// Environments of a scene file: the learner's body plan sets the action and the
// observation; each episode draws the file's ranges and its sensor noise from its
// seed, replays from it and from a saved state; another scene's state is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bytes/state_stream.h"
#include "env/environment.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// Two creatures; the task names the second, with three limbs of two links each.
const char* const sceneText = R"({
  "format": "pelmora-scene", "version": 1,
  "box": {"width": 8, "height": 5},
  "creatures": [
    {"name": "watcher", "x": 1.2, "y": 1.2, "controller": {"kind": "random", "seed": 7},
     "limbs": [{"links": [{"length": 0.3}]}]},
    {"name": "learner", "x": 4, "y": 2.5, "sensor_noise": 0.05,
     "limbs": [{"angle": 0, "links": [{"name": "a", "length": 0.3}, {"name": "b", "length": 0.25}]},
               {"angle": 120, "links": [{"name": "a", "length": 0.3}, {"name": "b", "length": 0.25}]},
               {"angle": 240, "links": [{"name": "a", "length": 0.3}, {"name": "b", "length": 0.25}]}]}],
  "balls": [{"x": 7, "y": 4, "radius": 0.2}, {"x": 6.5, "y": 1, "radius": 0.15}],
  "task": {"kind": "reach", "creature": "learner", "max_steps": 50},
  "randomise": {"layout": true, "ranges": {"balls[0].radius": [0.1, 0.3]}}
})";

// A parse error is reported with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller still gets a file object then, so the
// first failure reported is the one to read.
std::shared_ptr<const SceneFile> readScene(const char* text) {
  auto file = std::make_shared<SceneFile>();
  std::string error;
  EXPECT_TRUE(SceneFile::parse(text, "test.json", *file, error)) << error;
  return file;
}

// Gives the same value to each output and stops early if the episode ends, so fewer than `steps`
// steps may be taken. A failed ASSERT leaves this helper, not the test that called it.
void play(Environment& env, int steps, float value) {
  const std::vector<float> action(env.actionSize(), value);
  std::string error;
  for (int i = 0; i < steps && !env.terminated && !env.truncated; ++i)
    ASSERT_TRUE(env.step(action.data(), action.size(), error)) << error;
}

TEST(SceneEnvironment, TheLearnersBodyPlanSetsTheActionAndTheObservation) {
  // Passing sceneSteps leaves the limit to the scene's own max_steps, which is why 50 is expected
  // below.
  Environment env(readScene(sceneText), TaskKind::reach, Environment::sceneSteps);
  EXPECT_EQ(env.actionSize(), 8u);  // six joints, the turn and the drive
  EXPECT_EQ(env.maxSteps, 50);
  // Compares addresses: the learner must be the very creature the task names, although it stands
  // second in the file.
  EXPECT_EQ(&env.learner(), env.world().creature("learner"));
  std::size_t joints = 0;
  for (const ObservationChannel& c : env.channels())
    if (c.name.rfind("limb", 0) == 0 && c.name.compare(c.name.size() - 6, 6, "_angle") == 0) ++joints;
  EXPECT_EQ(joints, 6u);
  EXPECT_EQ(env.channels()[0].high, 8.0f);  // x within the box
  std::string error;
  // Sixteen values fit the demo creature but not this one with its eight, so the size check has to
  // follow the body plan.
  const std::vector<float> demoAction(Environment::demoActionSize, 0.5f);
  EXPECT_FALSE(env.step(demoAction.data(), demoAction.size(), error));
  EXPECT_EQ(error, "an action has 8 values, not 16");
}

TEST(SceneEnvironment, EpisodesDrawTheirRangesAndNoiseFromTheirSeed) {
  const auto scene = readScene(sceneText);
  Environment a(scene, TaskKind::reach, Environment::sceneSteps);
  Environment b(scene, TaskKind::reach, Environment::sceneSteps);
  const std::uint64_t one = 11;
  const std::uint64_t two = 12;
  a.reset(&one, false);
  b.reset(&one, false);
  // The file has a single entry under ranges, so one value is drawn; the next checks show that it
  // is the radius the world was built with, not just a number reported.
  ASSERT_EQ(a.drawn().size(), 1u);
  EXPECT_EQ(a.drawn(), b.drawn());
  EXPECT_EQ(a.world().scene.balls[0].radius, a.drawn()[0].second);
  play(a, 20, 0.7f);
  play(b, 20, 0.7f);
  EXPECT_EQ(a.observation(), b.observation());
  b.reset(&two, false);
  EXPECT_NE(a.drawn(), b.drawn());
  // The noise stays within its width of the noiseless reading, and inside [0, 1].
  std::string quiet = sceneText;
  // The pattern is 20 characters long and so is its replacement, which leaves the rest of the
  // scene text as it was. Noise is then the one difference between the two environments.
  quiet.replace(quiet.find("\"sensor_noise\": 0.05"), 20, "\"sensor_noise\": 0.00");
  Environment noiseless(readScene(quiet.c_str()), TaskKind::reach, Environment::sceneSteps);
  a.reset(&two, false);
  noiseless.reset(&two, false);
  bool differs = false;
  for (std::size_t i = 0; i < a.channels().size(); ++i) {
    const std::string& name = a.channels()[i].name;
    // Noise belongs to the eye and touch channels alone. The others must match exactly, which also
    // shows that drawing noise does not shift the draws that place the bodies.
    if (name.rfind("eye", 0) != 0 && name.rfind("touch_", 0) != 0) {
      EXPECT_EQ(a.observation()[i], noiseless.observation()[i]) << name;
      continue;
    }
    // The extra 1e-6 allows for float rounding. A reading of 0.98 with noise of +0.05 would come
    // to 1.03, so the range checks below need the result to be clipped to 1.
    EXPECT_LE(std::fabs(a.observation()[i] - noiseless.observation()[i]), 0.05f + 1e-6f) << name;
    EXPECT_GE(a.observation()[i], 0.0f);
    EXPECT_LE(a.observation()[i], 1.0f);
    differs = differs || a.observation()[i] != noiseless.observation()[i];
  }
  // Without this, a scene whose noise was never applied would pass all the bounds above.
  EXPECT_TRUE(differs);
}

TEST(SceneEnvironment, ASavedStateReplaysTheDrawnEpisodeAndAnotherScenesIsRefused) {
  const auto scene = readScene(sceneText);
  Environment a(scene, TaskKind::reach, Environment::sceneSteps);
  const std::uint64_t seed = 5;
  a.reset(&seed, false);
  play(a, 10, 0.3f);
  const std::vector<std::uint8_t> state = a.getState();
  Environment b(scene, TaskKind::reach, Environment::sceneSteps);
  // This environment is never reset with seed 5, so its drawn radius and its world have to come
  // from the saved bytes.
  b.setState(state);
  EXPECT_EQ(b.drawn(), a.drawn());
  EXPECT_EQ(stateDigest(b.world()), stateDigest(a.world()));
  // Playing on tests more than the snapshot: the observations can stay equal only if the sensor
  // noise also continues from where it was saved.
  play(a, 15, 0.8f);
  play(b, 15, 0.8f);
  EXPECT_EQ(a.observation(), b.observation());
  EXPECT_EQ(stateDigest(b.world()), stateDigest(a.world()));

  Environment demo(TaskKind::reach, 50);
  // The digest before and after shows that a refused state is turned away without leaving the
  // world half overwritten.
  const std::uint64_t before = stateDigest(demo.world());
  EXPECT_THROW(demo.setState(state), StateError);
  EXPECT_EQ(stateDigest(demo.world()), before);
}

TEST(SceneEnvironment, ASceneWithoutACreatureOrABallSetsNoTask) {
  // The text is a valid scene with a ball and no creature, so parsing succeeds and the refusal
  // comes from the Environment constructor.
  const char* const balls = R"({"format": "pelmora-scene", "version": 1, "balls": [{"x": 3, "y": 2, "radius": 0.2}]})";
  EXPECT_THROW(Environment(readScene(balls), TaskKind::reach, 100), std::invalid_argument);
}

}  // namespace
}  // namespace pelmora
