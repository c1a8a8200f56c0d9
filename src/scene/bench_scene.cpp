/*
 * Builds the benchmark world: the demo scene plus as many extra balls as the requested count calls
 * for. `scatterBalls` draws random points and keeps the first one that `clearance` finds far
 * enough from every body in the world, so the bodies already there decide which draws are
 * rejected.
 */
#include "scene/bench_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "articulated/articulated_agent.h"
#include "agent/controller.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "scene/demo_world.h"
#include "scene/layout.h"

namespace pelmora {

namespace {

// The benchmark scenes repeat: balls are scattered by the controllers' generator.
double uniform(RandomGenerator& generator) { return generator.next() / 32767.0; }

// The clamp holds the nearest point on the segment: for a (0,0), b (2,0) and p (3,1), t is 6/4,
// cut to 1, and the distance is measured from b. The ends must differ, or the division is by zero.
double segmentDistance(const Vector2& p, const Vector2& a, const Vector2& b) {
  const Vector2 ab = b - a;
  const double t = std::clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
  return (p - (a + ab * t)).length();
}

// Distance from p to the body's outline; negative inside.
double clearance(const Body& body, const Vector2& p) {
  if (const auto* ball = dynamic_cast<const Ball*>(&body))
    return (p - ball->position).length() - ball->radius;
  if (const auto* capsule = dynamic_cast<const Capsule*>(&body)) {
    const Vector2 axis = capsule->direction() * capsule->halfLength;
    return segmentDistance(p, capsule->position - axis, capsule->position + axis) - capsule->radius;
  }
  if (const auto* border = dynamic_cast<const Border*>(&body))
    return dot(p - border->position, border->normal);
  // Stays infinite for a body of no kind handled here, which then blocks no place. Parts and links
  // are measured by recursion and the nearest counts.
  double nearest = std::numeric_limits<double>::infinity();
  if (const auto* compound = dynamic_cast<const CompoundBody*>(&body))
    for (const Body* part : compound->parts) nearest = std::min(nearest, clearance(*part, p));
  if (const auto* agent = dynamic_cast<const AgentBase*>(&body))
    for (const Limb* limb : agent->limbs)
      for (const Link* link : limb->links) nearest = std::min(nearest, clearance(*link, p));
  return nearest;
}

}  // namespace

void scatterBalls(World& world, int count, std::uint32_t seed) {
  RandomGenerator generator(seed);
  for (int i = 0; i < count; ++i) {
    const double r = sceneBallRadii[(i + 6) % 6];
    // Serves twice: it keeps the ball 0.02 clear of other outlines, and it insets the 6 by 4 area
    // drawn from. A radius of 0.2 gives 0.22, so x spans 0.22 to 5.78.
    const double margin = r + 0.02;
    for (;;) {
      const Vector2 p(margin + uniform(generator) * (6.0 - 2.0 * margin),
                      margin + uniform(generator) * (4.0 - 2.0 * margin));
      bool free = true;
      for (const Body* body : world.bodies) {
        if (clearance(*body, p) < margin) {
          free = false;
          break;
        }
      }
      if (!free) continue;
      world.addBody(new Ball(r, p.x, p.y, "ball " + std::to_string(world.bodies.size()), 0, 0.0, 0.5,
                             Colour::black, Colour::none));
      break;
    }
  }
}

// The demo scene stands for the first 6 balls: 20 adds 14, while 6 or fewer adds none.
std::unique_ptr<World> makeBenchScene(int ballCount, std::uint32_t agentSeed) {
  auto world = std::make_unique<DemoWorld>(agentSeed);
  if (ballCount > 6) scatterBalls(*world, ballCount - 6, 12345);
  return world;
}

}  // namespace pelmora
