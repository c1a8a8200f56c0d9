/*
 * Runs episodes by building a new simulated world for each one and feeding one creature's
 * controller from outside, one action per world step. A reset derives separate random streams from
 * the episode seed, builds the world, starts the task and fills the observation; a step checks and
 * clips the action, advances the world, then asks the task for reward and success. Saving and
 * reading share one fixed field order, because later fields depend on a world rebuilt from earlier
 * ones. Reading fills a separate object that is moved into place at the end, so a failed load
 * leaves the running episode as it was.
 */
#include "env/environment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "agent/agent.h"
#include "agent/controller.h"
#include "bytes/state_stream.h"
#include "scene/demo_scene.h"
#include "scene/layout.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// The sequence of the episodes after a seeded one starts from the seed with these
// bits flipped: the episode's own places come from SplitMix64(seed), and the two must
// not share a stream (the next episode seed would be the layout's first draw).
constexpr std::uint64_t followingEpisodes = 0x6a09e667f3bcc908ull;
// And the draws of a scene's ranges from the seed with these.
constexpr std::uint64_t rangeStream = 0xbb67ae8584caa73bull;
// And the sensor noise from the seed with these.
constexpr std::uint64_t noiseStream = 0x3c6ef372fe94f82bull;

// The position found in the world's list is used to index the SceneDef's creatures, so both must
// keep the same order. Without a match it falls back to 0, which exists because the constructor
// refuses a scene without creatures.
std::size_t learnerIndex(const SceneWorld& world) {
  for (std::size_t i = 0; i < world.creatures.size(); ++i)
    if (world.creatures[i] == world.learner()) return i;
  return 0;
}

}  // namespace

bool checkAction(const float* action, std::size_t count, std::size_t expected, std::string& error) {
  if (count != expected) {
    error = "an action has " + std::to_string(expected) + " values, not " + std::to_string(count);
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

Environment::Environment(TaskKind task, int maxSteps_) : Environment(demoSceneFile(), task, maxSteps_) {}

// The class declares scene before task_, so scene is already set when task_ is initialised through
// it; swapping the two members would read it before its construction.
Environment::Environment(std::shared_ptr<const SceneFile> scene_, TaskKind task, int maxSteps_)
    : maxSteps(maxSteps_), scene(std::move(scene_)), task_(task, scene->scene().task) {
  const SceneDef& def = scene->scene();
  // The sentinel is replaced before the range check, so a scene whose own episode length is 1 is
  // refused too.
  if (maxSteps == sceneSteps) maxSteps = def.task.maxSteps;
  // An episode's first step is never cut short: a limit of one step would.
  if (maxSteps < 2) throw std::invalid_argument("max_steps must be at least 2");
  if (def.creatures.empty() || def.balls.empty())
    throw std::invalid_argument(scene->source() + ": the scene has no " +
                                (def.creatures.empty() ? "creature to learn" : "ball to be a target") +
                                ", so no task can be set in it");
  const std::uint64_t first = 0;
  // Supplies the learner and agentObservation that the next lines query. observation_ is still
  // empty, so this reset skips observe(), which has no buffer to write to yet.
  reset(&first, false);
  actionCount = learner_->controllerOutputs();
  channels_ = agentObservation->channels();
  // The channels the learner's sensor noise touches: every episode has the same.
  for (std::size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].name.rfind("eye", 0) == 0 || channels_[i].name.rfind("touch_", 0) == 0) noisy.push_back(i);
  // Appended after the noisy indices are collected, so the task's channels get no sensor noise
  // whatever their names.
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
    // The shift drops one bit: the largest draw, 2^64 - 1, becomes 2^63 - 1, which is
    // largestEpisodeSeed.
    episodeSeed = episodes.next() >> 1;
  }
  SplitMix64 random(episodeSeed);
  SceneDef def;
  drawn_.clear();
  if (demoLayout) {
    def = scene->scene();
  } else {
    // The ranges draw from a stream of their own, so that a scene without any
    // places its episodes as it always did.
    SplitMix64 ranges(episodeSeed ^ rangeStream);
    def = scene->draw(ranges, drawn_);
    // Placement consumes the first draw of `random`, so task_.begin starts one draw later than in
    // an episode without random placement.
    if (def.randomise.layout) placeAtRandom(def, random.next());
  }
  build(def, world_, controller, learner_, agentObservation);
  noiseWidth = def.creatures[learnerIndex(*world_)].sensorNoise;
  noise = SplitMix64(episodeSeed ^ noiseStream);
  task_.begin(*world_, random);
  reward = 0.0;
  terminated = truncated = success = false;
  stepsTaken = 0;
  started = true;
  if (!observation_.empty()) observe();
}

