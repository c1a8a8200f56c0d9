#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "math/vector2.h"

namespace pelmora {

class Agent;
class Body;

// One number of the agent's observation: its name (for plots, logs and users) and
// the bounds that every value of it stays within.
struct ObservationChannel {
  std::string name;
  float low;
  float high;
};

// What the agent can know of itself and its surroundings, as float32 channels:
//   x, y, cos_angle, sin_angle      the torso's pose (box units, within the box)
//   vx, vy, angular_velocity        the torso's velocity (units, radians per second)
//   <joint>_angle                   each joint over its range, in [0, 1], a mirrored
//                                   limb's running the other way as its outputs do
//   <joint>_rate                    each joint's rate, radians per second
//   output<k>_<what>                the controller's outputs, in [0, 1]
//   eye0 … eye<n−1>                 the eye's sectors from the right, in [0, 1]
//   touch_body, touch_<joint>       each part's largest touch reading, in [0, 1]
//   sensor_<part>_<i>               every touch sensor, only when asked for
// Joints are named limb<l>_<part>, e.g. limb1_arm_1, limb2_finger_left_2. A value
// beyond its channel's bounds is clamped to them, so the bounds hold for every value,
// and none is NaN.
//
// The bounds are as tight as the motion allows, so that scaling by them (a policy's
// normalisation, the viewer's strip charts) spreads each channel over its range. The
// pose, the joint angles, the outputs, the eye and touch have ranges by construction.
// The velocities have no hard limit (contacts can throw the creature about), so their
// bounds lie a margin above the fastest the creature goes; bench/observation_range.py
// measures how far each channel reaches and how often a value is clamped.

class AgentObservation {
 public:
  // `box`: the width and height of the box the agent lives in, which bound x and y.
  explicit AgentObservation(const Agent& agent, bool everySensor = false, Vector2 box = {6.0, 4.0});

  const std::vector<ObservationChannel>& channels() const { return channels_; }
  std::size_t size() const { return channels_.size(); }
  // Writes the agent's present state into out[0 … size()).
  void write(float* out) const;

  // vx, vy, units per second. The drive alone moves the torso at 1.3; flailing arms
  // add to it, up to 2.26 seen in a million steps of random actions (new every step,
  // or held at 0 or 1 as a saturated policy holds them). The mouse carries a held
  // point at most 2.5 a second (World::heldStepLimit in a step), and the wildest
  // drags moved the torso at 2.84.
  static constexpr float speedBound = 3.0f;
  // angular_velocity, radians per second: the turn alone spins the torso at 8, the
  // arms' swing takes it up to 17.1 seen; drags turn it more slowly (6.6).
  static constexpr float angularSpeedBound = 25.0f;
  // <joint>_rate, radians per second: a joint driven from limit to limit swings at
  // up to 52.1 seen (the hand and the fingers; the arms' links up to 30).
  static constexpr float jointRateBound = 60.0f;

 private:
  const Agent& agent;
  bool everySensor;
  std::vector<ObservationChannel> channels_;
};

// The inputs of the agent's controller, refreshed before every update: the eye's
// readings, then the largest touch reading of each link in the agent's order.
void senseForController(const Agent& agent, float* inputs);

// What each of the controller's outputs drives: the joints' names, then "turn" and
// "drive".
std::vector<std::string> controllerOutputNames(const Agent& agent);

// The largest of a part's touch readings, 0 without sensors.
double largestTouch(const Body& part);

// "arm 1" of limb 1 becomes "limb1_arm_1": a name with no blanks.
std::string jointName(const Agent& agent, std::size_t limb, std::size_t link);

}  // namespace pelmora
