#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "control/policy.h"
#include "picture/picture.h"
#include "picture/sense_overlay.h"
#include "scene/scene_def.h"
#include "viewer/channel_history.h"
#include "viewer/chart_layout.h"
#include "viewer/info_text.h"
#include "viewer/simulation_thread.h"

class wxMouseCaptureLostEvent;
class wxZoomGestureEvent;
class wxKeyEvent;
class wxMenu;

namespace pelmora {

class DcPainter;
class Painter;
class Simulation;
class StripChartPanel;
class Task;

// Command identifiers of the menus, the toolbar and the keys.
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
  idReset = 114,
  idStopResume = 115,
  idFaster = 116,
  idSlower = 117,
  idKeys = 118,
  idTouchOverlay = 119,
  idEyeOverlay = 120,
  idContactOverlay = 121,
  idDragOverlay = 122,
  idStripCharts = 123,
  idRandomController = 124,
  idPolicyController = 125,
  idLoadPolicy = 126,
  idOpenScene = 127,
  // View → "Strip charts": the groups, in ChannelGroup's order, then "Channel…".
  idChartEye = 150,
  idChartTouch = 151,
  idChartOutputs = 152,
  idChartReward = 153,
  idChartChannels = 154,
  idInfoPanel = 140,
  idProfiler = 141,
  idResetView = 142,
  idHideInterface = 143,
  idNewEpisode = 144,
  idCapturePng = 145,
};

// The keys and mouse actions of the window, one a line, as the Help menu's "Keys and
// mouse" shows them.
wxString keysText();

// The main window: the picture of the world below a text toolbar, the "File", "Speed",
// "Display", "View", "Controller" and "Help" menus, and a status bar with the step label (field 0),
// the measured step and frame rates (field 1), the outcome of the last capture, scene
// opened or policy load (field 2), and which controller drives the agent (field 3).
// The agent is the scene's learner: the creature its task names, or its first.
//
// The simulation thread has a picture drawn once per frame. It is drawn off-screen into
// one bitmap while the canvas shows the other, and the two change places only once the
// new picture is whole: the canvas never shows a picture in the making. The world is
// scaled to fit the canvas, its aspect kept, centred; the mouse goes through the same
// transform.
class VantroMainFrame : public wxFrame {
 public:
  VantroMainFrame(const wxString& title, Simulation* world);
  ~VantroMainFrame() override;

  // Creates the painter and starts the simulation thread.
  void Start();
  // Draws one complete picture of the world into `dc` (the window's transform); the
  // caller holds the world lock.
  void DrawWorld(wxDC& dc);
  // Draws the frame that the simulation thread asked for (user-interface thread).
  void Repaint();
  // Simulation thread, world lock held: samples what the strip charts show.
  void SampleChannels();
  // After every step of the world, on whichever thread took it, world lock held: the
  // running task's reward, and the episode's end.
  void StepTaken();
  // While a policy trained for a task drives: ends the episode under way and starts
  // the next, its ball (and goal) chosen anew, in a fresh world of the scene.
  void NextEpisode();
  // The episode under way, if a task runs: its number from 1, the successes before it.
  int EpisodeNumber() const { return episodeNumber; }
  int Successes() const { return successes; }

  // Chooses a menu item as a user does: checks it (radio and check items) and acts on it.
  void Choose(int id);
  // Steps taken by the world so far.
  std::uint32_t StepCount();
  // Pictures drawn since the start.
  long FramesDrawn() const { return framesDrawn; }
  wxWindow* Canvas() const { return canvas; }
  // World coordinates of a pixel of the canvas.
  void PixelToWorld(wxPoint pixel, float& x, float& y) const;
  // The canvas rectangle that the world's box fills (beyond the canvas when zoomed in).
  wxRect PictureRect() const { return pictureRect; }
  // The view: 1 and no shift fit the box to the canvas. A zoom of z about the canvas
  // pixel q keeps the world point under q where it is; a pan moves the picture by a
  // number of pixels. Home (ResetView) fits the box again.
  void ZoomAbout(wxPoint pixel, double factor);
  void Pan(wxPoint by);
  void ResetView();
  double ViewZoom() const { return viewZoom; }
  // How far from a body, in pixels, a press still grabs it.
  static constexpr int pickTolerance = 4;

