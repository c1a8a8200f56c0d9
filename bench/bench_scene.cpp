/*
 * Builds the demo world with a two-armed agent added to it and, for more than six balls, extra
 * ones placed by rejection sampling. One small generator class feeds both the agent's wandering
 * motor outputs and the ball positions, but each use has its own instance and seed, so a change to
 * one does not shift the other. The agent must be added before the balls are scattered, because
 * the clearance test sees only bodies already in the world.
 */
#include "bench_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "agent/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "scene/demo_world.h"

namespace pelmora::bench {

namespace {

// Integers in [0, 32767], the C standard's example generator: the same sequence on
// every machine, so benchmark scenes repeat.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : state(seed) {}
  int next() {
    // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on; a signed type would
    // overflow instead.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state / 65536u) % 32768u);
  }
  // Both ends can occur: 0 gives 0.0 and 32767 gives exactly 1.0.
  double uniform() { return next() / 32767.0; }

 private:
  std::uint32_t state;
};

// Stands in for the agent until the demo scene has it: the same torso, arms, hands and
// fingers, motors driven to targets that wander as a random controller's outputs do,
// and the same turning torque and drive. It has no eye.
class StandInAgent : public ArticulatedAgent {
 public:
  StandInAgent(double x, double y) : ArticulatedAgent("stand-in agent"), generator(0xddd5) {
    position = {x, y};
    addPart(new Ball(0.2f, 0.0, 0.0, "body", 10, 0.0, 0.5, Colour::black, Colour::none), 0.0, 0.0,
            0.0);
    placeParts();
    computeRigidInertia();
    for (int i = 0; i < 2; ++i) buildArm(i == 0 ? 1.0 : -1.0);
    placeLinks();
    for (float& o : outputs) o = static_cast<float>(generator.uniform());
  }

  // Applies the current outputs first and moves them afterwards, so the first call uses the
  // constructor's values. Outputs 0 to 6 drive the first arm's links, 7 to 13 the second's, and 14
  // and 15 the external force.
  void behave() override {
    std::size_t j = 0;
    for (std::size_t l = 0; l < limbs.size(); ++l) {
      for (Link* link : limbs[l]->links) {
        const double o = outputs[j++];
        const double range = link->maxAngle - link->minAngle;
        // The second arm counts down from its upper limit, so equal outputs give mirrored poses:
        // with limits of ±80 degrees, 0.25 means -40 on the first arm and +40 on the second.
        link->targetAngle = l == 0 ? link->minAngle + o * range : link->maxAngle - o * range;
      }
    }
    // An output of 0.5 means no force; the first component spans -1 to 1 and the last -5 to 5.
    externalForce = Vector3((outputs[14] - 0.5) * 0.2 * 10.0, 0.0, (outputs[15] - 0.5) * 10.0);
    // Each output drifts by at most 0.05 a call. The clamp keeps it in [0, 1], and so the target
    // angles within the link limits.
    for (float& o : outputs) {
      o += static_cast<float>((generator.uniform() - 0.5) * 0.1);
      o = std::clamp(o, 0.0f, 1.0f);
    }
  }

 private:
  struct LinkRow {
    int parent;  // index in the limb, −1 for the root
    float length;
    float offset;
    double angle;  // degrees, times the limb's sign
    double low;    // limits in degrees on the first limb; the second mirrors them
    double high;
    double gain;
    bool ball;
    float halfLength;
    float radius;
  };

