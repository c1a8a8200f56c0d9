/*
 * Checks an agent with two mirrored arms, first as built and then under control. The build is
 * compared with a hand-written table of one arm's links, from which the other arm's values follow
 * by negation. Control is followed along its path: the controller's outputs become joint targets
 * and an external force in behave, and a world step later these become motion. Tests of control
 * swap in a controller whose outputs stay as set, since the agent's own one walks at random. gtest
 * builds a fresh agent for each test, so a test may alter joints, sensors or the controller
 * without affecting the next.
 */
#include "agent/agent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "agent/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/articulated_tree.h"
#include "support/recording_painter.h"
#include "world/world.h"

namespace pelmora {
namespace {

constexpr double degree = degreesToRadians;

// One row of the arm's plan as limb 1 has it; limb 2 is its mirror image.
struct PlanRow {
  const char* part;
  bool capsule;
  double halfLength;
  double radius;
  int sensors;
  int parent;  // index in the limb, −1 for the agent
  // Distance from this link's joint to the joint of the links it carries.
  double length;
  double offset;
  double degrees;
  // Limits for limb 1. On limb 2 they are negated and so change places: −90 to −30 becomes 30 to
  // 90.
  double minDegrees, maxDegrees;
  double gain;
  // A capsule's area is 4·halfLength·radius + π·radius². For arm 1 that is 0.04 + 0.00785 =
  // 0.04785, and times 20 it gives 0.9571.
  double mass;  // density 20 times the area, to four figures
};

// The f suffixes matter: 0.2f widened to double is 0.20000000298023224, not 0.2, and these lengths
// are compared exactly. The parent column makes the arm fork at the hand, row 2, which carries
// both row 3 and row 5.
const PlanRow plan[7] = {
    {"arm 1", true, 0.2f, 0.05f, 30, -1, 0.4f, 0.2f, 10, -80, 80, 0.2, 0.9571},
    {"arm 2", true, 0.15f, 0.05f, 30, 0, 0.4f, 0.25, 40, -80, 80, 0.1, 0.7571},
    {"hand", false, 0.0, 0.05f, 5, 1, 0.1f, 0.1f, 10, -30, 30, 0.05, 0.1571},
    {"finger right 1", true, 0.05f, 0.02f, 30, 2, 0.17f, 0.12f, -60, -90, -30, 0.01, 0.1051},
    {"finger right 2", true, 0.05f, 0.02f, 30, 3, 0.14f, 0.09f, 60, 30, 90, 0.01, 0.1051},
    {"finger left 1", true, 0.05f, 0.02f, 30, 2, 0.17f, 0.12f, 60, 30, 90, 0.01, 0.1051},
    {"finger left 2", true, 0.05f, 0.02f, 30, 5, 0.14f, 0.09f, -60, -90, -30, 0.01, 0.1051},
};

// Holds its outputs where a test puts them.
class HeldController : public Controller {
 public:
  // 24 inputs are 10 eye sectors and 14 link touches; 16 outputs are 14 joints, then turn and
  // drive.
  HeldController() : Controller(24, 16) {}
  // Leaves the outputs alone, so behave acts on just what the test stored, and counts how often it
  // was asked.
  void update() override { ++updates; }
  int updates = 0;
};

// The agent holds its controller by raw pointer, so the old one is deleted before the new one
// takes its place. The returned pointer is for access only and dangles after the next call on the
// same agent.
HeldController* holdOutputs(Agent& agent, float value) {
  auto* held = new HeldController();
  for (float& o : held->outputs) o = value;
  delete agent.controller;
  agent.controller = held;
  return held;
}

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() : agent(std::make_unique<Agent>(2.0, 0.8, "Pelmora")) {}
  // Both indices count from 0, while the names count from 1: link(1, 6) is link 7 of limb 2. Not
  // usable once a test has released the agent.
  Link& link(int limb, int index) { return *agent->limbs[limb]->links[index]; }
  std::unique_ptr<Agent> agent;
};

// Sizes are checked with ASSERT before anything is indexed, so a wrong count ends the test instead
// of reading past a vector's end.
TEST_F(AgentTest, BuildsTheBodyPlanOfItsTables) {
  EXPECT_EQ(agent->position, Vector2(2.0, 0.8));
  EXPECT_EQ(agent->angle, 0.0);
  ASSERT_EQ(agent->parts.size(), 1u);
  EXPECT_EQ(agent->parts[0], agent->torso);
  EXPECT_EQ(agent->torso->radius, 0.20000000298023224);
  EXPECT_EQ(agent->torso->sensorCount, 10);
  // 20 · π · 0.2² = 2.513.
  EXPECT_NEAR(agent->torso->mass, 2.513, 5e-4);
  ASSERT_EQ(agent->limbs.size(), 2u);
  for (int l = 0; l < 2; ++l) {
    // Sign of limb 2's joint angles relative to the table.
    const double s = l == 0 ? 1.0 : -1.0;
    const Limb& limb = *agent->limbs[l];
    EXPECT_EQ(limb.distance, 0.25);
    EXPECT_EQ(limb.attachAngle, (l == 0 ? 10.0 : 170.0) * degree);
    ASSERT_EQ(limb.links.size(), 7u);
    for (int k = 0; k < 7; ++k) {
      const PlanRow& row = plan[k];
      const Link& q = *limb.links[k];
      SCOPED_TRACE(std::string(row.part) + ", limb " + std::to_string(l + 1));
      ASSERT_EQ(q.parts.size(), 1u);
      const Body& part = *q.parts[0];
      if (row.capsule) {
        const auto* capsule = dynamic_cast<const Capsule*>(&part);
        ASSERT_NE(capsule, nullptr);
        EXPECT_EQ(capsule->halfLength, row.halfLength);
        EXPECT_EQ(capsule->radius, row.radius);
        // Two sides of 10 and two caps of 5 make the 30 sensors of the table's capsule rows.
        EXPECT_EQ(capsule->sideSensorCount, 10);
        EXPECT_EQ(capsule->capSensorCount, 5);
      } else {
        const auto* ball = dynamic_cast<const Ball*>(&part);
        ASSERT_NE(ball, nullptr);
        EXPECT_EQ(ball->radius, row.radius);
      }
      EXPECT_EQ(part.sensorCount, row.sensors);
      EXPECT_NEAR(part.mass, row.mass, 5e-5);
      EXPECT_EQ(part.offsetInParent, Vector2(row.offset, 0.0));
      // Compares addresses, so the parent must be the very link of the same limb, not an equal one
      // of the other limb.
      EXPECT_EQ(q.parentLink, row.parent < 0 ? nullptr : limb.links[row.parent]);
      EXPECT_EQ(q.length, row.length);
      EXPECT_TRUE(q.motorised);
      EXPECT_EQ(q.gain, row.gain);
      // Limb 2 is the mirror image: angles and limits negated.
      EXPECT_EQ(q.jointAngle, s * row.degrees * degree);
      EXPECT_EQ(q.targetAngle, q.jointAngle);
      // Limb 2's lower limit comes from the table's upper one. For finger right 1, −90 to −30, it
      // is −(−30) = 30, and the upper limit is 90.
      EXPECT_EQ(q.minAngle, l == 0 ? row.minDegrees * degree : -row.maxDegrees * degree);
      EXPECT_EQ(q.maxAngle, l == 0 ? row.maxDegrees * degree : -row.minDegrees * degree);
      EXPECT_GE(q.jointAngle, q.minAngle);
      EXPECT_LE(q.jointAngle, q.maxAngle);
      EXPECT_EQ(q.motorTorque, 0.0);  // every joint starts at its target
    }
  }
}

TEST_F(AgentTest, NamesItsPartsAfterItself) {
  EXPECT_EQ(agent->name, "Pelmora");
  EXPECT_EQ(agent->torso->name, "Pelmora: body");
  EXPECT_EQ(agent->limbs[0]->name, "Pelmora: limb 1");
  EXPECT_EQ(link(0, 0).name, "Pelmora: limb 1: link 1");
  EXPECT_EQ(link(0, 0).parts[0]->name, "Pelmora: limb 1: link 1: arm 1");
  EXPECT_EQ(link(1, 6).parts[0]->name, "Pelmora: limb 2: link 7: finger left 2");
  EXPECT_EQ(agent->eye->name, "");
}

TEST_F(AgentTest, ArmsAreMirrorImagesAcrossTheTorsoAxis) {
  EXPECT_NEAR(link(0, 0).position.x, 2.0 + 0.25 * std::cos(10 * degree), 1e-15);
  EXPECT_NEAR(link(0, 0).position.y, 0.8 + 0.25 * std::sin(10 * degree), 1e-15);
  EXPECT_NEAR(link(1, 0).position.x, 2.0 + 0.25 * std::cos(170 * degree), 1e-15);
  EXPECT_NEAR(link(1, 0).position.y, 0.8 + 0.25 * std::sin(170 * degree), 1e-15);
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    const Body& a = *link(0, k).parts[0];
    const Body& b = *link(1, k).parts[0];
    // The torso stands at x = 2, so the mirror image of x is 2·2 − x = 4 − x.
    EXPECT_NEAR(b.position.x, 4.0 - a.position.x, 1e-12);
    EXPECT_NEAR(b.position.y, a.position.y, 1e-12);
    // Mirroring left to right turns an angle a into π − a, so the two must add up to half a turn.
    // The remainder drops whole turns, by which the sum may differ without the pose differing.
    EXPECT_NEAR(std::remainder(a.angle + b.angle - pi, twoPi), 0.0, 1e-12);
  }
  // Both second finger segments leave the hand parallel to it, 2·0.17·sin 60° apart.
  const Link& right = link(0, 4);
  const Link& left = link(0, 6);
  // The two finger joints cancel, −60° + 60° = 0, which leaves the second segment at the hand's
  // own angle.
  EXPECT_NEAR(std::remainder(right.angle - link(0, 2).angle, twoPi), 0.0, 1e-12);
  EXPECT_NEAR((right.position - left.position).length(), 2 * 0.17f * std::sin(60 * degree), 1e-6);
  EXPECT_TRUE(testing::jointsAttached(*agent));
}

