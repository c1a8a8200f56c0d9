#include "world/demo_world.h"

#include <string>

#include "bodies/ball.h"
#include "bodies/border.h"

namespace pelmora {

namespace {

// Radius, centre x, centre y per ball, held in single precision as the scene's
// numbers have always been (0.1 reaches the ball as 0.10000000149011612).
constexpr float ballTable[6][3] = {
    {0.1f, 5.0f, 3.0f}, {0.2f, 0.4f, 0.6f},  {0.1f, 0.8f, 0.9f},
    {0.2f, 1.7f, 2.8f}, {0.25f, 4.7f, 2.5f}, {0.1f, 3.5f, 1.0f},
};

}  // namespace

DemoWorld::DemoWorld() {
  addBody(new Border(0.0, 2.0, 1.0, 0.0, "left border"));
  addBody(new Border(6.0, 2.0, -1.0, 0.0, "right border"));
  addBody(new Border(3.0, 0.0, 0.0, 1.0, "bottom border"));
  addBody(new Border(3.0, 4.0, 0.0, -1.0, "upper border"));

  // The agent "Pelmora" is registered here, between the borders and the balls.

  for (int i = 0; i < 6; ++i) {
    const std::string name = "ball " + std::to_string(i + 1);
    addBody(new Ball(ballTable[i][0], ballTable[i][1], ballTable[i][2], name, 0, 0.0, 0.5,
                     Colour::black, Colour::none));
  }
}

}  // namespace pelmora
