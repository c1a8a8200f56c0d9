/*
 * Turns the agent's live state into a flat row of floats, each held within the bounds its channel
 * publishes. The constructor lays out the channel list once, and write() refills a caller's buffer
 * in the same order, matched by position alone, so a change to one needs the same change in the
 * other. Joints run limb by limb, then link by link, everywhere. The controller takes a separate,
 * smaller path: senseForController() passes eye and touch readings on without clamping.
 */
#include "agent/observation.h"

#include <algorithm>
#include <cmath>

#include "agent/agent.h"
#include "agent/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"

namespace pelmora {

namespace {

// Into [low, high]; NaN, which no comparison passes, becomes the middle of the range.
float bounded(double value, float low, float high) {
  // Narrowed before the comparisons, so that rounding to float cannot carry an accepted value past
  // its bound. Infinities end at the nearer bound.
  const auto v = static_cast<float>(value);
  if (v >= low && v <= high) return v;
  if (v < low) return low;
  if (v > high) return high;
  return 0.5f * (low + high);
}

std::string partName(const Body& part) {
  // The name must contain ": "; the text after the last one counts, so a name ending in ": arm 1"
  // gives "arm_1".
  std::string name = part.name.substr(part.name.rfind(": ") + 2);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

}  // namespace

double largestTouch(const Body& part) {
  // Four running maxima rather than one: the comparisons no longer wait on each other,
  // and the loop runs as vector instructions. The maximum is exact either way.
  const double* s = part.sensors.data();
  const std::size_t n = part.sensors.size();
  // Starting at 0 gives a part without sensors its 0. The running maximum stays the first argument
  // of std::max, which returns it when the reading is NaN, so such a reading is passed over.
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    m0 = std::max(m0, s[i]);
    m1 = std::max(m1, s[i + 1]);
    m2 = std::max(m2, s[i + 2]);
    m3 = std::max(m3, s[i + 3]);
  }
  // The up to three readings left over: with n = 10 the loop above takes 0 to 7 and this one 8 and
  // 9.
  for (; i < n; ++i) m0 = std::max(m0, s[i]);
  return std::max(std::max(m0, m1), std::max(m2, m3));
}

std::string jointName(const Agent& agent, std::size_t limb, std::size_t link) {
  return "limb" + std::to_string(limb + 1) + "_" + partName(*agent.limbs[limb]->links[link]->parts[0]);
}

std::vector<std::string> controllerOutputNames(const Agent& agent) {
  std::vector<std::string> names;
  for (std::size_t l = 0; l < agent.limbs.size(); ++l)
    for (std::size_t k = 0; k < agent.limbs[l]->links.size(); ++k) names.push_back(jointName(agent, l, k));
  // The joints' outputs come first, one per link; the rest are named by index. The controller
  // needs at least as many outputs as there are joints, or this list grows longer than the outputs
  // write() puts out.
  for (std::size_t k = names.size(); k < agent.controller->outputs.size(); ++k)
    names.push_back(k == agent.turnOutput() ? "turn" : k == agent.driveOutput() ? "drive" : "unused");
  return names;
}

// Keeps a reference, so the agent must outlive the observation. The layout is not refreshed:
// limbs, links, outputs and sensor counts must stay as they are now.
AgentObservation::AgentObservation(const Agent& agent_, bool everySensor_, Vector2 box)
    : agent(agent_), everySensor(everySensor_) {
  const auto boxWidth = static_cast<float>(box.x);
  const auto boxHeight = static_cast<float>(box.y);
  const float speed = speedBound;
  const float turn = angularSpeedBound;
  channels_ = {{"x", 0.0f, boxWidth},       {"y", 0.0f, boxHeight},      {"cos_angle", -1.0f, 1.0f},
               {"sin_angle", -1.0f, 1.0f}, {"vx", -speed, speed}, {"vy", -speed, speed},
               {"angular_velocity", -turn, turn}};
  std::vector<std::string> joints;
  for (std::size_t l = 0; l < agent.limbs.size(); ++l)
    for (std::size_t k = 0; k < agent.limbs[l]->links.size(); ++k) joints.push_back(jointName(agent, l, k));
  for (const std::string& joint : joints) channels_.push_back({joint + "_angle", 0.0f, 1.0f});
  for (const std::string& joint : joints) channels_.push_back({joint + "_rate", -jointRateBound, jointRateBound});
  const std::vector<std::string> outputs = controllerOutputNames(agent);
  for (std::size_t k = 0; k < outputs.size(); ++k)
    channels_.push_back({"output" + std::to_string(k) + "_" + outputs[k], 0.0f, 1.0f});
  for (int i = 0; i < agent.eye->sensorCount; ++i) channels_.push_back({"eye" + std::to_string(i), 0.0f, 1.0f});
  channels_.push_back({"touch_body", 0.0f, 1.0f});
  for (const std::string& joint : joints) channels_.push_back({"touch_" + joint, 0.0f, 1.0f});
  if (everySensor) {
    for (std::size_t i = 0; i < agent.torso->sensors.size(); ++i)
      channels_.push_back({"sensor_body_" + std::to_string(i), 0.0f, 1.0f});
    // Counts links across all limbs, since joints is one flat list: with three links per limb, the
    // second limb starts at 3.
    std::size_t joint = 0;
    for (const Limb* limb : agent.limbs)
      for (const Link* link : limb->links) {
        for (std::size_t i = 0; i < link->parts[0]->sensors.size(); ++i)
          channels_.push_back({"sensor_" + joints[joint] + "_" + std::to_string(i), 0.0f, 1.0f});
        ++joint;
      }
  }
}

// The buffer needs room for size() floats. The index c picks both the slot and the bounds, so one
// put() too many or too few shifts every later channel.
void AgentObservation::write(float* out) const {
  std::size_t c = 0;
  const auto put = [&](double value) {
    out[c] = bounded(value, channels_[c].low, channels_[c].high);
    ++c;
  };
  put(agent.position.x);
  put(agent.position.y);
  put(std::cos(agent.angle));
  put(std::sin(agent.angle));
  put(agent.velocity.x);
  put(agent.velocity.y);
  put(agent.angularVelocity);
  for (const Limb* limb : agent.limbs) {
    for (const Link* link : limb->links) {
      // With limits −1 and 3, an angle of 0 gives 0.25. addLimb() negates and swaps a mirrored
      // limb's limits, so the mirror image of angle 2 is −2 within −3 and 1: u is 0.25 there, and
      // 1 − u gives the same 0.75 as the unmirrored limb. Equal limits with the joint on them give
      // 0/0, which bounded() turns into 0.5.
      const double u = (link->jointAngle - link->minAngle) / (link->maxAngle - link->minAngle);
      // A mirrored limb runs the other way, as its outputs do.
      put(limb->mirrored ? 1.0 - u : u);
    }
  }
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) put(link->jointRate);
  for (float o : agent.controller->outputs) put(o);
  for (double s : agent.eye->sensors) put(s);
  put(largestTouch(*agent.torso));
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) put(largestTouch(*link->parts[0]));
  if (everySensor) {
    for (double s : agent.torso->sensors) put(s);
    for (const Limb* limb : agent.limbs)
      for (const Link* link : limb->links)
        for (double s : link->parts[0]->sensors) put(s);
  }
}

// The buffer must hold one float per eye sector plus one per link. The torso's own touch is left
// out, unlike in the observation.
void senseForController(const Agent& agent, float* inputs) {
  std::size_t i = 0;
  for (double s : agent.eye->sensors) inputs[i++] = static_cast<float>(s);
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) inputs[i++] = static_cast<float>(largestTouch(*link->parts[0]));
}

}  // namespace pelmora
