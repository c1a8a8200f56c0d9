// How deep any shape of the demo scene sinks into a wall, and how far any body's centre
// gets beyond one, over a long run: left alone, and under a user who drags random bodies
// far outside the box (the soak tests' dragger). Not a timing: a figure of the physics.
//
//   pelmora_wall_depth [--steps N] [--drag SEED] [--seed S]
//
// Prints the deepest penetration and its step and shape, how many steps went deeper
// than 5 mm and 2 cm, and the worst centre outside the box (negative: always inside).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/compound_body.h"
#include "scene/scene_world.h"
#include "support/random_drags.h"

namespace {

using pelmora::Body;
using pelmora::Vector2;

// How far the point lies outside the 6 × 4 box on its worse axis; negative inside.
double outside(const Vector2& p) { return std::max({-p.x, p.x - 6.0, -p.y, p.y - 4.0}); }

struct Worst {
  double value = -1e300;
  std::uint64_t step = 0;
  std::string shape;
  void offer(double v, std::uint64_t at, const std::string& name) {
    if (v > value) {
      value = v;
      step = at;
      shape = name;
    }
  }
};

// Visits every shape of a body (itself, a compound's parts, a tree's links' parts) with
// how deep its deepest point lies beyond the box (positive: sunk into a wall).
void visitShapes(const Body& body, const std::function<void(const Body&, double depth)>& visit) {
  const std::function<void(const Body&)> shape = [&](const Body& b) {
    if (const auto* ball = dynamic_cast<const pelmora::Ball*>(&b)) {
      visit(b, outside(ball->position) + ball->radius);
    } else if (const auto* capsule = dynamic_cast<const pelmora::Capsule*>(&b)) {
      const Vector2 axis = capsule->direction() * capsule->halfLength;
      // The box is convex: a capsule's deepest point lies at one of its end discs.
      visit(b, std::max(outside(capsule->position + axis), outside(capsule->position - axis)) + capsule->radius);
    } else if (const auto* compound = dynamic_cast<const pelmora::CompoundBody*>(&b)) {
      for (const Body* part : compound->parts) shape(*part);
    }
  };
  shape(body);
  if (const auto* tree = dynamic_cast<const pelmora::ArticulatedAgent*>(&body))
    for (const pelmora::Limb* limb : tree->limbs)
      for (const pelmora::Link* link : limb->links) shape(*link);
}

// The centres of a body and of its parts and links, each as a body.
void visitCentres(const Body& body, const std::function<void(const Body&)>& visit) {
  visit(body);
  if (const auto* compound = dynamic_cast<const pelmora::CompoundBody*>(&body))
    for (const Body* part : compound->parts) visit(*part);
  if (const auto* tree = dynamic_cast<const pelmora::ArticulatedAgent*>(&body))
    for (const pelmora::Limb* limb : tree->limbs)
      for (const pelmora::Link* link : limb->links) {
        visit(*link);
        for (const Body* part : link->parts) visit(*part);
      }
}

bool number(const char* text, std::uint64_t& value) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t steps = 1000000;
  std::uint64_t dragSeed = 0;
  std::uint64_t seed = pelmora::RandomController::defaultSeed;
  bool drag = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    std::uint64_t* target = option == "--steps" ? &steps : option == "--drag" ? &dragSeed : option == "--seed" ? &seed : nullptr;
    if (target == nullptr || i + 1 >= argc || !number(argv[i + 1], *target)) {
      std::fprintf(stderr, "usage: pelmora_wall_depth [--steps N] [--drag SEED] [--seed S]\n");
      return 2;
    }
    if (option == "--drag") drag = true;
  }

  pelmora::SceneWorld world(static_cast<std::uint32_t>(seed));
  pelmora::RandomDragger user(world, static_cast<unsigned>(dragSeed), 375, drag);
  Worst depth, centre;
  std::uint64_t over5mm = 0, over2cm = 0;
  for (std::uint64_t step = 1; step <= steps; ++step) {
    user.beforeStep();
    world.step();
    user.afterStep();
    double deepest = -1e300;
    for (const Body* body : world.bodies) {
      if (dynamic_cast<const pelmora::Border*>(body) != nullptr) continue;
      visitShapes(*body, [&](const Body& shape, double d) {
        deepest = std::max(deepest, d);
        depth.offer(d, step, shape.name);
      });
      visitCentres(*body, [&](const Body& b) { centre.offer(outside(b.position), step, b.name); });
    }
    over5mm += deepest > 0.005;
    over2cm += deepest > 0.02;
  }
  std::printf("steps:            %llu%s\n", static_cast<unsigned long long>(steps),
              drag ? (" under random drags, seed " + std::to_string(dragSeed)).c_str() : " without the mouse");
  std::printf("drags:            %d\n", user.drags());
  std::printf("deepest:          %.2f mm (step %llu, %s)\n", 1000.0 * depth.value,
              static_cast<unsigned long long>(depth.step), depth.shape.c_str());
  std::printf("steps over 5 mm:  %llu\n", static_cast<unsigned long long>(over5mm));
  std::printf("steps over 2 cm:  %llu\n", static_cast<unsigned long long>(over2cm));
  std::printf("worst centre out: %.2f mm (step %llu, %s)\n", 1000.0 * centre.value,
              static_cast<unsigned long long>(centre.step), centre.shape.c_str());
  return 0;
}