TEST_F(AgentTest, IsColouredWheatAndSlateGrayWhileTheEyeKeepsItsColours) {
  const Colour wheat("wheat");
  const Colour slateGray("slateGray");
  // Pointers to the common base let one loop check the agent, the torso, and both the link and its
  // part for 14 links: 30 shapes.
  std::vector<const Shape*> shapes = {agent.get(), agent->torso};
  for (const Limb* limb : agent->limbs)
    for (const Link* q : limb->links) {
      shapes.push_back(q);
      shapes.push_back(q->parts[0]);
    }
  for (const Shape* shape : shapes) {
    EXPECT_EQ(shape->fillColour, wheat);
    EXPECT_EQ(shape->outlineColour, slateGray);
  }
  EXPECT_EQ(agent->eye->fillColour, Colour::none);
  EXPECT_EQ(agent->eye->outlineColour, Colour::black);
}

TEST_F(AgentTest, CarriesItsEyeOnTheTorsoAndItsController) {
  const Eye& eye = *agent->eye;
  EXPECT_EQ(eye.parent, agent->torso);
  EXPECT_EQ(eye.offsetInParent, Vector2(0.0, 0.0));
  // π/2, so the eye looks along the torso's +y axis; the field of view below is π/3, or 60°.
  EXPECT_EQ(eye.angleInParent, 1.5707963267948966);
  EXPECT_EQ(eye.fieldOfView, 1.0471975511965976);
  EXPECT_EQ(eye.sensorCount, 10);
  // The cast shows which controller the agent makes for itself when it is given none.
  const auto* controller = dynamic_cast<const RandomController*>(agent->controller);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->seed, 56789u);
  EXPECT_EQ(controller->inputCount, 24u);
  EXPECT_EQ(controller->outputCount, 16u);
  // The same seed gives the same initial outputs; another seed others.
  EXPECT_EQ(Agent(2.0, 0.8, "again").controller->outputs, controller->outputs);
  // The fourth argument is the seed. No update has run, so these are the outputs drawn at
  // construction.
  EXPECT_NE(Agent(2.0, 0.8, "other", 7).controller->outputs, controller->outputs);
}

