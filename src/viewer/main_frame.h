#pragma once

#include <chrono>
#include <cstdint>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include "viewer/simulation_thread.h"

class wxMouseCaptureLostEvent;

namespace pelmora {

class DcPainter;
class Simulation;

// Command identifiers of the menus and the toolbar.
enum : int {
  idStepByStep = 101,
  idSlowTime = 102,
  idRealTime = 103,
  idTimeFactor3 = 104,
  idTimeFactor10 = 105,
  idTimeFactor30 = 106,
  idTimeFactor100 = 107,
  idMaximumSpeed = 108,
  idFrames30 = 109,
  idFrames60 = 110,
  idFrames90 = 111,
  idStep = 112,
  idCapture = 113,
};

// The main window: the picture of the world below a text toolbar, the "Speed" and
// "Display" menus, and a status bar with the step label (field 0), the measured speed
// (field 1) and the outcome of the last capture (field 2).
//
// The picture lives in an off-screen bitmap that the simulation thread has redrawn
// once per frame; a canvas below the toolbar shows it and takes the mouse, so that
// picture and mouse share one origin.
class VantroMainFrame : public wxFrame {
 public:
  VantroMainFrame(const wxString& title, Simulation* world, int width, int height, int scale);
  ~VantroMainFrame() override;

  // Creates the painter and starts the simulation thread.
  void Start();
  // One complete picture of the world into `dc`.
  void DrawWorld(wxDC& dc);
  // Draws the frame that the simulation thread asked for (user-interface thread).
  void Repaint();

  // Chooses an item of the "Speed" or "Display" menu as a user does: checks it and
  // acts on it.
  void Choose(int id);
  // Steps taken by the world so far.
  std::uint32_t StepCount();
  // Pictures drawn since the start.
  long FramesDrawn() const { return framesDrawn; }
  wxWindow* Canvas() const { return canvas; }

  Simulation* world;  // not owned
  SimulationThread thread;
  wxMemoryDC memoryDC;
  wxBitmap backBuffer;
  int width;
  int height;
  DcPainter* painter = nullptr;  // owned
  int scale;

  static constexpr const char* captureFileName = "capture.svg";

 private:
  void CreateMenus();
  // World coordinates of a mouse event on the canvas; false before the painter exists.
  bool ToWorld(const wxMouseEvent& event, float& x, float& y) const;
  void ShowMeasuredSpeed();

  // Ends a drag of the left button at (x, y) in world units.
  void LetGo(float x, float y);

  void OnMouse(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnPaintCanvas(wxPaintEvent& event);
  void OnSpeed(wxCommandEvent& event);
  void OnDisplay(wxCommandEvent& event);
  void OnStep(wxCommandEvent& event);
  void OnCapture(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  wxWindow* canvas;
  bool closing = false;
  long framesDrawn = 0;
  float lastMouseX = 0.0f;  // where the left button was last seen, in world units
  float lastMouseY = 0.0f;
  std::chrono::steady_clock::time_point speedSince;
  std::uint32_t speedSteps = 0;

  wxDECLARE_CLASS(VantroMainFrame);
  wxDECLARE_EVENT_TABLE();
};

}  // namespace pelmora
