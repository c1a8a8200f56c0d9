/*
 * Checks which scene the viewer starts with and how it describes that scene in words. The first
 * test runs a table of command lines through parseViewerOptions, puts an already parsed scene file
 * (or none) into the options, and compares the controllers startScene returns with the expected
 * seeds. The second builds small scenes by hand and reads back the title, the controller text and
 * the learner's index.
 */
#include "viewer/viewer_scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/scene_file.h"
#include "viewer/viewer_options.h"

namespace pelmora {
namespace {


// Two creatures with random controllers of their own seeds, a third that holds still,
// and a task that names `learner`.
std::shared_ptr<const SceneFile> threeCreatures(const std::string& learner) {
  // Opens with a comma because it is spliced in after each creature's controller; the brace
  // closing the creature comes from the text that follows.
  const std::string creature = R"(, "limbs": [{"links": [{"name": "arm", "length": 0.3}]}])";
  // `learner` is pasted in unescaped, so it must be a plain name, and one of a, b or c to match a
  // creature.
  const std::string text = R"({"format": "pelmora-scene", "version": 1, "box": {"width": 10, "height": 5},
      "creatures": [
        {"name": "a", "x": 2, "y": 2.5, "controller": {"kind": "random", "seed": 321})" + creature + R"(},
        {"name": "b", "x": 5, "y": 2.5, "controller": {"kind": "random", "seed": 654})" + creature + R"(},
        {"name": "c", "x": 8, "y": 2.5, "controller": {"kind": "still"})" + creature + R"(}],
      "balls": [{"x": 5, "y": 4.5, "radius": 0.2}],
      "task": {"creature": ")" + learner + R"("}})";
  auto file = std::make_shared<SceneFile>();
  std::string error;
  // ASSERT_TRUE would not compile here: it returns without a value, and this function returns one.
  EXPECT_TRUE(SceneFile::parse(text, "three.json", *file, error)) << error;
  return file;
}

// --seed seeds the agent's random controller: always the demo's, a scene file's only
// when given, and never another creature's or one that is not random.
TEST(ViewerScene, StartSceneSeedsTheAgentsRandomController) {
  const struct {
    const char* name;
    // null for the demo
    std::shared_ptr<const SceneFile> file;
    std::vector<std::string> args;
    std::vector<std::uint32_t> seeds;  // every creature's, in order; 0 for one that holds still
  } cases[] = {
      {"the demo", nullptr, {}, {56789}},
      {"the demo, --seed", nullptr, {"--seed", "5"}, {5}},
      {"a file", threeCreatures("a"), {}, {321, 654, 0}},
      {"a file, --seed", threeCreatures("a"), {"--seed", "7"}, {7, 654, 0}},
      {"a file's second creature, --seed", threeCreatures("b"), {"--seed", "7"}, {321, 7, 0}},
      {"a still agent, --seed", threeCreatures("c"), {"--seed", "7"}, {321, 654, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerOptions options;
    std::string error;
    ASSERT_TRUE(parseViewerOptions(c.args, options, error)) << error;
    options.scene = c.file;
    const SceneDef scene = startScene(options);
    // Stops the case on a mismatch, since the loop below indexes the creatures by the table's
    // size.
    ASSERT_EQ(scene.creatures.size(), c.seeds.size());
    for (std::size_t i = 0; i < c.seeds.size(); ++i) {
      const ControllerDef& controller = scene.creatures[i].controller;
      // The table checks kinds too: a creature that is not random must have 0 here, so 321 against
      // a still one fails.
      if (controller.kind == ControllerDef::Kind::random) EXPECT_EQ(controller.seed, c.seeds[i]) << i;
      else EXPECT_EQ(c.seeds[i], 0u) << i;
    }
  }
}

TEST(ViewerScene, TitleAndControllerNameTheScene) {
  SceneDef named;
  named.name = "wide";
  const SceneDef unnamed;
  EXPECT_EQ(sceneTitle("Pelmora", named, ""), "Pelmora") << "the demo the program carries";
  // The scene's own name wins over the file's; without one, the file name stands in, directories
  // dropped and extension kept.
  EXPECT_EQ(sceneTitle("Pelmora", named, "/some/where/wide.json"), "Pelmora — wide");
  EXPECT_EQ(sceneTitle("Pelmora", unnamed, "/some/where/plain.json"), "Pelmora — plain.json");

  // The learner comes second, so code that simply took the first creature would fail. The policy
  // file is set for every kind, and only the policy text may show it.
  const auto withAgent = [](ControllerDef::Kind kind) {
    SceneDef scene;
    scene.creatures.resize(2);
    scene.creatures[1].name = "second";
    scene.creatures[1].controller.kind = kind;
    scene.creatures[1].controller.policyFile = "/policies/reach.json";
    scene.task.creature = "second";
    return scene;
  };
  EXPECT_EQ(sceneControllerText(withAgent(ControllerDef::Kind::random)), "random controller");
  EXPECT_EQ(sceneControllerText(withAgent(ControllerDef::Kind::still)), "still controller");
  EXPECT_EQ(sceneControllerText(withAgent(ControllerDef::Kind::policy)), "policy reach.json");
  EXPECT_EQ(sceneControllerText(SceneDef{}), "no creature");
  EXPECT_EQ(learnerIndex(withAgent(ControllerDef::Kind::still)), 1u);
  EXPECT_EQ(learnerIndex(SceneDef{}), std::nullopt);
}

}  // namespace
}  // namespace pelmora
