/*
 * Checks the network that turns observed channels into controller outputs, from its arithmetic to
 * its file format and its use in a running world. Policies are built in memory by linearPolicy,
 * then given weights or spoiled in one place. For the file tests policyText writes such a policy
 * as JSON, which parsePolicy and readPolicyFile have to read back exactly or refuse with a fitting
 * message. The last tests pass a policy and an agent's senses to PolicyController::make and let
 * the resulting controller drive the agent.
 */
#include "control/policy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "agent/agent.h"
#include "control/policy_file.h"
#include "scene/scene_world.h"

namespace pelmora {
namespace {

constexpr std::size_t outputCount = 16;  // the demo creature's

// A linear policy over the named channels: identity normalisation, zero weights.
Policy linearPolicy(std::vector<std::string> channels) {
  Policy p;
  p.observation = std::move(channels);
  // Counted from p.observation, because channels has been moved from by now.
  const std::size_t n = p.observation.size();
  p.offset.assign(n, 0.0);
  p.scale.assign(n, 1.0);
  // One layer from n inputs to outputCount outputs. The weights are stored row by row, one row for
  // each output, so the weight of input c for output r is at r · n + c.
  p.layers.push_back({n, outputCount, std::vector<double>(n * outputCount, 0.0), std::vector<double>(outputCount, 0.0)});
  for (std::size_t k = 0; k < outputCount; ++k) p.outputs.push_back("out" + std::to_string(k));
  return p;
}

std::string numberList(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    char number[32];
    // Seventeen significant digits bring every finite double back unchanged, which the exact
    // comparisons after reading rely on. A zero is written as a bare 0, and the spoiled files
    // below search for that spelling.
    std::snprintf(number, sizeof number, "%.17g", values[i]);
    if (i) text += ", ";
    text += number;
  }
  return text + "]";
}

std::string nameList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    // Names go in unescaped, so they must not contain quotes, backslashes or control characters.
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

// The file a trainer would write for `p`.
std::string policyText(const Policy& p) {
  std::string layers = "[";
  for (std::size_t l = 0; l < p.layers.size(); ++l) {
    const PolicyLayer& layer = p.layers[l];
    std::string rows = "[";
    for (std::size_t r = 0; r < layer.outputs; ++r) {
      if (r) rows += ", ";
      // Cuts row r out of the flat weights: with 2 inputs, row 1 is elements 2 and 3.
      rows += numberList(std::vector<double>(layer.weights.begin() + r * layer.inputs,
                                             layer.weights.begin() + (r + 1) * layer.inputs));
    }
    if (l) layers += ", ";
    layers += "{\"weights\": " + rows + "], \"bias\": " + numberList(layer.bias) + "}";
  }
  // An empty task is written as null, not as an empty string.
  return "{\"format\": \"pelmora-policy\", \"version\": 1, \"task\": " +
         (p.task.empty() ? std::string("null") : "\"" + p.task + "\"") + ", \"observation\": " + nameList(p.observation) +
         ", \"normalisation\": {\"offset\": " + numberList(p.offset) + ", \"scale\": " + numberList(p.scale) +
         "}, \"layers\": " + layers + "], \"outputs\": " + nameList(p.outputs) + "}";
}

TEST(Policy, ZeroWeightsHoldEveryOutputAtTheMiddle) {
  const Policy p = linearPolicy({"a", "b"});
  const float x[] = {3.0f, -7.0f};
  float out[outputCount];
  std::vector<double> scratch;
  p.act(x, out, scratch);
  // Each output is 0.5 + 0.5 · tanh(sum), which maps any sum into 0 to 1. A sum of zero gives
  // exactly 0.5, so no tolerance is needed, and the inputs do not matter.
  for (float o : out) EXPECT_EQ(o, 0.5f);
}

TEST(Policy, NormalisesEachChannelAndReadsWeightsRowByRow) {
  Policy p = linearPolicy({"a", "b"});
  p.offset = {1.0, 2.0};
  p.scale = {2.0, 0.5};
  PolicyLayer& layer = p.layers[0];
  layer.weights[0 * 2 + 0] = 1.0;  // output 0 reads a
  layer.weights[1 * 2 + 1] = 1.0;  // output 1 reads b
  layer.bias[2] = 0.3;
  // Normalised as (x − offset) · scale: (1.25 − 1) · 2 = 0.5 for a and (4 − 2) · 0.5 = 1 for b.
  // Output 2 sees only its bias, and output 3 has neither weight nor bias and stays in the middle.
  const float x[] = {1.25f, 4.0f};
  float out[outputCount];
  std::vector<double> scratch;
  p.act(x, out, scratch);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(0.5 + 0.5 * std::tanh(0.5)));
  EXPECT_FLOAT_EQ(out[1], static_cast<float>(0.5 + 0.5 * std::tanh(1.0)));
  EXPECT_FLOAT_EQ(out[2], static_cast<float>(0.5 + 0.5 * std::tanh(0.3)));
  EXPECT_EQ(out[3], 0.5f);
}

