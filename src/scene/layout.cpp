#include "scene/layout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "agent/agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"

namespace pelmora {

namespace {

// Centres held in single precision, as the sizes; capsule angles in whole degrees.
constexpr float ballCentres[6][2] = {{5.0f, 3.0f}, {0.4f, 0.6f}, {0.8f, 0.9f},
                                     {1.7f, 2.8f}, {4.7f, 2.5f}, {3.5f, 1.0f}};
constexpr float capsuleCentres[4][2] = {{3.0f, 2.2f}, {1.0f, 3.2f}, {5.0f, 1.2f}, {2.3f, 3.3f}};
constexpr double capsuleDegrees[4] = {10.0, 60.0, 80.0, 160.0};

// How far the agent reaches from its torso's centre in its starting pose, arms
// included: the radius of a circle that holds it whatever its heading.
double agentReach() {
  static const double reach = [] {
    const Agent agent(0.0, 0.0, "reach");
    double r = agent.torso->radius;
    for (const Limb* limb : agent.limbs)
      for (const Link* link : limb->links) {
        const Body* part = link->parts[0];
        r = std::max(r, (part->position - agent.position).length() + part->extent());
      }
    return r;
  }();
  return reach;
}

struct Circle {
  double x, y, r;
};

// A centre for a circle of radius r inside the box and clear of those placed, or
// false after many tries.
bool place(SplitMix64& random, double r, const std::vector<Circle>& placed, SceneLayout::Pose& pose) {
  const double margin = r + layoutClearance;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const double x = random.uniform(margin, 6.0 - margin);
    const double y = random.uniform(margin, 4.0 - margin);
    const bool clear = std::all_of(placed.begin(), placed.end(), [&](const Circle& c) {
      return std::hypot(x - c.x, y - c.y) >= c.r + r + layoutClearance;
    });
    if (clear) {
      pose.x = x;
      pose.y = y;
      return true;
    }
  }
  return false;
}

}  // namespace

SceneLayout demoLayout() {
  SceneLayout layout;
  layout.agent = {2.0, 0.8, 0.0};
  for (std::size_t i = 0; i < layout.balls.size(); ++i) layout.balls[i] = {ballCentres[i][0], ballCentres[i][1], 0.0};
  for (std::size_t i = 0; i < layout.capsules.size(); ++i)
    layout.capsules[i] = {capsuleCentres[i][0], capsuleCentres[i][1], capsuleDegrees[i] * degreesToRadians};
  layout.doubleBall = {2.0, 2.5, 0.0};
  return layout;
}

SceneLayout randomLayout(std::uint64_t seed) {
  SplitMix64 random(seed);
  // The largest bodies first, so that the small ones fill the gaps; a draw that
  // leaves no room starts over with the generator's next numbers.
  for (int round = 0; round < 1000; ++round) {
    SceneLayout layout;
    std::vector<Circle> placed;
    const auto put = [&](double r, SceneLayout::Pose& pose, double angle) {
      if (!place(random, r, placed, pose)) return false;
      pose.angle = angle;
      placed.push_back({pose.x, pose.y, r});
      return true;
    };
    bool ok = put(agentReach(), layout.agent, random.uniform(0.0, twoPi));
    for (std::size_t i = 0; ok && i < layout.capsules.size(); ++i) {
      const double r = static_cast<double>(sceneCapsuleSizes[i].halfLength) + sceneCapsuleSizes[i].radius;
      ok = put(r, layout.capsules[i], random.uniform(0.0, twoPi));
    }
    ok = ok && put(0.2, layout.doubleBall, random.uniform(0.0, twoPi));
    for (std::size_t i = 0; ok && i < layout.balls.size(); ++i) ok = put(sceneBallRadii[i], layout.balls[i], 0.0);
    if (ok) return layout;
  }
  // Not reached with the scene's sizes: the bodies cover a third of the box.
  return demoLayout();
}

}  // namespace pelmora