  // How "Reset" makes a fresh scene; without one, "Reset" does nothing.
  void SetWorldFactory(std::function<std::unique_ptr<Simulation>()> factory) { makeWorld = std::move(factory); }
  // Starts the scene afresh: a new world in place of the old, the pacing restarted.
  void Reset();

  // Reads the scene file at `path` on a thread of its own, the status bar saying so,
  // and then shows its world in place of the present one, the title naming the scene;
  // "Reset" builds that scene again from then on. A file that cannot be read or is no
  // sound scene leaves the world as it was, the status bar saying why. Then `done`, if
  // given, gets "" or that line, on this thread. A read still under way is abandoned
  // for the new one, and for a close.
  void OpenScene(const std::string& path, std::function<void(const std::string& error)> done = {});
  bool OpeningScene() const { return sceneRead != nullptr; }
  // Shows the world of `scene`, read from `file`, as OpenScene does once it is read;
  // false, with `error` set and the world kept, when it cannot be built.
  bool ShowScene(const SceneDef& scene, const std::string& file, std::string& error);

  // The seed of the scene's random controller, which a policy's task takes too.
  void SetSceneSeed(std::uint32_t seed) { sceneSeed = seed; }
  // Reads the policy file at `path` on a thread of its own, the status bar saying so,
  // and then lets the policy drive the agent, from then on and after every "Reset"
  // and every scene opened whose agent it fits.
  // A file that cannot be read or used leaves the agent's controller as it was, the
  // status bar saying why. Then `done`, if given, gets "" or that line, on this
  // thread. A load still under way is abandoned for the new one, and for a close.
  void LoadPolicy(const std::string& path, std::function<void(const std::string& error)> done = {});
  // Whether a policy file is being read.
  bool LoadingPolicy() const { return policyRead != nullptr; }
  // Hands the agent to a random controller, from then on and after every "Reset".
  void UseRandomController();
  // What the status bar says of the agent's controller: "random controller", "policy
  // <file>", what the scene gave it ("still controller"), or "no creature".
  wxString ControllerText() const;

  // The panels over the picture (F2, F3), the interface hidden (Tab), a drag under way.
  bool InfoShown() const { return infoShown; }
  bool ProfilerShown() const { return profilerShown; }
  bool InterfaceHidden() const { return interfaceHidden; }
  bool Dragging() const { return dragging; }
  // The lines the info panel and the profiler show, as last drawn.
  const std::vector<std::string>& InfoLines() const { return infoText; }
  const std::vector<std::string>& ProfileLines() const { return profileText; }

  const SenseOverlays& Overlays() const { return overlays; }
  // Whether the strip charts are on ("Strip charts" checked); they are shown only while
  // the picture keeps a readable size beside them.
  bool StripChartsShown() const;
  StripChartPanel* StripCharts() const { return stripCharts; }
  // Charts the agent's observation channels of these names, in a strip per unit, in
  // place of those chosen before (none: no such strip), as "Channel…" does; turns the
  // charts on.
  void ChooseChartChannels(const std::vector<std::string>& names);

  Simulation* world;  // not owned unless it is `ownedWorld`
  SimulationThread thread;
  // The picture the canvas shows; always a whole one.
  wxBitmap backBuffer;
  // The world's own picture, as captures keep it: its box at the largest scale that
  // fits it in 600 × 400, its walls round it.
  PictureFrame ownPicture;
  DcPainter* painter = nullptr;  // owned

  // A capture's message stays this long in the status bar.
  static constexpr int captureMessageMs = 6000;

