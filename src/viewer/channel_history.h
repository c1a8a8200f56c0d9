#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "math/vector2.h"

namespace pelmora {

class Agent;
class AgentObservation;

// The kinds of channel a strip chart can show: the groups, and any channel of the
// observation chosen by its name.
enum class ChannelGroup { Eye, Touch, Outputs, Reward, Named };

// "Eye", "Touch", "Outputs", "Reward", "Channels".
const char* groupName(ChannelGroup group);

// What a channel's values are measured in, for a chart's axis, by the observation's
// name of it: "rad/s" for a joint's rate, "of range" for a joint's angle (0 at one
// limit, 1 at the other), "covered" for an eye sector (the fraction of it that
// something covers), "touch" for a touch reading, "output" for a controller output
// (0 to 1), "units" and "units/s" for the torso's place and speed, "per frame" for the
// reward since the last frame; "" for a pure number (cos_angle, sin_angle).
const char* channelUnit(const std::string& name);

// What the user has chosen to chart.
struct ChannelGroups {
  bool eye = true;
  bool touch = false;
  bool outputs = false;
  bool reward = true;  // shown only once a task has given a reward
  // Observation channels by name, in the order chosen; a name the agent lacks is left out.
  std::vector<std::string> named;

  bool has(ChannelGroup group) const;
};

// What a chart needs of the history, copied out: the sample times, oldest first, and
// for every chosen channel its name, bounds and one value per time.
struct ChannelSnapshot {
  struct Channel {
    std::string name;
    ChannelGroup group;
    float low;
    float high;
    std::string unit;           // channelUnit(name)
    std::vector<float> values;  // NaN where the channel had no value (a reward not given)
  };

  double span = 0.0;         // seconds the history keeps
  std::vector<double> times;  // simulated seconds
  // In group order (the named channels last, as chosen), then in the observation's order.
  std::vector<Channel> channels;

  bool empty() const { return times.empty(); }
};

// A creature's senses and actions over the last `span` seconds of simulated time: every
// channel of its observation (among them its eye's sectors, each part's largest touch,
// its controller's outputs: one per joint, then turn and drive) and, while a task runs,
// its reward, named as the creature's observation names them: they follow its body
// plan (the demo's 10, 15 and 16).
//
// One thread records (the simulation thread, once a frame, holding the world's lock
// because it reads the agent), another takes snapshots (the user-interface thread, to
// paint): both are safe together, and neither needs the world's lock for the other.
class ChannelHistory {
 public:
  static constexpr double defaultSpan = 10.0;
  // At most one sample per step is kept, so 10 s of 0.02 s steps need 501.
  static constexpr std::size_t defaultCapacity = 1024;

  explicit ChannelHistory(double span = defaultSpan, std::size_t capacity = defaultCapacity);
  ~ChannelHistory();
  ChannelHistory(const ChannelHistory&) = delete;
  ChannelHistory& operator=(const ChannelHistory&) = delete;

  // Takes the agent's present readings as the sample at simulated `time`. A time no
  // later than the last sample's (a frame while the world stands still) adds nothing;
  // an earlier one (the world went back) starts the history again, as does another
  // agent. Samples older than `span` before the newest are dropped.
  // `box`, the width and height of the agent's box, bounds its x and y; another box
  // starts the history again too.
  void record(const Agent& agent, double time, std::optional<double> reward = std::nullopt,
              Vector2 box = {6.0, 4.0});
  // Forgets every sample and the channels: for a scene that restarts.
  void reset();
  // The samples of the chosen groups. The reward's bounds are the range of its values.
  ChannelSnapshot snapshot(const ChannelGroups& groups) const;
  // The names of the recorded agent's observation channels, in its order; none before
  // the first sample.
  std::vector<std::string> channelNames() const;

  double span() const { return span_; }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Layout {
    std::string name;
    ChannelGroup group;
    float low;
    float high;
    std::size_t source;  // index in the observation; unused for the reward
  };

  void addChannel(ChannelSnapshot& out, std::size_t c, ChannelGroup group) const;

  void clearSamples();
  void bind(const Agent& agent, Vector2 box);

  const double span_;
  const std::size_t capacity_;

  mutable std::mutex mutex;
  const Agent* agent = nullptr;  // whose channels `layout` names; not owned
  Vector2 box;                   // and in which box
  std::unique_ptr<AgentObservation> observation;
  std::vector<float> scratch;    // one observation
  // The recorded channels: the observation's, in its order, each in its group or
  // Named; the reward is the last.
  std::vector<Layout> layout;
  bool sawReward = false;
  // Ring of `capacity_` samples: times, and layout.size() values per sample.
  std::vector<double> times;
  std::vector<float> values;
  std::size_t oldest = 0;
  std::size_t count = 0;
};

}  // namespace pelmora
