#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "control/policy.h"
#include "json/json.h"
#include "env/task.h"

namespace pelmora {

class SceneWorld;

// The agent's observation followed by a task's channels, as an environment of that
// task observes them. It runs the task in the world it was made for: the task's
// ball (and goal) are chosen from `seed` when it is made.
class TaskSenses : public Senses {
 public:
  TaskSenses(SceneWorld& world, TaskKind kind, std::uint64_t seed);
  const std::vector<ObservationChannel>& channels() const override { return channels_; }
  void write(float* out) const override;

  Task task;

 private:
  AgentObservation observation;
  std::vector<ObservationChannel> channels_;
};

// A policy controller for the learner of `world` running `policy`; a policy trained
// for a task runs that task in `world`, its ball chosen from `taskSeed`. Null, with
// `error` saying why, when the policy does not fit, the world has no creature, or the
// policy's task has no ball to aim at.
std::unique_ptr<PolicyController> makePolicyController(Policy policy, SceneWorld& world, std::uint64_t taskSeed,
                                                       std::string& error);

// The same from the policy file at `path`. A
// policy trained for a task reads that task's channels, so the controller then runs
// the task in `world`, choosing its ball from `taskSeed`. Null, with `error` one line
// naming the file and the fault, for a file that cannot be read or does not fit;
// `stopped` can end the read (readPolicyFile).
std::unique_ptr<PolicyController> loadPolicyController(const std::string& path, SceneWorld& world,
                                                       std::uint64_t taskSeed, std::string& error,
                                                       const JsonStopCheck& stopped = {});

// The task that a policy controller runs, or null.
Task* taskOf(PolicyController& controller);

}  // namespace pelmora