// Outputs map onto the joints' ranges: 0.5 to the middle, 0 and 1 to the limits,
// the second limb the other way round, so that one value mirrors the pose.
TEST_F(AgentTest, OutputsSetTargetsAcrossTheRangesMirroredOnTheSecondLimb) {
  struct Case {
    float output;
    double limb1Fraction;  // of the way from minAngle to maxAngle
  };
  // These four values are exact in binary, which permits the tight tolerances below. For arm 1,
  // 0.25 gives −80° + 0.25 · 160° = −40°, and +40° on limb 2.
  for (const Case c : {Case{0.5f, 0.5}, Case{0.0f, 0.0}, Case{1.0f, 1.0}, Case{0.25f, 0.25}}) {
    SCOPED_TRACE(c.output);
    // A new controller for each case starts its count at 0, so one update per behave can be
    // checked.
    HeldController* held = holdOutputs(*agent, c.output);
    agent->behave();
    EXPECT_EQ(held->updates, 1);
    for (int k = 0; k < 7; ++k) {
      const Link& one = link(0, k);
      const Link& two = link(1, k);
      EXPECT_NEAR(one.targetAngle, one.minAngle + c.limb1Fraction * (one.maxAngle - one.minAngle), 1e-15);
      EXPECT_NEAR(two.targetAngle, -one.targetAngle, 1e-15);
      // No tolerance here: rounding must not carry a target past its limit, even at outputs 0 and
      // 1.
      EXPECT_GE(one.targetAngle, one.minAngle);
      EXPECT_LE(one.targetAngle, one.maxAngle);
    }
  }
  holdOutputs(*agent, 0.5f);
  agent->behave();
  EXPECT_EQ(link(0, 0).targetAngle, 0.0);
  EXPECT_EQ(link(0, 2).targetAngle, 0.0);
  EXPECT_NEAR(link(0, 3).targetAngle, -60 * degree, 1e-15);
  EXPECT_NEAR(link(1, 3).targetAngle, 60 * degree, 1e-15);
  // Turn and drive are at 0.5 as well, which is their neutral value.
  EXPECT_EQ(agent->externalForce, Vector3(0.0, 0.0, 0.0));
}

