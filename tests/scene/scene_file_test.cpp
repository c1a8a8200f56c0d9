// The scene file: the demo's file is the demo, built by hand or read; every class of
// bad file is refused in one line that names the field; ranges draw from a seed.
#include "scene/scene_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/demo_scene.h"
#include "scene/scene_world.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

// Copies the stream's buffer whole, so blanks and line ends reach the comparison as they stand in
// the file. A file that cannot be opened gives an empty string and no error of its own; the
// caller's comparison then has to show it.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The build has to define PELMORA_SOURCE_DIR as a string. The result ends in a slash, so callers
// append a bare file name.
std::string sceneDir() { return std::string(PELMORA_SOURCE_DIR) + "/scenes/"; }

// `text` with its first `from` replaced by `to`; the test fails if there is none.
std::string spoil(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced, so `from` has to be long enough to hit the intended place.
  // In the small scene, "radius": 0.2 first occurs in balls[0], which is why the messages for
  // those cases name that ball.
  const std::size_t at = text.find(from);
  // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns void.
  // The guard below then leaves the text unchanged, because replacing at npos would throw.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DemoSceneFile, IsTheOneTheProgramsCarry) {
  // The comparison covers the full text, so even a change of spacing in demo.json has to be made
  // in the carried text too.
  EXPECT_EQ(readText(sceneDir() + "demo.json"), std::string(demoSceneText()));
}

// The demo built from definitions in code, as a C++ user builds a world.
SceneDef demoBuiltByHand() {
  // Names, order and numbers here must follow demo.json exactly: the worlds built from both are
  // compared by digest, at the start and again after 500 steps.
  SceneDef scene;
  scene.name = "demo";
  CreatureDef pelmora;
  pelmora.name = "Pelmora";
  pelmora.x = 2.0;
  pelmora.y = 0.8;
  pelmora.plan = demoBodyPlan();
  scene.creatures.push_back(pelmora);
  // Single precision on purpose: 0.1f widens to 0.10000000149011612 when stored in the double
  // field, and that is the value the demo's balls have. Writing these tables as doubles would
  // shift the start slightly.
  const float radii[6] = {0.1f, 0.2f, 0.1f, 0.2f, 0.25f, 0.1f};
  const float centres[6][2] = {{5.0f, 3.0f}, {0.4f, 0.6f}, {0.8f, 0.9f}, {1.7f, 2.8f}, {4.7f, 2.5f}, {3.5f, 1.0f}};
  for (int i = 0; i < 6; ++i) {
    BallDef ball;
    ball.name = "ball " + std::to_string(i + 1);
    ball.radius = radii[i];
    ball.x = centres[i][0];
    ball.y = centres[i][1];
    scene.balls.push_back(ball);
  }
  const float sizes[4][2] = {{0.3f, 0.1f}, {0.6f, 0.05f}, {0.5f, 0.12f}, {0.4f, 0.08f}};
  const float places[4][2] = {{3.0f, 2.2f}, {1.0f, 3.2f}, {5.0f, 1.2f}, {2.3f, 3.3f}};
  // Degrees are kept in double precision and converted below, unlike the sizes and places: 60
  // degrees becomes about 1.0472 radians.
  const double degrees[4] = {10.0, 60.0, 80.0, 160.0};
  for (int i = 0; i < 4; ++i) {
    CapsuleDef capsule;
    capsule.name = "capsule " + std::to_string(i + 1);
    capsule.halfLength = sizes[i][0];
    capsule.radius = sizes[i][1];
    capsule.x = places[i][0];
    capsule.y = places[i][1];
    capsule.angle = degrees[i] * degreesToRadians;
    scene.capsules.push_back(capsule);
  }
  CompoundDef doubleBall;
  doubleBall.name = "double ball";
  doubleBall.x = 2.0;
  doubleBall.y = 2.5;
  // This part is a plain double 0.1, not 0.1f as in the tables above, and it has no name of its
  // own.
  BallDef part;
  part.radius = 0.1;
  // The same ball definition serves twice, placed relative to the compound's position: with x =
  // 2.0 the parts start at 1.9 and 2.1.
  doubleBall.parts = {{part, -0.1, 0.0, 0.0}, {part, 0.1, 0.0, 0.0}};
  scene.compounds.push_back(doubleBall);
  return scene;
}

