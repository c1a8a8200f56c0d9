#pragma once

#include <string>
#include <vector>

namespace pelmora {

class Agent;
class SceneWorld;
class World;

// Every body's pose, one line per body: step,time,body,name,x,y,angle. Numbers are in
// the shortest form that reads back exactly, so two traces can be compared exactly.
// The lines are appended to `out`, for the caller to write.
const char* poseTraceHeader();
void appendPoses(std::string& out, const World& world);

// The agent, one line per sample: its pose, every joint's angle and target, the
// controller's outputs, the eye's sectors and each part's largest touch reading.
// Column names tell what each holds, so any column can be plotted against time.
std::vector<std::string> agentTraceColumns(const Agent& agent);
void appendAgentTraceHeader(std::string& out, const Agent& agent);
void appendAgentTraceRow(std::string& out, const SceneWorld& world);

}  // namespace pelmora
