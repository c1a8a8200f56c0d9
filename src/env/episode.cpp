/*
 * Plays whole episodes by letting an actor turn observations into actions until the environment
 * reports an end. A policy actor is made only after the policy's inputs, output names and action
 * size have been checked against the environment. Scoring reuses one environment and one actor for
 * a whole set of parameter vectors, each played on the same seeds.
 */
#include "env/episode.h"

#include <stdexcept>

#include "scene/scene_world.h"

namespace pelmora {

std::unique_ptr<PolicyActor> PolicyActor::make(const Policy& policy, const Environment& env, std::string& error) {
  std::vector<std::size_t> indices;
  if (!bindPolicy(policy, env.channels(), indices, error)) return nullptr;
  if (!checkOutputNames(policy, controllerOutputNames(*env.world().learner()), error)) return nullptr;
  if (!checkPolicy(policy, env.actionSize(), error)) return nullptr;
  return std::unique_ptr<PolicyActor>(new PolicyActor(policy, std::move(indices)));
}

// `chosen` is sized from the member, since the parameter has been moved from; this needs `indices`
// to be declared before `chosen`.
PolicyActor::PolicyActor(const Policy& policy_, std::vector<std::size_t> indices_)
    : policy(policy_), indices(std::move(indices_)), chosen(indices.size()) {}

void PolicyActor::act(const Environment& env, float* action) {
  const std::vector<float>& observation = env.observation();
  // Puts the channels in the policy's order: indices {4, 0} give it observation[4], then
  // observation[0].
  for (std::size_t i = 0; i < indices.size(); ++i) chosen[i] = observation[indices[i]];
  policy.act(chosen.data(), action, scratch);
}

void RandomActor::act(const Environment& env, float* action) {
  controller.update();
  for (std::size_t i = 0; i < env.actionSize(); ++i) action[i] = controller.outputs[i];
}

std::uint32_t randomControllerSeed(std::uint64_t episodeSeed) {
  // Both halves of the seed count: 5 stays 5, while 0x0000000100000001 folds to 1 ^ 1 = 0 and
  // takes the default seed instead.
  const auto folded = static_cast<std::uint32_t>(episodeSeed ^ (episodeSeed >> 32));
  return folded != 0 ? folded : RandomController::defaultSeed;
}

// The reset clears both end flags, so at least one step is played, and the step limit bounds the
// loop. The actor itself is not reset, so any state it keeps carries over between episodes.
EpisodeResult playEpisode(Environment& env, std::uint64_t seed, Actor& actor, const std::function<void()>& afterStep) {
  env.reset(&seed, false);
  EpisodeResult result;
  std::vector<float> action(env.actionSize());
  std::string error;
  while (!env.terminated && !env.truncated) {
    actor.act(env, action.data());
    // Policies give values in [0, 1] and random outputs are clamped there, so a
    // refusal would be a fault of this program, not of the user's file.
    if (!env.step(action.data(), action.size(), error)) throw std::logic_error(error);
    result.episodeReturn += env.reward;
    if (afterStep) afterStep();
  }
  result.success = env.success;
  result.steps = env.stepsTaken;
  return result;
}

void scorePolicies(TaskKind task, int maxSteps, const Policy& shape, const double* parameters, std::size_t members,
                   const std::uint64_t* seeds, std::size_t seedCount, double* returns, unsigned char* successes,
                   std::uint64_t& steps) {
  Environment env(task, maxSteps);
  std::string error;
  std::unique_ptr<PolicyActor> actor = PolicyActor::make(shape, env, error);
  if (!actor) throw std::invalid_argument(error);
  const std::size_t count = shape.parameterCount();
  for (std::size_t m = 0; m < members; ++m) {
    actor->policy.setParameters(parameters + m * count);
    if (!checkPolicy(actor->policy, env.actionSize(), error))
      throw std::invalid_argument("member " + std::to_string(m) + ": " + error);
    for (std::size_t e = 0; e < seedCount; ++e) {
      const EpisodeResult result = playEpisode(env, seeds[e], *actor);
      // Results lie member by member: with 3 seeds, member 1 and seed 2 land at 1 * 3 + 2 = 5.
      // `steps` is added to, not zeroed, so the caller must initialise it.
      returns[m * seedCount + e] = result.episodeReturn;
      successes[m * seedCount + e] = result.success ? 1 : 0;
      steps += static_cast<std::uint64_t>(result.steps);
    }
  }
}

}  // namespace pelmora
