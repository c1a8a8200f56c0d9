#include "viewer/simulation_thread.h"

#include <chrono>

#include "viewer/main_frame.h"
#include "world/simulation.h"

namespace pelmora {

SimulationThread::SimulationThread(VantroMainFrame* frame_)
    : wxThread(wxTHREAD_JOINABLE), frame(frame_), pacer(timing) {}

SimulationThread::~SimulationThread() { Finish(); }

void SimulationThread::SetTimeFactor(float factor) {
  pacer.setTimeFactor(factor);
  // Cut a long pacing sleep of the old speed short.
  timing.wake();
}

void SimulationThread::SetFrameRate(int framesPerSecond) { pacer.setFrameRate(framesPerSecond); }

void SimulationThread::SetStepByStep() {
  pacer.setStepByStep();
  // The loop looks again before its next step, so the counter stops at once.
  timing.wake();
}

void SimulationThread::StepOnce() {
  WorldLock::Guard lock = worldLock.forInterface();
  timedStep();
}

void SimulationThread::timedStep() {
  const auto start = std::chrono::steady_clock::now();
  world->step();
  const auto spent = std::chrono::steady_clock::now() - start;
  stepNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(), std::memory_order_relaxed);
  timedSteps.fetch_add(1, std::memory_order_relaxed);
  frame->StepTaken();
}

void SimulationThread::Start() {
  if (started || finished) return;
  started = true;
  Run();
}

void SimulationThread::Finish() {
  if (finished) return;
  finished = true;
  stopping.store(true);
  timing.stop();
  // Taking the mutex orders the flag before a waiter's next look at it: the wake-up
  // cannot fall between its check and its wait.
  {
    std::lock_guard<std::mutex> lock(repaintMutex);
  }
  repaintChanged.notify_all();
  if (!started) {
    if (GetId() == 0) return;  // never created: there is no thread to end
    // Created but never run: let it run straight out of Entry so that it can be joined.
    if (Run() != wxTHREAD_NO_ERROR) return;
  }
  Wait(wxTHREAD_WAIT_BLOCK);
}

wxThread::ExitCode SimulationThread::Entry() {
  pacer.run(*this);
  return nullptr;
}

void SimulationThread::repaint() {
  {
    // What the strip charts show is sampled here, once a frame, while the world is still.
    WorldLock::Guard world = worldLock.forLoop();
    frame->SampleChannels();
  }
  {
    std::lock_guard<std::mutex> lock(repaintMutex);
    repaintPending = true;
  }
  frame->CallAfter(&VantroMainFrame::Repaint);
  std::unique_lock<std::mutex> lock(repaintMutex);
  repaintChanged.wait(lock, [&] { return !repaintPending || stopping.load(); });
}

void SimulationThread::RepaintDone() {
  {
    std::lock_guard<std::mutex> lock(repaintMutex);
    repaintPending = false;
  }
  repaintChanged.notify_all();
}

double SimulationThread::step() {
  WorldLock::Guard lock = worldLock.forLoop();
  timedStep();
  return world->getTimeStep();
}

}  // namespace pelmora
