#pragma once

#include <cstdint>
#include <memory>

#include "world/world.h"

namespace pelmora::bench {

// The scene that every whole-step benchmark measures: the demo scene, agent included.
// `ballCount` above 6 scatters the extra balls without overlap, radii cycling through
// the scene's six, as the comparison scene's `--balls N` does.
std::unique_ptr<World> makeBenchScene(int ballCount = 6);

// Adds `count` balls (radii cycling through the demo scene's) at pseudo-random places
// inside the box, each at least 0.02 clear of every body already there.
void scatterBalls(World& world, int count, std::uint32_t seed);

}  // namespace pelmora::bench
