#pragma once

#include <cstdint>

namespace pelmora {

struct SceneDef;

// Places drawn from `seed` for every creature and loose body of `scene`: each inside
// the box, and every two at least layoutClearance apart (a creature's limbs counted
// in their starting pose), with a heading drawn for each but the balls. Creatures
// first, then capsules, compounds and balls, so that the small ones fill the gaps.
// The same seed gives the same places on every machine. False, with the scene's own
// places kept, when no draw leaves room for all.
bool placeAtRandom(SceneDef& scene, std::uint64_t seed);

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