TEST(DemoSceneFile, TheFileAndTheDefinitionsBuildOneWorld) {
  SceneFile file;
  std::string error;
  ASSERT_TRUE(SceneFile::load(sceneDir() + "demo.json", file, error)) << error;
  SceneWorld read(file.scene());
  SceneWorld built(demoBuiltByHand());
  SceneWorld carried;
  // Checked before any step, so a difference in the definitions shows apart from one that only
  // appears while the worlds run.
  EXPECT_EQ(stateDigest(read), stateDigest(built));
  // All three worlds take the same number of steps, as the digests are compared again afterwards.
  // `carried`, made without a scene argument, joins only that later comparison.
  for (int i = 0; i < 500; ++i) {
    read.step();
    built.step();
    carried.step();
  }
  EXPECT_EQ(stateDigest(read), stateDigest(built));
  EXPECT_EQ(stateDigest(read), stateDigest(carried));
}

// A small sound scene that the bad files below spoil one fault at a time.
const char* const small = R"({
  "format": "pelmora-scene", "version": 1,
  "box": {"width": 4, "height": 3},
  "creatures": [{"name": "crab", "x": 1, "y": 1,
                 "limbs": [{"angle": 0, "links": [{"name": "upper", "length": 0.3},
                                                  {"name": "lower", "length": 0.3, "min_angle": -40, "max_angle": 40}]},
                           {"angle": 180, "mirror_of": 0}]}],
  "balls": [{"x": 3, "y": 2, "radius": 0.2}, {"x": 3.5, "y": 0.5, "radius": 0.1}],
  "capsules": [{"x": 2, "y": 2.5, "half_length": 0.3, "radius": 0.1}],
  "compounds": [{"x": 0.5, "y": 2.5, "parts": [{"shape": "ball", "radius": 0.1}]}],
  "task": {"kind": "push", "targets": ["ball 1"]},
  "randomise": {"ranges": {"balls[0].radius": [0.15, 0.25], "creatures[0].limbs[0].links[1].length": [0.2, 0.4]}}
})";

TEST(SceneFile, ReadsASmallSceneWithItsDefaults) {
  SceneFile file;
  std::string error;
  ASSERT_TRUE(SceneFile::parse(small, "small.json", file, error)) << error;
  // A reference into `file`, which therefore has to outlive its uses and not be parsed into again
  // meanwhile.
  const SceneDef& s = file.scene();
  EXPECT_EQ(s.width, 4.0);
  ASSERT_EQ(s.creatures.size(), 1u);
  const BodyPlan& plan = s.creatures[0].plan;
  ASSERT_EQ(plan.limbs.size(), 2u);
  EXPECT_TRUE(plan.limbs[1].mirrored);
  // The second limb gives only an angle and mirror_of, so its two links can only come from limb 0.
  EXPECT_EQ(plan.limbs[1].links.size(), 2u);
  // Neither link states a parent: the first hangs on the root and the second on link 0.
  EXPECT_EQ(plan.limbs[0].links[0].parent, LinkDef::root);
  EXPECT_EQ(plan.limbs[0].links[1].parent, 0);
  EXPECT_EQ(plan.limbs[0].links[1].offset, 0.15);  // half the length
  EXPECT_DOUBLE_EQ(plan.limbs[0].links[1].maxAngle, 40.0 * degreesToRadians);
  // The balls have no names in the text. The default counts from 1 while the index counts from 0,
  // so balls[1] is "ball 2"; the task's target "ball 1" relies on the same rule.
  EXPECT_EQ(s.balls[1].name, "ball 2");
  EXPECT_EQ(s.compounds[0].name, "compound 1");
  EXPECT_EQ(s.task.kind, "push");
  // The creature follows its plan: 4 joints, so 6 outputs and 10 + 4 inputs.
  SceneWorld world(s);
  EXPECT_EQ(world.agent->jointCount(), 4u);
  EXPECT_EQ(world.agent->controllerOutputs(), 6u);
  EXPECT_EQ(world.agent->controllerInputs(), 14u);
  EXPECT_EQ(world.enclosureMax, Vector2(4.0, 3.0));
}

struct BadFile {
  // Becomes the end of the test's name, so it must be unique among the cases and hold only
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  const char* message;  // after "bad.json: "
};

