// Cost of a world step carrying an articulated tree: the backward and forward passes,
// the constraint responses and the solver rows of its contacts and joint limits.
#include <benchmark/benchmark.h>

#include <cmath>

#include "articulated/articulated_agent.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "world/world.h"

namespace {

using namespace pelmora;

// A ball-shaped root with two arms of `linksPerArm` capsule links, resting on a floor.
ArticulatedAgent* buildTwoArmedTree(int linksPerArm) {
  auto* agent = new ArticulatedAgent("tree");
  agent->position = {3.0, 0.2};
  agent->addPart(new Ball(0.2, 0.0, 0.0, "body", 0, 0.0, 0.5, Colour::black, Colour::none), 0.0, 0.0, 0.0);
  agent->placeParts();
  agent->computeRigidInertia();
  for (int arm = 0; arm < 2; ++arm) {
    Limb* limb = agent->addLimb(0.2, arm == 0 ? 0.3 : 2.8);
    Link* parent = nullptr;
    for (int k = 0; k < linksPerArm; ++k) {
      auto* segment = new Capsule(0.1, 0.04, 0.0, 0.0, 0.0, "segment", 0, 0, 0.5, Colour::black,
                                  Colour::none);
      parent = limb->addLink(0.25, 0.3, segment, 0.125, 0.0, 0.0, parent, true);
    }
  }
  agent->placeLinks();
  return agent;
}

void BM_ArticulatedTreeStep(benchmark::State& state) {
  World world;
  world.addBody(new Border(3.0, 0.0, 0.0, 1.0, "floor"));
  ArticulatedAgent* agent = buildTwoArmedTree(static_cast<int>(state.range(0)));
  world.addBody(agent);
  int step = 0;
  for (auto _ : state) {
    // Swing the arms so that joints move, limits engage and links meet the floor.
    const double target = 1.2 * std::sin(0.05 * step++);
    for (Limb* limb : agent->limbs)
      for (Link* link : limb->links) link->targetAngle = target;
    world.step();
    benchmark::DoNotOptimize(agent->position);
  }
  state.counters["pairs"] = static_cast<double>(world.contactPairs.size());
}
BENCHMARK(BM_ArticulatedTreeStep)->Arg(3)->Arg(6);

}  // namespace
