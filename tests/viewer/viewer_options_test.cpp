/*
 * Runs the command-line parser on argument lists without a program name and checks both of its
 * results: the filled options on success, the error text on failure. Accepted and refused lines
 * stand in two tables, and two more tests cover the list of views and the usage text. A new option
 * needs a row in the tables and an entry in the usage test.
 */
#include "viewer/viewer_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

TEST(ViewerOptions, AcceptsEachOptionInBothSpellings) {
  // Each row states the whole outcome, so an option that disturbs another field is caught too.
  // Rows without --seed expect the default seed, 56789.
  const struct {
    std::vector<std::string> args;
    std::uint32_t seed;
    bool paused;
    double measure;
    bool help;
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
    // Options and error are fresh for each row; values left from an earlier row would hide a
    // missing default.
    ViewerOptions options;
    std::string error;
    ASSERT_TRUE(parseViewerOptions(c.args, options, error)) << error;
    EXPECT_EQ(options.seed, c.seed);
    EXPECT_EQ(options.paused, c.paused);
    EXPECT_EQ(options.measureSeconds, c.measure);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.policyPath, c.policy);
  }
}

TEST(ViewerOptions, RefusesBadArgumentsWithOneLine) {
  // 4294967296 is one more than a 32-bit seed can hold; the largest that fits, 4294967295, is in
  // the accepted table.
  const struct {
    std::vector<std::string> args;
    // Part of the message is enough here, so the text around it may change freely.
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
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ViewerOptions, ViewsAreNamedInAList) {
  ViewerOptions options;
  std::string error;
  // The names come in another order than in the option's own message, as the order in the list
  // must not matter.
  ASSERT_TRUE(parseViewerOptions({"--view", "charts,touch,drag"}, options, error)) << error;
  EXPECT_TRUE(options.views.touch && options.views.drag && options.views.charts);
  EXPECT_FALSE(options.views.eye || options.views.contacts);
}

TEST(ViewerOptions, UsageListsEveryOption) {
  const std::string usage = viewerUsage();
  // The entries include the value's placeholder, so usage text that drops it fails as well.
  for (const char* option : {"--seed S", "--policy FILE", "--view LIST", "--paused", "--measure-speed SECONDS", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace pelmora