std::vector<BadFile> badFiles() {
  const std::string s = small;
  // Each case changes one spot of the sound scene, matching its spacing exactly. The geometric
  // ones follow from the numbers: balls at (3, 2) and (3.1, 1.9) are 0.14 apart but their radii
  // add up to 0.3, and a ball at x = 3.95 with radius 0.1 reaches 4.05 in a box 4 wide.
  return {
      {"notJson", "{\"format\": ", "unexpected end of the text at line 1, column 12"},
      {"otherFormat", spoil(s, "pelmora-scene", "pelmora-policy"), "format: \"pelmora-policy\" is not \"pelmora-scene\""},
      {"laterVersion", spoil(s, "\"version\": 1", "\"version\": 2"), "version: 2 is not a version this program reads (1)"},
      {"unknownField", spoil(s, "\"box\"", "\"boxes\": 1, \"box\""), "boxes: is not a field of this object"},
      {"missingField", spoil(s, "\"x\": 3, \"y\": 2, ", "\"y\": 2, "), "balls[0].x: is missing"},
      {"wrongType", spoil(s, "\"radius\": 0.2", "\"radius\": \"big\""), "balls[0].radius: is a string, not a number"},
      {"outOfRange", spoil(s, "\"name\": \"lower\", \"length\": 0.3", "\"name\": \"lower\", \"length\": 7"),
       "creatures[0].limbs[0].links[1].length: 7 is out of range [0, 5]"},
      {"limbWithoutLinks", spoil(s, "{\"angle\": 0, \"links\": [", "{\"angle\": 0, \"lonks\": ["),
       "creatures[0].limbs[0].lonks: is not a field of this object"},
      {"emptyLimb", spoil(s, R"("links": [{"name": "upper", "length": 0.3},
                                                  {"name": "lower", "length": 0.3, "min_angle": -40, "max_angle": 40}])", "\"links\": []"),
       "creatures[0].limbs[0].links: holds 0 items, not 1 to 32"},
      {"mirrorOfLater", spoil(s, "\"mirror_of\": 0", "\"mirror_of\": 1"), "creatures[0].limbs[1].mirror_of: 1 is out of range [0, 0]"},
      {"parentLater", spoil(s, "\"name\": \"upper\", \"length\": 0.3", "\"name\": \"upper\", \"length\": 0.3, \"parent\": 1"),
       "creatures[0].limbs[0].links[0].parent: 1 is out of range [-1, -1]"},
      {"startOutsideRange", spoil(s, "\"min_angle\": -40", "\"angle\": 50, \"min_angle\": -40"),
       "creatures[0].limbs[0].links[1].angle: the starting angle lies outside [min_angle, max_angle]"},
      {"overlapping", spoil(s, "\"x\": 3.5, \"y\": 0.5", "\"x\": 3.1, \"y\": 1.9"), "balls[1] overlaps balls[0] at the start"},
      {"outsideTheBox", spoil(s, "\"x\": 3.5, \"y\": 0.5", "\"x\": 3.95, \"y\": 0.5"), "balls[1] does not lie inside the box at the start"},
      {"creatureOverlapsWall", spoil(s, "\"x\": 1, \"y\": 1,", "\"x\": 0.3, \"y\": 1,"),
       "creatures[0] does not lie inside the box at the start"},
      {"twoNames", spoil(s, "\"x\": 3.5, \"y\": 0.5", "\"name\": \"ball 1\", \"x\": 3.5, \"y\": 0.5"),
       "balls[1].name: \"ball 1\" is the name of balls[0] too"},
      {"unknownTarget", spoil(s, "[\"ball 1\"]", "[\"ball 9\"]"), "task.targets[0]: \"ball 9\" is no ball of the scene"},
      {"tooManyBalls", spoil(s, "\"balls\": [", "\"balls\": [" + [] {
         std::string many;
         // 2001 balls go in front of the scene's own two, which gives the 2003 in the message.
         // They all share one place, so the expected message also shows that the count is judged
         // before overlaps. The trailing comma is right because the original balls follow.
         for (int i = 0; i < 2001; ++i) many += "{\"x\": 1, \"y\": 1, \"radius\": 0.1},";
         return many;
       }()),
       "balls: holds 2003 items, not 0 to 2000"},
      {"rangeOfNoField", spoil(s, "\"balls[0].radius\"", "\"balls[0].colour\""),
       "randomise.ranges.balls[0].colour: names no number field of the scene"},
      {"rangeEndsUnsound", spoil(s, "[0.15, 0.25]", "[0.15, 0.9]"), "at the ranges' high ends: capsules[0] overlaps balls[0] at the start"},
      {"rangeOutsideField", spoil(s, "[0.15, 0.25]", "[0.001, 0.25]"),
       "at the ranges' low ends: balls[0].radius: 0.001 is out of range [0.005, 5]"},
      {"missingPolicy", spoil(s, "\"name\": \"crab\",", "\"name\": \"crab\", \"controller\": {\"kind\": \"policy\", \"file\": \"none.json\"},"),
       "creatures[0].controller.file: none.json: cannot read: No such file or directory"},
      {"bothDensityAndMass", spoil(s, "\"radius\": 0.2}", "\"radius\": 0.2, \"density\": 3, \"mass\": 2}"),
       "balls[0].mass: a body takes a density or a mass, not both"},
      {"tooStiffAMotor", spoil(s, "{\"name\": \"upper\", \"length\": 0.3}", "{\"name\": \"upper\", \"length\": 0.3, \"gain\": 5}"),
       "creatures[0].limbs[0].links[0].gain: 5 is too stiff a motor for so light a link (below 1.06 here)"},
      {"badColour", spoil(s, "\"radius\": 0.2}", "\"radius\": 0.2, \"fill\": \"blurple\"}"), "balls[0].fill: \"blurple\" is not a colour name"},
  };
}

