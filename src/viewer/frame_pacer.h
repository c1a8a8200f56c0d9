#pragma once

#include <atomic>
#include <cstdint>

#include "viewer/loop_timing.h"

namespace pelmora {

// What a frame does besides pacing. The simulation thread implements it with the
// window and the world; tests implement it with counters.
class FrameWork {
 public:
  virtual ~FrameWork() = default;
  virtual bool stopRequested() = 0;
  // Draws the picture of the world as it is now, and returns once it is drawn.
  virtual void repaint() = 0;
  // Takes one step of the world and returns its length in simulated seconds.
  virtual double step() = 0;
};

// The frame loop and its real-time brake. A frame is drawn every frame period at
// every speed; between frames the loop takes the whole steps that are due, holding
// simulated time to real time multiplied by the time factor; in step-by-step mode it
// only draws.
//
// The settings may be changed from any thread at any time; the loop reads them at
// every use. Everything else belongs to the thread that runs the loop.
class FramePacer {
 public:
  explicit FramePacer(LoopTiming& timing);

  FramePacer(const FramePacer&) = delete;
  FramePacer& operator=(const FramePacer&) = delete;

  // Leaves step-by-step mode and restarts the pacing from now, so that time spent at
  // another speed is never made up in a burst.
  void setTimeFactor(float factor);
  // The pacing carries on without a restart.
  void setFrameRate(int framesPerSecond);
  void setStepByStep();

  float timeFactor() const { return factor.load(); }
  int framePeriod() const { return period.load(); }
  bool stepByStep() const { return stepping.load(); }

  // Runs frames until `work` asks to stop.
  void run(FrameWork& work);
  // Sleeps while the steps taken are ahead of real time by more than 5 ms.
  void pace();
  // Accounts for a step of `timeStep` simulated seconds.
  void stepTaken(double timeStep);
  void restart();

  // Real seconds that the steps since the last restart are entitled to, and real
  // milliseconds since that restart.
  double simulatedTime() const { return simulated; }
  std::int64_t elapsed() { return timing.now() - origin; }

  // The pacing starts afresh once this much real time has passed since its last start.
  static constexpr std::int64_t restartAfterMs = 100000;
  // A lead over real time this small is not worth a sleep.
  static constexpr std::int64_t sleepThresholdMs = 5;

 private:
  void restartIfAsked();

  LoopTiming& timing;
  std::atomic<float> factor{1.0f};
  std::atomic<int> period{33};
  std::atomic<bool> stepping{false};
  std::atomic<bool> restartAsked{false};
  // A double: a float sum of 0.02 ms shares drifts by up to a seventh of the rate
  // before the 100 s restart.
  double simulated = 0.0;
  std::int64_t origin = 0;
};

}  // namespace pelmora
