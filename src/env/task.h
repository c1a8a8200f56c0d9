#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "math/vector2.h"
#include "scene/layout.h"

namespace pelmora {

class Ball;
class DemoWorld;

// What an episode asks of the creature. Each task chooses its ball (and goal) from
// the episode's seed and pays, every step, for progress towards it, so that a
// learner gets a signal long before the first success:
//   reach: bring a hand or a finger into touch with the chosen ball.
//     reward = 10 · (last distance − distance) − 0.01, and +10 on touch, which ends
//     the episode; the distance is from the nearest hand or finger surface to the
//     ball's surface.
//   push: move the chosen ball's centre into a goal disc of radius 0.3.
//     reward = 10 · (last goal distance − goal distance)
//              + 1 · (last hand distance − hand distance) − 0.01,
//     and +10 when the centre is inside the goal, which ends the episode. The small
//     hand term leads the creature to the ball before any push pays.
// The 0.01 a step is the price of time: of two ways to succeed, the faster pays more.
enum class TaskKind { reach, push };

const std::vector<std::string>& taskNames();
// False for an unknown name.
bool taskFromName(const std::string& name, TaskKind& task);

class Task {
 public:
  static constexpr double touchDistance = 0.01;
  static constexpr double goalRadius = 0.3;
  static constexpr double progressGain = 10.0;
  static constexpr double handGain = 1.0;
  static constexpr double stepCost = 0.01;
  static constexpr double successBonus = 10.0;

  explicit Task(TaskKind kind) : kind(kind) {}

  // Chooses the ball (and the goal) for a new episode in `world`.
  void begin(DemoWorld& world, SplitMix64& random);
  // The step's reward, and whether the task is done.
  double reward(bool& success);

  // Names of the observation's task channels, and their values: the ball's (and the
  // goal's) place relative to the torso, in the torso's frame.
  std::vector<std::string> channelNames() const;
  void writeChannels(float* out) const;
  static constexpr float relativeBound = 8.0f;  // beyond the box's diagonal

  double handDistance() const;  // nearest hand or finger surface to the ball's surface
  double goalDistance() const;  // ball centre to goal centre
  // The same as of the last reward (or the episode's start), without measuring again.
  double lastHandDistance() const { return lastHand; }
  double lastGoalDistance() const { return lastGoal; }

  TaskKind kind;
  int ballIndex = 0;  // 0 … 5: "ball 1" … "ball 6"
  Vector2 goal;

 private:
  DemoWorld* world = nullptr;
  Ball* ball = nullptr;
  double lastHand = 0.0;
  double lastGoal = 0.0;
};

}  // namespace pelmora
