/*
 * Keeps the recent readings of one agent for charts, as a ring of samples: a time and a row of
 * channel values each, with the reward in the last column. Recording binds the history to an agent
 * and its box, and starts afresh when either changes. Snapshots copy the chosen columns out,
 * oldest sample first. The public calls that touch samples or layout take the mutex, while bind,
 * clearSamples and addChannel expect their caller to hold it.
 */
#include "viewer/channel_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/observation.h"

namespace pelmora {

namespace {

// Marks a sample without a reward, and stands in for the reward's bounds until addChannel works
// them out.
constexpr float missing = std::numeric_limits<float>::quiet_NaN();

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Which group an observation channel belongs to, if any: its name says.
std::optional<ChannelGroup> groupOf(const std::string& name) {
  if (startsWith(name, "eye")) return ChannelGroup::Eye;
  // "touch_<part>" is a part's largest reading; single sensors ("sensor_…") stay out.
  if (startsWith(name, "touch_")) return ChannelGroup::Touch;
  if (startsWith(name, "output")) return ChannelGroup::Outputs;
  return std::nullopt;
}

}  // namespace

const char* groupName(ChannelGroup group) {
  switch (group) {
    case ChannelGroup::Eye: return "Eye";
    case ChannelGroup::Touch: return "Touch";
    case ChannelGroup::Outputs: return "Outputs";
    case ChannelGroup::Reward: return "Reward";
    case ChannelGroup::Named: return "Channels";
  }
  return "";
}

// The first match wins, so a name that starts with "touch_" but ends in "_rate" gets "rad/s".
const char* channelUnit(const std::string& name) {
  if (name == "reward") return "per frame";
  if (name == "x" || name == "y") return "units";
  if (name == "vx" || name == "vy") return "units/s";
  if (name == "angular_velocity" || endsWith(name, "_rate")) return "rad/s";
  if (startsWith(name, "eye")) return "covered";
  if (startsWith(name, "touch_") || startsWith(name, "sensor_")) return "touch";
  if (startsWith(name, "output")) return "output";
  // A cosine or sine is a plain number, not a share of a range, so those two get no unit.
  if (endsWith(name, "_angle") && name != "cos_angle" && name != "sin_angle") return "of range";
  return "";
}

bool ChannelGroups::has(ChannelGroup group) const {
  switch (group) {
    case ChannelGroup::Eye: return eye;
    case ChannelGroup::Touch: return touch;
    case ChannelGroup::Outputs: return outputs;
    case ChannelGroup::Reward: return reward;
    case ChannelGroup::Named: return !named.empty();
  }
  return false;
}

ChannelHistory::ChannelHistory(double span, std::size_t capacity) : span_(span), capacity_(capacity) {
  // Written as a negation so that NaN is refused too.
  if (!(span > 0.0)) throw std::invalid_argument("a channel history needs a positive span");
  // The ring's indices are taken modulo the capacity, so it can't be zero.
  if (capacity == 0) throw std::invalid_argument("a channel history needs room for a sample");
}

ChannelHistory::~ChannelHistory() = default;

// The old numbers stay in the arrays; with a count of zero nothing reads them.
void ChannelHistory::clearSamples() {
  oldest = 0;
  count = 0;
  sawReward = false;
}

void ChannelHistory::bind(const Agent& next, Vector2 nextBox) {
  agent = &next;
  box = nextBox;
  observation = std::make_unique<AgentObservation>(next, false, nextBox);
  scratch.assign(observation->size(), 0.0f);
  layout.clear();
  const std::vector<ObservationChannel>& channels = observation->channels();
  for (std::size_t i = 0; i < channels.size(); ++i)
    layout.push_back({channels[i].name, groupOf(channels[i].name).value_or(ChannelGroup::Named), channels[i].low,
                      channels[i].high, i});
  // The reward must stay last: other methods find it by that position. Its source index is unused,
  // since record fills this column from its own argument.
  layout.push_back({"reward", ChannelGroup::Reward, missing, missing, 0});
  times.assign(capacity_, 0.0);
  // One flat array, a row per slot: with 5 columns, slot 2 starts at index 10.
  values.assign(capacity_ * layout.size(), 0.0f);
  clearSamples();
}

void ChannelHistory::record(const Agent& from, double time, std::optional<double> reward, Vector2 within) {
  // A NaN time would defeat the comparisons that keep the samples in order.
  if (!std::isfinite(time)) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (agent != &from || observation == nullptr || box.x != within.x || box.y != within.y) bind(from, within);
  if (count > 0) {
    const double newest = times[(oldest + count - 1) % capacity_];
    // A repeated call for the same moment keeps the first sample.
    if (time == newest) return;
    // Time running backwards means the old samples no longer lead up to this one; dropping them
    // keeps times strictly increasing.
    if (time < newest) clearSamples();
  }
  observation->write(scratch.data());

  // A full ring gives up its oldest slot to the new sample: with capacity 4 and oldest 1, oldest
  // becomes 2, count 3, and the slot is (2 + 3) % 4 = 1.
  if (count == capacity_) {
    oldest = (oldest + 1) % capacity_;
    --count;
  }
  const std::size_t slot = (oldest + count) % capacity_;
  ++count;
  times[slot] = time;
  float* row = values.data() + slot * layout.size();
  for (std::size_t c = 0; c + 1 < layout.size(); ++c) row[c] = scratch[layout[c].source];
  row[layout.size() - 1] = reward ? static_cast<float>(*reward) : missing;
  if (reward) sawReward = true;

  // With a span of 10 and a time of 25, samples before 15 go and one at exactly 15 stays. The new
  // sample always survives, as the span is positive.
  while (count > 0 && times[oldest] < time - span_) {
    oldest = (oldest + 1) % capacity_;
    --count;
  }
}

// With no agent bound, the next record binds again, even to the same agent.
void ChannelHistory::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  agent = nullptr;
  observation.reset();
  layout.clear();
  clearSamples();
}

