#include "viewer/frame_pacer.h"

#include <cmath>

namespace pelmora {

FramePacer::FramePacer(LoopTiming& timing_) : timing(timing_) {
  setTimeFactor(1.0f);
  setFrameRate(30);
}

void FramePacer::setTimeFactor(float timeFactor) {
  if (!(timeFactor > 0.0f) || !std::isfinite(timeFactor)) return;
  factor.store(timeFactor);
  stepping.store(false);
  restartAsked.store(true);
}

void FramePacer::setFrameRate(int framesPerSecond) {
  if (framesPerSecond <= 0) return;
  period.store(1000 / framesPerSecond);
}

void FramePacer::setStepByStep() { stepping.store(true); }

void FramePacer::restart() {
  restartAsked.store(false);
  simulated = 0.0;
  origin = timing.now();
}

void FramePacer::restartIfAsked() {
  if (restartAsked.exchange(false)) {
    simulated = 0.0;
    origin = timing.now();
  }
}

void FramePacer::pace() {
  restartIfAsked();
  const auto target = static_cast<std::int64_t>(simulated * 1000.0);
  const std::int64_t sinceStart = timing.now() - origin;
  if (target - sinceStart > sleepThresholdMs) timing.sleep(target - sinceStart);
  if (sinceStart > restartAfterMs) restart();
}

void FramePacer::stepTaken(double timeStep) {
  restartIfAsked();
  simulated += timeStep / static_cast<double>(factor.load());
}

void FramePacer::run(FrameWork& work) {
  restart();
  while (!work.stopRequested()) {
    const std::int64_t frameStart = timing.now();
    work.repaint();
    if (stepping.load()) {
      timing.sleep(period.load());
      continue;
    }
    // Whole steps until the frame period has passed, at least one. A step that takes
    // longer than its share is followed at once by the next: the picture lags, but no
    // step is skipped or shortened.
    do {
      pace();
      // A change to step-by-step or a stop during the sleep is honoured before the step.
      if (stepping.load() || work.stopRequested()) break;
      stepTaken(work.step());
    } while (timing.now() - frameStart < period.load());
  }
}

}  // namespace pelmora
