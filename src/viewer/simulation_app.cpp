#include "viewer/simulation_app.h"

#include <chrono>
#include <cstdio>

#include <wx/intl.h>

#include "viewer/main_frame.h"
#include "viewer/viewer_scene.h"
#include "agent/controller.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// Measuring starts this long after the window opens, once start-up has settled.
constexpr int warmUpMs = 1000;

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

App::App(const ViewerOptions& options_)
    : options(options_), scene(startScene(options_)), seed(options_.seed), measureSeconds(options_.measureSeconds) {
  auto* shown = new SceneWorld(scene);
  world = shown;
  // Seed 0 took one from the system; the agent's controller knows which, and "Reset"
  // starts from it again.
  const Agent* agent = shown->learner();
  if (const auto* random = agent != nullptr ? dynamic_cast<const RandomController*>(agent->controller) : nullptr) {
    seed = random->seed;
    scene.creatures[*learnerIndex(scene)].controller.seed = seed;
    if (options.seed == 0 && options.seedGiven) {
      std::printf("seed: %u\n", static_cast<unsigned>(seed));
      std::fflush(stdout);
    }
  }
}

App::~App() {
  delete world;
  world = nullptr;
}

bool App::OnInit() {
  if (!SimulationApp::OnInit()) return false;
  const wxString title = wxGetTranslation("Pelmora");
  frame = new VantroMainFrame(title, world);
  frame->SetTitle(wxString::FromUTF8(sceneTitle(title.utf8_string(), scene, options.scenePath)));
  frame->SetWorldFactory([started = scene] { return std::make_unique<SceneWorld>(started); });
  frame->SetSceneSeed(seed);
  if (!options.policyPath.empty()) {
    // Read while the window runs; a policy that cannot be used leaves the random
    // controller in charge, the status bar and the terminal saying why.
    frame->LoadPolicy(options.policyPath, [](const std::string& error) {
      if (!error.empty()) std::fprintf(stderr, "pelmora: %s\n", error.c_str());
    });
  }
  if (options.paused) frame->Choose(idStepByStep);
  const StartViews& views = options.views;
  const std::pair<bool, int> chosen[] = {{views.touch, idTouchOverlay},     {views.eye, idEyeOverlay},
                                         {views.contacts, idContactOverlay}, {views.drag, idDragOverlay},
                                         {views.charts, idStripCharts}};
  for (const auto& [on, id] : chosen)
    if (on) frame->Choose(id);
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
