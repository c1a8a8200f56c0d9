#pragma once

#include <cstdint>
#include <memory>

#include "world/world.h"

namespace pelmora {

// The scene that every whole-step benchmark measures: the demo scene, agent included,
// its controller seeded with `agentSeed`. `ballCount` above 6 scatters the extra balls
// without overlap, radii cycling through the scene's six (or all of `ballRadius`, when
// it is above 0), as the comparison scene's `--balls N` does.
std::unique_ptr<World> makeBenchScene(int ballCount = 6, std::uint32_t agentSeed = 56789, double ballRadius = 0.0);

// A step costs what the agent happens to be doing: roaming free, or pressed into a
// corner against a pile, with many more rows. One seed's run is a matter of luck (a
// change of rounding sends the agent elsewhere, and a long run's cost by ±15 %), so the
// whole-step figures are taken over runs of these seeds, the demo scene's own first.
inline constexpr std::uint32_t benchSeeds[] = {56789, 1, 2, 3};

// Adds `count` balls (radii cycling through the demo scene's, or all of `radius` above
// 0) at pseudo-random places inside the box, each at least 0.02 clear of every body
// already there. False when the box has no room left for the next one.
bool scatterBalls(World& world, int count, std::uint32_t seed, double radius = 0.0);

}  // namespace pelmora