 private:
  void CreateMenus();
  void CreateKeys();
  // Fits the world to the canvas: the painter's transform and the bitmaps' size.
  void FitPicture();
  // The world, its box's walls and the chosen overlays, through `painter`; world lock held.
  void PaintView(Painter& painter);
  // What the window tells over the picture: the last message; world lock held.
  void DrawBanners(wxDC& dc);
  // Draws a new picture and shows it; world lock not held.
  void DrawAndShow();
  // Hands the strip charts what the history holds of the agent, or says there is none.
  void ShowCharts();
  // The "Strip charts" submenu: on and off, the groups, "Channel…".
  wxMenu* CreateChartMenu();
  void OnChartMenu(wxCommandEvent& event);
  // Turns the charts on or off. Off, the window shrinks back by what it grew for them,
  // if the user has not resized it since.
  void ShowStripCharts(bool on);
  // The window grows, as far as the screen allows, to give the charts `wanted` pixels
  // below the picture as it is: it keeps its size.
  void GrowForCharts(int wanted);
  // Gives the charts their height: what they want, less as the window shrinks, never
  // leaving the picture less than 300 × 200; hidden when they would. While they are
  // on, the window cannot be made smaller than that picture and the charts' least.
  // When they want more than before, the window grows for it; less, and it shrinks
  // back, if the user has not resized it since.
  void PlaceCharts();
  void ShowMeasuredSpeed();
  void ShowCaptureMessage(const wxString& text);
  void ChooseSpeedAt(int offset);
  void ShowKeys();
  // Gives the agent of a scene's world the chosen controller (the scene's own needs
  // nothing); world lock held. False, with `error` set and the world unchanged, when
  // there is no agent or the policy does not fit.
  bool PutController(Simulation& target, std::string& error);
  void ShowController();
  // Shares the status bar's width among its fields, for its present width and texts.
  void LayOutStatus();
  // Puts `fresh` in place of the shown world, its agent given the chosen controller
  // (the scene's own when a policy does not fit it, `error` saying why), and fits the
  // picture to its box.
  void Replace(std::unique_ptr<Simulation> fresh, std::string& error);
  // A policy or scene file being read by a worker thread.
  struct FileRead;
  // Starts `work` on a worker thread for `path`; `finish` then gets its result on this
  // thread, unless the read was abandoned first.
  std::shared_ptr<FileRead> StartRead(const std::string& path, std::function<void(const std::string&)> done,
                                      std::function<void(FileRead&)> work,
                                      void (VantroMainFrame::*finish)(const std::shared_ptr<FileRead>&));
  // The worker's result, on this thread: the policy is put in charge, or refused.
  void FinishLoadingPolicy(const std::shared_ptr<FileRead>& read);
  // The worker's result, on this thread: the scene is shown, or refused.
  void FinishOpeningScene(const std::shared_ptr<FileRead>& read);
  // The read under way, if any, is abandoned: its result never arrives.
  static void Abandon(std::shared_ptr<FileRead>& read);

  // Ends a drag of the left button at (x, y) in world units.
  void LetGo(float x, float y);
  // Esc: ends what is under way, one thing a press (a drag, the panels, the hidden
  // interface, a zoomed view).
  void LeaveMode();
  // Shows or hides the menus, the toolbar, the status bar and the strip charts.
  void ShowInterface(bool shown);
  // Stops the world if it runs, and steps it once.
  void StepKey();
  // The info panel's and profiler's lines for the world as it is; world lock held.
  void GatherFacts();
  void OnWindowItem(wxCommandEvent& event);

