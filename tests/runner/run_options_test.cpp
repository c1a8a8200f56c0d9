/*
 * Checks how command-line arguments become RunOptions, and which sets of output files a run may
 * have. Two tables of cases go through parseRunOptions: one covers the options one by one and in a
 * few combinations, the other the choice of controller, policy and task with the seeds and step
 * counts that a task allows. The last test skips the parser: it fills in the paths itself and
 * calls checkOutputsApart on real files in a temporary directory, because whether two names mean
 * one file depends on the disk.
 */
#include "runner/run_options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// Cases are written as positional aggregates, so the order of the fields matters and a new one
// belongs at the end. The defaults are what the parser must leave when an option is absent, which
// lets a case stop after the last field it changes.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  // Has no default: an accepted case without --steps must say 1000. The 0 in refused cases is a
  // filler that is not compared.
  std::uint64_t steps;
  std::string tracePath = {};
  std::uint64_t traceEvery = 1;
  std::uint32_t seed = 56789;
  std::string agentTracePath = {};
  bool quiet = false;
  std::string picturePath = {};
  std::string controller = "random";
  bool profile = false;
  std::uint64_t balls = 0;
  double ballRadius = 0.0;
  std::string scenePath = {};
};

class RunOptionsParse : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RunOptionsParse, AcceptsCountsAndRejectsEverythingElse) {
  const OptionCase& c = GetParam();
  RunOptions options;
  std::string error;
  EXPECT_EQ(parseRunOptions(c.args, options, error), c.ok);
  // After a refusal only the error text is checked, so nothing here fixes what the options then
  // hold.
  if (c.ok) {
    EXPECT_EQ(options.steps, c.steps);
    EXPECT_EQ(options.tracePath, c.tracePath);
    EXPECT_EQ(options.traceEvery, c.traceEvery);
    EXPECT_EQ(options.seed, c.seed);
    EXPECT_EQ(options.agentTracePath, c.agentTracePath);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.picturePath, c.picturePath);
    EXPECT_EQ(options.controller, c.controller);
    EXPECT_EQ(options.profile, c.profile);
    EXPECT_EQ(options.balls, c.balls);
    // Exact comparison works because the text "0.08" and the literal 0.08 both round to the same
    // nearest double.
    EXPECT_EQ(options.ballRadius, c.ballRadius);
    EXPECT_EQ(options.scenePath, c.scenePath);
    EXPECT_TRUE(error.empty());
  } else {
    EXPECT_FALSE(error.empty());
  }
}

