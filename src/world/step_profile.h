#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelmora {

// The phases of World::step, in the order it takes them. Each is one member function
// of World, and is named after it.
enum class StepPhase : std::uint8_t {
  BeginStep,
  DetectCollisions,
  Look,
  NumberContacts,
  ApplyMouseSpring,
  ComputeVelocities,
  EnterTreeRows,
  AssembleProblem,
  SolveContacts,
  ApplyContactForces,
  ReadTouch,
  RunBehaviours,
  Advance,
};

// Where the steps' time goes: per phase, the time spent in it and how many times it
// ran. World::step adds to it while the world's profiling is on.
struct StepProfile {
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t phaseCount = static_cast<std::size_t>(StepPhase::Advance) + 1;
  // The phases' names, in step order: those of the member functions.
  static constexpr std::array<const char*, phaseCount> names = {
      "beginStep",          "detectCollisions",   "look",               "numberContacts",
      "applyMouseSpring",   "computeVelocities",  "enterTreeRows",      "assembleProblem",
      "solveContacts",      "applyContactForces", "readTouch",          "runBehaviours",
      "advance",
  };

  static std::size_t index(StepPhase phase) { return static_cast<std::size_t>(phase); }

  void add(StepPhase phase, Clock::duration spent) {
    total[index(phase)] += spent;
    count[index(phase)] += 1;
  }
  // The time of all phases together: of the whole steps, but for the few additions
  // before the first phase.
  Clock::duration stepTotal() const {
    Clock::duration sum{};
    for (const Clock::duration& spent : total) sum += spent;
    return sum;
  }
  StepProfile& operator+=(const StepProfile& other) {
    for (std::size_t k = 0; k < phaseCount; ++k) {
      total[k] += other.total[k];
      count[k] += other.count[k];
    }
    return *this;
  }

  std::array<Clock::duration, phaseCount> total{};
  std::array<std::uint64_t, phaseCount> count{};
};

}  // namespace pelmora
