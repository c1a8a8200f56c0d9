#include "world/step_profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene_world.h"
#include "world/state_digest.h"
#include "world/world.h"

namespace pelmora {
namespace {

// The phase under way, when every phase was counted in each earlier step: the first
// one not yet counted in this step, none after it counted either.
std::string phaseUnderWay(const World& world) {
  const StepProfile& profile = world.profile;
  std::size_t k = 0;
  while (k < StepProfile::phaseCount && profile.count[k] == world.stepCount) ++k;
  if (k == StepProfile::phaseCount) return "between steps";
  for (std::size_t later = k; later < StepProfile::phaseCount; ++later)
    if (profile.count[later] != world.stepCount - 1) return "out of order";
  return StepProfile::names[k];
}

// Logs each per-step call it receives with the phase it came in, once for a run of
// equal entries. Touching every body it meets, it brings the solver's phases to work.
class PhaseProbe : public Body {
 public:
  PhaseProbe(const World& world_, std::vector<std::string>& log_, double x)
      : Body("probe", 0, 0.5, Colour::black, Colour::none), world(world_), log(log_) {
    position = {x, 1.0};
    computeMass(1.0);
    computeInertia();
    boundsMin = {x - 0.1, 0.9};
    boundsMax = {x + 0.1, 1.1};
  }

  void draw(Painter&) override {}
  bool collide(Body* other, ContactList* list) override {
    record("collide");
    const Vector2 n(1.0, 0.0);
    appendPair(list, new Contact(this, +1, Vector2(-0.1, 0.0), n, -1), new Contact(other, -1, Vector2(0.1, 0.0), n, -1),
               0.0);
    return true;
  }
  void clearContacts() override {
    record("clearContacts");
    Body::clearContacts();
  }
  void collideInternally(ContactList*) override { record("collideInternally"); }
  void computeVelocity(ContactProblem& problem) override {
    record("computeVelocity");
    Body::computeVelocity(problem);
  }
  void enterTreeRows(ContactProblem&) override { record("enterTreeRows"); }
  void addCouplings(ContactProblem& problem, Contact* c) override {
    record("addCouplings");
    Body::addCouplings(problem, c);
  }
  void applyContactForces(ContactList& list) override {
    record("applyContactForces");
    Body::applyContactForces(list);
  }
  void senseTouch() override { record("senseTouch"); }
  void behave() override { record("behave"); }
  void advance(const double& dt) override {
    record("advance");
    Body::advance(dt);
  }
  double mobility(const Vector2& offset) const override {
    record("mobility");
    return Body::mobility(offset);
  }

  void record(const std::string& what) const {
    const std::string entry = what + " in " + phaseUnderWay(world);
    if (log.empty() || log.back() != entry) log.push_back(entry);
  }

  const World& world;
  std::vector<std::string>& log;
};

class LookingWorld : public World {
 public:
  void look() override { log.push_back("look in " + phaseUnderWay(*this)); }
  std::vector<std::string> log;
};

// The profile's names are the step's phases in its order: each body call of a step
// (and the eye's look) falls in the phase of that name, and every phase is counted
// once a step.
TEST(StepProfile, CountsEveryPhaseOnceAStepUnderItsName) {
  LookingWorld world;
  auto* probe = new PhaseProbe(world, world.log, 1.0);
  world.addBody(probe);
  world.addBody(new PhaseProbe(world, world.log, 1.15));  // boxes overlap the first's
  world.pickedBody = probe;  // held: the spring asks its mobility
  world.mouseMove(1.0f, 2.0f);
  world.profiling = true;
  for (int i = 0; i < 3; ++i) {
    world.log.clear();
    world.step();
    ASSERT_TRUE(world.hasContacts);
  }
  const std::vector<std::string> expected = {
      "clearContacts in beginStep",
      "mobility in beginStep",  // the held body's reach widens the walls'
      "collideInternally in detectCollisions",
      "collide in detectCollisions",
      "look in look",
      "mobility in applyMouseSpring",
      "computeVelocity in computeVelocities",
      "enterTreeRows in enterTreeRows",
      "addCouplings in assembleProblem",
      "applyContactForces in applyContactForces",
      "senseTouch in readTouch",
      "behave in runBehaviours",
      "advance in advance",
  };
  EXPECT_EQ(world.log, expected);
  for (std::size_t k = 0; k < StepProfile::phaseCount; ++k) EXPECT_EQ(world.profile.count[k], 3u) << StepProfile::names[k];
  EXPECT_GT(world.profile.stepTotal().count(), 0);
}

// Off, as a world starts, a step records nothing; switched off again, the profile
// keeps what it had.
TEST(StepProfile, RecordsNothingWhileOff) {
  SceneWorld world;
  for (int i = 0; i < 5; ++i) world.step();
  for (std::size_t k = 0; k < StepProfile::phaseCount; ++k) {
    EXPECT_EQ(world.profile.count[k], 0u) << StepProfile::names[k];
    EXPECT_EQ(world.profile.total[k].count(), 0) << StepProfile::names[k];
  }

  world.profiling = true;
  world.step();
  world.step();
  world.profiling = false;
  const StepProfile kept = world.profile;
  world.step();
  EXPECT_EQ(world.profile.count, kept.count);
  EXPECT_EQ(world.profile.total, kept.total);
  EXPECT_EQ(kept.count[0], 2u);
}

// Profiling reads the clock and nothing else: a profiled run of the scene, with a body
// dragged about, ends in the very state of one that is not.
TEST(StepProfile, LeavesTheTrajectoryAsItIs) {
  SceneWorld plain;
  SceneWorld profiled;
  profiled.profiling = true;
  for (SceneWorld* world : {&plain, &profiled}) {
    ASSERT_TRUE(world->mouseLeftDown(0.4f, 0.6f));  // ball 2
    world->mouseMove(3.0f, 3.5f);
  }
  for (int i = 0; i < 400; ++i) {
    if (i == 200) {
      plain.mouseLeftUp(3.0f, 3.5f);
      profiled.mouseLeftUp(3.0f, 3.5f);
    }
    plain.step();
    profiled.step();
    ASSERT_EQ(stateDigest(profiled), stateDigest(plain)) << "step " << i + 1;
  }
  EXPECT_EQ(profiled.getState(""), plain.getState(""));
  EXPECT_EQ(profiled.profile.count[0], 400u);
}

}  // namespace
}  // namespace pelmora
