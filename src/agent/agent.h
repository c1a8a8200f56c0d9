#pragma once

#include <cstdint>
#include <string>

#include "agent/body_plan.h"
#include "agent/controller.h"
#include "articulated/articulated_agent.h"

namespace pelmora {

class Ball;
class Eye;

// A creature: a ball torso ("body") with limbs of links as its body plan says, touch
// sensors on its shapes, an eye on the torso, and a controller that sets the joint
// targets, a turning torque and a forward drive in every step. The controller reads
// the eye's sectors, then each link's largest touch reading; its outputs are one per
// joint, then the turn and the drive.
class Agent : public ArticulatedAgent {
 public:
  explicit Agent(const CreatureDef& def);
  // The demo's creature. `angle`: the torso's heading in [0, 2π); the arms start in
  // the same pose relative to it.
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
  // outputs must be controllerInputs() and controllerOutputs() long.
  void setController(Controller* next);

  std::size_t jointCount() const { return joints; }
  std::uint32_t controllerInputs() const { return static_cast<std::uint32_t>(eyeSectors + joints); }
  std::uint32_t controllerOutputs() const { return static_cast<std::uint32_t>(joints + 2); }
  std::size_t turnOutput() const { return joints; }
  std::size_t driveOutput() const { return joints + 1; }
  const BodyPlan& bodyPlan() const { return plan; }

  Ball* torso = nullptr;              // the only part of the agent's own compound
  Eye* eye = nullptr;                 // owned
  Controller* controller = nullptr;   // owned

 private:
  void buildBody(double x, double y, double angle);

  BodyPlan plan;
  std::size_t joints = 0;
  std::size_t eyeSectors = 0;
};

}  // namespace pelmora
