#pragma once

#include "support/articulated_tree.h"

namespace pelmora::testing {

// A tree shaped like the agent's body plan: a ball torso of radius 0.2 with two
// mirrored arms of seven links each (two arm segments, a hand ball, two fingers of
// two segments), with the plan's lengths, radii, gains and joint limits. No sensors,
// eye or controller: its motors hold the initial angles unless a test sets targets.
inline TestAgent* buildAgentShapedTree(double x, double y) {
  struct Row {
    int parent;
    float length;
    double degrees;  // initial angle of limb 1; limb 2 takes it negated
    float radius;
    float halfLength;  // 0: a ball
    float dx;
    double gain;
    double minDegrees, maxDegrees;  // of limb 1; limb 2 takes them mirrored
  };
  static constexpr Row rows[7] = {
      {-1, 0.4f, 10.0, 0.05f, 0.2f, 0.2f, 0.2, -80.0, 80.0},     // arm 1
      {0, 0.4f, 40.0, 0.05f, 0.15f, 0.25f, 0.1, -80.0, 80.0},    // arm 2
      {1, 0.1f, 10.0, 0.05f, 0.0f, 0.1f, 0.05, -30.0, 30.0},     // hand
      {2, 0.17f, -60.0, 0.02f, 0.05f, 0.12f, 0.01, -90.0, -30.0},  // finger right 1
      {3, 0.14f, 60.0, 0.02f, 0.05f, 0.09f, 0.01, 30.0, 90.0},     // finger right 2
      {2, 0.17f, 60.0, 0.02f, 0.05f, 0.12f, 0.01, 30.0, 90.0},     // finger left 1
      {5, 0.14f, -60.0, 0.02f, 0.05f, 0.09f, 0.01, -90.0, -30.0},  // finger left 2
  };
  TreePlan plan;
  plan.name = "tree";
  plan.x = x;
  plan.y = y;
  plan.rootParts = {RootPart{0.2f, 0.0, 0.0, 0}};
  for (int limb = 0; limb < 2; ++limb) {
    const double s = limb == 0 ? 1.0 : -1.0;
    LimbPlan limbPlan;
    limbPlan.distance = 0.25;
    limbPlan.attachAngle = (limb == 0 ? 10.0 : 170.0) * degreesToRadians;
    for (const Row& row : rows) {
      LinkPlan l;
      l.parent = row.parent;
      l.length = row.length;
      l.jointAngle = s * row.degrees * degreesToRadians;
      l.radius = row.radius;
      l.halfLength = row.halfLength;
      l.dx = row.dx;
      l.gain = row.gain;
      l.minAngle = (s > 0 ? row.minDegrees : -row.maxDegrees) * degreesToRadians;
      l.maxAngle = (s > 0 ? row.maxDegrees : -row.minDegrees) * degreesToRadians;
      limbPlan.links.push_back(l);
    }
    plan.limbs.push_back(limbPlan);
  }
  return buildTree(plan);
}

}  // namespace pelmora::testing
