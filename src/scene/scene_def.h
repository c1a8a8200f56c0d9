#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/body_plan.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/compound_body.h"
#include "control/policy.h"

namespace pelmora {

// What an environment's task asks, with its parameters; the environments say what
// the rewards pay for. Empty lists take their defaults: every ball is a target, and a
// creature's hands are its links without a child.
struct TaskDef {
  std::string kind = "reach";
  std::string creature;  // the learner's name; empty: the first creature
  std::vector<std::string> targets;
  std::vector<std::string> hands;
  bool goalGiven = false;  // false: the box less goalMargin on each side
  double goalXMin = 0.0;
  double goalXMax = 0.0;
  double goalYMin = 0.0;
  double goalYMax = 0.0;
  double goalRadius = 0.3;
  double touchDistance = 0.01;
  double progressGain = 10.0;
  double approachGain = 1.0;
  double stepCost = 0.01;
  double successBonus = 10.0;
  int maxSteps = 1000;

  static constexpr double goalMargin = 0.5;
};

// A number field of the scene file, by its path, drawn anew for every episode.
struct RandomRange {
  std::string path;
  double low = 0.0;
  double high = 0.0;
};

struct RandomisationDef {
  bool layout = false;  // every body placed anew from the episode's seed
  std::vector<RandomRange> ranges;
};

// A whole world by its named fields: a box closed by four borders, its creatures and
// loose bodies (registered in that order: creatures, balls, capsules, compounds), the
// task an environment sets and what every episode draws.
struct SceneDef {
  std::string name;
  double width = 6.0;
  double height = 4.0;
  std::vector<CreatureDef> creatures;
  std::vector<BallDef> balls;
  std::vector<CapsuleDef> capsules;
  std::vector<CompoundDef> compounds;
  TaskDef task;
  RandomisationDef randomise;
  // The policies of the creatures whose controller is one, by creature index (null
  // for the others), read and checked with the scene.
  std::vector<std::shared_ptr<const Policy>> policies;
};

}  // namespace pelmora
