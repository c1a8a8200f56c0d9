#include "viewer/frame_pacer.h"

#include <algorithm>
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
    // The next picture is due one period after this one began, whatever the speed: at
    // slow time many frames pass between steps, at 90 frames a second several frames
    // fall within one step's share at real time.
    const std::int64_t frameEnd = frameStart + period.load();
    if (stepping.load()) {
      const std::int64_t left = frameEnd - timing.now();
      if (left > 0) timing.sleep(left);
      continue;
    }
    // Whole steps while they are due, until the frame's time is up. A step that takes
    // longer than its share is followed at once by the next: the picture lags, but no
    // step is skipped or shortened, and a frame that is up holds one step if one is due.
    bool stepped = false;
    for (;;) {
      restartIfAsked();
      const std::int64_t now = timing.now();
      if (now - origin > restartAfterMs) restart();
      const std::int64_t lead = static_cast<std::int64_t>(simulated * 1000.0) - (timing.now() - origin);
      if (lead > sleepThresholdMs) {
        // Ahead of real time: wait for the step's time or the next frame, which comes first.
        if (now >= frameEnd) break;
        timing.sleep(std::min(lead, frameEnd - now));
      } else if (stepped && now >= frameEnd) {
        break;
      } else {
        // A change to step-by-step or a stop during the sleep is honoured before the step.
        if (stepping.load() || work.stopRequested()) break;
        stepTaken(work.step());
        stepped = true;
      }
      if (stepping.load() || work.stopRequested()) break;
    }
  }
}

}  // namespace pelmora