TEST(Policy, HiddenLayerSquashesBetweenLayers) {
  Policy p = linearPolicy({"a"});
  // A first layer with one unit that passes its input on, then a layer that doubles it for every
  // output. Without the tanh between them the result would be tanh(1.4) instead of tanh(2 ·
  // tanh(0.7)).
  p.layers = {{1, 1, {1.0}, {0.0}}, {1, outputCount, std::vector<double>(outputCount, 2.0), std::vector<double>(outputCount, 0.0)}};
  const float x[] = {0.7f};
  float out[outputCount];
  std::vector<double> scratch;
  p.act(x, out, scratch);
  EXPECT_FLOAT_EQ(out[5], static_cast<float>(0.5 + 0.5 * std::tanh(2.0 * std::tanh(double{0.7f}))));
  // One weight and one bias in the first layer, then 16 weights and 16 biases: 34 in all.
  EXPECT_EQ(p.parameterCount(), 1u + 1u + outputCount + outputCount);
}

TEST(Policy, OverflowNeverGivesNaN) {
  // Every number is finite, yet (x − offset) · scale overflows and 0 · inf is NaN.
  Policy p = linearPolicy({"a", "b"});
  p.offset = {-10.0, 0.0};
  // Both channels overflow: (5 + 10) · 1e308 and 3 · 1e308 are beyond the largest double, about
  // 1.8e308. Zero weights then bring NaN into the sums of outputs that do not even use the
  // channels.
  p.scale = {1e308, 1e308};
  p.layers[0].weights[1 * 2 + 0] = 1.0;  // output 1 reads +inf (and 0 · inf)
  p.layers[0].weights[2 * 2 + 0] = 1.0;  // output 2 reads +inf − inf
  p.layers[0].weights[2 * 2 + 1] = -1.0;
  const float x[] = {5.0f, 3.0f};
  float out[outputCount];
  std::vector<double> scratch;
  p.act(x, out, scratch);
  for (float o : out) EXPECT_TRUE(o >= 0.0f && o <= 1.0f) << o;  // false for a NaN
}

TEST(Policy, SetParametersTakesWeightsRowByRowThenBiases) {
  Policy p = linearPolicy({"a", "b"});
  std::vector<double> values(p.parameterCount());
  // Each value is its own position, so a parameter found in the wrong place tells where it was
  // taken from.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  p.setParameters(values.data());
  EXPECT_EQ(p.layers[0].weights[3], 3.0);  // row 1, column 1
  // The biases follow all 2 · 16 weights, so the first one is value 32.
  EXPECT_EQ(p.layers[0].bias[0], 2.0 * outputCount);
}

// One way to spoil a good policy. The function changes the policy in place, and error is a piece
// of the expected message, not the whole of it.
struct Fault {
  const char* name;
  void (*spoil)(Policy&);
  const char* error;
};

