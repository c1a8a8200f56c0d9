#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "agent/controller.h"
#include "agent/observation.h"

namespace pelmora {

class Agent;

// A learned controller's network: from the observation channels it names to the
// controller's 16 outputs.
//   x = (observation − offset) · scale                 (per channel)
//   h = tanh(W_i · h + b_i)                            for every layer but the last
//   output = 0.5 + 0.5 · tanh(W_last · h + b_last)     in [0, 1], as the outputs are
// All in double, each dot product summed in index order, so that two programs that
// read the same numbers compute the same outputs.
struct PolicyLayer {
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  std::vector<double> weights;  // row-major: outputs rows of inputs
  std::vector<double> bias;     // outputs
};

struct Policy {
  std::string task;                  // the task it was trained for; empty for none
  std::vector<std::string> observation;  // channel names, in the order x reads them
  std::vector<double> offset;
  std::vector<double> scale;
  std::vector<PolicyLayer> layers;
  std::vector<std::string> outputs;  // what each output drives (controllerOutputNames)

  // The number of weights and biases, in the order `setParameters` takes them:
  // layer by layer, the weights row by row, then the biases.
  std::size_t parameterCount() const;
  void setParameters(const double* parameters);

  // Outputs from the observation's values in `observation`'s order. `scratch` keeps
  // the hidden values between calls so that no call allocates.
  void act(const float* x, float* out, std::vector<double>& scratch) const;
};

// False, with `error` saying which, for layers that do not chain from the
// observation's size to 16 outputs, offsets, scales or weights that are not finite,
// a scale of 0, or a repeated channel name.
bool checkPolicy(const Policy& policy, std::size_t outputCount, std::string& error);

// False, with `error` naming the first that differs, unless the policy's outputs are
// `names` in order (what each output drives must mean the same to the file and the agent).
bool checkOutputNames(const Policy& policy, const std::vector<std::string>& names, std::string& error);

// Where each of the policy's channels is among `available`; false, with `error`
// naming the first one missing, when the run does not observe it.
bool bindPolicy(const Policy& policy, const std::vector<ObservationChannel>& available,
                std::vector<std::size_t>& indices, std::string& error);

// What a policy controller reads: the agent's observation, or that and a task's channels.
class Senses {
 public:
  virtual ~Senses() = default;
  virtual const std::vector<ObservationChannel>& channels() const = 0;
  virtual void write(float* out) const = 0;
};

class AgentSenses : public Senses {
 public:
  explicit AgentSenses(const Agent& agent, Vector2 box = {6.0, 4.0}) : observation(agent, false, box) {}
  const std::vector<ObservationChannel>& channels() const override { return observation.channels(); }
  void write(float* out) const override { observation.write(out); }

 private:
  AgentObservation observation;
};

// The agent's controller run by a policy: each update reads the senses and sets the
// outputs. The outputs start at 0.5, the middle of every range, until the first update.
class PolicyController : public Controller {
 public:
  // Null, with `error` set, when the policy is not sound, drives other outputs than
  // `agent`'s (its body plan differs), or reads channels that `senses` lacks.
  static std::unique_ptr<PolicyController> make(Policy policy, std::unique_ptr<Senses> senses, const Agent& agent,
                                                std::string& error);

  void update() override;

  const Policy& policy() const { return policy_; }
  Senses& senses() { return *senses_; }

 private:
  PolicyController(Policy policy, std::unique_ptr<Senses> senses, const Agent& agent,
                   std::vector<std::size_t> indices);

  Policy policy_;
  std::unique_ptr<Senses> senses_;
  std::vector<std::size_t> indices;
  std::vector<float> sensed;
  std::vector<float> chosen;
  std::vector<double> scratch;
};

}  // namespace pelmora
