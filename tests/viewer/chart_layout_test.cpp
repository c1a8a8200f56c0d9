#include "viewer/chart_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/scene_world.h"

namespace pelmora {
namespace {

ChannelSnapshot::Channel channel(const std::string& name, ChannelGroup group, float low, float high) {
  return {name, group, low, high, channelUnit(name), {0.0f}};
}

// The groups each make a strip of their own; channels chosen by name share one strip
// per unit, their bounds joined, in the order their units first came.
TEST(ChartLayout, StripsByGroupAndNamedChannelsByUnit) {
  ChannelSnapshot s;
  s.span = 10.0;
  s.times = {0.0};
  s.channels = {channel("eye0", ChannelGroup::Eye, 0, 1),
                channel("eye1", ChannelGroup::Eye, 0, 1),
                channel("touch_body", ChannelGroup::Touch, 0, 1),
                channel("reward", ChannelGroup::Reward, -0.5f, 2.0f),
                channel("limb1_arm_1_rate", ChannelGroup::Named, -60, 60),
                channel("x", ChannelGroup::Named, 0, 6),
                channel("angular_velocity", ChannelGroup::Named, -25, 25),
                channel("y", ChannelGroup::Named, 0, 4),
                channel("eye1", ChannelGroup::Named, 0, 1)};
  const std::vector<ChartStrip> strips = chartStrips(s);
  struct Expected {
    ChannelGroup group;
    const char* unit;
    float low;
    float high;
    bool heat;
    std::vector<std::size_t> channels;
  };
  const Expected expected[] = {
      {ChannelGroup::Eye, "covered", 0, 1, true, {0, 1}},
      {ChannelGroup::Touch, "touch", 0, 1, false, {2}},
      {ChannelGroup::Reward, "per frame", -0.5f, 2.0f, false, {3}},
      {ChannelGroup::Named, "rad/s", -60, 60, false, {4, 6}},
      {ChannelGroup::Named, "units", 0, 6, false, {5, 7}},
      {ChannelGroup::Named, "covered", 0, 1, false, {8}},  // by name, a line like the others
  };
  ASSERT_EQ(strips.size(), std::size(expected));
  for (std::size_t i = 0; i < strips.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(strips[i].group, expected[i].group);
    EXPECT_EQ(strips[i].unit, expected[i].unit);
    EXPECT_EQ(strips[i].low, expected[i].low);
    EXPECT_EQ(strips[i].high, expected[i].high);
    EXPECT_EQ(strips[i].heat, expected[i].heat);
    EXPECT_EQ(strips[i].channels, expected[i].channels);
  }
  EXPECT_TRUE(chartStrips(ChannelSnapshot()).empty());
}

// Every channel of the demo's observation has the unit its documentation gives.
TEST(ChartLayout, EveryObservationChannelHasItsUnit) {
  SceneWorld world;
  ChannelHistory history;
  history.record(*world.agent, 0.02);
  const struct {
    const char* name;
    const char* unit;
  } cases[] = {{"x", "units"},          {"y", "units"},
               {"cos_angle", ""},       {"sin_angle", ""},
               {"vx", "units/s"},       {"vy", "units/s"},
               {"angular_velocity", "rad/s"},
               {"limb1_arm_1_angle", "of range"},
               {"limb1_arm_1_rate", "rad/s"},
               {"output15_drive", "output"},
               {"eye3", "covered"},     {"touch_body", "touch"},
               {"touch_limb1_arm_1", "touch"},
               {"sensor_body_0", "touch"},
               {"reward", "per frame"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(channelUnit(c.name)), c.unit) << c.name;
  // And none of the demo's channels goes without one but the two of the heading.
  for (const std::string& name : history.channelNames())
    if (name != "cos_angle" && name != "sin_angle") {
      EXPECT_NE(std::string(channelUnit(name)), "") << name;
    }
}

// Under its group's name a channel goes without the group's prefix; chosen by name, in full.
TEST(ChartLayout, LegendNamesSayWhatTheGroupDoesNot) {
  const struct {
    ChannelGroup group;
    const char* name;
    const char* legend;
  } cases[] = {{ChannelGroup::Touch, "touch_limb1_arm_1", "limb1_arm_1"},
               {ChannelGroup::Touch, "touch_body", "body"},
               {ChannelGroup::Outputs, "output15_drive", "drive"},
               {ChannelGroup::Outputs, "output3_limb1_finger_right_1", "limb1_finger_right_1"},
               {ChannelGroup::Eye, "eye3", "eye3"},
               {ChannelGroup::Reward, "reward", "reward"},
               {ChannelGroup::Named, "touch_body", "touch_body"},
               {ChannelGroup::Named, "output15_drive", "output15_drive"},
               {ChannelGroup::Touch, "touch_", "touch_"}};
  for (const auto& c : cases) EXPECT_EQ(legendName(c.group, c.name), c.legend) << c.name;
}

struct GridCase {
  double low;
  double high;
  int most;
  std::vector<double> values;
};

// Round values, as many as fit, zero exactly zero.
TEST(ChartLayout, GridValuesAreRoundAndFew) {
  const GridCase cases[] = {
      {0.0, 1.0, 5, {0.0, 0.5, 1.0}},
      {-60.0, 60.0, 5, {-50.0, 0.0, 50.0}},
      {-3.0, 3.0, 7, {-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0}},
      {-10.0, 0.0, 6, {-10.0, -8.0, -6.0, -4.0, -2.0, 0.0}},  // seconds before now
      {0.25, 0.75, 3, {0.4, 0.6}},
      {0.0, 6.0, 1, {0.0}},
      {-0.013, 0.021, 4, {-0.01, 0.0, 0.01, 0.02}},
      {0.0, 1.0, 0, {}},
      {1.0, 1.0, 3, {}},
      {2.0, 1.0, 3, {}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.low << " … " << c.high << ", at most " << c.most);
    const std::vector<double> values = gridValues(c.low, c.high, c.most);
    ASSERT_EQ(values.size(), c.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_NEAR(values[i], c.values[i], 1e-12);
      if (c.values[i] == 0.0) {
        EXPECT_EQ(values[i], 0.0);
      }
    }
  }
}

// The charts take what they want while the picture keeps 200 pixels of height, give way
// down to their least, and hide rather than shrink the picture further.
TEST(ChartLayout, ChartsNeverShrinkThePictureBelowItsReadableHeight) {
  const ChartHeights heights{100, 250};
  const struct {
    int height;
    int charts;
  } cases[] = {{800, 250}, {450, 250}, {449, 249}, {400, 200}, {300, 100}, {299, 0}, {150, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(fitCharts(c.height, heights), c.charts) << c.height;
    EXPECT_TRUE(c.charts == 0 || c.height - c.charts >= chartsLeavePictureHeight) << c.height;
  }
}

// The demo's every group, laid out at its least and wanted height and taller: the
// strips come in order without overlapping, within the panel and above the time
// axis; at its least a line strip still has two lines of text and the heat strip two
// pixels a sector; at its wanted height each line strip has room for a grid and for
// its legend in two columns.
TEST(ChartLayout, PlacesTheStripsWithinThePanel) {
  SceneWorld world;
  ChannelHistory history;
  for (int k = 1; k <= 5; ++k) history.record(*world.agent, 0.02 * k, 0.1 * k);
  ChannelGroups all;
  all.touch = true;
  all.outputs = true;
  all.named = {"limb1_arm_1_rate"};
  const std::vector<ChartStrip> strips = chartStrips(history.snapshot(all));
  ASSERT_EQ(strips.size(), 5u);
  const int lineHeight = 13;
  const ChartHeights heights = chartHeights(strips, lineHeight);
  ASSERT_LT(heights.least, heights.wanted);
  EXPECT_LT(heights.least, 200) << "the picture and the charts fit a small screen";
  for (int height : {heights.least, heights.wanted, heights.wanted + 300}) {
    for (int width : {300, 1200}) {
      SCOPED_TRACE(::testing::Message() << width << " × " << height);
      const ChartPlaces places = placeCharts(strips, width, height, lineHeight);
      ASSERT_EQ(places.strips.size(), strips.size());
      EXPECT_LT(places.plotLeft + 100, places.plotRight) << "room for the lines";
      EXPECT_LT(places.plotRight, places.legendLeft);
      EXPECT_GE(width - places.legendLeft, 80) << "room for the legend";
      int below = 0;
      for (std::size_t s = 0; s < strips.size(); ++s) {
        const ChartPlaces::Strip& strip = places.strips[s];
        EXPECT_GT(strip.top, below);
        below = strip.top + strip.height;
        const int rows = static_cast<int>(strips[s].channels.size());
        if (strips[s].heat) EXPECT_GE(strip.height, 2 * rows);
        else EXPECT_GE(strip.height, 2 * lineHeight);
        if (height >= heights.wanted && !strips[s].heat) {
          EXPECT_GE(strip.height, 5 * lineHeight);
          EXPECT_GE(strip.height, (rows + 1) / 2 * lineHeight);
        }
      }
      EXPECT_GE(places.axisTop, below);
      EXPECT_LE(places.axisTop + lineHeight, height);
      if (height > heights.wanted) {
        EXPECT_GT(places.axisTop + lineHeight, height - 20) << "the room is used";
      }
    }
  }
}

}  // namespace
}  // namespace pelmora
