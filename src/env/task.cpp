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
#include "scene/demo_world.h"

namespace pelmora {

namespace {

// The hand and the fingers: links 2 … 6 of each arm.
constexpr std::size_t firstHandLink = 2;

// From the part's surface to a disc's, 0 where they touch or overlap.
double surfaceDistance(const Body& part, const Vector2& centre, double radius) {
  return std::max(0.0, part.outlineDistance(centre) - radius);
}

const Colour ballMark("orange");
const Colour goalMark("green");

float bounded(double value, float bound) {
  const auto v = static_cast<float>(value);
  return v >= -bound && v <= bound ? v : (v < -bound ? -bound : (v > bound ? bound : 0.0f));
}

}  // namespace

const std::vector<std::string>& taskNames() {
  static const std::vector<std::string> names = {"reach", "push"};
  return names;
}

bool taskFromName(const std::string& name, TaskKind& task) {
  if (name == "reach") task = TaskKind::reach;
  else if (name == "push") task = TaskKind::push;
  else return false;
  return true;
}

void Task::begin(DemoWorld& world_, SplitMix64& random) {
  world = &world_;
  ballIndex = static_cast<int>(random.next() % 6);
  ball = nullptr;
  const std::string name = "ball " + std::to_string(ballIndex + 1);
  for (Body* body : world->bodies)
    if (body->name == name) ball = static_cast<Ball*>(body);
  goal = {};
  if (kind == TaskKind::push) {
    // A goal inside the box that the ball does not start in.
    do {
      goal = {random.uniform(goalMargin, 6.0 - goalMargin), random.uniform(goalMargin, 4.0 - goalMargin)};
    } while ((goal - ball->position).length() < goalRadius + 0.3);
  }
  targetLimit = measureTargetBound();
  goalLimit = measureGoalBound();
  lastHand = handDistance();
  lastGoal = goalDistance();
  lastApproach = approachDistance();
}

void Task::saveState(StateWriter& out) const {
  out.u32(static_cast<std::uint32_t>(ballIndex));
  out.real(goal.x);
  out.real(goal.y);
  out.real(lastHand);
  out.real(lastGoal);
  out.real(lastApproach);
}

void Task::loadState(StateReader& in, DemoWorld& world_) {
  const std::uint32_t index = in.u32();
  const std::string name = "ball " + std::to_string(index + 1);
  Ball* found = nullptr;
  for (Body* body : world_.bodies)
    if (index < 6 && body->name == name) found = dynamic_cast<Ball*>(body);
  if (found == nullptr) throw StateError("the state does not fit this object (its task's ball " + std::to_string(index) + " is not a ball of the scene)");
  world = &world_;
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
  double nearest = 1e9;
  for (const Limb* limb : world->agent->limbs)
    for (std::size_t k = firstHandLink; k < limb->links.size(); ++k)
      nearest = std::min(nearest, surfaceDistance(*limb->links[k]->parts[0], ball->position, ball->radius));
  return nearest;
}

double Task::goalDistance() const { return kind == TaskKind::push ? (ball->position - goal).length() : 0.0; }

Vector2 Task::pushPoint() const {
  const Vector2 away = ball->position - goal;
  const double length = away.length();
  // A ball on the goal's centre has no far side; any point at touch will do.
  const Vector2 unit = length > 0.0 ? away * (1.0 / length) : Vector2(1.0, 0.0);
  return ball->position + unit * (ball->radius + world->agent->torso->radius);
}

double Task::approachDistance() const {
  return kind == TaskKind::push ? (world->agent->torso->position - pushPoint()).length() : 0.0;
}

double Task::reward(bool& success) {
  const double hand = handDistance();
  const double toGoal = goalDistance();
  const double approach = approachDistance();
  double r = -stepCost;
  if (kind == TaskKind::reach) {
    r += progressGain * (lastHand - hand);
    success = hand <= touchDistance;
  } else {
    r += progressGain * (lastGoal - toGoal) + approachGain * (lastApproach - approach);
    success = toGoal <= goalRadius;
  }
  if (success) r += successBonus;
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
  double smallest = sceneBallRadii[0];
  for (float r : sceneBallRadii) smallest = std::min(smallest, static_cast<double>(r));
  const Vector2 box = world->enclosureMax - world->enclosureMin;
  const double inset = world->agent->torso->radius + smallest - 2.0 * wallAllowance;
  return roundedUp(std::hypot(box.x - inset, box.y - inset));
}

double Task::measureGoalBound() const {
  const Vector2 box = world->enclosureMax - world->enclosureMin;
  const double inset = world->agent->torso->radius + goalMargin - wallAllowance;
  return roundedUp(std::hypot(box.x - inset, box.y - inset));
}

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
  const Agent& agent = *world->agent;
  const double c = std::cos(agent.angle);
  const double s = std::sin(agent.angle);
  // Into the torso's frame, whose +y axis is where the eye looks.
  const auto relative = [&](const Vector2& p, float bound, float* to) {
    const Vector2 d = p - agent.position;
    to[0] = bounded(c * d.x + s * d.y, bound);
    to[1] = bounded(-s * d.x + c * d.y, bound);
  };
  relative(ball->position, static_cast<float>(targetBound()), out);
  if (kind == TaskKind::push) relative(goal, static_cast<float>(goalBound()), out + 2);
}

void Task::draw(Painter& painter) const {
  if (ball == nullptr) return;
  painter.setBrush(Colour::none);
  if (kind == TaskKind::push) {
    const auto x = static_cast<float>(goal.x);
    const auto y = static_cast<float>(goal.y);
    constexpr float cross = 0.05f;
    painter.setPen(goalMark);
    painter.drawCircle(x, y, static_cast<float>(goalRadius));
    painter.drawLine(x - cross, y, x + cross, y);
    painter.drawLine(x, y - cross, x, y + cross);
  }
  painter.setPen(ballMark);
  painter.drawCircle(static_cast<float>(ball->position.x), static_cast<float>(ball->position.y),
                     static_cast<float>(ball->radius) + 0.06f);
}

}  // namespace pelmora
