#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class Agent;
class AgentObservation;

// The kinds of channel a strip chart can show.
enum class ChannelGroup { Eye, Touch, Outputs, Reward };

// "Eye", "Touch", "Outputs", "Reward".
const char* groupName(ChannelGroup group);

// The groups a user has chosen.
struct ChannelGroups {
  bool eye = true;
  bool touch = false;
  bool outputs = false;
  bool reward = true;  // shown only once a task has given a reward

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
    std::vector<float> values;  // NaN where the channel had no value (a reward not given)
  };

  double span = 0.0;         // seconds the history keeps
  std::vector<double> times;  // simulated seconds
  std::vector<Channel> channels;  // in group order, then in the observation's order

  bool empty() const { return times.empty(); }
};

// A creature's senses and actions over the last `span` seconds of simulated time: its
// eye's sectors, each part's largest touch, its controller's outputs (one per joint,
// then turn and drive) and, while a task runs, its reward, named as the creature's
// observation names them: they follow its body plan (the demo's 10, 15 and 16).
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
  void record(const Agent& agent, double time, std::optional<double> reward = std::nullopt);
  // Forgets every sample and the channels: for a scene that restarts.
  void reset();
  // The samples of the chosen groups. The reward's bounds are the range of its values.
  ChannelSnapshot snapshot(const ChannelGroups& groups) const;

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

  void clearSamples();
  void bind(const Agent& agent);

  const double span_;
  const std::size_t capacity_;

  mutable std::mutex mutex;
  const Agent* agent = nullptr;  // whose channels `layout` names; not owned
  std::unique_ptr<AgentObservation> observation;
  std::vector<float> scratch;    // one observation
  std::vector<Layout> layout;    // the recorded channels; the reward is the last
  bool sawReward = false;
  // Ring of `capacity_` samples: times, and layout.size() values per sample.
  std::vector<double> times;
  std::vector<float> values;
  std::size_t oldest = 0;
  std::size_t count = 0;
};

}  // namespace pelmora
