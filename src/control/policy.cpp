/*
 * Runs a small tanh network as a controller, and checks that it fits the creature and the run.
 * PolicyController::make binds the policy's channel names to places among the senses' channels,
 * then compares output names and sizes; only a policy that passes becomes a controller. Each
 * update then has the senses write their channels, picks the bound ones and passes them to
 * Policy::act. act tests no sizes itself, so it relies on what checkPolicy has established.
 */
#include "control/policy.h"

#include <cmath>
#include <unordered_set>

#include "agent/agent.h"
#include "json/json.h"

namespace pelmora {

std::size_t Policy::parameterCount() const {
  std::size_t count = 0;
  for (const PolicyLayer& layer : layers) count += layer.weights.size() + layer.bias.size();
  return count;
}

// The caller must supply parameterCount() values, as no length is passed. The layers must already
// have their sizes, since only existing elements are overwritten.
void Policy::setParameters(const double* parameters) {
  for (PolicyLayer& layer : layers) {
    for (double& w : layer.weights) w = *parameters++;
    for (double& b : layer.bias) b = *parameters++;
  }
}

void Policy::act(const float* x, float* out, std::vector<double>& scratch) const {
  // Two halves of the scratch hold a layer's input and output in turn.
  std::size_t widest = observation.size();
  for (const PolicyLayer& layer : layers) widest = std::max(widest, layer.outputs);
  // With 10 channels and layers of 32 and 16 outputs, widest is 32 and the scratch 64, so next
  // starts at 32. The pointers are taken after the resize because it may move the storage.
  scratch.resize(2 * widest);
  double* in = scratch.data();
  double* next = scratch.data() + widest;
  for (std::size_t i = 0; i < observation.size(); ++i)
    in[i] = (static_cast<double>(x[i]) - offset[i]) * scale[i];
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const PolicyLayer& layer = layers[l];
    const bool last = l + 1 == layers.size();
    for (std::size_t r = 0; r < layer.outputs; ++r) {
      const double* row = layer.weights.data() + r * layer.inputs;
      double sum = layer.bias[r];
      for (std::size_t c = 0; c < layer.inputs; ++c) sum += row[c] * in[c];
      // Finite weights can still overflow (a huge scale, 0 · inf, inf − inf); a NaN
      // must never reach the world, and tanh takes ±inf as ±1 already.
      if (std::isnan(sum)) sum = 0.0;
      // The last layer maps tanh's −1 to 1 onto 0 to 1, so a sum of 0, which also replaces a NaN
      // above, gives 0.5, the middle of the range.
      next[r] = last ? 0.5 + 0.5 * std::tanh(sum) : std::tanh(sum);
    }
    // What was just written becomes the next input, so after the loop in holds the last layer's
    // output, for an odd or an even number of layers.
    std::swap(in, next);
  }
  for (std::size_t r = 0; r < outputs.size(); ++r) out[r] = static_cast<float>(in[r]);
}

