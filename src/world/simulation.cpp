/*
 * Gives every simulation a base paint showing the step count; World::paint calls it before drawing
 * bodies.
 */
#include "world/simulation.h"

#include <cstdio>

#include "draw/painter.h"

namespace pelmora {

void Simulation::paint(Painter& painter) {
  char text[32];
  std::snprintf(text, sizeof text, "Step: %u", static_cast<unsigned>(stepCount));
  painter.setStatusText(text, 0);
}

}  // namespace pelmora
