#include "runner/traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "articulated/limb.h"
#include "articulated/link.h"
#include "scene/scene_world.h"

namespace pelmora {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  return fields;
}

TEST(AgentTrace, ColumnsNameEveryQuantityOnce) {
  SceneWorld world;
  const std::vector<std::string> columns = agentTraceColumns(*world.agent);
  // step, time and the pose; angle and target of 14 joints; 16 outputs; 10 eye
  // sectors; the torso's and the 14 segments' touch.
  EXPECT_EQ(columns.size(), 5u + 28u + 16u + 10u + 15u);
  EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).size(), columns.size());
  const std::set<std::string> some = {"time",          "limb1_arm_1_angle",  "limb2_finger_left_2_target",
                                      "output14_turn", "output15_drive",     "eye9",
                                      "touch_body",    "touch_limb2_hand"};
  for (const std::string& name : some) EXPECT_NE(std::find(columns.begin(), columns.end(), name), columns.end()) << name;
}

TEST(AgentTrace, RowsMatchTheHeaderAndTheState) {
  SceneWorld world;
  for (int i = 0; i < 50; ++i) world.step();
  std::string header;
  appendAgentTraceHeader(header, *world.agent);
  std::string row;
  appendAgentTraceRow(row, world);
  const std::vector<std::string> names = split(header.substr(0, header.size() - 1));
  const std::vector<std::string> values = split(row.substr(0, row.size() - 1));
  ASSERT_EQ(values.size(), names.size());
  auto value = [&](const std::string& name) {
    return std::stod(values[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())]);
  };
  EXPECT_EQ(value("step"), 50.0);
  // The shortest form gives back the exact doubles, and is short; the time is the
  // steps' (the world's running sum would read 1.0000000000000007).
  EXPECT_EQ(values[1], "1");
  EXPECT_EQ(value("x"), world.agent->position.x);
  EXPECT_EQ(value("limb1_hand_target"), world.agent->limbs[0]->links[2]->targetAngle);
  EXPECT_EQ(static_cast<float>(value("output15_drive")), world.agent->controller->outputs[15]);
}

}  // namespace
}  // namespace pelmora
