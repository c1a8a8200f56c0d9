#include "agent/agent.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "agent/eye.h"
#include "agent/observation.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "bytes/state_stream.h"
#include "draw/painter.h"

namespace pelmora {

namespace {

// One link of an arm, as limb 1 has it; limb 2 mirrors it. Sizes marked float are
// single-precision constants widened to double, as the demo's have always been.
struct LinkRow {
  const char* part;
  bool capsule;
  float halfLength;  // capsules only
  float radius;
  int ballSensors;  // balls only; capsules carry 10 side and 5 cap sensors a side
  int parent;       // index in the limb, −1 for the agent itself
  float length;
  double offset;  // of the part along the link's x axis
  double degrees;  // initial and target angle on limb 1
  bool setLimits;  // false: the link keeps the default ±80°
  double minDegrees;
  double maxDegrees;
  double gainFactor;  // the gain is 0.01 times this
};

constexpr LinkRow linkTable[] = {
    {"arm 1", true, 0.2f, 0.05f, 0, -1, 0.4f, 0.2f, 10.0, false, 0.0, 0.0, 20.0},
    {"arm 2", true, 0.15f, 0.05f, 0, 0, 0.4f, 0.25, 40.0, false, 0.0, 0.0, 10.0},
    {"hand", false, 0.0f, 0.05f, 5, 1, 0.1f, 0.1f, 10.0, true, -30.0, 30.0, 5.0},
    {"finger right 1", true, 0.05f, 0.02f, 0, 2, 0.17f, 0.12f, -60.0, true, -90.0, -30.0, 1.0},
    {"finger right 2", true, 0.05f, 0.02f, 0, 3, 0.14f, 0.09f, 60.0, true, 30.0, 90.0, 1.0},
    {"finger left 1", true, 0.05f, 0.02f, 0, 2, 0.17f, 0.12f, 60.0, true, 30.0, 90.0, 1.0},
    {"finger left 2", true, 0.05f, 0.02f, 0, 5, 0.14f, 0.09f, -60.0, true, -90.0, -30.0, 1.0},
};

constexpr double limbDistance = 0.25;
constexpr double limbDegrees[2] = {10.0, 170.0};

}  // namespace

BodyPlan demoBodyPlan() {
  BodyPlan plan;
  plan.torso.radius = 0.2f;
  LimbDef arm;
  arm.distance = limbDistance;
  arm.angle = limbDegrees[0] * degreesToRadians;
  for (const LinkRow& row : linkTable) {
    LinkDef link;
    link.name = row.part;
    if (row.capsule) {
      CapsuleDef capsule = LinkDef::defaultShape();
      capsule.halfLength = row.halfLength;
      capsule.radius = row.radius;
      link.shape = capsule;
    } else {
      BallDef ball;
      ball.radius = row.radius;
      ball.sensors = row.ballSensors;
      link.shape = ball;
    }
    link.parent = row.parent;
    link.length = row.length;
    link.offset = row.offset;
    link.angle = row.degrees * degreesToRadians;
    if (row.setLimits) {
      link.minAngle = row.minDegrees * degreesToRadians;
      link.maxAngle = row.maxDegrees * degreesToRadians;
    }
    link.gain = 0.01 * row.gainFactor;
    arm.links.push_back(link);
  }
  plan.limbs.push_back(arm);
  arm.angle = limbDegrees[1] * degreesToRadians;
  arm.mirrored = true;
  plan.limbs.push_back(arm);
  return plan;
}

namespace {

CreatureDef demoCreature(double x, double y, std::string name, std::uint32_t seed, double angle) {
  CreatureDef def;
  def.name = std::move(name);
  def.x = x;
  def.y = y;
  def.angle = angle;
  def.plan = demoBodyPlan();
  def.controller.seed = seed;
  return def;
}

}  // namespace

Agent::Agent(double x, double y, std::string name_, std::uint32_t seed, double angle_)
    : Agent(demoCreature(x, y, std::move(name_), seed, angle_)) {}

Agent::Agent(const CreatureDef& def) : ArticulatedAgent(def.name), plan(def.plan) {
  buildBody(def.x, def.y, def.angle);
  const ControllerDef& c = def.controller;
  if (c.kind == ControllerDef::Kind::random) {
    controller = new RandomController(controllerInputs(), controllerOutputs(), c.seed, c.step);
  } else {
    // Still, or a policy that whoever reads its file puts in charge.
    controller = new ExternalController(controllerInputs(), controllerOutputs());
    controller->outputs.assign(controller->outputs.size(), 0.5f);
  }
}

Agent::~Agent() {
  delete eye;
  eye = nullptr;
  delete controller;
  controller = nullptr;
}

void Agent::buildBody(double x, double y, double heading) {
  position = {x, y};
  angle = heading;
  torso = new Ball(plan.torso);
  addPart(torso, 0.0, 0.0, 0.0);
  placeParts();
  computeRigidInertia();

  eye = new Eye(torso, 0.0, 0.0, plan.eye.direction, plan.eye.fieldOfView, plan.eye.sectors, "");
  eye->range = plan.eye.range;
  eyeSectors = static_cast<std::size_t>(plan.eye.sectors);

  for (const LimbDef& limb : plan.limbs) {
    addLimb(limb);
    joints += limb.links.size();
  }
  placeLinks();

  setFillColour(plan.fill);
  setOutlineColour(plan.outline);
}

void Agent::behave() {
  applyControllerOutputs();
  senseForController(*this, controller->inputs.data());
  controller->update();
}

void Agent::applyControllerOutputs() {
  const std::vector<float>& o = controller->outputs;
  std::size_t j = 0;
  for (std::size_t l = 0; l < limbs.size(); ++l) {
    for (Link* link : limbs[l]->links) {
      const double u = o[j++];
      const double range = link->maxAngle - link->minAngle;
      // A mirrored limb runs the other way, so one output value mirrors the pose.
      const double target = limbs[l]->mirrored ? link->maxAngle - u * range : link->minAngle + u * range;
      // lo + 1·(hi − lo) can round past hi; a target stays within the joint's range.
      link->targetAngle = std::clamp(target, link->minAngle, link->maxAngle);
    }
  }
  const double turn = (static_cast<double>(o[turnOutput()]) - 0.5) * torso->radius * plan.drive.turn;
  const double drive = (static_cast<double>(o[driveOutput()]) - 0.5) * plan.drive.forward;
  externalForce = Vector3(turn, 0.0, drive);
}

void Agent::draw(Painter& painter) {
  AgentBase::draw(painter);
  // A wedge on the torso, opening as wide as the eye's field, shows where the agent faces.
  const Vector2 c = torso->position;
  const double r = 0.75 * torso->radius;
  Vector2 p = c;
  for (int i = 0; i <= 20; i += 2) {
    const double a = (0.1 * i - 1.0) * eye->halfFieldOfView + torso->angle + eye->angleInParent;
    const Vector2 q(c.x + r * std::cos(a), c.y + r * std::sin(a));
    painter.drawLine(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(q.x),
                     static_cast<float>(q.y));
    p = q;
  }
  painter.drawLine(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(c.x),
                   static_cast<float>(c.y));
}

void Agent::setController(Controller* next) {
  if (next == controller) return;
  delete controller;
  controller = next;
}

void Agent::saveState(StateWriter& out) const {
  ArticulatedAgent::saveState(out);
  eye->saveState(out);
  controller->saveState(out);
}

void Agent::loadState(StateReader& in) {
  ArticulatedAgent::loadState(in);
  eye->loadState(in);
  controller->loadState(in);
}

void Agent::clearContacts() {
  AgentBase::clearContacts();
  eye->clearContacts();
}

}  // namespace pelmora
