#include "agent/controller.h"

#include <ctime>

namespace pelmora {

namespace {

std::uint32_t seedFromClock() {
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  return now != 0 ? now : 1;  // 0 would mean "from the clock" again when repeated
}

}  // namespace

Controller::Controller(std::uint32_t inputCount_, std::uint32_t outputCount_)
    : inputCount(inputCount_), outputCount(outputCount_), inputs(inputCount_, 0.0f),
      outputs(outputCount_, 0.0f) {}

RandomController::RandomController(std::uint32_t inputCount_, std::uint32_t outputCount_,
                                   std::uint32_t seed_)
    : Controller(inputCount_, outputCount_), seed(seed_ != 0 ? seed_ : seedFromClock()),
      generator(seed) {
  for (float& output : outputs) output = draw();
}

float RandomController::draw() {
  constexpr float scale = 1.0f / 32767.0f;
  return static_cast<float>(generator.next()) * scale;
}

void RandomController::update() {
  for (float& output : outputs) {
    const float u = draw();
    output = output + (u - 0.5f) * 0.1f;
    if (output < 0.0f) output = 0.0f;
    if (output > 1.0f) output = 1.0f;
  }
}

}  // namespace pelmora
