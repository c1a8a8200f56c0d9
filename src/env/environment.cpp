#include "env/environment.h"

#include <cmath>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/controller.h"
#include "bytes/state_stream.h"
#include "scene/demo_world.h"

namespace pelmora {

namespace {

// The scene's controller is replaced at once; its seed only has to be a fixed one.
constexpr std::uint32_t unusedControllerSeed = 1;

// The sequence of the episodes after a seeded one starts from the seed with these
// bits flipped: the episode's own places come from SplitMix64(seed), and the two must
// not share a stream (the next episode seed would be the layout's first draw).
constexpr std::uint64_t followingEpisodes = 0x6a09e667f3bcc908ull;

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
  started = false;
}

Environment::~Environment() = default;

void Environment::reset(const std::uint64_t* seed, bool demoLayout) {
  if (seed != nullptr) {
    episodes = SplitMix64(*seed ^ followingEpisodes);
    episodeSeed = *seed;
  } else {
    episodeSeed = episodes.next() >> 1;
  }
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
  started = true;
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

struct Environment::Loaded {
  explicit Loaded(TaskKind kind) : task(kind) {}
  std::unique_ptr<DemoWorld> world;
  ExternalController* controller = nullptr;  // owned by the world's agent
  std::unique_ptr<AgentObservation> observation;
  Task task;
  std::uint64_t episodes = 0;
  std::uint64_t episodeSeed = 0;
  double reward = 0.0;
  bool terminated = false;
  bool truncated = false;
  bool success = false;
  bool started = false;
  int stepsTaken = 0;
  std::vector<float> values;
};

std::string Environment::stateOptions() const {
  return "task=" + taskNames()[static_cast<std::size_t>(task_.kind)] + " max_steps=" + std::to_string(maxSteps);
}

void Environment::saveFields(StateWriter& out) const {
  out.boolean(started);
  out.u64(episodes.current());
  out.u64(episodeSeed);
  out.real(reward);
  out.boolean(terminated);
  out.boolean(truncated);
  out.boolean(success);
  out.i32(stepsTaken);
  out.reals32(observation_);
  task_.saveState(out);
  world_->saveState(out);
}

void Environment::DropLoaded::operator()(Loaded* loaded) const noexcept { delete loaded; }

Environment::LoadedState Environment::readFields(StateReader& in) const {
  LoadedState loaded(new Loaded(task_.kind));
  Loaded& l = *loaded;
  l.started = in.boolean();
  l.episodes = in.u64();
  l.episodeSeed = in.u64();
  l.reward = in.real();
  l.terminated = in.boolean();
  l.truncated = in.boolean();
  l.success = in.boolean();
  l.stepsTaken = in.i32();
  if (l.stepsTaken < 0) throw StateError("the state is damaged (a negative step count)");
  in.reals32(l.values, observation_.size(), "observation channels");
  // A world built as reset() builds one, then given the state's bodies.
  l.world = std::make_unique<DemoWorld>(unusedControllerSeed, demoLayout());
  Agent& agent = *l.world->agent;
  l.controller = new ExternalController(Agent::controllerInputs, Agent::controllerOutputs);
  agent.setController(l.controller);
  l.observation = std::make_unique<AgentObservation>(agent);
  l.task.loadState(in, *l.world);
  l.world->loadState(in);
  return loaded;
}

void Environment::apply(Loaded& l) noexcept {
  world_ = std::move(l.world);
  controller = l.controller;
  agentObservation = std::move(l.observation);
  task_ = l.task;
  episodes = SplitMix64(l.episodes);
  episodeSeed = l.episodeSeed;
  reward = l.reward;
  terminated = l.terminated;
  truncated = l.truncated;
  success = l.success;
  started = l.started;
  stepsTaken = l.stepsTaken;
  observation_ = std::move(l.values);
}

std::vector<std::uint8_t> Environment::getState() const {
  StateWriter out;
  saveFields(out);
  return sealState("Environment", stateOptions(), out.bytes);
}

void Environment::setState(const std::vector<std::uint8_t>& state) {
  StateReader in = openState(state, "Environment", stateOptions());
  const LoadedState loaded = readFields(in);
  in.finish();
  apply(*loaded);
}

void Environment::observe() {
  agentObservation->write(observation_.data());
  task_.writeChannels(observation_.data() + agentObservation->size());
}

}  // namespace pelmora
