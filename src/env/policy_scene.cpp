/*
 * Gives a policy a learner to drive in a scene. loadPolicyController reads the file and hands the
 * policy to makePolicyController, which picks the senses: the agent's alone when the policy names
 * no task, else TaskSenses, which begins the task in the world and lists its channels after the
 * agent's. PolicyController::make then joins policy, senses and learner. Failures return null with
 * the reason in `error`.
 */
#include "env/policy_scene.h"

#include "control/policy_file.h"
#include "json/json.h"
#include "scene/scene_world.h"

namespace pelmora {

TaskSenses::TaskSenses(SceneWorld& world, TaskKind kind, std::uint64_t seed)
    : task(kind, world.scene.task), observation(*world.learner(), false, Vector2(world.scene.width, world.scene.height)) {
  SplitMix64 random(seed);
  // begin measures the bounds that task.channels() reports, so it has to run before the channels
  // are listed.
  task.begin(world, random);
  channels_ = observation.channels();
  for (const ObservationChannel& channel : task.channels()) channels_.push_back(channel);
}

void TaskSenses::write(float* out) const {
  observation.write(out);
  // Starts where the observation's values end, matching the order of channels_.
  task.writeChannels(out + observation.size());
}

std::unique_ptr<PolicyController> makePolicyController(Policy policy, SceneWorld& world, std::uint64_t taskSeed,
                                                       std::string& error) {
  if (world.learner() == nullptr) return error = "the scene has no creature for the policy to drive", nullptr;
  std::unique_ptr<Senses> senses;
  if (policy.task.empty()) {
    senses = std::make_unique<AgentSenses>(*world.learner(), Vector2(world.scene.width, world.scene.height));
  } else {
    TaskKind kind;
    if (!taskFromName(policy.task, kind)) return error = "unknown task " + jsonQuoted(policy.task), nullptr;
    // A scene without a task may have no ball; the task draws its target from them.
    if (world.scene.balls.empty())
      return error = "the policy's task " + jsonQuoted(policy.task) + " needs a ball, and the scene has none", nullptr;
    senses = std::make_unique<TaskSenses>(world, kind, taskSeed);
  }
  // The policy is moved only here, because policy.task is still read above.
  return PolicyController::make(std::move(policy), std::move(senses), *world.learner(), error);
}

std::unique_ptr<PolicyController> loadPolicyController(const std::string& path, SceneWorld& world,
                                                       std::uint64_t taskSeed, std::string& error,
                                                       const JsonStopCheck& stopped) {
  Policy policy;
  if (!readPolicyFile(path, policy, error, stopped)) return nullptr;
  std::string why;
  // The reason goes into its own string so that the path can be put before it.
  auto controller = makePolicyController(std::move(policy), world, taskSeed, why);
  if (!controller) error = path + ": " + why;
  return controller;
}

Task* taskOf(PolicyController& controller) {
  // Senses without a task fail the cast and give null.
  auto* senses = dynamic_cast<TaskSenses*>(&controller.senses());
  return senses ? &senses->task : nullptr;
}

}  // namespace pelmora
