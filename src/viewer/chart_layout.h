#pragma once

// Where the strip charts put things, worked out apart from the toolkit so that it is
// tested headless: the strips a snapshot makes, their round grid values, the height
// the charts want and need, how much of the window they may take from the picture,
// and where each strip goes in the panel.

#include <cstddef>
#include <string>
#include <vector>

#include "viewer/channel_history.h"

namespace pelmora {

// One strip of the charts: a run of the snapshot's channels of one group that share
// an axis. The eye is a heat strip: a row per sector, from eye0 at the top, its colour
// the reading. Channels chosen by name share a strip when they share a unit.
struct ChartStrip {
  ChannelGroup group;
  std::string unit;
  float low;
  float high;
  bool heat;
  std::vector<std::size_t> channels;  // indices into the snapshot's channels
};

std::vector<ChartStrip> chartStrips(const ChannelSnapshot& snapshot);

// A channel's name in its strip's legend: under the group's name, without what that
// says already ("touch_limb1_arm_1" is "limb1_arm_1" under Touch, "output15_drive"
// "drive" under Outputs); in full where it was chosen by name.
std::string legendName(ChannelGroup group, const std::string& name);

// Round values (1, 2 or 5 times a power of ten apart) within [low, high], at most
// `most` of them, for grid lines and their labels; none when `most` < 1 or the range
// is empty.
std::vector<double> gridValues(double low, double high, int most);

// The charts' height in pixels: `wanted` gives every strip room for its grid and
// labels; below `least` a strip no longer shows its lines apart.
struct ChartHeights {
  int least = 0;
  int wanted = 0;
};
ChartHeights chartHeights(const std::vector<ChartStrip>& strips, int lineHeight);

// The smallest picture the charts leave: below it the scene is no longer readable.
constexpr int chartsLeavePictureWidth = 300;
constexpr int chartsLeavePictureHeight = 200;

// How tall the charts are below a picture, `height` pixels for the two together: as
// tall as they want if the picture keeps chartsLeavePictureHeight, less down to their
// least, and 0 (hidden) when even that would shrink the picture below it.
int fitCharts(int height, ChartHeights heights);

// Where each strip goes in a panel of `width` × `height`: the plot area runs from
// plotLeft to plotRight (exclusive), the labels left of it, the legend from legendLeft
// to the panel's edge, the time axis below the last strip.
struct ChartPlaces {
  struct Strip {
    int top;
    int height;
  };
  int plotLeft = 0;
  int plotRight = 0;
  int legendLeft = 0;
  int axisTop = 0;
  std::vector<Strip> strips;
};
ChartPlaces placeCharts(const std::vector<ChartStrip>& strips, int width, int height, int lineHeight);

}  // namespace pelmora
