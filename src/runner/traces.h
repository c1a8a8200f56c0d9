#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pelmora {

class Agent;
class DemoWorld;
class World;

// Every body's pose, one line per body: step,time,body,name,x,y,angle. Numbers carry
// 17 significant digits, so two traces can be compared exactly.
const char* poseTraceHeader();
void writePoses(std::FILE* out, const World& world);

// The agent, one line per sample: its pose, every joint's angle and target, the
// controller's outputs, the eye's sectors and each part's largest touch reading.
// Column names tell what each holds, so any column can be plotted against time.
std::vector<std::string> agentTraceColumns(const Agent& agent);
void writeAgentTraceHeader(std::FILE* out, const Agent& agent);
void writeAgentTraceRow(std::FILE* out, const DemoWorld& world);

}  // namespace pelmora