  void OnMouse(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnPaintCanvas(wxPaintEvent& event);
  void OnCanvasSize(wxSizeEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnSpeed(wxCommandEvent& event);
  void OnDisplay(wxCommandEvent& event);
  void OnStep(wxCommandEvent& event);
  void OnCapture(wxCommandEvent& event);
  void OnCapturePng(wxCommandEvent& event);
  void OnReset(wxCommandEvent& event);
  void OnQuit(wxCommandEvent& event);
  void OnKeys(wxCommandEvent& event);
  void OnOverlay(wxCommandEvent& event);
  void OnController(wxCommandEvent& event);
  void OnLoadPolicy(wxCommandEvent& event);
  void OnOpenScene(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  std::unique_ptr<Simulation> ownedWorld;  // a world made by Reset
  std::function<std::unique_ptr<Simulation>()> makeWorld;
  wxWindow* canvas;
  StripChartPanel* stripCharts = nullptr;
  ChannelHistory channelHistory;
  bool chartsOn = false;
  ChartHeights placedCharts;       // what PlaceCharts last fitted
  wxSize minClientWithoutCharts;   // the window's least client size, charts off
  int chartsGrewBy = 0;            // how much the charts grew the window since they came on
  int chartsGrownHeight = 0;       // its client height just after
  wxBitmap drawBuffer;  // the picture in the making
  wxRect pictureRect;
  SenseOverlays overlays;
  std::uint32_t sceneSeed = RandomController::defaultSeed;
  wxString baseTitle;  // the title without a scene's name
  // What the shown world's scene gave its agent, for the status bar; whether it has one.
  std::string sceneController;
  bool hasAgent = false;
  std::optional<Policy> policy;  // the last one loaded
  std::string policyFile;        // its file's name, for the status bar
  // What drives the agent: what the scene gave it, or what the user chose since.
  enum class Driver { scene, random, policy };
  Driver driver = Driver::scene;
  std::shared_ptr<FileRead> policyRead;  // the load under way
  std::shared_ptr<FileRead> sceneRead;   // the scene being read
  wxTimer captureMessageTimer;
  // The status bar's field widths, as LayOutStatus shares them out.
  int statusPadding = 0;
  int stepFieldWidth = 0;
  int ratesFieldWidth = 0;
  int fewestRatesWidth = 0;
  int fewestMessageWidth = 0;
  int fewestControllerWidth = 0;
  int runningSpeed = idRealTime;  // what Space resumes
  bool closing = false;
  long framesDrawn = 0;
  // The running task's episode, under the world lock.
  struct EpisodeState {
    double episodeReturn = 0.0;
    double rewardSinceSample = 0.0;  // for the strip charts
    std::uint32_t steps = 0;
    bool over = false;    // ended; the next starts at the next frame
    bool success = false;
  } episode;
  int episodeNumber = 1;   // user-interface thread
  int successes = 0;
  std::string lastOutcome;  // how the one before ended
  // What the running task's ball is chosen from: the scene's seed, on by one an episode.
  std::uint32_t TaskSeed() const { return sceneSeed + static_cast<std::uint32_t>(episodeNumber - 1); }
  // The running task of the shown world, if any; world lock held.
  Task* RunningTask() const;
  double viewZoom = 1.0;  // the view over the fitted picture, see ZoomAbout
  double pinchFactor = 1.0;  // the pinch's factor at its last event
  double viewShiftX = 0.0;
  double viewShiftY = 0.0;
  bool panning = false;     // a middle or right button drag pans
  wxPoint panFrom;
  // Where a press at world point (x, y) grabs: the nearest point within pickTolerance
  // pixels that a body of the world answers for, or (x, y) itself; world lock held.
  void NearestPick(float& x, float& y) const;
  void OnWheel(wxMouseEvent& event);
  void OnPinch(wxZoomGestureEvent& event);
  bool dragging = false;    // the left button holds a drag
  bool infoShown = false;
  bool profilerShown = false;
  bool interfaceHidden = false;
  std::vector<std::string> infoText;     // the info panel's lines
  std::vector<std::string> profileText;  // the profiler's lines
  std::optional<double> lastStepMicros;  // the steps' mean time over the last second
  StepProfile profileBefore;             // the world's profile a second ago
  std::int64_t stepNanosBefore = 0;      // the thread's step timing a second ago
  std::uint64_t timedStepsBefore = 0;
  float lastMouseX = 0.0f;  // where the left button was last seen, in world units
  float lastMouseY = 0.0f;
  std::chrono::steady_clock::time_point speedSince;
  std::uint32_t speedSteps = 0;
  long speedFrames = 0;

  wxDECLARE_CLASS(VantroMainFrame);
  wxDECLARE_EVENT_TABLE();
};

}  // namespace pelmora
