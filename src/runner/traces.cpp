/*
 * Formats a run's state as CSV text, appended to a string that the caller writes out. One trace
 * has a line per body, the other a line per sample of the agent. The agent's header and rows are
 * built by separate functions that walk limbs, links, outputs and eye in the same order, so a
 * column added to one must be added to the other at the same place.
 */
#include "runner/traces.h"

#include <charconv>
#include <string>

#include "agent/agent.h"
#include "agent/eye.h"
#include "agent/observation.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/constants.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// ",<value>" in the shortest form that reads back to the same number: 0.2, not
// 0.20000000000000001, and still exact for comparing two traces.
template <typename Number>
void putField(std::string& out, Number value) {
  // The shortest form of a double takes at most 24 characters, so it fits in the 31 after the
  // comma. to_chars writes no terminating null, hence the append by range.
  char text[32];
  text[0] = ',';
  const std::to_chars_result end = std::to_chars(text + 1, text + sizeof text, value);
  out.append(text, end.ptr);
}

// Simulated time as steps times the step: the world's running sum drifts in the last
// digits (0.19999999999999998 after ten steps), which says nothing about the run.
double traceTime(const World& world) { return static_cast<double>(world.stepCount) * world.timeStep; }

}  // namespace

const char* poseTraceHeader() { return "step,time,body,name,x,y,angle\n"; }

void appendPoses(std::string& out, const World& world) {
  for (std::size_t i = 0; i < world.bodies.size(); ++i) {
    const Body& b = *world.bodies[i];
    out += std::to_string(world.stepCount);
    putField(out, traceTime(world));
    // The quotes keep a comma inside a body's name from splitting the field.
    out += "," + std::to_string(i) + ",\"" + b.name + "\"";
    putField(out, b.position.x);
    putField(out, b.position.y);
    putField(out, b.angle);
    out += '\n';
  }
}

std::vector<std::string> agentTraceColumns(const Agent& agent) {
  std::vector<std::string> columns = {"step", "time", "x", "y", "angle"};
  std::vector<std::string> parts;
  // Limb by limb, then link by link: the order in which appendAgentTraceRow writes angles, targets
  // and touch readings.
  for (std::size_t l = 0; l < agent.limbs.size(); ++l)
    for (std::size_t k = 0; k < agent.limbs[l]->links.size(); ++k) parts.push_back(jointName(agent, l, k));
  for (const std::string& part : parts) {
    columns.push_back(part + "_angle");
    columns.push_back(part + "_target");
  }
  const std::size_t outputs = agent.controller->outputs.size();
  for (std::size_t k = 0; k < outputs; ++k) {
    // The first outputs belong to the joints, one per link in the order of `parts`; only an index
    // beyond them is tested for turn or drive.
    std::string what = k < parts.size()                        ? parts[k]
                       : k == agent.turnOutput()  ? "turn"
                       : k == agent.driveOutput() ? "drive"
                                                                             : "unused";
    columns.push_back("output" + std::to_string(k) + "_" + what);
  }
  for (int i = 0; i < agent.eye->sensorCount; ++i) columns.push_back("eye" + std::to_string(i));
  columns.push_back("touch_body");
  for (const std::string& part : parts) columns.push_back("touch_" + part);
  return columns;
}

void appendAgentTraceHeader(std::string& out, const Agent& agent) {
  const std::vector<std::string> columns = agentTraceColumns(agent);
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i == 0 ? "" : ",") + columns[i];
  out += '\n';
}

// The learner is dereferenced unchecked, so the world must have one.
void appendAgentTraceRow(std::string& out, const SceneWorld& world) {
  const Agent& agent = *world.learner();
  out += std::to_string(world.stepCount);
  for (double v : {traceTime(world), agent.position.x, agent.position.y, agent.angle}) putField(out, v);
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) {
      putField(out, link->jointAngle);
      putField(out, link->targetAngle);
    }
  for (float o : agent.controller->outputs) putField(out, o);  // a float's own shortest form
  for (double s : agent.eye->sensors) putField(out, s);
  putField(out, largestTouch(*agent.torso));
  // Reads the first part of each link, so a link needs at least one.
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) putField(out, largestTouch(*link->parts[0]));
  out += '\n';
}

}  // namespace pelmora
