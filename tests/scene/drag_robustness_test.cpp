// Drags that no hand makes: far pulls within a fraction of a second, zig-zags faster
// than any body can follow, a pointer circling far outside the picture, a flick past
// a wall. Whatever the pointer does, every number stays finite, every joint stays
// attached, no shape's centre ever leaves the box and no shape sinks more than 2 cm
// into a wall, held or not, and contact forces stay of the size of what acts.
//
// The agent's cases drag the scene's own agent by its torso, a fingertip and a hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/border.h"
#include "scene/scene_world.h"
#include "support/drag_harness.h"
#include "support/random_drags.h"

namespace pelmora {
namespace {

using testing::Box;
using testing::DragRecord;
using testing::DragSubject;
using testing::PointerPath;

Body* named(const World& world, const std::string& name) {
  for (Body* body : world.bodies)
    if (body->name == name) return body;
  return nullptr;
}

ArticulatedAgent* agentIn(const World& world) {
  for (Body* body : world.bodies)
    if (auto* tree = dynamic_cast<ArticulatedAgent*>(body)) return tree;
  return nullptr;
}

Link* linkOf(const World& world, int limb, int link) {
  return agentIn(world)->limbs.at(static_cast<std::size_t>(limb))->links.at(static_cast<std::size_t>(link));
}

std::unique_ptr<World> demoScene() { return std::make_unique<SceneWorld>(); }

// The demo scene with a grain of sand: so light that a full-strength spring held at
// its rim would swing it past the pointer further every step.
std::unique_ptr<World> demoSceneWithGrain() {
  auto world = std::make_unique<SceneWorld>();
  world->addBody(new Ball(0.03, 3.5, 3.0, "grain", 0, 0.0, 0.5, Colour::black, Colour::none));
  return world;
}

DragSubject heldAt(std::string name, std::unique_ptr<World> (*build)(), std::function<Body*(World&)> body,
                   std::function<Vector2(World&)> at) {
  return DragSubject{std::move(name), build, std::move(body), std::move(at)};
}

std::vector<DragSubject> subjects() {
  return {
      heldAt("lightBall", demoScene, [](World& w) { return named(w, "ball 6"); },
             [](World& w) { return named(w, "ball 6")->position; }),
      heldAt("grainByItsRim", demoSceneWithGrain, [](World& w) { return named(w, "grain"); },
             [](World& w) { return named(w, "grain")->position + Vector2(0.029, 0.0); }),
      heldAt("capsuleByItsEnd", demoScene, [](World& w) { return named(w, "capsule 2"); },
             [](World& w) {
               const auto* c = static_cast<const Capsule*>(named(w, "capsule 2"));
               return c->position + c->direction() * (0.9 * c->halfLength);
             }),
      heldAt("doubleBall", demoScene, [](World& w) { return named(w, "double ball"); },
             [](World& w) { return named(w, "double ball")->position + Vector2(0.15, 0.0); }),
      heldAt("agentByItsTorso", demoScene, [](World& w) -> Body* { return agentIn(w); },
             [](World& w) { return agentIn(w)->position; }),
      heldAt("agentByAFingertip", demoScene, [](World& w) -> Body* { return linkOf(w, 0, 4); },
             [](World& w) { return linkOf(w, 0, 4)->parts[0]->position; }),
      heldAt("agentByTheOtherHand", demoScene, [](World& w) -> Body* { return linkOf(w, 1, 2); },
             [](World& w) { return linkOf(w, 1, 2)->parts[0]->position; }),
  };
}

// Straight from the press to `to` within `rampSteps`, then held there.
PointerPath pull(std::string name, Vector2 to, int rampSteps, int heldSteps) {
  return {std::move(name), heldSteps, [to, rampSteps](int k, const Vector2& press) {
            const double t = std::min(1.0, static_cast<double>(k) / rampSteps);
            return press + (to - press) * t;
          }};
}

std::vector<PointerPath> paths() {
  return {
      pull("farRightInAFifthOfASecond", {30.0, 2.0}, 10, 110),
      pull("farIntoACornerInAFifthOfASecond", {40.0, -40.0}, 10, 110),
      pull("farUpInOneStep", {3.0, 30.0}, 1, 60),
      // At hand speed: into the bottom-left corner, and onto "capsule 3" and beyond.
      pull("intoACornerAtHandSpeed", {0.0, 0.0}, 150, 100),
      pull("againstACapsuleAtHandSpeed", {5.6, 1.2}, 150, 100),
      // Out of the picture through a window wider than the box, at a brisk hand speed.
      pull("outThroughAWiderWindow", {10.0, 2.0}, 50, 200),
      {"zigZagEveryStep", 200,
       [](int k, const Vector2& press) { return press + (k % 2 ? Vector2(5.0, 3.0) : Vector2(-5.0, -3.0)); }},
      {"zigZagFarOutside", 200,
       [](int k, const Vector2&) { return k % 2 ? Vector2(-20.0, -10.0) : Vector2(26.0, 14.0); }},
      {"circlingFarOutside", 250,
       [](int k, const Vector2&) {
         const double a = k * twoPi / 25.0;  // a turn in half a second
         return Vector2(3.0 + 15.0 * std::cos(a), 2.0 + 15.0 * std::sin(a));
       }},
      // A few units past the right wall within three steps, and let go.
      {"flickPastAWall", 3,
       [](int k, const Vector2& press) { return press + (Vector2(9.0, press.y) - press) * (k / 3.0); }},
  };
}

// Legitimate contact forces exceed what acts where bodies wedge: a finger pinching
// the other arm multiplies the pull by up to about a hundred (converged Gauss–Seidel
// agrees). Before these drags were mended, they reached 10⁵ to 10¹⁰ times.
constexpr double forceRatioBound = 250.0;
// Past a limit by one step's allowance, and whatever the fallback lets creep.
constexpr double jointExcessBound = 0.3;
constexpr int settleSteps = 150;
// However hard a drag presses a body into a wall.
constexpr double penetrationBound = 0.02;

struct DragCase {
  DragSubject subject;
  PointerPath path;
};

std::vector<DragCase> cases() {
  std::vector<DragCase> all;
  for (const DragSubject& s : subjects())
    for (const PointerPath& p : paths()) all.push_back({s, p});
  return all;
}

class WildDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(WildDrag, KeepsEveryBodySoundAndInTheBox) {
  const DragCase& c = GetParam();
  std::unique_ptr<World> world = c.subject.build();
  const DragRecord r = testing::runDrag(*world, c.subject, c.path, Box{}, settleSteps);
  ASSERT_TRUE(r.picked);
  EXPECT_EQ(r.firstNonFinite, -1);
  EXPECT_EQ(r.firstDetached, -1);
  EXPECT_LT(r.worstCentre, 0.0) << r.worstCentreBody;
  EXPECT_LE(r.deepest, penetrationBound) << r.deepestBody;
  EXPECT_LE(r.worstJointExcess, jointExcessBound);
  EXPECT_LE(r.worstForceRatio, forceRatioBound) << "largest force " << r.largestForce;
}

INSTANTIATE_TEST_SUITE_P(Paths, WildDrag, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<DragCase>& info) {
                           return info.param.subject.name + "_" + info.param.path.name;
                         });

// ---------------------------------------------------------------------------------

// However a body got behind a wall (thrown through it within one step, before any
// contact existed), it is pushed back in rather than left there.
struct BehindCase {
  const char* name;
  std::unique_ptr<World> (*build)();
  const char* body;  // null: the tree
  Vector2 position;
};

class BehindAWall : public ::testing::TestWithParam<BehindCase> {};

TEST_P(BehindAWall, IsPushedBackIn) {
  const BehindCase& c = GetParam();
  std::unique_ptr<World> world = c.build();
  Body* body = c.body != nullptr ? named(*world, c.body) : agentIn(*world);
  ASSERT_NE(body, nullptr);
  body->position = c.position;
  if (auto* compound = dynamic_cast<CompoundBody*>(body)) compound->placeParts();
  if (auto* tree = dynamic_cast<ArticulatedAgent*>(body)) tree->placeLinks();
  body->updateGeometry();
  const Box box;
  ASSERT_GT(testing::outside(body->position, box), 0.0);
  for (int i = 0; i < 200; ++i) world->step();
  for (const Vector2& centre : testing::shapeCentres(*body)) EXPECT_LT(testing::outside(centre, box), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BehindAWall,
    ::testing::Values(BehindCase{"ballTwoRadiiBehindTheRightWall", demoScene, "ball 6", {6.2, 1.0}},
                      BehindCase{"capsuleBelowTheFloor", demoScene, "capsule 1", {3.0, -0.3}},
                      BehindCase{"doubleBallBeyondTheLeftWall", demoScene, "double ball", {-0.25, 2.5}},
                      BehindCase{"treeAboveTheTop", demoScene, nullptr, {3.0, 4.3}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------

// Random drags of random bodies at random speeds, one after another, while the agent
// goes about its own business.
class DragSoak : public ::testing::TestWithParam<unsigned> {};

TEST_P(DragSoak, RandomDragsNeverBreakAnything) {
  std::unique_ptr<World> world = demoScene();
  const ArticulatedAgent& agent = *agentIn(*world);
  RandomDragger user(*world, GetParam(), static_cast<int>(2.5 * settleSteps));
  const Box box;
  double worstRatio = 0.0;
  double worstExcess = 0.0;
  for (int step = 1; step <= 20000; ++step) {
    user.beforeStep();
    const double spring = world->mouseSpringForce().length();
    world->step();
    user.afterStep();

    for (const Body* body : world->bodies) {
      ASSERT_TRUE(testing::stateFinite(*body)) << body->name << " at step " << step;
      if (dynamic_cast<const Border*>(body) != nullptr) continue;
      // Held or not, at every step.
      for (const Vector2& centre : testing::shapeCentres(*body))
        ASSERT_LT(testing::outside(centre, box), 0.0) << body->name << " at step " << step;
      for (const testing::ShapeExtent& extent : testing::shapeExtents(*body, box))
        ASSERT_LE(extent.deepest, penetrationBound) << body->name << " at step " << step;
    }
    ASSERT_TRUE(testing::jointsAttached(agent)) << "step " << step;
    worstExcess = std::max(worstExcess, testing::worstJointExcess(agent));
    if (world->hasContacts)
      worstRatio = std::max(worstRatio, testing::largestContactForce(*world) /
                                            std::max(testing::actingScale(*world, spring), 1e-3));
  }
  EXPECT_GT(user.drags(), 50);
  EXPECT_LE(worstExcess, jointExcessBound);
  EXPECT_LE(worstRatio, forceRatioBound);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DragSoak, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

}  // namespace
}  // namespace pelmora