TEST_F(AgentTest, LastTwoOutputsTurnAndDriveAlongTheTorsoAxis) {
  HeldController* held = holdOutputs(*agent, 0.5f);
  // 1 is the full turn counter-clockwise and 0 the full drive backwards; the joints stay at
  // mid-range.
  held->outputs[agent->turnOutput()] = 1.0f;
  held->outputs[agent->driveOutput()] = 0.0f;
  agent->behave();
  EXPECT_NEAR(agent->externalForce.n, 1.0, 1e-7);  // 0.5 · 0.2 · 10
  EXPECT_EQ(agent->externalForce.x, 0.0);
  // (0 − 0.5) · 10 = −5. At angle 0 the torso's axis is +y, so the drive has no x part.
  EXPECT_EQ(agent->externalForce.y, -5.0);
}

// What behave sets in one step moves the agent from the next step on: the drive
// enters the next computeVelocity, and a new target the motor torque that the next
// placement computes.
TEST_F(AgentTest, BehaviourActsOneStepLater) {
  World world;
  // The world takes the agent over, which leaves the fixture's pointer null; from here on only a
  // may be used.
  Agent* a = agent.release();
  world.addBody(a);
  HeldController* held = holdOutputs(*a, 0.5f);
  held->outputs[a->driveOutput()] = 1.0f;  // forward, along the torso's +y
  held->outputs[0] = 1.0f;                   // arm 1 of limb 1 to +80°
  const Vector2 start = a->position;
  const double startJoint = a->limbs[0]->links[0]->jointAngle;

  // No force acts yet and the joints start at their targets, so this step must leave position and
  // joint exactly as they were.
  world.step();
  EXPECT_EQ(a->position, start);
  EXPECT_EQ(a->limbs[0]->links[0]->jointAngle, startJoint);
  EXPECT_GT(a->limbs[0]->links[0]->motorTorque, 0.0);  // computed, not yet used

  // Now the drive of +5 and the torque from 10° towards 80° take effect.
  world.step();
  EXPECT_GT(a->position.y, start.y);
  EXPECT_GT(a->limbs[0]->links[0]->jointAngle, startJoint);
  EXPECT_TRUE(testing::jointsAttached(*a));
}

