/*
 * Builds the demo world in code, from a layout of poses plus fixed sizes, and saves, restores and
 * observes it. The constructor registers the borders, the agent and the loose bodies with addBody,
 * and keeps `agent` for look() to use. getState and setState are a pair: both pass the kind
 * "World" and the caller's options along with the bytes.
 */
#include "scene/demo_world.h"

#include <string>

#include "bodies/compound_body.h"
#include "agent/eye.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "bytes/state_stream.h"

namespace pelmora {

DemoWorld::DemoWorld(std::uint32_t seed) : DemoWorld(seed, demoLayout()) {}

DemoWorld::DemoWorld(std::uint32_t seed, const SceneLayout& layout) {
  // Each border is given by the middle of its side and a direction pointing into the box; the four
  // sides match the 6 by 4 enclosure set below.
  addBody(new Border(0.0, 2.0, 1.0, 0.0, "left border"));
  addBody(new Border(6.0, 2.0, -1.0, 0.0, "right border"));
  addBody(new Border(3.0, 0.0, 0.0, 1.0, "bottom border"));
  addBody(new Border(3.0, 4.0, 0.0, -1.0, "upper border"));
  setEnclosure({0.0, 0.0}, {6.0, 4.0});

  agent = new Agent(layout.agent.x, layout.agent.y, "Pelmora", seed, layout.agent.angle);
  addBody(agent);

  // Radii are looked up by index, so the layout must not hold more balls than sceneBallRadii has
  // entries; the capsules below depend on their size table likewise.
  for (std::size_t i = 0; i < layout.balls.size(); ++i) {
    const std::string name = "ball " + std::to_string(i + 1);
    addBody(new Ball(sceneBallRadii[i], layout.balls[i].x, layout.balls[i].y, name, 0, 0.0, 0.5,
                     Colour::black, Colour::none));
  }

  for (std::size_t i = 0; i < layout.capsules.size(); ++i) {
    const SceneLayout::Pose& pose = layout.capsules[i];
    addBody(new Capsule(sceneCapsuleSizes[i].halfLength, sceneCapsuleSizes[i].radius, pose.x, pose.y, pose.angle,
                        "capsule " + std::to_string(i + 1), 0, 0, 0.5, Colour::black, Colour::none));
  }

  // Two balls fixed side by side. The parts are placed before registration so that
  // the first drawing and the first collision detection already see them in place.
  auto* doubleBall = new CompoundBody(layout.doubleBall.x, layout.doubleBall.y, layout.doubleBall.angle,
                                      "double ball");
  // Radius 0.1 at offsets -0.1 and 0.1 makes the two balls touch at the body's centre.
  doubleBall->addPart(new Ball(0.1, 0.0, 0.0, "", 0, 0.0, 0.5, Colour::black, Colour::none), -0.1,
                      0.0, 0.0);
  doubleBall->addPart(new Ball(0.1, 0.0, 0.0, "", 0, 0.0, 0.5, Colour::black, Colour::none), 0.1,
                      0.0, 0.0);
  doubleBall->placeParts();
  addBody(doubleBall);
}

std::vector<std::uint8_t> DemoWorld::getState(const std::string& options) const {
  StateWriter out;
  saveState(out);
  return sealState("World", options, out.bytes);
}

void DemoWorld::setState(const std::vector<std::uint8_t>& state, const std::string& options) {
  const StateReader payload = openState(state, "World", options);
  {
    // The state is first loaded into a throwaway world, so an exception from a bad one leaves this
    // world untouched. Each load reads from its own copy of `payload` and so starts at the
    // beginning.
    DemoWorld trial(1);
    StateReader in = payload;
    trial.loadState(in);
    in.finish();
  }
  StateReader in = payload;
  loadState(in);
}

void DemoWorld::look() {
  // The eye makes no contacts: it only reads what lies around the agent.
  for (Body* body : bodies) {
    if (agent->eye->fieldFilled()) break;
    agent->eye->collide(body, &contactPairs);
  }
}

}  // namespace pelmora
