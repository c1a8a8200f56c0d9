// The tasks' rewards: progress pays, time costs, success pays once and ends the episode.
#include "env/task.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/scene_world.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

Ball* ballOf(SceneWorld& world, int index) {
  for (Body* body : world.bodies)
    if (body->name == "ball " + std::to_string(index + 1)) return static_cast<Ball*>(body);
  return nullptr;
}

// The demo scene with a task begun from `seed`, and the task's ball.
struct TaskScene {
  TaskScene(TaskKind kind, std::uint64_t seed) : task(kind) {
    SplitMix64 random(seed);
    task.begin(world, random);
    ball = ballOf(world, task.ballIndex);
  }
  SceneWorld world{1};
  Task task;
  Ball* ball = nullptr;
};

TEST(TaskNames, AreKnownAndOthersRefused) {
  TaskKind kind;
  for (const std::string& name : taskNames()) EXPECT_TRUE(taskFromName(name, kind)) << name;
  EXPECT_TRUE(taskFromName("push", kind));
  EXPECT_EQ(kind, TaskKind::push);
  EXPECT_FALSE(taskFromName("fly", kind));
}

TEST(ReachTask, PaysForProgressAndEndsOnTouch) {
  TaskScene scene(TaskKind::reach, 3);
  Task& task = scene.task;
  SceneWorld& world = scene.world;
  Ball* ball = scene.ball;
  ASSERT_NE(ball, nullptr);
  const double start = task.handDistance();
  ASSERT_GT(start, task.def.touchDistance);

  // Standing still costs the price of time.
  bool success = true;
  EXPECT_DOUBLE_EQ(task.reward(success), -task.def.stepCost);
  EXPECT_FALSE(success);

  // The ball brought halfway to the nearest hand pays for the distance gained.
  const Link* hand = world.agent->limbs[0]->links[2];
  const Vector2 towards = hand->parts[0]->position - ball->position;
  ball->position += towards * 0.5;
  const double closer = task.handDistance();
  ASSERT_LT(closer, start);
  EXPECT_NEAR(task.reward(success), task.def.progressGain * (start - closer) - task.def.stepCost, 1e-12);
  EXPECT_FALSE(success);

  // Onto the hand: touch, and the bonus.
  ball->position = hand->parts[0]->position;
  const double r = task.reward(success);
  EXPECT_TRUE(success);
  EXPECT_GT(r, task.def.successBonus - task.def.stepCost);
}

TEST(PushTask, PaysForTheBallNearingTheGoalAndEndsInside) {
  TaskScene scene(TaskKind::push, 11);
  Task& task = scene.task;
  Ball* ball = scene.ball;
  ASSERT_NE(ball, nullptr);
  EXPECT_GE(task.goalDistance(), task.def.goalRadius + 0.3 - 1e-12);
  EXPECT_TRUE(task.goal.x >= 0.5 && task.goal.x <= 5.5 && task.goal.y >= 0.5 && task.goal.y <= 3.5);

  bool success = true;
  const double before = task.goalDistance();
  const double approachBefore = task.approachDistance();
  ball->position += (task.goal - ball->position) * 0.5;
  const double r = task.reward(success);
  EXPECT_FALSE(success);
  EXPECT_NEAR(r,
              task.def.progressGain * (before - task.goalDistance()) +
                  task.def.approachGain * (approachBefore - task.approachDistance()) - task.def.stepCost,
              1e-12);

  ball->position = task.goal;
  task.reward(success);
  EXPECT_TRUE(success);
}

TEST(PushTask, ThePushPointIsWhereTheTorsoTouchesTheBallAwayFromTheGoal) {
  TaskScene scene(TaskKind::push, 11);
  Task& task = scene.task;
  SceneWorld& world = scene.world;
  Ball* ball = scene.ball;
  ASSERT_NE(ball, nullptr);
  const Ball& torso = *world.agent->torso;
  const Vector2 point = task.pushPoint();
  EXPECT_NEAR((point - ball->position).length(), ball->radius + torso.radius, 1e-12);
  // On the line through the goal and the ball, beyond the ball.
  EXPECT_NEAR((point - task.goal).length(), task.goalDistance() + ball->radius + torso.radius, 1e-12);
  EXPECT_NEAR(task.approachDistance(), (torso.position - point).length(), 1e-12);

  // Moving the torso onto the push point pays for the distance gained, and only that.
  bool success = true;
  const double approachBefore = task.approachDistance();
  world.agent->torso->position = point;
  EXPECT_NEAR(task.reward(success), task.def.approachGain * approachBefore - task.def.stepCost, 1e-12);
  EXPECT_DOUBLE_EQ(task.approachDistance(), 0.0);

  // A ball on the goal's centre has no far side, yet the point stays defined.
  ball->position = task.goal;
  EXPECT_NEAR((task.pushPoint() - ball->position).length(), ball->radius + torso.radius, 1e-12);
}

// The picture marks what the episode is about: push draws its goal disc, and both
// tasks ring their ball; nothing else is drawn.
TEST(TaskPicture, RingsTheBallAndDrawsPushsGoal) {
  for (const TaskKind kind : {TaskKind::reach, TaskKind::push}) {
    TaskScene scene(kind, 11);
    Task& task = scene.task;
    const Ball* ball = scene.ball;
    ASSERT_NE(ball, nullptr);
    testing::RecordingPainter painter;
    task.draw(painter);
    std::vector<std::vector<double>> circles;
    for (const auto& call : painter.calls)
      if (call.op == "drawCircle") circles.push_back(call.args);
    ASSERT_EQ(circles.size(), kind == TaskKind::push ? 2u : 1u);
    const std::vector<double>& ring = circles.back();
    EXPECT_NEAR(ring[0], ball->position.x, 1e-6);
    EXPECT_NEAR(ring[1], ball->position.y, 1e-6);
    EXPECT_GT(ring[2], ball->radius);
    if (kind == TaskKind::push) {
      EXPECT_NEAR(circles[0][0], task.goal.x, 1e-6);
      EXPECT_NEAR(circles[0][1], task.goal.y, 1e-6);
      EXPECT_NEAR(circles[0][2], task.def.goalRadius, 1e-6);
    }

    // Under the bodies, push fills its goal disc in a light colour, without a rim (the
    // rim is drawn over them); reach has nothing there.
    testing::RecordingPainter ground;
    task.drawGround(ground);
    std::vector<std::vector<double>> discs;
    Colour brush;
    Colour pen;
    for (const auto& call : ground.calls) {
      if (call.op == "setBrush") brush = call.colour;
      if (call.op == "setPen") pen = call.colour;
      if (call.op != "drawCircle") continue;
      discs.push_back(call.args);
      EXPECT_TRUE(pen.transparent);
      EXPECT_FALSE(brush.transparent);
      EXPECT_GT(brush.red + brush.green + brush.blue, 3 * 190) << "a light fill";
    }
    if (kind == TaskKind::push) {
      ASSERT_EQ(discs.size(), 1u);
      EXPECT_NEAR(discs[0][0], task.goal.x, 1e-6);
      EXPECT_NEAR(discs[0][1], task.goal.y, 1e-6);
      EXPECT_NEAR(discs[0][2], task.def.goalRadius, 1e-6);
    } else {
      EXPECT_TRUE(discs.empty());
    }
  }
}

}  // namespace
}  // namespace pelmora
