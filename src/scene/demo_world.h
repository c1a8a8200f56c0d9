#pragma once

#include "world/world.h"

namespace pelmora {

// The demo scene: a 6 × 4 box closed by four borders, six balls, four capsules and
// the "double ball". The one scene that the viewer, the headless runner, the
// benchmarks and the tests all use.
class DemoWorld : public World {
 public:
  DemoWorld();
};

}  // namespace pelmora
