#pragma once

#include <cstdint>
#include <string>

#include "articulated/articulated_agent.h"
#include "agent/controller.h"

namespace pelmora {

class Ball;
class Eye;

// The creature of the scene: a ball torso ("body") with two mirror-image arms of seven
// links each (two arm segments, a hand, two fingers of two segments), touch sensors
// on every shape, a ten-sector eye on the torso looking along its +y axis, and a
// random controller that sets the fourteen joint targets, a turning torque and a
// forward drive in every step.
class Agent : public ArticulatedAgent {
 public:
  static constexpr int linksPerLimb = 7;
  static constexpr int jointCount = 2 * linksPerLimb;
  static constexpr int controllerInputs = 24;
  static constexpr int controllerOutputs = jointCount + 2;  // targets, turn, drive
  static constexpr int turnOutput = jointCount;
  static constexpr int driveOutput = jointCount + 1;

  // `angle`: the torso's heading in [0, 2π); the arms start in the same pose
  // relative to it.
  Agent(double x, double y, std::string name,
        std::uint32_t seed = RandomController::defaultSeed, double angle = 0.0);
  ~Agent() override;

  void draw(Painter& painter) override;
  // Outputs of the last controller update become the joint targets and the drive,
  // which act from the next step on; then the controller moves on.
  // The controller's inputs are refreshed from the step's senses just before.
  void behave() override;
  // The first half of behave: the controller's outputs become the joint targets and
  // the drive, now. Whoever sets the outputs from outside calls it so that they act
  // in the very next step.
  void applyControllerOutputs();
  void clearContacts() override;
  // The tree, then the eye's readings and the controller.
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;
  // Puts `next` in charge from the next update on; the agent owns it. Its inputs and
  // outputs must be controllerInputs and controllerOutputs long.
  void setController(Controller* next);

  Ball* torso = nullptr;              // the only part of the agent's own compound
  Eye* eye = nullptr;                 // owned
  Controller* controller = nullptr;   // owned

 private:
  void buildBody(double x, double y, double angle);
};

}  // namespace pelmora
