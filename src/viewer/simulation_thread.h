#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <wx/thread.h>

#include "viewer/frame_pacer.h"
#include "viewer/loop_timing.h"
#include "viewer/world_lock.h"

namespace pelmora {

class Simulation;
class VantroMainFrame;

// The worker thread that drives the world: once per frame it has the window draw the
// picture, then steps the world at the chosen pace (see FramePacer).
//
// GTK draws only on the user-interface thread, so a frame's picture is drawn there:
// the thread asks the window for it and waits until it is done before stepping on.
// Every wait of the thread — for the picture, for the world, in a pacing sleep — ends
// as soon as Finish() is called, so the window can always close at once.
class SimulationThread : public wxThread, private FrameWork {
 public:
  explicit SimulationThread(VantroMainFrame* frame);
  ~SimulationThread() override;

  // Settings, from the user-interface thread; they take effect at the loop's next read.
  void SetTimeFactor(float factor);
  void SetFrameRate(int framesPerSecond);
  void SetStepByStep();

  // Steps the world once on the calling (user-interface) thread.
  void StepOnce();
  // The real-time brake; only the thread itself calls it.
  void Pace() { pacer.pace(); }

  // Starts the loop. The thread must have been created.
  void Start();
  // Ends the loop and waits for the thread to end. Safe to call more than once, and
  // before Start().
  void Finish();

  // User-interface thread: the picture that the loop asked for has been drawn (or
  // will not be).
  void RepaintDone();

  // The real time spent in the world's steps, and their count, since the start.
  std::int64_t StepNanos() const { return stepNanos.load(std::memory_order_relaxed); }
  std::uint64_t TimedSteps() const { return timedSteps.load(std::memory_order_relaxed); }

  float timeFactor() const { return pacer.timeFactor(); }
  int framePeriod() const { return pacer.framePeriod(); }
  bool stepByStep() const { return pacer.stepByStep(); }

  Simulation* world = nullptr;  // not owned
  WorldLock worldLock;

 protected:
  ExitCode Entry() override;

 private:
  bool stopRequested() override { return stopping.load(); }
  void repaint() override;
  double step() override;

  VantroMainFrame* frame;  // not owned
  SteadyTiming timing;
  FramePacer pacer;  // after timing, which it uses
  // Times one step of the world; world lock held.
  void timedStep();

  std::atomic<bool> stopping{false};
  std::atomic<std::int64_t> stepNanos{0};
  std::atomic<std::uint64_t> timedSteps{0};
  std::mutex repaintMutex;
  std::condition_variable repaintChanged;
  bool repaintPending = false;
  bool started = false;   // user-interface thread only
  bool finished = false;  // user-interface thread only
};

}  // namespace pelmora