namespace {

bool allFinite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// In the returns below, the comma sets error first and then yields false. The first fault found is
// the one told, and error is left alone on success.
bool checkPolicy(const Policy& policy, std::size_t outputCount, std::string& error) {
  const std::size_t n = policy.observation.size();
  if (n == 0) return error = "it reads no observation channel", false;
  std::unordered_set<std::string> seen;
  for (const std::string& name : policy.observation)
    if (!seen.insert(name).second) return error = "observation channel " + jsonQuoted(name) + " is named twice", false;
  if (policy.offset.size() != n || policy.scale.size() != n)
    return error = "the normalisation has " + std::to_string(policy.offset.size()) + " offsets and " +
                   std::to_string(policy.scale.size()) + " scales for " + std::to_string(n) +
                   (n == 1 ? " channel" : " channels"),
           false;
  if (!allFinite(policy.offset) || !allFinite(policy.scale))
    return error = "the normalisation holds a value that is not finite", false;
  for (double s : policy.scale)
    if (s == 0.0) return error = "the normalisation has a scale of 0", false;
  if (policy.outputs.size() != outputCount)
    return error = "it names " + std::to_string(policy.outputs.size()) + " outputs, not " +
                   std::to_string(outputCount),
           false;
  if (policy.layers.empty()) return error = "it has no layer", false;
  // width is what the previous layer gives. For 10 channels and layers of 10 to 32 and 32 to 16 it
  // goes 10, 32, 16, and it must end at outputCount.
  std::size_t width = n;
  for (std::size_t l = 0; l < policy.layers.size(); ++l) {
    const PolicyLayer& layer = policy.layers[l];
    const std::string which = "layer " + std::to_string(l + 1);
    if (layer.inputs != width)
      return error = which + " takes " + std::to_string(layer.inputs) + " inputs, not " + std::to_string(width),
             false;
    if (layer.outputs == 0) return error = which + " has no output", false;
    if (layer.weights.size() != layer.inputs * layer.outputs || layer.bias.size() != layer.outputs)
      return error = which + "'s weights or biases do not match its size", false;
    if (!allFinite(layer.weights) || !allFinite(layer.bias))
      return error = which + " holds a weight that is not finite", false;
    width = layer.outputs;
  }
  if (width != outputCount)
    return error = "the last layer gives " + std::to_string(width) + " outputs, not " + std::to_string(outputCount),
           false;
  return true;
}

bool checkOutputNames(const Policy& policy, const std::vector<std::string>& names, std::string& error) {
  for (std::size_t k = 0; k < names.size() && k < policy.outputs.size(); ++k)
    if (policy.outputs[k] != names[k])
      return error = "output " + std::to_string(k) + " is " + jsonQuoted(policy.outputs[k]) + ", not " +
                     jsonQuoted(names[k]),
             false;
  // All shared places agree by now, so the shorter list's size is the index of the first extra
  // name: with 2 outputs and 3 names, names[2] is told as missing.
  if (policy.outputs.size() < names.size())
    return error = "it gives no output for " + jsonQuoted(names[policy.outputs.size()]) + ", which the creature has",
           false;
  if (policy.outputs.size() > names.size())
    return error = "it drives " + jsonQuoted(policy.outputs[names.size()]) + ", which the creature lacks", false;
  return true;
}

bool bindPolicy(const Policy& policy, const std::vector<ObservationChannel>& available,
                std::vector<std::size_t>& indices, std::string& error) {
  indices.clear();
  for (const std::string& name : policy.observation) {
    // available.size() stands for not found, as it is no valid index.
    std::size_t found = available.size();
    for (std::size_t i = 0; i < available.size(); ++i)
      if (available[i].name == name) {
        found = i;
        break;
      }
    if (found == available.size()) {
      error = "it reads channel " + jsonQuoted(name) + ", which this run does not observe";
      if (!policy.task.empty()) error += " (it was trained for the task " + jsonQuoted(policy.task) + ")";
      return false;
    }
    indices.push_back(found);
  }
  return true;
}

std::unique_ptr<PolicyController> PolicyController::make(Policy policy, std::unique_ptr<Senses> senses,
                                                         const Agent& agent, std::string& error) {
  // What the policy reads and drives first: a policy of another body plan is told by
  // the first channel or output it names that this creature lacks.
  std::vector<std::size_t> indices;
  if (!bindPolicy(policy, senses->channels(), indices, error)) return nullptr;
  if (!checkOutputNames(policy, controllerOutputNames(agent), error)) return nullptr;
  if (!checkPolicy(policy, agent.controllerOutputs(), error)) return nullptr;
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<PolicyController>(
      new PolicyController(std::move(policy), std::move(senses), agent, std::move(indices)));
}

// Members are initialised in the order of their declaration: sensed reads senses_, not the emptied
// parameter, and chosen needs indices already filled.
PolicyController::PolicyController(Policy policy, std::unique_ptr<Senses> senses, const Agent& agent,
                                   std::vector<std::size_t> indices_)
    : Controller(agent.controllerInputs(), agent.controllerOutputs()),
      policy_(std::move(policy)),
      senses_(std::move(senses)),
      indices(std::move(indices_)),
      sensed(senses_->channels().size()),
      chosen(indices.size()) {
  for (float& o : outputs) o = 0.5f;
}

void PolicyController::update() {
  senses_->write(sensed.data());
  // sensed keeps the size it got from the channels at construction, so the senses must go on
  // writing that many. chosen follows the policy's order: with indices {4, 0} it becomes
  // {sensed[4], sensed[0]}.
  for (std::size_t i = 0; i < indices.size(); ++i) chosen[i] = sensed[indices[i]];
  policy_.act(chosen.data(), outputs.data(), scratch);
}

}  // namespace pelmora