void Environment::build(const SceneDef& def, std::unique_ptr<SceneWorld>& world, ExternalController*& control,
                        Agent*& learner, std::unique_ptr<AgentObservation>& observation) const {
  // A world already held here is destroyed by this assignment, so references taken from world() or
  // learner() in an earlier episode must not be used after a reset.
  world = std::make_unique<SceneWorld>(def);
  learner = world->learner();
  control = new ExternalController(learner->controllerInputs(), learner->controllerOutputs());
  // Outputs of one half: no turn, no drive, joints towards the middle of their ranges.
  control->outputs.assign(control->outputs.size(), 0.5f);
  learner->setController(control);
  observation = std::make_unique<AgentObservation>(*learner, false, Vector2(def.width, def.height));
}

bool Environment::step(const float* action, std::size_t count, std::string& error) {
  if (!checkAction(action, count, actionCount, error)) return false;
  // 1.7 becomes 1 and -0.2 becomes 0. NaN has to be refused beforehand, since fmax would quietly
  // turn it into 0.
  for (std::size_t i = 0; i < count; ++i) controller->outputs[i] = std::fmin(1.0f, std::fmax(0.0f, action[i]));
  learner_->applyControllerOutputs();
  world_->step();
  ++stepsTaken;
  reward = task_.reward(success);
  terminated = success;
  // With maxSteps 2, step 1 leaves this false and step 2 sets it, unless that step succeeds:
  // success takes precedence, so the two flags are not both true.
  truncated = !terminated && stepsTaken >= maxSteps;
  observe();
  return true;
}

struct Environment::Loaded {
  explicit Loaded(const Task& task) : task(task) {}
  std::unique_ptr<SceneWorld> world;
  ExternalController* controller = nullptr;  // owned by the world's learner
  Agent* learner = nullptr;
  std::vector<std::pair<std::string, double>> drawn;
  double noiseWidth = 0.0;
  std::uint64_t noise = 0;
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
  std::string options = "task=" + taskNames()[static_cast<std::size_t>(task_.kind)] + " max_steps=" + std::to_string(maxSteps);
  // Compares pointers, not contents: a separately loaded scene gets its fingerprint even if it
  // equals the demo's. The buffer holds 16 zero-padded hex digits and the terminator.
  if (scene != demoSceneFile()) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(scene->fingerprint()));
    options += std::string(" scene=") + hex;
  }
  return options;
}

// readFields must take the fields in exactly this order. The drawn values and the noise state are
// optional and carry no marker: the reader works out from the scene whether they follow, so both
// sides must keep the same conditions.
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
  // What the episode drew, which its world's sizes come from.
  if (!scene->scene().randomise.ranges.empty()) {
    out.u32(static_cast<std::uint32_t>(drawn_.size()));
    for (const auto& [path, value] : drawn_) {
      out.text(path);
      out.real(value);
    }
  }
  if (noiseWidth > 0.0) out.u64(noise.current());
  task_.saveState(out);
  world_->saveState(out);
}

void Environment::DropLoaded::operator()(Loaded* loaded) const noexcept { delete loaded; }

Environment::LoadedState Environment::readFields(StateReader& in) const {
  LoadedState loaded(new Loaded(task_));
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
  const std::uint32_t drawnCount = scene->scene().randomise.ranges.empty() ? 0 : in.u32();
  // Bounds the loop before it starts, so a damaged count cannot ask for billions of entries.
  if (drawnCount > scene->scene().randomise.ranges.size()) throw StateError("the state is damaged (too many drawn values)");
  for (std::uint32_t i = 0; i < drawnCount; ++i) {
    std::string path = in.text();
    const double value = in.real();
    l.drawn.emplace_back(std::move(path), value);
  }
  // A world built as reset() builds one, then given the state's bodies.
  SceneDef def;
  std::string why;
  if (!scene->withValues(l.drawn, def, why)) throw StateError("the state does not fit this object (" + why + ")");
  build(def, l.world, l.controller, l.learner, l.observation);
  l.noiseWidth = def.creatures[learnerIndex(*l.world)].sensorNoise;
  // The width comes from the definition rebuilt with the drawn values, so whether a noise state
  // follows is not known any earlier.
  if (l.noiseWidth > 0.0) l.noise = in.u64();
  l.task.loadState(in, *l.world);
  l.world->loadState(in);
  return loaded;
}

void Environment::apply(Loaded& l) noexcept {
  world_ = std::move(l.world);
  controller = l.controller;
  learner_ = l.learner;
  drawn_ = std::move(l.drawn);
  noiseWidth = l.noiseWidth;
  noise = SplitMix64(l.noise);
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
  // The move replaces the buffer, so a pointer obtained earlier from observationData() must be
  // fetched again after a load.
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
  if (noiseWidth > 0.0) {
    for (const std::size_t i : noisy) {
      // A value of 0.98 with a draw of 0.04 gives 1.02 and is clamped to 1. Each call advances the
      // noise stream, so a load restores the saved observation instead of calling observe() again.
      const double v = observation_[i] + noise.uniform(-noiseWidth, noiseWidth);
      observation_[i] = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
  }
  task_.writeChannels(observation_.data() + agentObservation->size());
}

}  // namespace pelmora
