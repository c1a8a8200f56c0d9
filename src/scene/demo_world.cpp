#include "scene/demo_world.h"

#include <string>

#include "bodies/compound_body.h"
#include "agent/eye.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"

namespace pelmora {

namespace {

// Radius, centre x, centre y per ball, held in single precision as the scene's
// numbers have always been (0.1 reaches the ball as 0.10000000149011612).
constexpr float ballTable[6][3] = {
    {0.1f, 5.0f, 3.0f}, {0.2f, 0.4f, 0.6f},  {0.1f, 0.8f, 0.9f},
    {0.2f, 1.7f, 2.8f}, {0.25f, 4.7f, 2.5f}, {0.1f, 3.5f, 1.0f},
};

// The capsules' sizes and centres are single precision too; their angles are whole
// degrees, converted in double.
struct CapsuleRow {
  const char* name;
  float halfLength;
  float radius;
  float x;
  float y;
  double degrees;
};

constexpr CapsuleRow capsuleTable[4] = {
    {"capsule 1", 0.3f, 0.1f, 3.0f, 2.2f, 10.0},
    {"capsule 2", 0.6f, 0.05f, 1.0f, 3.2f, 60.0},
    {"capsule 3", 0.5f, 0.12f, 5.0f, 1.2f, 80.0},
    {"capsule 4", 0.4f, 0.08f, 2.3f, 3.3f, 160.0},
};

}  // namespace

DemoWorld::DemoWorld(std::uint32_t seed) {
  addBody(new Border(0.0, 2.0, 1.0, 0.0, "left border"));
  addBody(new Border(6.0, 2.0, -1.0, 0.0, "right border"));
  addBody(new Border(3.0, 0.0, 0.0, 1.0, "bottom border"));
  addBody(new Border(3.0, 4.0, 0.0, -1.0, "upper border"));
  setEnclosure({0.0, 0.0}, {6.0, 4.0});

  agent = new Agent(2.0, 0.8, "Pelmora", seed);
  addBody(agent);

  for (int i = 0; i < 6; ++i) {
    const std::string name = "ball " + std::to_string(i + 1);
    addBody(new Ball(ballTable[i][0], ballTable[i][1], ballTable[i][2], name, 0, 0.0, 0.5,
                     Colour::black, Colour::none));
  }

  for (const CapsuleRow& row : capsuleTable) {
    addBody(new Capsule(row.halfLength, row.radius, row.x, row.y, row.degrees * degreesToRadians,
                        row.name, 0, 0, 0.5, Colour::black, Colour::none));
  }

  // Two balls fixed side by side. The parts are placed before registration so that
  // the first drawing and the first collision detection already see them in place.
  auto* doubleBall = new CompoundBody(2.0, 2.5, 0.0, "double ball");
  doubleBall->addPart(new Ball(0.1, 0.0, 0.0, "", 0, 0.0, 0.5, Colour::black, Colour::none), -0.1,
                      0.0, 0.0);
  doubleBall->addPart(new Ball(0.1, 0.0, 0.0, "", 0, 0.0, 0.5, Colour::black, Colour::none), 0.1,
                      0.0, 0.0);
  doubleBall->placeParts();
  addBody(doubleBall);
}

void DemoWorld::detectCollisions() {
  World::detectCollisions();
  lookAround();
}

void DemoWorld::lookAround() {
  // The eye makes no contacts: it only reads what lies around the agent.
  for (Body* body : bodies) {
    if (agent->eye->fieldFilled()) break;
    agent->eye->collide(body, &contactPairs);
  }
}

}  // namespace pelmora
