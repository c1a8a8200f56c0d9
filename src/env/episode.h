#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/controller.h"
#include "control/policy.h"
#include "env/environment.h"

namespace pelmora {

// Who chooses an episode's actions from its observations.
class Actor {
 public:
  virtual ~Actor() = default;
  virtual void act(const Environment& env, float* action) = 0;
};

// A policy reading the environment's channels by name.
class PolicyActor : public Actor {
 public:
  // Null, with `error` set, when the policy does not fit the environment's channels.
  static std::unique_ptr<PolicyActor> make(const Policy& policy, const Environment& env, std::string& error);
  void act(const Environment& env, float* action) override;

  Policy policy;  // its weights may be changed between episodes (setParameters)

 private:
  PolicyActor(const Policy& policy, std::vector<std::size_t> indices);
  std::vector<std::size_t> indices;
  std::vector<float> chosen;
  std::vector<double> scratch;
};

// The random controller: its outputs after each update, the observation unread.
class RandomActor : public Actor {
 public:
  // For the environments of `learner`'s body plan.
  RandomActor(std::uint32_t seed, const Agent& learner)
      : controller(learner.controllerInputs(), learner.controllerOutputs(), seed) {}
  void act(const Environment& env, float* action) override;

  RandomController controller;
};

// The random controller's seed for an episode: the episode seed folded to 32 bits,
// never 0 (which would draw a fresh seed and make the run unrepeatable).
std::uint32_t randomControllerSeed(std::uint64_t episodeSeed);

struct EpisodeResult {
  double episodeReturn = 0.0;
  bool success = false;
  int steps = 0;
};

// One whole episode from `seed`, laid out as Env.reset(seed=seed) lays it (the
// random layout). `afterStep`, when given, runs after every step.
EpisodeResult playEpisode(Environment& env, std::uint64_t seed, Actor& actor,
                          const std::function<void()>& afterStep = {});

// Scores `members` policies of `shape`'s form, member m's parameters at
// parameters[m · shape.parameterCount()], each on every one of the episode seeds.
// returns and successes are members × seeds, row by row; the steps taken are added
// to `steps`. One thread; every score depends only on its parameters and its seed.
void scorePolicies(TaskKind task, int maxSteps, const Policy& shape, const double* parameters, std::size_t members,
                   const std::uint64_t* seeds, std::size_t seedCount, double* returns, unsigned char* successes,
                   std::uint64_t& steps);

}  // namespace pelmora
