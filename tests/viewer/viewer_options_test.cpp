/*
 * Argument lists go through parseViewerOptions, which must either return true with a ViewerOptions
 * filled in, or return false with a message of one line. Most checks are table rows, each parsed
 * into fresh options and a fresh error string so that no row inherits anything from the one
 * before. Parsing also opens the file given to --scene, so those cases write real files first and
 * keep them on disk until the last parse. The usage text is compared with a list of options kept
 * by hand.
 */
#include "viewer/viewer_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// The empty row fixes the defaults: seed 56789, not paused, a measuring time of 0 and no help.
// Other rows repeat these values for whatever they leave out, so changing a default means changing
// many rows.
TEST(ViewerOptions, AcceptsEachOptionInBothSpellings) {
  const struct {
    std::vector<std::string> args;
    std::uint32_t seed;
    bool paused;
    double measure;
    bool help;
    // Rows that end before this field expect an empty policy path.
    std::string policy = {};
  } cases[] = {
      {{}, 56789, false, 0.0, false},
      {{"--seed", "42"}, 42, false, 0.0, false},
      {{"--seed=0"}, 0, false, 0.0, false},
      {{"--seed", "4294967295", "--paused"}, 4294967295u, true, 0.0, false},
      {{"--measure-speed", "2.5"}, 56789, false, 2.5, false},
      {{"--measure-speed=1"}, 56789, false, 1.0, false},
      {{"--paused", "--help"}, 56789, true, 0.0, true},
      {{"-h"}, 56789, false, 0.0, true},
      {{"--policy", "reach.json"}, 56789, false, 0.0, false, "reach.json"},
      {{"--policy=a b.json", "--paused"}, 56789, true, 0.0, false, "a b.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ViewerOptions options;
    std::string error;
    // A refused row ends the whole test here, since its options would mean nothing; the rows after
    // it do not run.
    ASSERT_TRUE(parseViewerOptions(c.args, options, error)) << error;
    EXPECT_EQ(options.seed, c.seed);
    EXPECT_EQ(options.paused, c.paused);
    EXPECT_EQ(options.measureSeconds, c.measure);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.policyPath, c.policy);
  }
}

// The seed's limit is tested from both sides: 4294967295 is accepted above, and 4294967296, one
// more than 32 bits hold, is refused here. The "nan" row matters because a NaN compares false with
// every number, so a plain "not above 0" test written as value <= 0 would let it through.
TEST(ViewerOptions, RefusesBadArgumentsWithOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"seed"}, "unknown option 'seed'"},
      {{"--seed"}, "--seed needs a value"},
      {{"--seed", "-1"}, "--seed takes a whole number"},
      {{"--seed", "4294967296"}, "--seed takes a whole number"},
      {{"--seed", "12x"}, "--seed takes a whole number"},
      {{"--seed="}, "--seed takes a whole number"},
      {{"--paused=yes"}, "--paused takes no value"},
      {{"--measure-speed", "0"}, "--measure-speed takes a number of seconds greater than 0"},
      {{"--measure-speed", "nan"}, "--measure-speed takes a number of seconds greater than 0"},
      {{"--policy"}, "--policy needs a value"},
      {{"--view", "eye,ears"}, "--view takes touch, eye, contacts, drag or charts, comma-separated, not 'ears'"},
      {{"--view="}, "not ''"},
      {{"--policy="}, "--policy needs a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ViewerOptions options;
    std::string error;
    EXPECT_FALSE(parseViewerOptions(c.args, options, error));
    // The text may stand anywhere in the message, so a row can give just the telling part, such as
    // "not ''" for an empty view list.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A scene file in the test's temporary folder, removed with it.
class SceneFileOnDisk {
 public:
  SceneFileOnDisk(const std::string& name, const std::string& text) : path(::testing::TempDir() + name) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a parse can read it.
    std::ofstream(path) << text;
  }
  ~SceneFileOnDisk() { std::remove(path.c_str()); }
  const std::string path;
};

// --scene reads and checks its file while the options are read, so that a bad one
// stops the viewer before any window, in one line that names the file and the field.
TEST(ViewerOptions, SceneIsReadAndCheckedWithTheOptions) {
  const SceneFileOnDisk good("viewer-good.json", R"({"format": "pelmora-scene", "version": 1, "name": "wide",
      "box": {"width": 12, "height": 8}, "balls": [{"x": 6, "y": 4, "radius": 0.5}]})");
  const SceneFileOnDisk bad("viewer-bad.json", R"({"format": "pelmora-scene", "version": 1, "box": {"width": 200}})");
  // This text stops after a comma, so it fails as JSON, whereas the file above is well formed but
  // has a width out of range.
  const SceneFileOnDisk broken("viewer-broken.json", R"({"format": "pelmora-scene", "version": 1, )");

  ViewerOptions options;
  std::string error;
  ASSERT_TRUE(parseViewerOptions({"--scene", good.path, "--paused"}, options, error)) << error;
  EXPECT_EQ(options.scenePath, good.path);
  ASSERT_NE(options.scene, nullptr);
  EXPECT_EQ(options.scene->scene().name, "wide");
  EXPECT_EQ(options.scene->scene().width, 12.0);
  EXPECT_TRUE(options.paused);
  // The seed holds a value either way, so this flag alone tells a default from a seed the user
  // gave, even if the two are equal.
  EXPECT_FALSE(options.seedGiven);
  ViewerOptions spelt;
  ASSERT_TRUE(parseViewerOptions({"--scene=" + good.path, "--seed", "9"}, spelt, error)) << error;
  EXPECT_EQ(spelt.scenePath, good.path);
  EXPECT_TRUE(spelt.seedGiven);

  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"--scene", bad.path}, bad.path + ": box.width: 200 is out of range [0.5, 100]"},
      {{"--scene", broken.path}, broken.path + ": "},
      {{"--scene", ::testing::TempDir() + "viewer-none.json"}, ::testing::TempDir() + "viewer-none.json: cannot read"},
      {{"--scene"}, "--scene needs a value: --scene FILE"},
      {{"--scene="}, "--scene needs a file name"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ViewerOptions options;
    std::string error;
    EXPECT_FALSE(parseViewerOptions(c.args, options, error));
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with this text. The broken file's row gives just its path and a colon, which leaves the
    // wording of the syntax error free.
    EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(options.scene, nullptr);
  }
}

TEST(ViewerOptions, ViewsAreNamedInAList) {
  ViewerOptions options;
  std::string error;
  ASSERT_TRUE(parseViewerOptions({"--view", "charts,touch,drag"}, options, error)) << error;
  EXPECT_TRUE(options.views.touch && options.views.drag && options.views.charts);
  EXPECT_FALSE(options.views.eye || options.views.contacts);
}

TEST(ViewerOptions, UsageListsEveryOption) {
  const std::string usage = viewerUsage();
  // A new option has to be added to this list by hand, or its absence from the usage text goes
  // unnoticed.
  for (const char* option :
       {"--scene FILE", "--seed S", "--policy FILE", "--view LIST", "--paused", "--measure-speed SECONDS", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace pelmora
