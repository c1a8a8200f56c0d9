/*
 * Gives an agent its motor outputs and lets a run be saved and resumed. The base class holds
 * zeroed input and output arrays, and the random kind fills its outputs at construction and then
 * nudges them in each update. Saving writes a kind tag, the arrays and then any generator data,
 * and loading must read them in that same order.
 */
#include "agent/controller.h"

#include <chrono>
#include <exception>
#include <random>

#include "bytes/state_stream.h"

namespace pelmora {

// The system's entropy, or failing that the clock's nanoseconds (its seconds would be
// the same for runs started together).
std::uint32_t freshSeed() {
  std::uint32_t seed = 0;
  try {
    std::random_device entropy;
    seed = entropy();
  } catch (const std::exception&) {
    seed = static_cast<std::uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  }
  return seed != 0 ? seed : 1;  // 0 would mean "a fresh one" again when repeated
}

Controller::Controller(std::uint32_t inputCount_, std::uint32_t outputCount_)
    : inputCount(inputCount_), outputCount(outputCount_), inputs(inputCount_, 0.0f),
      outputs(outputCount_, 0.0f) {}

namespace {

// Which kind of controller a state was saved from.
enum : std::uint8_t { plainTag = 0, randomTag = 1 };

// Consumes the tag byte, so it has to run before the other reads; a mismatch throws while the
// controller's own fields are still untouched.
void checkTag(StateReader& in, std::uint8_t own) {
  if (in.u8() != own) throw StateError("the state does not fit this object (its controller is of another kind)");
}

}  // namespace

void Controller::saveState(StateWriter& out) const {
  out.u8(plainTag);
  out.reals32(inputs);
  out.reals32(outputs);
}

void Controller::loadState(StateReader& in) {
  checkTag(in, plainTag);
  in.reals32(inputs, inputs.size(), "controller inputs");
  in.reals32(outputs, outputs.size(), "controller outputs");
}

void RandomController::saveState(StateWriter& out) const {
  out.u8(randomTag);
  out.reals32(inputs);
  out.reals32(outputs);
  out.u32(seed);
  out.u32(generator.current());
}

void RandomController::loadState(StateReader& in) {
  checkTag(in, randomTag);
  in.reals32(inputs, inputs.size(), "controller inputs");
  in.reals32(outputs, outputs.size(), "controller outputs");
  seed = in.u32();
  // The generator's current state, not the seed, makes the wandering continue where it was saved.
  generator.restore(in.u32());
}

// `generator` is built from the member `seed`, which is declared earlier and so already holds the
// replacement for 0.
RandomController::RandomController(std::uint32_t inputCount_, std::uint32_t outputCount_,
                                   std::uint32_t seed_, double step)
    : Controller(inputCount_, outputCount_), seed(seed_ != 0 ? seed_ : freshSeed()),
      stepWidth(static_cast<float>(2.0 * step)), generator(seed) {
  for (float& output : outputs) output = draw();
}

float RandomController::draw() {
  constexpr float scale = 1.0f / 32767.0f;
  return static_cast<float>(generator.next()) * scale;
}

void RandomController::update() {
  for (float& output : outputs) {
    const float u = draw();
    // With step 0.05, stepWidth is 0.1: u = 1 turns 0.98 into 1.03, which is then clamped to 1.
    output = output + (u - 0.5f) * stepWidth;
    if (output < 0.0f) output = 0.0f;
    if (output > 1.0f) output = 1.0f;
  }
}

}  // namespace pelmora