// The group comes from the caller, not the layout, because an eye channel asked for by name is
// listed under Named.
void ChannelHistory::addChannel(ChannelSnapshot& out, std::size_t c, ChannelGroup group) const {
  const Layout& channel = layout[c];
  ChannelSnapshot::Channel copy{channel.name, group, channel.low, channel.high, channelUnit(channel.name), {}};
  copy.values.reserve(count);
  for (std::size_t k = 0; k < count; ++k) copy.values.push_back(values[((oldest + k) % capacity_) * layout.size() + c]);
  if (c + 1 == layout.size()) {
    // A task's reward has no fixed bounds: the chart follows what it has seen.
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (float v : copy.values)
      if (std::isfinite(v)) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    // No finite reward leaves low at infinity, so the range becomes 0 to 1. A constant reward of 2
    // gets 1.5 to 2.5, which keeps the chart's height above zero.
    if (!(low <= high)) {
      low = 0.0f;
      high = 1.0f;
    } else if (low == high) {
      low -= 0.5f;
      high += 0.5f;
    }
    copy.low = low;
    copy.high = high;
  }
  out.channels.push_back(std::move(copy));
}

ChannelSnapshot ChannelHistory::snapshot(const ChannelGroups& groups) const {
  std::lock_guard<std::mutex> lock(mutex);
  ChannelSnapshot out;
  out.span = span_;
  out.times.reserve(count);
  for (std::size_t k = 0; k < count; ++k) out.times.push_back(times[(oldest + k) % capacity_]);
  if (layout.empty()) return out;
  const std::size_t rewardIndex = layout.size() - 1;
  for (ChannelGroup group : {ChannelGroup::Eye, ChannelGroup::Touch, ChannelGroup::Outputs})
    if (groups.has(group))
      for (std::size_t c = 0; c < rewardIndex; ++c)
        if (layout[c].group == group) addChannel(out, c, group);
  // The flag outlasts the samples: once the rewarded ones have left the ring, the channel is still
  // listed, with gaps only.
  if (groups.reward && sawReward) addChannel(out, rewardIndex, ChannelGroup::Reward);
  // Follows the order of the request; unknown names are skipped, and a channel whose group is also
  // shown appears twice.
  for (const std::string& name : groups.named) {
    for (std::size_t c = 0; c < rewardIndex; ++c)
      if (layout[c].name == name) {
        addChannel(out, c, ChannelGroup::Named);
        break;
      }
  }
  return out;
}

std::vector<std::string> ChannelHistory::channelNames() const {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> names;
  // Leaves out the reward, which snapshot can't find by name either. The list is empty until the
  // first sample binds an agent.
  for (std::size_t c = 0; c + 1 < layout.size(); ++c) names.push_back(layout[c].name);
  return names;
}

}  // namespace pelmora