// The edges matter most here: 4294967295 (2^32 - 1) passes as a step count and one more is
// refused, and so is 4294967296 as a seed when there is no task. A value may follow its option as
// the next argument or after "=", but an empty one is refused for files, and a flag such as
// --profile takes none. The lambda makes the case name part of the test's name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsParse,
    ::testing::Values(OptionCase{"defaults", {}, true, 1000}, OptionCase{"separate", {"--steps", "25"}, true, 25},
                      OptionCase{"joined", {"--steps=7"}, true, 7}, OptionCase{"zero", {"--steps", "0"}, true, 0},
                      OptionCase{"largest", {"--steps", "4294967295"}, true, 4294967295ull},
                      OptionCase{"tooLarge", {"--steps", "4294967296"}, false, 0},
                      OptionCase{"negative", {"--steps", "-5"}, false, 0},
                      OptionCase{"notANumber", {"--steps", "ten"}, false, 0},
                      OptionCase{"trailingJunk", {"--steps", "10x"}, false, 0},
                      OptionCase{"missingValue", {"--steps"}, false, 0},
                      OptionCase{"unknown", {"--fast"}, false, 0},
                      OptionCase{"trace", {"--trace", "out.csv", "--steps", "3"}, true, 3, "out.csv"},
                      OptionCase{"traceWithoutFile", {"--trace"}, false, 0},
                      OptionCase{"traceEveryZero", {"--trace-every", "0"}, false, 0},
                      OptionCase{"traceEveryJoined", {"--trace-every=10"}, true, 1000, "", 10},
                      OptionCase{"seed", {"--seed", "7"}, true, 1000, "", 1, 7},
                      OptionCase{"seedFromClock", {"--seed=0"}, true, 1000, "", 1, 0},
                      OptionCase{"seedTooLarge", {"--seed", "4294967296"}, false, 0},
                      OptionCase{"controllerByName", {"--controller", "random"}, true, 1000},
                      OptionCase{"unknownController", {"--controller", "clever"}, false, 0},
                      OptionCase{"controllerWithoutName", {"--controller"}, false, 0},
                      OptionCase{"seedMissing", {"--seed"}, false, 0},
                      OptionCase{"agentTrace", {"--agent-trace", "agent.csv"}, true, 1000, "", 1, 56789, "agent.csv"},
                      OptionCase{"agentTraceWithoutFile", {"--agent-trace="}, false, 0},
                      OptionCase{"quiet", {"--quiet"}, true, 1000, "", 1, 56789, "", true},
                      OptionCase{"picture", {"--picture", "end.svg", "--steps", "4"}, true, 4, "", 1, 56789, "", false, "end.svg"},
                      OptionCase{"pictureJoined", {"--picture=end.svg"}, true, 1000, "", 1, 56789, "", false, "end.svg"},
                      OptionCase{"pictureWithoutFile", {"--picture"}, false, 0},
                      OptionCase{"profile", {"--steps", "5", "--profile"}, true, 5, "", 1, 56789, "", false, "", "random", true},
                      OptionCase{"profileTakesNoValue", {"--profile=yes"}, false, 0},
                      OptionCase{"scene", {"--scene", "s.json"}, true, 1000, "", 1, 56789, "", false, "", "random", false, 0, 0.0, "s.json"},
                      OptionCase{"sceneWithoutFile", {"--scene="}, false, 0},
                      OptionCase{"balls", {"--balls", "240", "--ball-radius", "0.08"}, true, 1000, "", 1, 56789, "", false, "", "random", false, 240, 0.08},
                      OptionCase{"ballsFewerThanTheDemos", {"--balls", "5"}, false, 0},
                      OptionCase{"ballsBeyondTheCap", {"--balls", "2001"}, false, 0},
                      OptionCase{"ballRadiusTooLarge", {"--balls", "60", "--ball-radius", "0.6"}, false, 0},
                      OptionCase{"ballRadiusNotANumber", {"--balls", "60", "--ball-radius", "0.1x"}, false, 0},
                      OptionCase{"ballRadiusWithoutBalls", {"--ball-radius", "0.1"}, false, 0},
                      OptionCase{"ballsWithAScene", {"--balls", "60", "--scene", "s.json"}, false, 0},
                      OptionCase{"ballsWithATask", {"--balls", "60", "--task", "reach"}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Separate from OptionCase because these fields depend on one another: a policy file selects a
// controller, and a task changes which seeds and step counts are valid.
struct ControllerCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  std::string controller = {};
  std::string policyPath = {};
  std::string task = {};
  // Wider than the seed in OptionCase, since a run with a task accepts seeds that do not fit in 32
  // bits.
  std::uint64_t seed = 56789;
};

class RunControllerOptions : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(RunControllerOptions, ChooseWhatDrivesTheAgent) {
  const ControllerCase& c = GetParam();
  RunOptions options;
  std::string error;
  // Printing the error shows why a case that should pass was refused.
  ASSERT_EQ(parseRunOptions(c.args, options, error), c.ok) << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(options.controller, c.controller);
  EXPECT_EQ(options.policyPath, c.policyPath);
  EXPECT_EQ(options.task, c.task);
  EXPECT_EQ(options.seed, c.seed);
}

// Naming a policy file is enough to select the "policy" controller, but naming that controller
// without a file, or a file along with "random", is refused. With a task the largest seed is
// 9223372036854775807 (2^63 - 1), while without one 4294967296 is already too large. A task also
// bounds the steps: 1 is too few and 2147483648 (2^31) too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunControllerOptions,
    ::testing::Values(
        ControllerCase{"policyImpliesItsController", {"--policy", "p.json"}, true, "policy", "p.json"},
        ControllerCase{"policyByName", {"--controller", "policy", "--policy=p.json"}, true, "policy", "p.json"},
        ControllerCase{"policyWithoutFile", {"--controller", "policy"}, false},
        ControllerCase{"policyFileWithRandom", {"--controller", "random", "--policy", "p.json"}, false},
        ControllerCase{"emptyPolicyName", {"--policy="}, false},
        ControllerCase{"task", {"--task", "push", "--seed", "3"}, true, "random", "", "push", 3},
        // Episode seeds take 63 bits, 0 among them: every episode an Env reports replays.
        ControllerCase{"taskTakesWideSeeds", {"--task", "reach", "--seed", "9223372036854775807"}, true, "random",
                       "", "reach", 9223372036854775807ull},
        ControllerCase{"taskSeedBeyond63Bits", {"--task", "reach", "--seed", "9223372036854775808"}, false},
        ControllerCase{"taskSeedZeroIsAnEpisode", {"--task", "reach", "--seed", "0"}, true, "random", "", "reach", 0},
        ControllerCase{"wideSeedWithoutTask", {"--seed", "4294967296"}, false},
        ControllerCase{"unknownTask", {"--task", "fetch"}, false},
        ControllerCase{"taskOfOneStep", {"--task", "reach", "--steps", "1"}, false},
        ControllerCase{"taskTooLong", {"--task", "reach", "--steps", "2147483648"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking for help counts as a successful parse; the flag carries the request.
TEST(RunOptionsParse, HelpIsRecognised) {
  RunOptions options;
  std::string error;
  ASSERT_TRUE(parseRunOptions({"--help"}, options, error));
  EXPECT_TRUE(options.help);
}

// Outputs that would write one file are refused with a line naming both, and so is an
// output that would replace the policy the run reads; a device shared is no clash.
TEST(RunOutputs, TwoNamesOfOneFileAreRefused) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side out of each other's files; the
  // removal below clears what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("pelmora-outputs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Each unnamed stream closes at the end of its statement, so the files are complete on disk
  // before any check looks at them.
  std::ofstream(dir / "policy.json") << "{}";
  std::ofstream(dir / "old.csv") << "old";
  // A relative link target is resolved from the directory of the link, so this points to the
  // old.csv beside it.
  fs::create_symlink("old.csv", dir / "link.csv");
  const std::string at = dir.string() + "/";
  // same.csv is never created, so a clash must be found for a file that does not exist yet.
  // link.csv and ./old.csv differ as text and meet only once the link is followed. The expected
  // messages quote the paths as given, not as resolved.
  const struct {
    const char* name;
    std::string policy, trace, agentTrace, picture;
    std::string error;  // empty: accepted
  } cases[] = {
      {"one name twice", "", at + "same.csv", "", at + "same.csv",
       "--trace '" + at + "same.csv' and --picture '" + at + "same.csv' are one file; each output needs a file of its own"},
      {"through a link", "", "", at + "link.csv", at + "./old.csv",
       "--agent-trace '" + at + "link.csv' and --picture '" + at +
           "./old.csv' are one file; each output needs a file of its own"},
      {"over the policy", at + "policy.json", "", "", at + "policy.json",
       "--picture '" + at + "policy.json' is the file that --policy reads; an output needs a file of its own"},
      {"files of their own", at + "policy.json", at + "old.csv", at + "agent.csv", at + "end.svg", ""},
      {"a device shared", "", "/dev/null", "/dev/null", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.policyPath = c.policy;
    options.tracePath = c.trace;
    options.agentTracePath = c.agentTrace;
    options.picturePath = c.picture;
    std::string error;
    // True is expected exactly when no error is listed; the next line also requires the text to
    // stay empty on acceptance.
    EXPECT_EQ(checkOutputsApart(options, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
  // Reached even after a mismatch, since EXPECT, unlike ASSERT, does not leave the test.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelmora
