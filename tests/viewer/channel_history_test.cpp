#include "viewer/channel_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/eye.h"
#include "agent/observation.h"
#include "articulated/link.h"
#include "scene/scene_world.h"
#include "support/chart_groups.h"
#include "support/scene_text.h"

namespace pelmora {
namespace {

using testing::chartGroups;

std::vector<std::string> namesOf(const ChannelSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const ChannelSnapshot::Channel& c : snapshot.channels) names.push_back(c.name);
  return names;
}

// The observation's channels whose names start with `prefix`, in its order.
std::vector<std::string> observationNames(const Agent& agent, const std::string& prefix) {
  std::vector<std::string> names;
  const AgentObservation observation(agent);
  for (const ObservationChannel& c : observation.channels())
    if (c.name.rfind(prefix, 0) == 0) names.push_back(c.name);
  return names;
}

struct GroupCase {
  const char* name;
  ChannelGroups groups;
  std::vector<std::string> prefixes;  // the observation's channels, group by group
  std::size_t count;
};

class ChannelGroupChoice : public ::testing::TestWithParam<GroupCase> {};

// Each group brings its channels, named as the observation names them and in its
// order; the reward only once a task has given one.
TEST_P(ChannelGroupChoice, ChoosesTheGroupsChannelsByName) {
  const GroupCase& c = GetParam();
  SceneWorld world;
  ChannelHistory history;
  history.record(*world.agent, 0.02);
  const ChannelSnapshot without = history.snapshot(c.groups);
  std::vector<std::string> expected;
  for (const std::string& prefix : c.prefixes)
    for (const std::string& name : observationNames(*world.agent, prefix)) expected.push_back(name);
  EXPECT_EQ(namesOf(without), expected);
  EXPECT_EQ(without.channels.size(), c.count);

  history.record(*world.agent, 0.04, 2.5);
  const ChannelSnapshot with = history.snapshot(c.groups);
  if (c.groups.reward) expected.push_back("reward");
  EXPECT_EQ(namesOf(with), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelHistory, ChannelGroupChoice,
    ::testing::Values(GroupCase{"Eye", chartGroups(true, false, false, false), {"eye"}, 10},
                      GroupCase{"Touch", chartGroups(false, true, false, false), {"touch_"}, 15},
                      GroupCase{"Outputs", chartGroups(false, false, true, false), {"output"}, 16},
                      GroupCase{"RewardAlone", chartGroups(false, false, false, true), {}, 0},
                      GroupCase{"All", chartGroups(true, true, true, true),
                                {"eye", "touch_", "output"}, 41}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

// The values are the agent's, sample by sample: the eye's readings and the controller's
// outputs as they were when recorded.
TEST(ChannelHistory, RecordsTheAgentsReadings) {
  SceneWorld world;
  ChannelHistory history;
  std::vector<double> times;
  std::vector<std::vector<double>> eyes;
  std::vector<float> drives;
  for (int i = 0; i < 60; ++i) {
    world.step();
    history.record(*world.agent, world.time);
    times.push_back(world.time);
    eyes.push_back(world.agent->eye->sensors);
    drives.push_back(world.agent->controller->outputs[world.agent->driveOutput()]);
  }
  const ChannelSnapshot s = history.snapshot(chartGroups(true, false, true, true));
  ASSERT_EQ(s.times.size(), 60u);
  for (std::size_t k = 0; k < 60; ++k) {
    EXPECT_EQ(s.times[k], times[k]);
    for (std::size_t e = 0; e < 10; ++e) EXPECT_FLOAT_EQ(s.channels[e].values[k], static_cast<float>(eyes[k][e]));
    EXPECT_EQ(s.channels.back().name, "output15_drive");
    EXPECT_FLOAT_EQ(s.channels.back().values[k], drives[k]);
  }
}

// A full ring overwrites its oldest samples and keeps the newest in order.
TEST(ChannelHistory, WrapsAroundKeepingTheNewestInOrder) {
  SceneWorld world;
  ChannelHistory history(100.0, 8);
  for (int k = 1; k <= 21; ++k) history.record(*world.agent, 0.1 * k, static_cast<double>(k));
  const ChannelSnapshot s = history.snapshot(chartGroups(false, false, false, true));
  ASSERT_EQ(s.times.size(), 8u);
  ASSERT_EQ(s.channels.size(), 1u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(s.times[i], 0.1 * static_cast<double>(14 + i));
    EXPECT_EQ(s.channels[0].values[i], static_cast<float>(14 + i));
  }
  // The reward's bounds follow what it has seen.
  EXPECT_EQ(s.channels[0].low, 14.0f);
  EXPECT_EQ(s.channels[0].high, 21.0f);
}

// Only the last `span` seconds of simulated time are kept, however many samples fit.
TEST(ChannelHistory, TrimsSamplesOlderThanItsSpan) {
  SceneWorld world;
  ChannelHistory history(1.0, 1000);
  for (int k = 0; k <= 100; ++k) history.record(*world.agent, 0.05 * k);
  const ChannelSnapshot s = history.snapshot({});
  ASSERT_FALSE(s.empty());
  EXPECT_DOUBLE_EQ(s.times.back(), 5.0);
  EXPECT_GE(s.times.front(), 4.0 - 1e-12);
  EXPECT_LT(s.times.front(), 4.0 + 0.05);
  EXPECT_EQ(s.span, 1.0);
}

// Frames while the world stands still add nothing; a world that went back (a new
// scene) starts the history again, as does reset.
TEST(ChannelHistory, StillFramesRepeatNothingAndResetEmpties) {
  SceneWorld world;
  ChannelHistory history;
  history.record(*world.agent, 0.02, 1.0);
  history.record(*world.agent, 0.02, 1.0);
  history.record(*world.agent, 0.04, 1.0);
  EXPECT_EQ(history.snapshot({}).times.size(), 2u);

  history.record(*world.agent, 0.02);
  ChannelSnapshot again = history.snapshot(chartGroups(true, false, false, true));
  EXPECT_EQ(again.times, std::vector<double>{0.02});
  EXPECT_EQ(namesOf(again).back(), "eye9") << "the reward went with the old run";

  history.reset();
  const ChannelSnapshot empty = history.snapshot(chartGroups(true, true, true, true));
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.channels.empty());

  // Recording goes on after a reset, for a new world's agent too.
  SceneWorld next;
  history.record(*next.agent, 0.02);
  EXPECT_EQ(history.snapshot({}).channels.size(), 10u);
}

// A creature of another body plan: three arms of one link each, a four-sector eye.
SceneDef threeArmed() {
  return testing::sceneFromText(R"("box": {"width": 10, "height": 5},
      "creatures": [{"name": "tripod", "x": 5, "y": 2.5, "eye": {"sectors": 4},
        "limbs": [{"angle": 0, "links": [{"name": "a", "length": 0.3}]},
                  {"angle": 120, "links": [{"name": "b", "length": 0.3}]},
                  {"angle": 240, "links": [{"name": "c", "length": 0.3}]}]}])");
}

// The channels follow the creature's own body plan, named by its links, with values
// from its own readings; recording another creature starts again with its channels.
TEST(ChannelHistory, FollowsTheBodyPlanOfTheCreature) {
  SceneWorld world(threeArmed());
  ASSERT_EQ(world.creatures.size(), 1u);
  Agent& tripod = *world.agent;
  ChannelHistory history;
  for (int i = 0; i < 30; ++i) {
    world.step();
    history.record(tripod, world.time);
  }
  const ChannelSnapshot s = history.snapshot(chartGroups(true, true, true, true));
  const std::vector<std::string> expected = {
      "eye0",          "eye1",          "eye2",          "eye3",           "touch_body",
      "touch_limb1_a", "touch_limb2_b", "touch_limb3_c", "output0_limb1_a", "output1_limb2_b",
      "output2_limb3_c", "output3_turn", "output4_drive"};
  EXPECT_EQ(namesOf(s), expected);
  ASSERT_EQ(s.times.size(), 30u);
  EXPECT_FLOAT_EQ(s.channels.back().values.back(), tripod.controller->outputs[tripod.driveOutput()]);
  EXPECT_FLOAT_EQ(s.channels[3].values.back(), static_cast<float>(tripod.eye->sensors[3]));

  SceneWorld demo;
  history.record(*demo.agent, world.time + 0.02);
  const ChannelSnapshot next = history.snapshot(chartGroups(true, true, true, true));
  EXPECT_EQ(next.times.size(), 1u);
  EXPECT_EQ(next.channels.size(), 41u) << "the demo's 10 eye sectors, 15 parts and 16 outputs";
}

// Any channel of the observation can be chosen by name: after the groups, in the order
// chosen, with its bounds, its unit and its values; a name the agent lacks is left out.
TEST(ChannelHistory, ChoosesObservationChannelsByName) {
  SceneWorld world;
  ChannelHistory history;
  EXPECT_TRUE(history.channelNames().empty()) << "nothing recorded, nothing named";
  std::vector<double> rates;
  for (int i = 0; i < 20; ++i) {
    world.step();
    history.record(*world.agent, world.time, 0.5);
    rates.push_back(world.agent->limbs[0]->links[0]->jointRate);
  }
  std::vector<std::string> observed;
  const AgentObservation observation(*world.agent);
  for (const ObservationChannel& c : observation.channels()) observed.push_back(c.name);
  EXPECT_EQ(history.channelNames(), observed);

  ChannelGroups groups = chartGroups(false, false, false, true);
  groups.named = {"limb1_arm_1_rate", "no_such_channel", "x", "eye2"};
  const ChannelSnapshot s = history.snapshot(groups);
  EXPECT_EQ(namesOf(s), (std::vector<std::string>{"reward", "limb1_arm_1_rate", "x", "eye2"}));
  ASSERT_EQ(s.channels.size(), 4u);
  const ChannelSnapshot::Channel& rate = s.channels[1];
  EXPECT_EQ(rate.group, ChannelGroup::Named);
  EXPECT_EQ(rate.unit, "rad/s");
  EXPECT_EQ(rate.low, -AgentObservation::jointRateBound);
  EXPECT_EQ(rate.high, AgentObservation::jointRateBound);
  ASSERT_EQ(rate.values.size(), rates.size());
  for (std::size_t k = 0; k < rates.size(); ++k) EXPECT_FLOAT_EQ(rate.values[k], static_cast<float>(rates[k]));
  EXPECT_EQ(s.channels[2].unit, "units");
  EXPECT_EQ(s.channels[3].group, ChannelGroup::Named) << "a channel of a group, chosen by name";
}

// The agent's box bounds its x and y: in a wide box they read beyond the demo's 6 × 4;
// another box starts the history again.
TEST(ChannelHistory, TheBoxBoundsThePlace) {
  SceneWorld world(testing::sceneFromText(R"("box": {"width": 10, "height": 5},
      "creatures": [{"name": "far", "x": 8.5, "y": 4.5, "eye": {"sectors": 4},
        "limbs": [{"angle": 0, "links": [{"name": "a", "length": 0.3}]}]}])"));
  ChannelHistory history;
  history.record(*world.agent, 0.02, std::nullopt, Vector2(10.0, 5.0));
  ChannelGroups groups = chartGroups(false, false, false, false);
  groups.named = {"x", "y"};
  const ChannelSnapshot s = history.snapshot(groups);
  ASSERT_EQ(s.channels.size(), 2u);
  EXPECT_EQ(s.channels[0].high, 10.0f);
  EXPECT_EQ(s.channels[1].high, 5.0f);
  EXPECT_FLOAT_EQ(s.channels[0].values[0], static_cast<float>(world.agent->position.x));
  EXPECT_FLOAT_EQ(s.channels[1].values[0], static_cast<float>(world.agent->position.y));
  EXPECT_GT(s.channels[0].values[0], 6.0f);

  history.record(*world.agent, 0.04);
  const ChannelSnapshot demoBox = history.snapshot(groups);
  EXPECT_EQ(demoBox.times.size(), 1u);
  EXPECT_EQ(demoBox.channels[0].high, 6.0f);
  EXPECT_EQ(demoBox.channels[0].values[0], 6.0f) << "clamped to the box it was told";
}

TEST(ChannelHistory, RefusesAnEmptySpanOrRing) {
  EXPECT_THROW(ChannelHistory(0.0, 8), std::invalid_argument);
  EXPECT_THROW(ChannelHistory(std::nan(""), 8), std::invalid_argument);
  EXPECT_THROW(ChannelHistory(10.0, 0), std::invalid_argument);
}

// The simulation thread records while the interface thread takes snapshots: every
// snapshot is whole (one value per time in every channel, times increasing). Under the
// thread sanitizer this also shows that the two never race.
TEST(ChannelHistory, RecordAndSnapshotFromTwoThreads) {
  SceneWorld world;
  ChannelHistory history(2.0, 64);
  std::thread recorder([&] {
    for (int k = 1; k <= 3000; ++k) history.record(*world.agent, 0.02 * k, 0.5);
  });
  for (int i = 0; i < 300; ++i) {
    const ChannelSnapshot s = history.snapshot(chartGroups(true, true, false, true));
    for (const ChannelSnapshot::Channel& c : s.channels) ASSERT_EQ(c.values.size(), s.times.size());
    for (std::size_t k = 1; k < s.times.size(); ++k) ASSERT_LT(s.times[k - 1], s.times[k]);
  }
  recorder.join();
  EXPECT_DOUBLE_EQ(history.snapshot({}).times.back(), 60.0);
}

}  // namespace
}  // namespace pelmora