class CheckPolicyRefuses : public ::testing::TestWithParam<Fault> {};

TEST_P(CheckPolicyRefuses, WithTheReason) {
  Policy p = linearPolicy({"a", "b"});
  GetParam().spoil(p);
  std::string error;
  // The policy was valid before the single change, so a refusal can only come from that change;
  // the message is checked to make sure it is for the right reason.
  EXPECT_FALSE(checkPolicy(p, outputCount, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Each case breaks one rule and leaves the rest as consistent as it can. The layer in
// "wrongOutputs", for instance, has the 6 weights and 3 biases that fit its own size, so only the
// count of 3 outputs is wrong. The newline case expects the name to be escaped, which keeps the
// message on one line. The last function turns the case names into test names, so they may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPolicyRefuses,
    ::testing::Values(
        Fault{"noChannel", [](Policy& p) { p.observation.clear(); }, "reads no observation channel"},
        Fault{"repeatedChannel", [](Policy& p) { p.observation[1] = "a"; }, "\"a\" is named twice"},
        Fault{"repeatedChannelWithANewline",
              [](Policy& p) { p.observation[0] = p.observation[1] = "a\nb"; }, "\"a\\u000ab\" is named twice"},
        Fault{"shortNormalisation", [](Policy& p) { p.scale.pop_back(); }, "1 scales for 2 channels"},
        Fault{"nanOffset", [](Policy& p) { p.offset[0] = nan; }, "not finite"},
        Fault{"zeroScale", [](Policy& p) { p.scale[1] = 0.0; }, "a scale of 0"},
        Fault{"fifteenOutputs", [](Policy& p) { p.outputs.pop_back(); }, "names 15 outputs, not 16"},
        Fault{"noLayer", [](Policy& p) { p.layers.clear(); }, "has no layer"},
        Fault{"wrongInputs", [](Policy& p) { p.layers[0].inputs = 3; }, "takes 3 inputs, not 2"},
        Fault{"shortWeights", [](Policy& p) { p.layers[0].weights.pop_back(); }, "do not match its size"},
        Fault{"infiniteWeight", [](Policy& p) { p.layers[0].weights[7] = inf; }, "not finite"},
        Fault{"nanBias", [](Policy& p) { p.layers[0].bias[0] = nan; }, "not finite"},
        Fault{"wrongOutputs",
              [](Policy& p) { p.layers[0] = {2, 3, std::vector<double>(6, 0.0), std::vector<double>(3, 0.0)}; },
              "gives 3 outputs, not 16"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(PolicyFile, ReadsBackWhatWasWritten) {
  Policy p = linearPolicy({"x", "eye3"});
  p.task = "reach";
  p.offset = {0.1, -3.0};
  // A third has no finite binary or decimal form, so it would come back changed if too few digits
  // were written.
  p.scale = {1.0 / 3.0, 2.0};
  for (std::size_t i = 0; i < p.layers[0].weights.size(); ++i) p.layers[0].weights[i] = 0.001 * static_cast<double>(i) - 0.01;
  Policy read;
  std::string error;
  ASSERT_TRUE(parsePolicy(policyText(p), read, error)) << error;
  EXPECT_EQ(read.task, "reach");
  EXPECT_EQ(read.observation, p.observation);
  EXPECT_EQ(read.offset, p.offset);
  EXPECT_EQ(read.scale, p.scale);
  EXPECT_EQ(read.layers[0].weights, p.layers[0].weights);
  EXPECT_EQ(read.outputs, p.outputs);
}

// The text is a std::string because most cases compute it from a valid file; the error is again
// only a piece of the message.
struct BadFile {
  const char* name;
  std::string text;
  const char* error;
};

class PolicyFileRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(PolicyFileRefuses, InOneLineNamingTheFile) {
  // The case name is part of the path, so cases running side by side do not overwrite each other's
  // file.
  const std::string path = ::testing::TempDir() + "policy_" + GetParam().name + ".json";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before it is read.
  std::ofstream(path, std::ios::binary) << GetParam().text;
  Policy p = linearPolicy({"untouched"});
  std::string error;
  EXPECT_FALSE(readPolicyFile(path, p, error));
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // message begins with the path.
  EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  EXPECT_EQ(p.observation, std::vector<std::string>{"untouched"});  // a refused file changes nothing
  std::remove(path.c_str());
}

std::string validText() { return policyText(linearPolicy({"a", "b"})); }

// Replaces the first occurrence only. The text must contain from: otherwise find gives npos and
// replace throws std::out_of_range, so a change to policyText's spelling cannot quietly turn a bad
// file into a good one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The cases go from text that is not JSON, through JSON that is not a policy, to policies that
// contradict themselves. The two odd numbers fail differently: 1e999 is well-formed JSON but too
// large for a double, while NaN is no JSON at all. Dropping a channel leaves two offsets and two
// scales for one name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyFileRefuses,
    ::testing::Values(
        BadFile{"empty", "", "not JSON: unexpected end of the text"},
        BadFile{"truncated", validText().substr(0, validText().size() / 2), "not JSON: unexpected end"},
        BadFile{"notJson", "weights: 1, 2, 3", "not JSON"},
        BadFile{"notAnObject", "[1, 2]", "not a policy: the file holds an array"},
        BadFile{"otherFormat", replaced(validText(), "pelmora-policy", "other"), "not a policy"},
        BadFile{"unknownVersion", replaced(validText(), "\"version\": 1", "\"version\": 2"),
                "version 2 is unknown; this program reads version 1"},
        BadFile{"missingLayers", replaced(validText(), "\"layers\"", "\"strata\""), "\"layers\" is missing"},
        BadFile{"textWeight", replaced(validText(), "\"bias\": [0", "\"bias\": [\"0\""), "where a number belongs"},
        BadFile{"raggedRows", replaced(validText(), "[[0, 0]", "[[0, 0, 0]"), "rows have different lengths"},
        BadFile{"tooFewChannels", replaced(validText(), "[\"a\", \"b\"]", "[\"a\"]"), "2 offsets and 2 scales for 1 channel"},
        BadFile{"infiniteWeight", replaced(validText(), "[[0, 0]", "[[1e999, 0]"), "number too large"},
        BadFile{"nanWeight", replaced(validText(), "[[0, 0]", "[[NaN, 0]"), "not JSON"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST(PolicyFile, MissingFileAndFolderAreRefused) {
  Policy p;
  std::string error;
  const std::string missing = ::testing::TempDir() + "no_such_policy.json";
  EXPECT_FALSE(readPolicyFile(missing, p, error));
  EXPECT_EQ(error, missing + ": cannot read: No such file or directory");
  // A folder can exist and still not be readable as a file. Only the start of the message is
  // compared here, not the reason after it.
  EXPECT_FALSE(readPolicyFile(::testing::TempDir(), p, error));
  EXPECT_EQ(error.rfind(::testing::TempDir() + ": cannot read", 0), 0u) << error;
}

TEST(PolicyFile, LargerAndEndlessFilesAreRefusedAtOnce) {
  // Sparse files: the size is there without the bytes being written.
  const std::string path = ::testing::TempDir() + "policy_large.json";
  Policy p;
  std::string error;
  // Creates the file empty, since truncate changes the size of an existing file and does not make
  // one.
  std::ofstream(path).close();
  // One byte over the limit and four times the limit must be refused alike.
  for (const std::size_t size : {policyFileLimit + 1, policyFileLimit * 4}) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_FALSE(readPolicyFile(path, p, error));
    EXPECT_EQ(error, path + ": not a policy: larger than 64 MiB");
  }
  // This device delivers zero bytes without end, so reading must stop at the limit by itself;
  // waiting for the end of the file would never return.
  EXPECT_FALSE(readPolicyFile("/dev/zero", p, error));
  EXPECT_EQ(error, "/dev/zero: not a policy: larger than 64 MiB");
  // The limit itself is read: the file is refused for what it holds.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(policyFileLimit)), 0);
  EXPECT_FALSE(readPolicyFile(path, p, error));
  EXPECT_EQ(error, path + ": not JSON: unexpected character at line 1, column 1");
  std::remove(path.c_str());
  // Text given as it stands obeys the same limit.
  EXPECT_FALSE(parsePolicy(std::string(policyFileLimit + 1, ' '), p, error));
  EXPECT_EQ(error, "not a policy: larger than 64 MiB");
}

TEST(PolicyFile, ReadingEndsWhenAskedTo) {
  const std::string path = ::testing::TempDir() + "policy_stopped.json";
  std::ofstream(path, std::ios::binary) << validText();
  Policy p;
  std::string error;
  // The function passed in is the reader's question whether to stop. Answering yes ends the
  // reading of a perfectly valid file, and p stays as empty as it was.
  EXPECT_FALSE(readPolicyFile(path, p, error, [] { return true; }));
  EXPECT_EQ(error, path + ": interrupted");
  EXPECT_TRUE(p.observation.empty());
  // A check that never says stop changes nothing.
  EXPECT_TRUE(readPolicyFile(path, p, error, [] { return false; })) << error;
  std::remove(path.c_str());
}

TEST(PolicyController, RefusesChannelsTheRunDoesNotObserve) {
  SceneWorld world;
  Policy p = linearPolicy({"x", "target_x"});
  p.task = "reach";
  std::string error;
  // This world was set up without a task, so its senses have x but not target_x. No controller is
  // made, and the message names the task the policy carries as a hint to the cause.
  EXPECT_EQ(PolicyController::make(p, std::make_unique<AgentSenses>(*world.agent), *world.agent, error), nullptr);
  EXPECT_EQ(error, "it reads channel \"target_x\", which this run does not observe (it was trained for the task \"reach\")");
}

TEST(PolicyController, DrivesTheAgentFromItsSenses) {
  // Turning hard one way or the other as the policy's bias says: the torso turns that
  // way, so the outputs reach the agent in every step.
  double turned[2];
  // A fresh world for each side, so both runs start alike and differ in the bias only.
  for (int side = 0; side < 2; ++side) {
    SceneWorld world;
    Policy p = linearPolicy({"x", "eye4", "touch_body"});
    // The placeholder names from linearPolicy are replaced by the agent's own output names before
    // the controller is made.
    p.outputs = controllerOutputNames(*world.agent);
    // With zero weights the bias alone decides the output: 3 gives 0.5 + 0.5 · tanh 3 ≈ 0.998 and
    // −3 gives about 0.002, whatever the senses report.
    p.layers[0].bias[world.agent->turnOutput()] = side == 0 ? 3.0 : -3.0;
    std::string error;
    auto made = PolicyController::make(p, std::make_unique<AgentSenses>(*world.agent), *world.agent, error);
    ASSERT_NE(made, nullptr) << error;
    // The pointer has to be taken before release() empties the unique_ptr on the next line. The
    // agent holds the controller from then on, and the test only looks at its outputs.
    PolicyController* controller = made.get();
    world.agent->setController(made.release());
    const double start = world.agent->angle;
    for (int i = 0; i < 100; ++i) world.step();
    for (float o : controller->outputs) ASSERT_TRUE(o >= 0.0f && o <= 1.0f);
    turned[side] = world.agent->angle - start;
  }
  ASSERT_TRUE(std::isfinite(turned[0]) && std::isfinite(turned[1]));
  // Compares the two runs with each other and leaves open which sign of the bias turns which way.
  EXPECT_GT(std::fabs(turned[0] - turned[1]), 0.1);
}

}  // namespace
}  // namespace pelmora
