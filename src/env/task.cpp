/*
 * Runs the reach and push tasks: picks a ball and goal, pays each step for progress, and reports
 * both places as observation channels. begin or loadState has to come first, since bind finds the
 * agent and hands there, the ball is looked up, and the channel bounds are measured. After that
 * reward compares fresh distances with those kept from the previous call, while channels,
 * writeChannels and the drawing methods only read the state.
 */
#include "env/task.h"

#include <algorithm>
#include <cmath>

#include "agent/agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bytes/state_stream.h"
#include "draw/painter.h"
#include "scene/demo_scene.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// From the part's surface to a disc's, 0 where they touch or overlap.
double surfaceDistance(const Body& part, const Vector2& centre, double radius) {
  return std::max(0.0, part.outlineDistance(centre) - radius);
}

const Colour ballMark("orange");
const Colour goalMark("green");
constexpr Colour goalFill{204, 238, 204, 0};  // the goal's green, light

// Clamps to ±bound after narrowing to float. A NaN fails every comparison and comes out as 0; with
// a bound of 6.81, a value of 7 gives 6.81.
float bounded(double value, float bound) {
  const auto v = static_cast<float>(value);
  return v >= -bound && v <= bound ? v : (v < -bound ? -bound : (v > bound ? bound : 0.0f));
}

}  // namespace

const std::vector<std::string>& taskNames() {
  static const std::vector<std::string> names = {"reach", "push"};
  return names;
}

// Leaves `task` untouched when the name is unknown.
bool taskFromName(const std::string& name, TaskKind& task) {
  if (name == "reach") task = TaskKind::reach;
  else if (name == "push") task = TaskKind::push;
  else return false;
  return true;
}

Task::Task(TaskKind kind_) : Task(kind_, demoScene().task) {}

Task::Task(TaskKind kind_, const TaskDef& def_) : kind(kind_), def(def_) {}

void Task::bind(SceneWorld& world_) {
  world = &world_;
  agent = def.creature.empty() ? world->agent : world->creature(def.creature);
  // The names are kept in def, so a later bind finds the list filled and does not append them
  // twice. ballIndex counts in this order.
  if (def.targets.empty())
    for (const BallDef& b : world->scene.balls) def.targets.push_back(b.name);
  // Named links, or those at the ends of the chains.
  hands.clear();
  for (const Limb* limb : agent->limbs)
    for (const Link* link : limb->links) {
      const Body& part = *link->parts[0];
      // Only what follows the last ": " is compared with def.hands, so a part called "a: b" is
      // matched as "b".
      const std::string name = part.name.substr(part.name.rfind(": ") + 2);
      const bool named = std::find(def.hands.begin(), def.hands.end(), name) != def.hands.end();
      if (def.hands.empty() ? link->childLinks.empty() : named) hands.push_back(&part);
    }
}

namespace {

// Null when no body has the name, or when the first one that has it is not a ball.
Ball* ballNamed(const SceneWorld& world, const std::string& name) {
  for (Body* body : world.bodies)
    if (body->name == name) return dynamic_cast<Ball*>(body);
  return nullptr;
}

}  // namespace

void Task::begin(SceneWorld& world_, SplitMix64& random) {
  bind(world_);
  // The first draw from `random` picks the ball and later ones the goal, so changing their order
  // changes what a seed gives. def.targets must not be empty, as the modulo divides by its size.
  ballIndex = static_cast<int>(random.next() % def.targets.size());
  ball = ballNamed(*world, def.targets[static_cast<std::size_t>(ballIndex)]);
  goal = {};
  if (kind == TaskKind::push) {
    const double w = world->scene.width;
    const double h = world->scene.height;
    const double x0 = def.goalGiven ? def.goalXMin : TaskDef::goalMargin;
    const double x1 = def.goalGiven ? def.goalXMax : w - TaskDef::goalMargin;
    const double y0 = def.goalGiven ? def.goalYMin : TaskDef::goalMargin;
    const double y1 = def.goalGiven ? def.goalYMax : h - TaskDef::goalMargin;
    // A goal that the ball does not start in, where the region leaves room for one.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // A braced list is evaluated left to right, so x is always drawn before y and a seed repeats
      // its goal.
      goal = {random.uniform(x0, x1), random.uniform(y0, y1)};
      // With a goal radius of 0.3 the centres must be at least 0.6 apart. If all attempts fail,
      // the last draw stands.
      if ((goal - ball->position).length() >= def.goalRadius + 0.3) break;
    }
  }
  targetLimit = measureTargetBound();
  goalLimit = measureGoalBound();
  // Starting distances, taken once ball and goal are set, so that the first reward pays only for
  // movement since the start.
  lastHand = handDistance();
  lastGoal = goalDistance();
  lastApproach = approachDistance();
}

