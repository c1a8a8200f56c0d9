/*
 * Runs parseRunOptions over two tables of command lines and compares the resulting RunOptions, or
 * the refusal, with what each row expects. The first table covers the step count, traces, seed,
 * picture and quiet flag; the second covers the controller, its policy file and the task, which
 * changes the limits on other options. Each test starts from a fresh RunOptions, so a value the
 * arguments don't mention must come out as its default. A last test covers the request for help.
 */
#include "runner/run_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmora {
namespace {

// One command line and the options it should give. The default values here repeat the parser's
// own, so a row names only what it changes; if a default changes in the parser, it must change
// here too. Rows fill the fields by position, so a new field belongs at the end.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  // Compared only when ok is true; rejected rows put 0 here as a filler.
  std::uint64_t steps;
  std::string tracePath = {};
  std::uint64_t traceEvery = 1;
  // 32 bits are enough because no row of this table names a task; without one, 4294967296 is
  // already refused as a seed.
  std::uint32_t seed = 56789;
  std::string agentTracePath = {};
  bool quiet = false;
  std::string picturePath = {};
  std::string controller = "random";
};

class RunOptionsParse : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RunOptionsParse, AcceptsCountsAndRejectsEverythingElse) {
  const OptionCase& c = GetParam();
  RunOptions options;
  std::string error;
  // A rejected command line must leave a message and an accepted one must leave none. What a
  // rejected one does to the options is not checked.
  EXPECT_EQ(parseRunOptions(c.args, options, error), c.ok);
  if (c.ok) {
    EXPECT_EQ(options.steps, c.steps);
    EXPECT_EQ(options.tracePath, c.tracePath);
    EXPECT_EQ(options.traceEvery, c.traceEvery);
    EXPECT_EQ(options.seed, c.seed);
    EXPECT_EQ(options.agentTracePath, c.agentTracePath);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.picturePath, c.picturePath);
    EXPECT_EQ(options.controller, c.controller);
    EXPECT_TRUE(error.empty());
  } else {
    EXPECT_FALSE(error.empty());
  }
}

// The limits are tested from both sides: 4294967295 steps pass and 4294967296 fail. Zero is valid
// for the steps and the seed but not for the trace interval. To reach a late field, a row repeats
// the defaults before it, as "quiet" does with "", 1, 56789 and "". The name of a row becomes part
// of the test's name, so it must be unique and hold no spaces or dashes.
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
                      OptionCase{"bothTracesOneFile", {"--trace", "a.csv", "--agent-trace", "a.csv"}, false, 0},
                      OptionCase{"quiet", {"--quiet"}, true, 1000, "", 1, 56789, "", true},
                      OptionCase{"picture", {"--picture", "end.svg", "--steps", "4"}, true, 4, "", 1, 56789, "", false, "end.svg"},
                      OptionCase{"pictureJoined", {"--picture=end.svg"}, true, 1000, "", 1, 56789, "", false, "end.svg"},
                      OptionCase{"pictureWithoutFile", {"--picture"}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Like OptionCase, but for what drives the agent. Rejected rows leave the remaining fields at
// their defaults, which are then not compared.
struct ControllerCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  std::string controller = {};
  std::string policyPath = {};
  std::string task = {};
  // 64 bits wide, unlike the seed in OptionCase, because a run with a task accepts seeds up to
  // 18446744073709551615.
  std::uint64_t seed = 56789;
};

class RunControllerOptions : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(RunControllerOptions, ChooseWhatDrivesTheAgent) {
  const ControllerCase& c = GetParam();
  RunOptions options;
  std::string error;
  // Stops here on a mismatch, since the options mean nothing if the outcome is wrong; the parser's
  // message then shows why a row was refused.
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

// A policy file selects the "policy" controller by itself, but contradicts an explicit "random",
// and "policy" without a file is refused. A task widens the seed yet narrows the steps: 1 and
// 2147483648 are both refused with a task, though the second would fit the limit of a run without
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunControllerOptions,
    ::testing::Values(
        ControllerCase{"policyImpliesItsController", {"--policy", "p.json"}, true, "policy", "p.json"},
        ControllerCase{"policyByName", {"--controller", "policy", "--policy=p.json"}, true, "policy", "p.json"},
        ControllerCase{"policyWithoutFile", {"--controller", "policy"}, false},
        ControllerCase{"policyFileWithRandom", {"--controller", "random", "--policy", "p.json"}, false},
        ControllerCase{"emptyPolicyName", {"--policy="}, false},
        ControllerCase{"task", {"--task", "push", "--seed", "3"}, true, "random", "", "push", 3},
        ControllerCase{"taskTakesWideSeeds", {"--task", "reach", "--seed", "18446744073709551615"}, true, "random",
                       "", "reach", 18446744073709551615ull},
        ControllerCase{"wideSeedWithoutTask", {"--seed", "4294967296"}, false},
        ControllerCase{"unknownTask", {"--task", "fetch"}, false},
        ControllerCase{"taskOfOneStep", {"--task", "reach", "--steps", "1"}, false},
        ControllerCase{"taskTooLong", {"--task", "reach", "--steps", "2147483648"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunOptionsParse, HelpIsRecognised) {
  RunOptions options;
  std::string error;
  // Help counts as a successful parse, so a caller has to look at the flag and not only at the
  // return value.
  ASSERT_TRUE(parseRunOptions({"--help"}, options, error));
  EXPECT_TRUE(options.help);
}

}  // namespace
}  // namespace pelmora
