/*
 * Builds the controller that a name stands for, sized to the agent's inputs and outputs, or lists
 * the known names in error.
 */
#include "control/controller_choice.h"

#include "agent/agent.h"

namespace pelmora {

const std::vector<std::string>& controllerNames() {
  // A name added here also needs its own branch in makeController, which reads this list only for
  // its message.
  static const std::vector<std::string> names = {"random"};
  return names;
}

std::unique_ptr<Controller> makeController(const std::string& name, const Agent& agent, std::uint32_t seed,
                                           std::string& error) {
  if (name == "random") return std::make_unique<RandomController>(agent.controllerInputs(), agent.controllerOutputs(), seed);
  error = "unknown controller '" + name + "' (known:";
  for (const std::string& known : controllerNames()) error += " " + known;
  error += ")";
  return nullptr;
}

}  // namespace pelmora
