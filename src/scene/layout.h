#pragma once

#include <array>
#include <cstdint>

namespace pelmora {

// The sizes of the demo scene's balls and capsules, in single precision as the scene's
// numbers have always been (0.1 reaches a ball as 0.10000000149011612).
inline constexpr float sceneBallRadii[6] = {0.1f, 0.2f, 0.1f, 0.2f, 0.25f, 0.1f};
struct CapsuleSize {
  float halfLength;
  float radius;
};
inline constexpr CapsuleSize sceneCapsuleSizes[4] = {{0.3f, 0.1f}, {0.6f, 0.05f}, {0.5f, 0.12f}, {0.4f, 0.08f}};

// Where the demo scene's movable bodies start: the agent's torso and heading, the six
// balls' centres, the four capsules' centres and angles, the double ball's centre and
// angle. Sizes never change, only places.
struct SceneLayout {
  struct Pose {
    double x = 0.0;
    double y = 0.0;
    double angle = 0.0;  // radians in [0, 2π)
  };
  Pose agent;
  std::array<Pose, 6> balls;  // angle unused
  std::array<Pose, 4> capsules;
  Pose doubleBall;
};

// The demo scene's own places.
SceneLayout demoLayout();

// Places drawn from `seed`: every body inside the box, and every two bodies at least
// layoutClearance apart (the agent's arms counted in their starting pose), the agent
// first. The same seed gives the same places on every machine.
SceneLayout randomLayout(std::uint64_t seed);

inline constexpr double layoutClearance = 0.05;

// A 64-bit generator defined bit for bit (splitmix64), so that layouts and episode
// seeds repeat on every machine and standard library, unlike <random>'s
// distributions.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state(seed) {}
  // What the sequence goes on from: SplitMix64(current()) continues it.
  std::uint64_t current() const { return state; }
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), from the top 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }

 private:
  std::uint64_t state;
};

}  // namespace pelmora