void Task::saveState(StateWriter& out) const {
  // loadState reads these fields in the same order. The ball goes out as its index, since a
  // pointer would mean nothing in another world.
  out.u32(static_cast<std::uint32_t>(ballIndex));
  out.real(goal.x);
  out.real(goal.y);
  out.real(lastHand);
  out.real(lastGoal);
  out.real(lastApproach);
}

void Task::loadState(StateReader& in, SceneWorld& world_) {
  // bind comes first because it may fill def.targets, which the saved index is checked against.
  bind(world_);
  const std::uint32_t index = in.u32();
  Ball* found = index < def.targets.size() ? ballNamed(world_, def.targets[index]) : nullptr;
  if (found == nullptr) throw StateError("the state does not fit this object (its task's ball " + std::to_string(index) + " is not a ball of the scene)");
  ball = found;
  ballIndex = static_cast<int>(index);
  goal.x = in.real();
  goal.y = in.real();
  lastHand = in.real();
  lastGoal = in.real();
  lastApproach = in.real();
  // Of the scene's geometry, which the state does not carry but the clamping needs.
  targetLimit = measureTargetBound();
  goalLimit = measureGoalBound();
}

double Task::handDistance() const {
  // Without hands the result stays 1e9, and reach then earns no progress.
  double nearest = 1e9;
  for (const Body* hand : hands) nearest = std::min(nearest, surfaceDistance(*hand, ball->position, ball->radius));
  return nearest;
}

double Task::goalDistance() const { return kind == TaskKind::push ? (ball->position - goal).length() : 0.0; }

// Goes from the goal through the ball's centre and on by both radii. With the goal at (1, 2), the
// ball at (3, 2) and radii 0.2 and 0.3, the point is (3.5, 2).
Vector2 Task::pushPoint() const {
  const Vector2 away = ball->position - goal;
  const double length = away.length();
  // A ball on the goal's centre has no far side; any point at touch will do.
  const Vector2 unit = length > 0.0 ? away * (1.0 / length) : Vector2(1.0, 0.0);
  return ball->position + unit * (ball->radius + agent->torso->radius);
}

double Task::approachDistance() const {
  return kind == TaskKind::push ? (agent->torso->position - pushPoint()).length() : 0.0;
}

double Task::reward(bool& success) {
  const double hand = handDistance();
  const double toGoal = goalDistance();
  const double approach = approachDistance();
  double r = -def.stepCost;
  if (kind == TaskKind::reach) {
    r += def.progressGain * (lastHand - hand);
    success = hand <= def.touchDistance;
  } else {
    r += def.progressGain * (lastGoal - toGoal) + def.approachGain * (lastApproach - approach);
    success = toGoal <= def.goalRadius;
  }
  if (success) r += def.successBonus;
  lastHand = hand;
  lastGoal = toGoal;
  lastApproach = approach;
  return r;
}

namespace {

// Rounded up to a hundredth, so that the float bound still holds the value.
double roundedUp(double bound) { return std::ceil(bound * 100.0) / 100.0; }

}  // namespace