TEST_F(AgentTest, DrawsItsBodyAndLinksThenTheFacingWedge) {
  testing::RecordingPainter painter;
  agent->draw(painter);
  const auto& calls = painter.calls;
  // The eye is not drawn.
  for (const auto& call : calls) EXPECT_NE(call.colour, Colour("orange"));
  ASSERT_GE(calls.size(), 12u);
  // The wedge is 12 lines: one radius out, ten chords joining eleven arc points, one radius back.
  // The check above keeps this unsigned subtraction from wrapping round.
  const std::size_t first = calls.size() - 12;
  // The links leave the outline pen set, so the wedge is slate gray.
  EXPECT_EQ(calls[first - 1].op, "drawCircle");  // the last link's joint mark
  const auto radius = static_cast<float>(0.75 * agent->torso->radius);
  const float cx = 2.0f;
  const float cy = 0.8f;
  for (std::size_t i = first; i < calls.size(); ++i) EXPECT_EQ(calls[i].op, "drawLine");
  const auto& start = calls[first].args;
  EXPECT_EQ(start[0], cx);
  EXPECT_EQ(start[1], cy);
  // Eleven arc points from 60° to 120°: the wedge opens upwards at angle 0.
  EXPECT_NEAR(start[2], cx + radius * std::cos(60 * degree), 1e-6);
  EXPECT_NEAR(start[3], cy + radius * std::sin(60 * degree), 1e-6);
  // Lines first + 1 to first + 10 are the chords, so this is the last one and ends at 120°.
  const auto& chord = calls[first + 10].args;
  EXPECT_NEAR(chord[2], cx + radius * std::cos(120 * degree), 1e-6);
  EXPECT_NEAR(chord[3], cy + radius * std::sin(120 * degree), 1e-6);
  const auto& back = calls.back().args;
  EXPECT_EQ(back[0], chord[2]);
  EXPECT_EQ(back[1], chord[3]);
  EXPECT_EQ(back[2], cx);
  EXPECT_EQ(back[3], cy);
  // The wedge sets no pen of its own, so the last setPen before it decides its colour.
  std::size_t lastPen = 0;
  for (std::size_t i = 0; i < first; ++i)
    if (calls[i].op == "setPen") lastPen = i;
  EXPECT_EQ(calls[lastPen].colour, Colour("slateGray"));
}

// The eye sees the agent's own links but never the torso it sits on.
TEST_F(AgentTest, EyeSeesTheLimbsButNotTheTorso) {
  ContactList list;
  // The eye sits at the torso's centre, so a torso that was not passed over would already light
  // sectors here.
  agent->eye->collide(agent.get(), &list);
  for (double r : agent->eye->sensors) EXPECT_EQ(r, 0.0);  // arms out to the sides
  link(0, 0).jointAngle = 80 * degree;  // arm 1 raised into the field of view
  // Positions follow from joint angles only when the links are placed; without this the eye would
  // still meet the arm where it was.
  agent->placeLinks();
  agent->eye->collide(agent.get(), &list);
  double seen = 0.0;
  for (double r : agent->eye->sensors) seen += r;
  EXPECT_GT(seen, 0.0);
  // Seeing something must not create a contact.
  EXPECT_TRUE(list.empty());
}

// The marked sensors lie on the torso, on the last link of the second limb and in the eye, so
// clearing has to reach through the whole tree.
TEST_F(AgentTest, ClearContactsZeroesEveryTouchSensorAndTheEye) {
  agent->torso->sensors[3] = 0.7;
  link(1, 6).parts[0]->sensors[2] = 0.4;
  agent->eye->sensors[5] = 1.0;
  agent->clearContacts();
  for (double r : agent->torso->sensors) EXPECT_EQ(r, 0.0);
  for (const Limb* limb : agent->limbs)
    for (const Link* q : limb->links)
      for (double r : q->parts[0]->sensors) EXPECT_EQ(r, 0.0);
  for (double r : agent->eye->sensors) EXPECT_EQ(r, 0.0);
}

}  // namespace
}  // namespace pelmora
