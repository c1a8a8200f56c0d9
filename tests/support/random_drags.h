#pragma once

// A user who drags random bodies of a world, one after another, by random paths at
// random speeds, from a hand's pace to far faster than any body can follow, with
// pauses between the drags: the soak tests and the solver's fallback count both use it.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/border.h"
#include "math/vector2.h"
#include "world/world.h"

namespace pelmora {

class RandomDragger {
 public:
  // With `drag` false it never presses: the world is left alone with its agent.
  RandomDragger(World& world, unsigned seed, int longestPause, bool drag = true)
      : world_(world), rng_(seed), longestPause_(longestPause), drag_(drag) {
    for (Body* body : world.bodies)
      if (dynamic_cast<Border*>(body) == nullptr) movable_.push_back(body);
  }

  // Moves the pointer (pressing or releasing the button as the drag goes) before a step.
  void beforeStep() {
    if (drag_ && held_ == 0 && sinceRelease_ >= pause_) press();
    if (held_ > 0) {
      const double t = static_cast<double>(held_) / holdSteps_;
      const Vector2 pointer = zigZag_ && held_ % 2 ? from_ : from_ + (to_ - from_) * t;
      world_.mouseMove(static_cast<float>(pointer.x), static_cast<float>(pointer.y));
    }
  }

  // Counts the step that has been taken and releases the button at the end of a drag.
  void afterStep() {
    if (held_ > 0 && ++held_ > holdSteps_) {
      world_.mouseLeftUp(world_.mouseX, world_.mouseY);
      held_ = 0;
      sinceRelease_ = 0;
      pause_ = static_cast<int>(uniform(1.0, longestPause_));
    } else if (held_ == 0) {
      ++sinceRelease_;
    }
  }

  bool holding() const { return held_ > 0; }
  int stepsSinceRelease() const { return sinceRelease_; }
  int drags() const { return drags_; }

 private:
  void press() {
    Body* body = movable_[static_cast<std::size_t>(uniform(0.0, static_cast<double>(movable_.size())))];
    from_ = body->position;
    // A tree is held by its torso or by any link's shape.
    if (auto* tree = dynamic_cast<ArticulatedAgent*>(body); tree != nullptr && uniform(0.0, 1.0) < 0.7) {
      std::vector<Link*> links;
      for (const Limb* limb : tree->limbs) links.insert(links.end(), limb->links.begin(), limb->links.end());
      from_ = links[static_cast<std::size_t>(uniform(0.0, static_cast<double>(links.size())))]->parts[0]->position;
    }
    if (!world_.mouseLeftDown(static_cast<float>(from_.x), static_cast<float>(from_.y))) {
      world_.mouseLeftUp(static_cast<float>(from_.x), static_cast<float>(from_.y));
      return;
    }
    ++drags_;
    // Towards a point anywhere in and far around the picture, at 0.5 to 500 units a second.
    const Vector2 goal(uniform(-20.0, 26.0), uniform(-10.0, 14.0));
    const double speed = std::exp(uniform(std::log(0.5), std::log(500.0)));
    holdSteps_ = 1 + static_cast<int>(uniform(0.0, 200.0));
    to_ = from_ + (goal - from_) * std::min(1.0, speed * world_.timeStep * holdSteps_ / (goal - from_).length());
    zigZag_ = uniform(0.0, 1.0) < 0.2;
    held_ = 1;
  }

  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  World& world_;
  std::mt19937_64 rng_;
  int longestPause_;
  bool drag_;
  std::vector<Body*> movable_;
  Vector2 from_, to_;
  bool zigZag_ = false;
  int held_ = 0;
  int holdSteps_ = 0;
  int sinceRelease_ = 0;
  int pause_ = 10;
  int drags_ = 0;
};

}  // namespace pelmora