double Task::measureTargetBound() const {
  double smallest = 1e9;
  // The smallest target can get nearest to a wall, so it gives the widest span. Using all the
  // targets keeps the bound the same whichever ball is chosen.
  for (const std::string& name : def.targets) smallest = std::min(smallest, ballNamed(*world, name)->radius);
  const Vector2 box = world->enclosureMax - world->enclosureMin;
  // One radius is lost at each end of an axis. Radii of 0.2 and 0.1 in a 6 × 4 box give an inset
  // of 0.29, and hypot(5.71, 3.71), about 6.809, rounds up to 6.81.
  const double inset = agent->torso->radius + smallest - 2.0 * wallAllowance;
  return roundedUp(std::hypot(box.x - inset, box.y - inset));
}

double Task::measureGoalBound() const {
  // The torso's centre stays its radius inside the box, less what a wall lets it sink
  // in; the goal's stays in its region.
  const double t = agent->torso->radius - wallAllowance;
  const Vector2 box = world->enclosureMax - world->enclosureMin;
  if (!def.goalGiven) {
    const double inset = agent->torso->radius + TaskDef::goalMargin - wallAllowance;
    return roundedUp(std::hypot(box.x - inset, box.y - inset));
  }
  // The larger of two extremes: torso at the low wall with the goal at its maximum, or torso at
  // the far wall with the goal at its minimum. For a box 6 wide, t = 0.2 and a region from 1 to 2,
  // that is max(1.8, 4.8) = 4.8.
  const double dx = std::max(def.goalXMax - t, box.x - t - def.goalXMin);
  const double dy = std::max(def.goalYMax - t, box.y - t - def.goalYMin);
  return roundedUp(std::hypot(dx, dy));
}

// The order here must match writeChannels: target first, then goal for push only. Before begin or
// loadState the bounds are still 0.
std::vector<ObservationChannel> Task::channels() const {
  const auto target = static_cast<float>(targetBound());
  std::vector<ObservationChannel> out = {{"target_x", -target, target}, {"target_y", -target, target}};
  if (kind == TaskKind::push) {
    const auto far = static_cast<float>(goalBound());
    out.push_back({"goal_x", -far, far});
    out.push_back({"goal_y", -far, far});
  }
  return out;
}

void Task::writeChannels(float* out) const {
  const double c = std::cos(agent->angle);
  const double s = std::sin(agent->angle);
  // Into the torso's frame, whose +y axis is where the eye looks.
  const auto relative = [&](const Vector2& p, float bound, float* to) {
    const Vector2 d = p - agent->position;
    // Rotates by minus the torso's angle. At a quarter turn, an offset of (0, 1) in the world
    // becomes (1, 0) for the torso. The clamp uses the same float bound that channels() reports.
    to[0] = bounded(c * d.x + s * d.y, bound);
    to[1] = bounded(-s * d.x + c * d.y, bound);
  };
  relative(ball->position, static_cast<float>(targetBound()), out);
  if (kind == TaskKind::push) relative(goal, static_cast<float>(goalBound()), out + 2);
}

void Task::drawGround(Painter& painter) const {
  // No ball means that no episode has begun, so there is no goal to show.
  if (ball == nullptr || kind != TaskKind::push) return;
  painter.setPen(Colour::none);
  painter.setBrush(goalFill);
  painter.drawCircle(static_cast<float>(goal.x), static_cast<float>(goal.y), static_cast<float>(def.goalRadius));
  // Clears the brush so that later shapes are not filled with the goal's colour.
  painter.setBrush(Colour::none);
}

void Task::draw(Painter& painter) const {
  if (ball == nullptr) return;
  painter.setBrush(Colour::none);
  if (kind == TaskKind::push) {
    const auto x = static_cast<float>(goal.x);
    const auto y = static_cast<float>(goal.y);
    constexpr float cross = 0.05f;
    painter.setPen(goalMark);
    painter.drawCircle(x, y, static_cast<float>(def.goalRadius));
    painter.drawLine(x - cross, y, x + cross, y);
    painter.drawLine(x, y - cross, x, y + cross);
  }
  painter.setPen(ballMark);
  // The ring lies 0.06 outside the ball's edge, so the ball does not cover it.
  painter.drawCircle(static_cast<float>(ball->position.x), static_cast<float>(ball->position.y),
                     static_cast<float>(ball->radius) + 0.06f);
}

}  // namespace pelmora