  // s is 1 for the first arm and -1 for its mirror image; it flips the angles and limits of the
  // shared table.
  void buildArm(double s) {
    static constexpr LinkRow rows[7] = {
        {-1, 0.4f, 0.2f, 10.0, -80.0, 80.0, 0.2, false, 0.2f, 0.05f},
        {0, 0.4f, 0.25f, 40.0, -80.0, 80.0, 0.1, false, 0.15f, 0.05f},
        {1, 0.1f, 0.1f, 10.0, -30.0, 30.0, 0.05, true, 0.0f, 0.05f},
        {2, 0.17f, 0.12f, -60.0, -90.0, -30.0, 0.01, false, 0.05f, 0.02f},
        {3, 0.14f, 0.09f, 60.0, 30.0, 90.0, 0.01, false, 0.05f, 0.02f},
        {2, 0.17f, 0.12f, 60.0, 30.0, 90.0, 0.01, false, 0.05f, 0.02f},
        {5, 0.14f, 0.09f, -60.0, -90.0, -30.0, 0.01, false, 0.05f, 0.02f},
    };
    Limb* limb = addLimb(0.25, (s > 0.0 ? 10.0 : 170.0) * degreesToRadians);
    for (const LinkRow& row : rows) {
      Body* part;
      if (row.ball)
        part = new Ball(row.radius, 0.0, 0.0, "hand", 5, 0.0, 0.5, Colour::black, Colour::none);
      else
        part = new Capsule(row.halfLength, row.radius, 0.0, 0.0, 0.0, "segment", 10, 5, 0.5,
                           Colour::black, Colour::none);
      // Relies on links standing in row order, so a parent's row must come before its children's.
      // Rows 3 and 5 both name row 2, which forks the chain into two fingers at the hand.
      Link* parentLink = row.parent < 0 ? nullptr : limb->links[static_cast<std::size_t>(row.parent)];
      Link* link = limb->addLink(row.length, s * row.angle * degreesToRadians, part, row.offset, 0.0,
                                 0.0, parentLink, true);
      link->gain = row.gain;
      const double low = row.low * degreesToRadians;
      const double high = row.high * degreesToRadians;
      // Negating an interval swaps its ends: -90 to -30 becomes 30 to 90.
      link->minAngle = s > 0.0 ? low : -high;
      link->maxAngle = s > 0.0 ? high : -low;
    }
  }

  Generator generator;
  std::array<float, 16> outputs{};
};

// Projects p onto the line through a and b and clamps to the segment, so points beyond an end
// measure to that end. The ends must differ, or the division is 0/0.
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
  // The casts below do not return early, so a body matching both contributes its parts and its
  // links to one minimum. A body with neither stays at infinity and blocks nothing.
  double nearest = std::numeric_limits<double>::infinity();
  if (const auto* compound = dynamic_cast<const CompoundBody*>(&body))
    for (const Body* part : compound->parts) nearest = std::min(nearest, clearance(*part, p));
  if (const auto* agent = dynamic_cast<const AgentBase*>(&body))
    for (const Limb* limb : agent->limbs)
      for (const Link* link : limb->links) nearest = std::min(nearest, clearance(*link, p));
  return nearest;
}

}  // namespace

// Draws places until one fits, with no limit on the tries, so the count must leave room in the
// box.
void scatterBalls(World& world, int count, std::uint32_t seed) {
  static constexpr float radii[6] = {0.1f, 0.2f, 0.1f, 0.2f, 0.25f, 0.1f};
  Generator generator(seed);
  for (int i = 0; i < count; ++i) {
    const double r = radii[(i + 6) % 6];
    // Radius 0.2 gives a margin of 0.22, so x is drawn from 0.22 to 5.78 and y from 0.22 to 3.78.
    // The same margin is then required between the centre and every other outline.
    const double margin = r + 0.02;
    for (;;) {
      const Vector2 p(margin + generator.uniform() * (6.0 - 2.0 * margin),
                      margin + generator.uniform() * (4.0 - 2.0 * margin));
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

std::unique_ptr<World> makeBenchScene(int ballCount) {
  auto world = std::make_unique<DemoWorld>();
  world->addBody(new StandInAgent(2.0, 0.8));
  if (ballCount > 6) scatterBalls(*world, ballCount - 6, 12345);
  return world;
}

}  // namespace pelmora::bench
