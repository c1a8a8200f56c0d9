#pragma once

#include <cstdint>
#include <vector>

namespace pelmora {

class StateReader;
class StateWriter;

// The agent's brain: sensor values in, motor commands in [0, 1] out, one `update`
// per world step.
class Controller {
 public:
  Controller(std::uint32_t inputCount, std::uint32_t outputCount);
  virtual ~Controller() = default;

  virtual void update() {}
  // Its inputs, outputs and whatever it keeps between updates (a generator), after a
  // tag of its kind: a state is loaded only into a controller of the same kind, with
  // as many inputs and outputs.
  virtual void saveState(StateWriter& out) const;
  virtual void loadState(StateReader& in);

  std::uint32_t inputCount;
  std::uint32_t outputCount;
  std::vector<float> inputs;   // all 0: nothing feeds them
  std::vector<float> outputs;  // motor commands
};

// A seed that differs between runs started at the same moment, never 0.
std::uint32_t freshSeed();

// Integers in [0, 32767] from the linear congruential generator that the C standard
// gives as its example of rand/srand. Each controller owns one, so runs repeat on
// every machine and C library, and two controllers never disturb each other.
class RandomGenerator {
 public:
  static constexpr int max = 32767;

  explicit RandomGenerator(std::uint32_t seed) : state(seed) {}

  std::uint32_t current() const { return state; }
  void restore(std::uint32_t value) { state = value; }

  int next() {
    // Only bits 16–30 reach the result, so 32-bit wrap-around gives the same values
    // as the example's unsigned long on any platform.
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state / 65536u) % 32768u);
  }

 private:
  std::uint32_t state;
};

// Outputs that wander at random: each update moves every output by a uniform step in
// [−step, +step] (0.05 unless told) and clamps it to [0, 1]. The inputs are never read.
class RandomController : public Controller {
 public:
  static constexpr std::uint32_t defaultSeed = 0xddd5;  // 56789

  // Seed 0 takes a fresh seed from the system; `seed` then tells which was used, so that the
  // run can be repeated.
  RandomController(std::uint32_t inputCount, std::uint32_t outputCount, std::uint32_t seed, double step = 0.05);

  void update() override;
  void saveState(StateWriter& out) const override;
  void loadState(StateReader& in) override;

  std::uint32_t seed;

 private:
  float draw();  // uniform in [0, 1]

  float stepWidth;  // 2 · step: what (u − ½) is scaled by

  RandomGenerator generator;
};

// Outputs set from outside (a learner's actions); its update leaves them as they are.
class ExternalController : public Controller {
 public:
  using Controller::Controller;
};

}  // namespace pelmora
