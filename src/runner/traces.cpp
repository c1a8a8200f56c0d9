#include "runner/traces.h"

#include <cinttypes>

#include "agent/agent.h"
#include "agent/eye.h"
#include "agent/observation.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/demo_world.h"

namespace pelmora {

const char* poseTraceHeader() { return "step,time,body,name,x,y,angle\n"; }

void writePoses(std::FILE* out, const World& world) {
  for (std::size_t i = 0; i < world.bodies.size(); ++i) {
    const Body& b = *world.bodies[i];
    std::fprintf(out, "%" PRIu32 ",%.17g,%zu,\"%s\",%.17g,%.17g,%.17g\n", world.stepCount, world.time, i,
                 b.name.c_str(), b.position.x, b.position.y, b.angle);
  }
}

std::vector<std::string> agentTraceColumns(const Agent& agent) {
  std::vector<std::string> columns = {"step", "time", "x", "y", "angle"};
  std::vector<std::string> parts;
  for (std::size_t l = 0; l < agent.limbs.size(); ++l)
    for (std::size_t k = 0; k < agent.limbs[l]->links.size(); ++k) parts.push_back(jointName(agent, l, k));
  for (const std::string& part : parts) {
    columns.push_back(part + "_angle");
    columns.push_back(part + "_target");
  }
  const std::size_t outputs = agent.controller->outputs.size();
  for (std::size_t k = 0; k < outputs; ++k) {
    std::string what = k < parts.size()                        ? parts[k]
                       : k == static_cast<std::size_t>(Agent::turnOutput)  ? "turn"
                       : k == static_cast<std::size_t>(Agent::driveOutput) ? "drive"
                                                                             : "unused";
    columns.push_back("output" + std::to_string(k) + "_" + what);
  }
  for (int i = 0; i < agent.eye->sensorCount; ++i) columns.push_back("eye" + std::to_string(i));
  columns.push_back("touch_body");
  for (const std::string& part : parts) columns.push_back("touch_" + part);
  return columns;
}

void writeAgentTraceHeader(std::FILE* out, const Agent& agent) {
  const std::vector<std::string> columns = agentTraceColumns(agent);
  for (std::size_t i = 0; i < columns.size(); ++i)
    std::fprintf(out, "%s%s", i == 0 ? "" : ",", columns[i].c_str());
  std::fputc('\n', out);
}

void writeAgentTraceRow(std::FILE* out, const DemoWorld& world) {
  const Agent& agent = *world.agent;
  std::fprintf(out, "%" PRIu32 ",%.17g,%.17g,%.17g,%.17g", world.stepCount, world.time, agent.position.x,
               agent.position.y, agent.angle);
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) std::fprintf(out, ",%.17g,%.17g", link->jointAngle, link->targetAngle);
  for (float o : agent.controller->outputs) std::fprintf(out, ",%.9g", static_cast<double>(o));
  for (double s : agent.eye->sensors) std::fprintf(out, ",%.17g", s);
  std::fprintf(out, ",%.17g", largestTouch(*agent.torso));
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) std::fprintf(out, ",%.17g", largestTouch(*link->parts[0]));
  std::fputc('\n', out);
}

}  // namespace pelmora
