#include "env/environment.h"

#include <cmath>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/controller.h"
#include "scene/demo_world.h"

namespace pelmora {

namespace {

// The scene's controller is replaced at once; its seed only has to be a fixed one.
constexpr std::uint32_t unusedControllerSeed = 1;

}  // namespace

bool checkAction(const float* action, std::size_t count, std::string& error) {
  if (count != Environment::actionSize) {
    error = "an action has " + std::to_string(Environment::actionSize) + " values, not " + std::to_string(count);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(action[i])) {
      error = "action value " + std::to_string(i) + " is not finite";
      return false;
    }
  }
  return true;
}

Environment::Environment(TaskKind task, int maxSteps_) : maxSteps(maxSteps_), task_(task) {
  // An episode's first step is never cut short: a limit of one step would.
  if (maxSteps < 2) throw std::invalid_argument("max_steps must be at least 2");
  const std::uint64_t first = 0;
  reset(&first, false);
  channels_ = agentObservation->channels();
  for (const ObservationChannel& channel : task_.channels()) channels_.push_back(channel);
  observation_.assign(channels_.size(), 0.0f);
  observe();
}

Environment::~Environment() = default;

void Environment::reset(const std::uint64_t* seed, bool demoLayout) {
  if (seed != nullptr) episodes = SplitMix64(*seed);
  episodeSeed = episodes.next();
  SplitMix64 random(episodeSeed);
  const SceneLayout layout = demoLayout ? pelmora::demoLayout() : randomLayout(random.next());
  world_ = std::make_unique<DemoWorld>(unusedControllerSeed, layout);
  Agent& agent = *world_->agent;
  controller = new ExternalController(Agent::controllerInputs, Agent::controllerOutputs);
  // Outputs of one half: no turn, no drive, joints towards the middle of their ranges.
  controller->outputs.assign(controller->outputs.size(), 0.5f);
  agent.setController(controller);
  agentObservation = std::make_unique<AgentObservation>(agent);
  task_.begin(*world_, random);
  reward = 0.0;
  terminated = truncated = success = false;
  stepsTaken = 0;
  if (!observation_.empty()) observe();
}

bool Environment::step(const float* action, std::size_t count, std::string& error) {
  if (!checkAction(action, count, error)) return false;
  for (std::size_t i = 0; i < count; ++i) controller->outputs[i] = std::fmin(1.0f, std::fmax(0.0f, action[i]));
  world_->agent->applyControllerOutputs();
  world_->step();
  ++stepsTaken;
  reward = task_.reward(success);
  terminated = success;
  truncated = !terminated && stepsTaken >= maxSteps;
  observe();
  return true;
}

void Environment::observe() {
  agentObservation->write(observation_.data());
  task_.writeChannels(observation_.data() + agentObservation->size());
}

}  // namespace pelmora
