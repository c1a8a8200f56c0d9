#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/observation.h"
#include "math/vector2.h"
#include "scene/layout.h"
#include "scene/scene_def.h"

namespace pelmora {

class Agent;
class Ball;
class Body;
class SceneWorld;
class Painter;
class StateReader;
class StateWriter;

// What an episode asks of the creature. Each task chooses its ball (and goal) from
// the episode's seed and pays, every step, for progress towards it, so that a
// learner gets a signal long before the first success:
//   reach: bring a hand or a finger into touch with the chosen ball.
//     reward = 10 · (last distance − distance) − 0.01, and +10 on touch, which ends
//     the episode; the distance is from the nearest hand or finger surface to the
//     ball's surface.
//   push: move the chosen ball's centre into a goal disc of radius 0.3.
//     reward = 10 · (last goal distance − goal distance)
//              + 1 · (last approach distance − approach distance) − 0.01,
//     and +10 when the centre is inside the goal, which ends the episode. The
//     approach distance is from the torso's centre to the push point, where the
//     torso touches the ball on the side away from the goal: the small approach term
//     leads the creature behind the ball, the one place from which driving on pushes
//     the ball towards the goal, before any push pays. (A term for the hands' distance
//     to the ball taught learners to go near it and never touch it: a knock in a
//     random direction pays nothing on average.)
// The 0.01 a step is the price of time: of two ways to succeed, the faster pays more.
enum class TaskKind { reach, push };

const std::vector<std::string>& taskNames();
// False for an unknown name.
bool taskFromName(const std::string& name, TaskKind& task);

class Task {
 public:
  static constexpr double wallAllowance = 0.005;

  // The demo's task of that kind: every ball a target, the hands and fingers.
  explicit Task(TaskKind kind);
  // `def`'s parameters for a task of `kind` (which may differ from def.kind).
  Task(TaskKind kind, const TaskDef& def);

  // Chooses the ball (and the goal) for a new episode in `world`.
  void begin(SceneWorld& world, SplitMix64& random);
  // The step's reward, and whether the task is done.
  double reward(bool& success);

  // The observation's task channels, once an episode has begun, and their values: the
  // ball's (and the goal's) place relative to the torso, in the torso's frame, within
  // targetBound() (and goalBound()).
  std::vector<ObservationChannel> channels() const;
  void writeChannels(float* out) const;
  // Each coordinate of a relative position is at most the distance between its ends,
  // both centres kept in the box: the torso's and any target's by their radii (less
  // what a wall lets them sink in, under wallAllowance), the goal's by its region.
  // So the bound is the diagonal of the box that both centres may take, rounded up
  // to a hundredth: 6.81 for the target and 6.26 for the goal in the demo's 6 × 4 box.
  double targetBound() const { return targetLimit; }
  double goalBound() const { return goalLimit; }

  // Marks what the episode is about over a picture: a ring round the chosen ball and,
  // for push, the goal's rim with its centre.
  void draw(Painter& painter) const;
  // What lies under the bodies: for push, the goal disc filled in a light green, so
  // that the ball and the creature stay seen on it.
  void drawGround(Painter& painter) const;
  // The episode's ball and goal and the distances the next reward is measured from;
  // loading takes the ball from `world` and throws StateError for a ball that is not.
  void saveState(StateWriter& out) const;
  void loadState(StateReader& in, SceneWorld& world);

  double handDistance() const;  // nearest hand or finger surface to the ball's surface
  double goalDistance() const;  // ball centre to goal centre
  Vector2 pushPoint() const;    // where the torso pushes the ball straight at the goal
  double approachDistance() const;  // torso centre to the push point; 0 for reach
  // The same as of the last reward (or the episode's start), without measuring again.
  double lastHandDistance() const { return lastHand; }
  double lastGoalDistance() const { return lastGoal; }
  double lastApproachDistance() const { return lastApproach; }

  // The learner, once an episode has begun.
  const Agent& learner() const { return *agent; }

  TaskKind kind;
  TaskDef def;
  int ballIndex = 0;  // in def.targets
  Vector2 goal;

 private:
  void bind(SceneWorld& world);

  SceneWorld* world = nullptr;
  Agent* agent = nullptr;
  std::vector<const Body*> hands;
  Ball* ball = nullptr;
  double lastHand = 0.0;
  double lastGoal = 0.0;
  double lastApproach = 0.0;
  double targetLimit = 0.0;
  double goalLimit = 0.0;
  double measureTargetBound() const;
  double measureGoalBound() const;
};

}  // namespace pelmora
