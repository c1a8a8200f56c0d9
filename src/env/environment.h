#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/observation.h"
#include "env/task.h"
#include "scene/layout.h"

namespace pelmora {

class Agent;
class SceneFile;
class SceneWorld;
class ExternalController;
class StateReader;
class StateWriter;

// One creature learning one task: episodes in a scene's world (the demo's unless
// told), built anew for each episode from its seed (its randomised fields drawn, its
// bodies placed where the scene says so), stepped one world step (0.02 s) per action.
// The task's creature learns; the scene's other creatures follow their controllers.
//
// An action is the learner's controller outputs (a target over its range for every
// joint, the turn and the drive, each in [0, 1]; 16 for the demo's creature); it acts
// from the step it is given in. The observation is the learner's (AgentObservation)
// followed by the task's channels. Values outside [0, 1] are clipped; an action that
// is not finite is refused and changes nothing.
class Environment {
 public:
  // The demo creature's action size.
  static constexpr std::size_t demoActionSize = 16;

  // maxSteps ≥ 2: the step that reaches it ends the episode as truncated, and the
  // first step never does; sceneSteps takes the scene's task's episode length.
  static constexpr int sceneSteps = -1;
  Environment(TaskKind task, int maxSteps);
  // std::invalid_argument for a scene without a creature or a ball to set the task.
  Environment(std::shared_ptr<const SceneFile> scene, TaskKind task, int maxSteps);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Episode seeds drawn here are below 2^63, so that they fit a signed 64-bit integer
  // (NumPy's and most languages' default).
  static constexpr std::uint64_t largestEpisodeSeed = (std::uint64_t{1} << 63) - 1;

  // Starts an episode. With a seed, it is the episode of that seed (episodeSeed is
  // *seed, and the same seed always gives the same episode), and the seedless episodes
  // after it follow from a sequence seeded from it; without, the next episode seed is
  // drawn from that sequence. `demoLayout` keeps the scene's own places and sizes (the
  // ball and the goal still come from the seed).
  void reset(const std::uint64_t* seed, bool demoLayout);
  // One step; false, with `error` set and nothing changed, for a wrong action.
  bool step(const float* action, std::size_t count, std::string& error);

  std::size_t actionSize() const { return actionCount; }
  const std::vector<ObservationChannel>& channels() const { return channels_; }
  // The values the episode drew for the scene's ranges, by path.
  const std::vector<std::pair<std::string, double>>& drawn() const { return drawn_; }
  const SceneFile& sceneFile() const { return *scene; }
  Agent& learner() { return *learner_; }
  const std::vector<float>& observation() const { return observation_; }
  float* observationData() { return observation_.data(); }
  SceneWorld& world() { return *world_; }
  const SceneWorld& world() const { return *world_; }
  const Task& task() const { return task_; }

  // The whole state as a sealed byte string of kind "Environment" for this task and
  // maxSteps, and back: the episode sequence, the episode's counters, flags, reward
  // and observation, the task's ball, goal and distances, and the world. setState
  // reads the whole state into new objects before it changes anything: StateError,
  // and nothing changed.
  std::vector<std::uint8_t> getState() const;
  void setState(const std::vector<std::uint8_t>& state);
  // "task=<name> max_steps=<n>" (and the scene's fingerprint, for another scene than
  // the demo's): what a state must have been saved with.
  std::string stateOptions() const;
  // The unsealed pieces, for a batch that seals its environments in one state: read
  // (which changes nothing, and throws StateError), then apply (which cannot fail).
  struct Loaded;
  struct DropLoaded {
    void operator()(Loaded* loaded) const noexcept;
  };
  using LoadedState = std::unique_ptr<Loaded, DropLoaded>;
  void saveFields(StateWriter& out) const;
  LoadedState readFields(StateReader& in) const;
  void apply(Loaded& loaded) noexcept;

  double reward = 0.0;
  bool terminated = false;
  bool truncated = false;
  bool success = false;
  int stepsTaken = 0;
  int maxSteps;
  std::uint64_t episodeSeed = 0;
  // Whether a reset from outside has started the episodes (the constructor's own does
  // not count): the Python classes step only after one.
  bool started = false;

 private:
  void observe();
  // A world for `def` with the learner's controller put in charge, and its observation.
  void build(const SceneDef& def, std::unique_ptr<SceneWorld>& world, ExternalController*& control, Agent*& learner,
             std::unique_ptr<AgentObservation>& observation) const;

  std::shared_ptr<const SceneFile> scene;
  Task task_;
  std::size_t actionCount = 0;
  Agent* learner_ = nullptr;  // owned by the world
  std::vector<std::pair<std::string, double>> drawn_;
  // The learner's sensor noise: its half-width, the channels it touches (the eye's and
  // touch's) and the episode's stream of it.
  double noiseWidth = 0.0;
  std::vector<std::size_t> noisy;
  SplitMix64 noise{0};
  SplitMix64 episodes{0};
  std::unique_ptr<SceneWorld> world_;
  ExternalController* controller = nullptr;  // owned by the world's agent
  std::unique_ptr<AgentObservation> agentObservation;
  std::vector<ObservationChannel> channels_;
  std::vector<float> observation_;
};

// Checks an action: false, with `error` saying why, for a wrong length or a value
// that is not finite.
bool checkAction(const float* action, std::size_t count, std::size_t expected, std::string& error);

}  // namespace pelmora
