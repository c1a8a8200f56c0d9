// The agent's senses as its controller and its users see them: every channel named
// and bounded, the values those of the step, and the controller's inputs the eye and
// touch readings of the step it acts on.
#include "agent/observation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "control/controller_choice.h"
#include "agent/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "scene/scene_world.h"

namespace pelmora {
namespace {

// An unknown name records a failure but does not stop the test; the caller goes on with channel 0,
// which is a valid index.
std::size_t indexOf(const AgentObservation& observation, const std::string& name) {
  for (std::size_t i = 0; i < observation.size(); ++i)
    if (observation.channels()[i].name == name) return i;
  ADD_FAILURE() << "no channel " << name;
  return 0;
}

// The order of channels is part of what users rely on, so positions are checked as well as names.
TEST(AgentObservation, NamesEveryChannelOnceInItsPlace) {
  SceneWorld world;
  const AgentObservation observation(*world.agent);
  // Pose 4, velocity 3, joint angles 14 and rates 14, outputs 16, eye 10, touch 15.
  ASSERT_EQ(observation.size(), 76u);
  std::set<std::string> names;
  for (const ObservationChannel& c : observation.channels()) {
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    // A strict comparison, so that high − low is never 0 for a user who scales by it.
    EXPECT_LT(c.low, c.high) << c.name;
    EXPECT_TRUE(std::isfinite(c.low) && std::isfinite(c.high)) << c.name;
  }
  // Mostly first and last channels of the groups, so a channel added or dropped shifts a checked
  // index. Joint angles start at 4 + 3 = 7, rates at 7 + 14 = 21, outputs at 35, the eye at 51 and
  // touch at 61, ending at 61 + 14 = 75.
  const struct {
    const char* name;
    std::size_t index;
  } places[] = {{"x", 0},
                {"sin_angle", 3},
                {"angular_velocity", 6},
                {"limb1_arm_1_angle", 7},
                {"limb2_finger_left_2_angle", 20},
                {"limb1_arm_1_rate", 21},
                {"output0_limb1_arm_1", 35},
                {"output14_turn", 49},
                {"output15_drive", 50},
                {"eye0", 51},
                {"touch_body", 61},
                {"touch_limb2_finger_left_2", 75}};
  for (const auto& place : places) EXPECT_EQ(indexOf(observation, place.name), place.index) << place.name;

  // Every sensor on request: the torso's 10, a hand's 5, a capsule's 30.
  const AgentObservation everySensor(*world.agent, true);
  // 10 + 2 · (6 · 30 + 5) = 380 sensors, which makes 456 channels in all.
  std::size_t sensors = world.agent->torso->sensors.size();
  for (const Limb* limb : world.agent->limbs)
    for (const Link* link : limb->links) sensors += link->parts[0]->sensors.size();
  EXPECT_EQ(everySensor.size(), 76u + sensors);
  // Sensor channels come after the 76 others, whose indices therefore hold with or without them.
  EXPECT_EQ(everySensor.channels()[76].name, "sensor_body_0");
  EXPECT_EQ(everySensor.channels().back().name, "sensor_limb2_finger_left_2_29");
}

TEST(AgentObservation, ReadsTheStepsStateWithinItsBounds) {
  SceneWorld world;
  const Agent& agent = *world.agent;
  const AgentObservation observation(agent, true);
  // write fills a bare pointer, so the buffer must have room for size() values.
  std::vector<float> values(observation.size());
  const std::size_t eye0 = indexOf(observation, "eye0");
  const std::size_t touchBody = indexOf(observation, "touch_body");
  const std::size_t angles = indexOf(observation, "limb1_arm_1_angle");
  bool touched = false;
  bool seen = false;
  for (int step = 0; step < 3000; ++step) {
    world.step();
    // Written after the step, so the values must match the agent's state as the step left it.
    observation.write(values.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const ObservationChannel& c = observation.channels()[i];
      // Both comparisons are false for NaN, so this catches it too. ASSERT stops at the first bad
      // value instead of repeating the failure for thousands of steps.
      ASSERT_TRUE(values[i] >= c.low && values[i] <= c.high) << c.name << " = " << values[i] << " at step " << step;
    }
    EXPECT_EQ(values[0], static_cast<float>(agent.position.x));
    for (int s = 0; s < 10; ++s) EXPECT_EQ(values[eye0 + s], static_cast<float>(agent.eye->sensors[s]));
    // A part's touch channel is the largest reading among its sensors.
    EXPECT_EQ(values[touchBody], static_cast<float>(largestTouch(*agent.torso)));
    touched = touched || values[touchBody] > 0.0f;
    // Sector 5 is one of the two that meet at the middle of the view.
    seen = seen || values[eye0 + 5] > 0.0f;
  }
  // The run is long enough for the readings to have been something other than 0.
  EXPECT_TRUE(touched);
  EXPECT_TRUE(seen);

  // The arms start as mirror images, and so read the same on both sides.
  SceneWorld fresh;
  // Made without the sensor channels, yet angles still holds as an index, because those come last.
  const AgentObservation start(*fresh.agent);
  std::vector<float> first(start.size());
  start.write(first.data());
  // Limb 2's joint angles are the negatives of limb 1's, 10° against −10° for arm 1, so the
  // channels must undo the sign to read alike.
  for (std::size_t j = 0; j < 7; ++j) EXPECT_NEAR(first[angles + j], first[angles + 7 + j], 1e-6) << j;
}

TEST(AgentObservation, ClampsWhatIsBeyondItsBoundsAndNeverGivesNaN) {
  SceneWorld world;
  Agent& agent = *world.agent;
  // Set directly and read without a step, so these values reach write as they are.
  agent.velocity = {1e9, -std::numeric_limits<double>::infinity()};
  agent.angularVelocity = std::numeric_limits<double>::quiet_NaN();
  const AgentObservation observation(agent);
  std::vector<float> values(observation.size());
  observation.write(values.data());
  EXPECT_EQ(values[indexOf(observation, "vx")], AgentObservation::speedBound);
  EXPECT_EQ(values[indexOf(observation, "vy")], -AgentObservation::speedBound);
  // Limiting by comparison alone need not remove NaN, since comparisons with it are false; it has
  // to come out as 0.
  EXPECT_EQ(values[indexOf(observation, "angular_velocity")], 0.0f);
}

// A controller that keeps what it was given at each update.
class RecordingController : public Controller {
 public:
  explicit RecordingController(const Agent& agent) : Controller(agent.controllerInputs(), agent.controllerOutputs()) {
    // 0.5 sends each joint to the middle of its range and gives no turn or drive.
    outputs.assign(outputs.size(), 0.5f);
  }
  // push_back copies the inputs, so later steps cannot alter what was recorded.
  void update() override { seen.push_back(inputs); }
  std::vector<std::vector<float>> seen;
};

TEST(ControllerInputs, AreTheEyeAndTheLinksTouchOfTheStep) {
  SceneWorld world;
  Agent& agent = *world.agent;
  auto* recorder = new RecordingController(agent);
  // The recorder stays reachable through the local pointer, which is good only while the agent
  // keeps this controller.
  agent.setController(recorder);
  bool touched = false;
  for (int step = 1; step <= 2000; ++step) {
    world.step();
    // The controller must be asked exactly once per step.
    ASSERT_EQ(recorder->seen.size(), static_cast<std::size_t>(step));
    const std::vector<float>& inputs = recorder->seen.back();
    std::size_t i = 0;
    // The sensors still hold this step's readings, so inputs gathered a step earlier would differ
    // as soon as a reading changes.
    for (double s : agent.eye->sensors) EXPECT_EQ(inputs[i++], static_cast<float>(s));
    for (const Limb* limb : agent.limbs)
      for (const Link* link : limb->links) {
        // Links follow the eye limb by limb, one value each. The torso's touch is an observation
        // channel but not an input: 10 + 14 = 24.
        EXPECT_EQ(inputs[i], static_cast<float>(largestTouch(*link->parts[0]))) << link->parts[0]->name << " at step " << step;
        touched = touched || inputs[i] > 0.0f;
        ++i;
      }
    ASSERT_EQ(i, inputs.size());
  }
  // Without a touch during the run, the comparisons above would have matched only zeros.
  EXPECT_TRUE(touched);
}

TEST(ControllerChoice, MakesTheNamedControllerAndRefusesOthers) {
  SceneWorld world;
  std::string error;
  ASSERT_EQ(controllerNames().front(), "random");
  std::unique_ptr<Controller> random = makeController("random", *world.agent, 7, error);
  ASSERT_NE(random, nullptr);
  EXPECT_EQ(random->inputs.size(), static_cast<std::size_t>(world.agent->controllerInputs()));
  EXPECT_EQ(random->outputs.size(), static_cast<std::size_t>(world.agent->controllerOutputs()));
  // The same seed gives the scene's own controller: a run with it is the scene's run.
  const RandomController own(world.agent->controllerInputs(), world.agent->controllerOutputs(), 7);
  // The initial outputs are the first draws from the seed, so equality shows that the seed was
  // passed on.
  EXPECT_EQ(random->outputs, own.outputs);

  // An unknown name gives a null pointer, and the message mentions a name that would have worked.
  EXPECT_EQ(makeController("clever", *world.agent, 7, error), nullptr);
  EXPECT_NE(error.find("random"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
