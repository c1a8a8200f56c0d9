#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/controller.h"

namespace pelmora {

class Agent;

// The controllers that a run may put in charge of the agent, by name, the default
// first: "random" wanders at random and reads nothing. A controller that reads the
// agent's senses gets the agent it is made for.
const std::vector<std::string>& controllerNames();

// A new controller of that name for `agent`, drawing from `seed` where it draws at
// all; null, with `error` saying which names there are, for an unknown name.
std::unique_ptr<Controller> makeController(const std::string& name, const Agent& agent, std::uint32_t seed,
                                           std::string& error);

}  // namespace pelmora