class BadSceneFile : public ::testing::TestWithParam<BadFile> {};

// Loads the sound scene first, then parses the bad text into the same object: a refusal must
// report one exact message and leave the earlier scene in place.
TEST_P(BadSceneFile, IsRefusedInOneLineNamingTheFieldAndNothingIsMade) {
  SceneFile file;
  std::string sound;
  ASSERT_TRUE(SceneFile::parse(small, "small.json", file, sound)) << sound;
  // A copy, not a reference, so that it still describes the old scene after the second parse.
  const SceneDef before = file.scene();
  std::string error;
  EXPECT_FALSE(SceneFile::parse(GetParam().text, "bad.json", file, error));
  EXPECT_EQ(error, std::string("bad.json: ") + GetParam().message);
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(file.scene().balls.size(), before.balls.size());  // the old scene stays
}

// GoogleTest calls badFiles() while it registers the tests, before any of them runs, so a failed
// search in spoil() is reported outside the individual cases.
INSTANTIATE_TEST_SUITE_P(Cases, BadSceneFile, ::testing::ValuesIn(badFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SceneFile, RangesDrawFromTheSeedWithinTheirEnds) {
  SceneFile file;
  std::string error;
  ASSERT_TRUE(SceneFile::parse(small, "small.json", file, error)) << error;
  std::vector<std::pair<std::string, double>> a, b, c;
  // Two generators with one seed, rather than one used twice, so that both draws start from the
  // same state.
  SplitMix64 one(7), same(7), other(8);
  const SceneDef drawn = file.draw(one, a);
  file.draw(same, b);
  file.draw(other, c);
  // Has to stop the test on failure, since a[0] and a[1] are read below.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a[0].first, "balls[0].radius");
  EXPECT_GE(a[0].second, 0.15);
  EXPECT_LE(a[0].second, 0.25);
  // Exact equality: the list records the very number put into the scene, so it can be used to
  // rebuild that scene later.
  EXPECT_EQ(drawn.balls[0].radius, a[0].second);
  EXPECT_EQ(drawn.creatures[0].plan.limbs[0].links[1].length, a[1].second);
  // The mirror follows its original's drawn length.
  EXPECT_EQ(drawn.creatures[0].plan.limbs[1].links[1].length, a[1].second);
  SceneDef again;
  // The recorded values alone, without the seed, give back the drawn scene, as the equal digests
  // show.
  ASSERT_TRUE(file.withValues(a, again, error)) << error;
  EXPECT_EQ(stateDigest(SceneWorld(again)), stateDigest(SceneWorld(drawn)));
  // Values are not taken freely: 0.5 lies above the range's high end of 0.25, and balls[1].radius
  // has no range, although 0.1 is the value it already has.
  EXPECT_FALSE(file.withValues({{"balls[0].radius", 0.5}}, again, error));
  EXPECT_FALSE(file.withValues({{"balls[1].radius", 0.1}}, again, error));
}

TEST(SceneFile, AFileBeyondItsCapIsRefusedBeforeItIsRead) {
  std::string error;
  SceneFile file;
  // One byte over the limit, and nothing but blanks: text that is no valid JSON either, so the
  // size message shows that the length is judged before the contents.
  std::string huge(sceneFileLimit + 1, ' ');
  EXPECT_FALSE(SceneFile::parse(huge, "huge.json", file, error));
  EXPECT_EQ(error, "huge.json: the file is larger than 4 MiB");
}

}  // namespace
}  // namespace pelmora
