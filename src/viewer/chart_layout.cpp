#include "viewer/chart_layout.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

namespace {

constexpr int margin = 4;
constexpr int gap = 6;          // between strips
constexpr int labelWidth = 64;  // group name, unit and grid values, left of the strips

ChartHeights stripHeights(const ChartStrip& strip, int lineHeight) {
  const int n = static_cast<int>(strip.channels.size());
  if (strip.heat) {
    // Rows of two pixels still tell the sectors apart; six give the colour bar and its
    // two labels room beside them.
    return {std::max(2 * n, lineHeight), std::max(6 * n, 3 * lineHeight)};
  }
  // Two lines of text hold the name and the unit; the wanted height holds a grid of
  // several values and a legend of two columns.
  const int legendRows = (n + 1) / 2;
  return {2 * lineHeight, std::max(5 * lineHeight, legendRows * lineHeight)};
}

int fixedHeight(std::size_t strips, int lineHeight) {
  const int n = static_cast<int>(strips);
  return 2 * margin + (lineHeight + 2) + gap * std::max(n - 1, 0);
}

}  // namespace

std::vector<ChartStrip> chartStrips(const ChannelSnapshot& snapshot) {
  std::vector<ChartStrip> strips;
  for (std::size_t c = 0; c < snapshot.channels.size(); ++c) {
    const ChannelSnapshot::Channel& channel = snapshot.channels[c];
    ChartStrip* strip = nullptr;
    if (channel.group == ChannelGroup::Named) {
      // Channels chosen by name share an axis with those of their unit.
      for (ChartStrip& named : strips)
        if (named.group == ChannelGroup::Named && named.unit == channel.unit) strip = &named;
    } else if (!strips.empty() && strips.back().group == channel.group) {
      strip = &strips.back();
    }
    if (strip == nullptr) {
      strips.push_back({channel.group, channel.unit, channel.low, channel.high, channel.group == ChannelGroup::Eye, {}});
      strip = &strips.back();
    }
    strip->channels.push_back(c);
    strip->low = std::min(strip->low, channel.low);
    strip->high = std::max(strip->high, channel.high);
  }
  return strips;
}

std::string legendName(ChannelGroup group, const std::string& name) {
  const auto after = [&](const std::string& prefix) {
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
  };
  switch (group) {
    case ChannelGroup::Touch: return after("touch_");
    case ChannelGroup::Outputs: {
      // "output<k>_": the outputs come in their order, the number adds nothing.
      const std::size_t underscore = name.find('_');
      return name.rfind("output", 0) == 0 && underscore != std::string::npos && underscore + 1 < name.size()
                 ? name.substr(underscore + 1)
                 : name;
    }
    case ChannelGroup::Eye:
    case ChannelGroup::Reward:
    case ChannelGroup::Named: break;
  }
  return name;
}

std::vector<double> gridValues(double low, double high, int most) {
  std::vector<double> values;
  if (most < 1 || !(high > low) || !std::isfinite(high - low)) return values;
  // The smallest round step that puts no more than `most` values in the range.
  double power = std::pow(10.0, std::floor(std::log10((high - low) / most)));
  for (int tries = 0; tries < 8; ++tries, power *= 10.0) {
    for (double factor : {1.0, 2.0, 5.0}) {
      const double step = factor * power;
      const double first = std::ceil(low / step - 1e-9);
      const double last = std::floor(high / step + 1e-9);
      if (last - first + 1 > most) continue;
      for (double k = first; k <= last; ++k) values.push_back(k == 0.0 ? 0.0 : k * step);
      return values;
    }
  }
  return values;
}

ChartHeights chartHeights(const std::vector<ChartStrip>& strips, int lineHeight) {
  ChartHeights total;
  if (strips.empty()) {
    // Room for the note that says why nothing is charted.
    total.least = total.wanted = 2 * margin + 2 * lineHeight;
    return total;
  }
  for (const ChartStrip& strip : strips) {
    const ChartHeights one = stripHeights(strip, lineHeight);
    total.least += one.least;
    total.wanted += one.wanted;
  }
  const int fixed = fixedHeight(strips.size(), lineHeight);
  total.least += fixed;
  total.wanted += fixed;
  return total;
}

int fitCharts(int height, ChartHeights heights) {
  const int room = height - chartsLeavePictureHeight;
  if (room >= heights.wanted) return heights.wanted;
  if (room >= heights.least) return room;
  return 0;
}

ChartPlaces placeCharts(const std::vector<ChartStrip>& strips, int width, int height, int lineHeight) {
  ChartPlaces places;
  places.plotLeft = labelWidth;
  // The legend takes up to a third of the width, and leaves the plot at least as much.
  const int legendWidth = std::clamp(width * 3 / 10, 0, 260);
  places.plotRight = std::max(width - margin - legendWidth, places.plotLeft + 1);
  places.legendLeft = places.plotRight + 6;

  const std::size_t n = strips.size();
  std::vector<ChartHeights> each;
  int least = 0;
  int wanted = 0;
  for (const ChartStrip& strip : strips) {
    each.push_back(stripHeights(strip, lineHeight));
    least += each.back().least;
    wanted += each.back().wanted;
  }
  const int available = std::max(height - fixedHeight(n, lineHeight), 0);
  int top = margin;
  for (std::size_t s = 0; s < n; ++s) {
    double h;
    if (available >= wanted) {
      h = each[s].wanted * static_cast<double>(available) / wanted;  // the spare room in proportion
    } else if (available >= least) {
      const double f = wanted > least ? static_cast<double>(available - least) / (wanted - least) : 0.0;
      h = each[s].least + f * (each[s].wanted - each[s].least);
    } else {
      h = each[s].least * static_cast<double>(available) / std::max(least, 1);
    }
    const int strip = std::max(static_cast<int>(h), 4);
    places.strips.push_back({top, strip});
    top += strip + gap;
  }
  places.axisTop = (n > 0 ? top - gap : top) + 1;
  return places;
}

}  // namespace pelmora
