#pragma once

#include <cstdint>

#include <wx/app.h>
#include <wx/timer.h>

#include "scene/scene_def.h"
#include "viewer/viewer_options.h"

namespace pelmora {

class Simulation;
class VantroMainFrame;

// An application that shows one simulated world. It neither creates nor deletes the
// world; a derived application does.
class SimulationApp : public wxApp {
 public:
  Simulation* world = nullptr;
};

// The viewer: the demo scene, or --scene's, in the main window, as the options say. With
// --measure-speed SECONDS it runs at "Maximum speed" for that long, prints the step and
// frame rates and closes.
class App : public SimulationApp {
 public:
  explicit App(const ViewerOptions& options = {});
  ~App() override;

  bool OnInit() override;
  int OnExit() override;

 private:
  void OnMeasureTimer(wxTimerEvent& event);

  VantroMainFrame* frame = nullptr;
  ViewerOptions options;
  SceneDef scene;      // what the first world was built from: "Reset" builds it again
  std::uint32_t seed;  // the one the agent's controller took, which "Reset" takes again
  double measureSeconds = 0.0;
  wxTimer measureTimer;
  int measurePhase = 0;
  double measureStart = 0.0;
  std::uint32_t measureSteps = 0;
  long measureFrames = 0;
  double closedAt = 0.0;
};

}  // namespace pelmora
