#include "viewer/simulation_app.h"

#include <chrono>
#include <cstdio>

#include <wx/cmdline.h>
#include <wx/intl.h>

#include "viewer/main_frame.h"
#include "picture/picture.h"
#include "scene/demo_world.h"

namespace pelmora {

namespace {

// Measuring starts this long after the window opens, once start-up has settled.
constexpr int warmUpMs = 1000;

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

App::App() { world = new DemoWorld(); }

App::~App() {
  delete world;
  world = nullptr;
}

void App::OnInitCmdLine(wxCmdLineParser& parser) {
  SimulationApp::OnInitCmdLine(parser);
  parser.AddOption(wxEmptyString, "measure-speed",
                   "run at \"Maximum speed\" for this many seconds, print the step and frame rates, and close",
                   wxCMD_LINE_VAL_DOUBLE);
}

bool App::OnCmdLineParsed(wxCmdLineParser& parser) {
  if (!SimulationApp::OnCmdLineParsed(parser)) return false;
  if (parser.Found("measure-speed", &measureSeconds) && !(measureSeconds > 0.0)) {
    std::fprintf(stderr, "pelmora: --measure-speed takes a number of seconds greater than 0\n");
    return false;
  }
  return true;
}

bool App::OnInit() {
  if (!SimulationApp::OnInit()) return false;
  const wxString title = wxGetTranslation("Pelmora");
  frame = new VantroMainFrame(title, world, pictureWidth, pictureHeight, pictureScale);
  frame->Show(true);
  SetTopWindow(frame);
  frame->Start();
  if (measureSeconds > 0.0) {
    frame->Choose(idMaximumSpeed);
    measureTimer.Bind(wxEVT_TIMER, &App::OnMeasureTimer, this);
    measureTimer.StartOnce(warmUpMs);
  }
  return true;
}

void App::OnMeasureTimer(wxTimerEvent&) {
  if (measurePhase == 0) {
    measurePhase = 1;
    measureStart = secondsNow();
    measureSteps = frame->StepCount();
    measureFrames = frame->FramesDrawn();
    measureTimer.StartOnce(static_cast<int>(measureSeconds * 1000.0));
    return;
  }
  const double seconds = secondsNow() - measureStart;
  const double steps = static_cast<double>(frame->StepCount() - measureSteps);
  const double frames = static_cast<double>(frame->FramesDrawn() - measureFrames);
  std::printf("\"Maximum speed\" for %.1f s: %.0f steps per second (x%.0f real time), %.1f frames per second\n",
              seconds, steps / seconds, steps / seconds * world->getTimeStep(), frames / seconds);
  std::fflush(stdout);
  closedAt = secondsNow();
  frame->Close();
}

int App::OnExit() {
  if (closedAt > 0.0) {
    // The window is gone and the simulation thread has ended: what is left is freeing.
    std::printf("closed in %.0f ms\n", (secondsNow() - closedAt) * 1000.0);
    std::fflush(stdout);
  }
  return SimulationApp::OnExit();
}

}  // namespace pelmora
