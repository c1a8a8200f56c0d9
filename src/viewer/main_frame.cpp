#include "viewer/main_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/accel.h>
#include <wx/choicdlg.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "viewer/clipboard_guard.h"
#include "viewer/dc_painter.h"
#include "viewer/menu_column.h"
#include "viewer/status_text.h"
#include "viewer/strip_chart_panel.h"
#include "viewer/viewer_scene.h"
#include "output/output_file.h"
#include "picture/picture.h"
#include "picture/svg_painter.h"
#include "agent/agent.h"
#include "control/policy_file.h"
#include "env/policy_scene.h"
#include "scene/scene_file.h"
#include "scene/scene_world.h"
#include "world/simulation.h"
#include "world/world.h"
#include "bodies/body.h"
#include "dynamics/contact_solver.h"

#include "viewer/pelmora_icon.xpm"

namespace pelmora {

namespace {

struct MenuEntry {
  int id;
  const char* label;  // "name\tnote": the note goes to the accelerator column
  float timeFactor;   // "Speed" items; 0 for step by step
  int framesPerSecond;  // "Display" items
};

// In order of speed: "+" and "-" walk this list.
const MenuEntry speedEntries[] = {
    {idStepByStep, "Step by step", 0.0f, 0},
    {idSlowTime, "/10 \tslow time", 0.1f, 0},
    {idRealTime, "x1 \treal time", 1.0f, 0},
    {idTimeFactor3, "x3 \ttime factor", 3.0f, 0},
    {idTimeFactor10, "x10 \ttime factor", 10.0f, 0},
    {idTimeFactor30, "x30 \ttime factor", 30.0f, 0},
    {idTimeFactor100, "x100 \ttime factor", 100.0f, 0},
    {idMaximumSpeed, "Maximum speed", 1000.0f, 0},
};

const MenuEntry displayEntries[] = {
    {idFrames30, "30 frames per second", 0.0f, 30},
    {idFrames60, "60 frames per second", 0.0f, 60},
    {idFrames90, "90 frames per second", 0.0f, 90},
};

struct OverlayEntry {
  int id;
  const char* label;  // with its key after the tab: a real accelerator
};

const OverlayEntry overlayEntries[] = {
    {idTouchOverlay, "Touch sensors\tT"}, {idEyeOverlay, "Eye sectors\tE"},  {idContactOverlay, "Contact forces\tC"},
    {idDragOverlay, "Drag spring\tD"},
};

void appendRadioItems(wxMenu* menu, const MenuEntry* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const wxString label = wxString::FromUTF8(entries[i].label);
    wxMenuItem* item = menu->AppendRadioItem(entries[i].id, label.BeforeFirst('\t'), wxEmptyString);
    if (label.Find('\t') != wxNOT_FOUND) setAcceleratorColumn(item, label.AfterFirst('\t'));
  }
}

// The banners' colours: the message, the pause, the panels.
const wxColour messageColour(255, 250, 205);  // lemon chiffon
const wxColour pausedColour(178, 34, 34);     // firebrick
const wxColour panelColour(240, 240, 240);

// The view's zoom: a wheel notch's factor and the bounds.
constexpr double zoomPerNotch = 1.2;
constexpr double minimumZoom = 0.25;
constexpr double maximumZoom = 40.0;

// The smallest canvas that still shows the scene usefully.
constexpr int minCanvasWidth = 300;
constexpr int minCanvasHeight = 200;

// What a mouse event on the canvas asks of the world.
enum class MouseAction { none, grab, drag, letGo, rightDown, rightUp };

MouseAction mouseAction(const wxMouseEvent& event) {
  // The second press of a quick double click is a press all the same.
  if (event.LeftDown() || event.LeftDClick()) return MouseAction::grab;
  if (event.LeftUp()) return MouseAction::letGo;
  if (event.RightDown() || event.RightDClick()) return MouseAction::rightDown;
  if (event.RightUp()) return MouseAction::rightUp;
  // Motion drags only while the left button is held.
  if (event.GetEventType() == wxEVT_MOTION && event.LeftIsDown()) return MouseAction::drag;
  return MouseAction::none;
}

int textWidth(wxWindow* window, const std::string& text) {
  return window->GetTextExtent(wxString::FromUTF8(text)).x;
}

// The learner of a scene's world; null for other simulations and scenes without creatures.
Agent* agentOf(Simulation* world) {
  auto* scene = dynamic_cast<SceneWorld*>(world);
  return scene != nullptr ? scene->learner() : nullptr;
}

// One more than the highest NNNN of the current directory's capture-NNNN.<extension>:
// captures keep their order when earlier ones were deleted.
int nextCaptureNumber(const std::string& extension) {
  int highest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = "." + extension;
    if (name.size() <= 8 + suffix.size() || name.rfind("capture-", 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(8, name.size() - 8 - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    highest = std::max(highest, std::stoi(digits));
  }
  return highest + 1;
}

std::string captureName(int number, const std::string& extension) {
  char name[64];
  std::snprintf(name, sizeof name, "capture-%04d.%s", number, extension.c_str());
  return name;
}

// Writes a new capture-NNNN.<extension>, never in place of a file: `name` is the one
// written, or, on failure, the one meant; `error` names it and the cause.
bool writeNewCapture(const std::string& extension, const std::string& bytes, std::string& name, std::string& error) {
  int number = nextCaptureNumber(extension);
  name = captureName(number, extension);
  // Written whole under a hidden name of this process's, then moved to the first free
  // number without replacing anything: another program, or a second window, may take
  // a number between the look and the move.
  const std::string hidden = ".pelmora-capture-" + std::to_string(getpid()) + "." + extension;
  if (!writeWholeFile(hidden, bytes, error)) {
    for (std::size_t at; (at = error.find(hidden)) != std::string::npos;) error.replace(at, hidden.size(), name);
    return false;
  }
  for (;; name = captureName(++number, extension)) {
    if (renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system without that move: a second link, which no existing name takes either.
    if ((errno == EINVAL || errno == ENOSYS) && link(hidden.c_str(), name.c_str()) == 0) {
      std::remove(hidden.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = "cannot write '" + name + "': " + std::strerror(errno);
  std::remove(hidden.c_str());
  return false;
}

}  // namespace

wxString keysText() {
  return "Space or P\tstop, or resume at the last speed\n"
         "O, S or Right arrow\tone step (stopping the world first)\n"
         "+ and -\tnext faster or slower item of the Speed menu\n"
         "Backspace or R\treset the scene (same seed)\n"
         "Ctrl+O\topen a scene file\n"
         "T, E, C, D\ttouch sensors, eye sectors, contact forces, drag spring\n"
         "G\tstrip charts\n"
         "N\tnew episode, while a policy trained for a task runs it\n"
         "F2\tinfo panel: step, time, bodies, solver rows, fallbacks, step time, a task's episode\n"
         "F3\tprofiler: the step's phases\n"
         "Tab\thide or show the menus, tools, status bar and charts\n"
         "Home\treset the view (zoom and pan)\n"
         "Esc\tend a drag, close the panels, show the interface, reset the view\n"
         "Ctrl+S\tcapture the picture: capture-NNNN.svg, and the clipboard\n"
         "Shift+Ctrl+S\tcapture the window's picture: capture-NNNN.png\n"
         "Ctrl+Q\tquit\n"
         "F1\tthis list\n"
         "Left button\tpress on a body, or within 4 pixels of one, and drag: a spring pulls it "
         "(also while stopped, as you step)\n"
         "Wheel, pinch\tzoom about the pointer\n"
         "Middle or right button\tdrag the view";
}

wxIMPLEMENT_CLASS(VantroMainFrame, wxFrame);

wxBEGIN_EVENT_TABLE(VantroMainFrame, wxFrame)
  EVT_CLOSE(VantroMainFrame::OnClose)
  EVT_CHAR_HOOK(VantroMainFrame::OnCharHook)
  EVT_MENU_RANGE(idStepByStep, idMaximumSpeed, VantroMainFrame::OnSpeed)
  EVT_MENU_RANGE(idFrames30, idFrames90, VantroMainFrame::OnDisplay)
  EVT_MENU(idStep, VantroMainFrame::OnStep)
  EVT_MENU(idCapture, VantroMainFrame::OnCapture)
  EVT_MENU(idCapturePng, VantroMainFrame::OnCapturePng)
  EVT_MENU(idReset, VantroMainFrame::OnReset)
  EVT_MENU(wxID_EXIT, VantroMainFrame::OnQuit)
  EVT_MENU(idKeys, VantroMainFrame::OnKeys)
  EVT_MENU_RANGE(idTouchOverlay, idStripCharts, VantroMainFrame::OnOverlay)
  EVT_MENU_RANGE(idRandomController, idPolicyController, VantroMainFrame::OnController)
  EVT_MENU(idLoadPolicy, VantroMainFrame::OnLoadPolicy)
  EVT_MENU(idOpenScene, VantroMainFrame::OnOpenScene)
  EVT_MENU_RANGE(idStopResume, idSlower, VantroMainFrame::OnWindowItem)
  EVT_MENU_RANGE(idInfoPanel, idNewEpisode, VantroMainFrame::OnWindowItem)
wxEND_EVENT_TABLE()

VantroMainFrame::VantroMainFrame(const wxString& title, Simulation* world_)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      world(world_),
      thread(this),
      ownPicture(pictureFrame(*world_)),
      baseTitle(title) {
  thread.world = world;
  if (auto* scene = dynamic_cast<const SceneWorld*>(world)) sceneController = sceneControllerText(scene->scene);
  hasAgent = agentOf(world) != nullptr;
  SetIcon(wxIcon(pelmora_icon_xpm));
  SetBackgroundColour(*wxWHITE);

  // Texts too long for their field lose their middle (a path keeps its file's name),
  // the whole of them in the field's tip.
  wxStatusBar* status = CreateStatusBar(
      4, wxSTB_SIZEGRIP | wxSTB_ELLIPSIZE_MIDDLE | wxSTB_SHOW_TIPS | wxFULL_REPAINT_ON_RESIZE, 0, "status_line");
  // Each field as wide as its longest text, plus the frame GTK draws around it.
  statusPadding = status->GetTextExtent("M").x;
  stepFieldWidth = textWidth(status, longestStepLabel()) + statusPadding;
  ratesFieldWidth = textWidth(status, longestRates()) + statusPadding;
  fewestRatesWidth = textWidth(status, "49991 steps/s (x1000), 28 frames/s") + statusPadding;
  // The message's whole text is in the banner over the picture; its field keeps a few
  // letters and the tip.
  fewestMessageWidth = textWidth(status, "MMMMM") + statusPadding;
  fewestControllerWidth = textWidth(status, "random controller") + statusPadding;
  status->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    LayOutStatus();
  });
  LayOutStatus();

  wxToolBar* toolBar = CreateToolBar(wxTB_NOICONS | wxTB_TEXT, wxID_ANY, "toolbar");
  toolBar->AddTool(idStep, "Step", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, wxEmptyString, wxEmptyString);
  toolBar->AddTool(idCapture, "Capture", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, wxEmptyString, wxEmptyString);
  toolBar->Realize();

  CreateMenus();
  ShowController();

  // The picture and the mouse both belong to this canvas, which fills the area below
  // the toolbar: they share its top-left corner as their origin, whatever height the
  // toolbar has.
  canvas = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(ownPicture.width, ownPicture.height + 5), wxWANTS_CHARS,
                        "picture");
  // Every pixel of the canvas comes from the whole picture: nothing erases it first.
  canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas->SetMinSize(wxSize(minCanvasWidth, minCanvasHeight));
  canvas->Bind(wxEVT_PAINT, &VantroMainFrame::OnPaintCanvas, this);
  canvas->Bind(wxEVT_SIZE, &VantroMainFrame::OnCanvasSize, this);
  // Entering and leaving keep the toolkit's own handling.
  for (const auto& type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_LEFT_UP, wxEVT_RIGHT_DOWN,
                           wxEVT_RIGHT_DCLICK, wxEVT_RIGHT_UP, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_DCLICK,
                           wxEVT_MIDDLE_UP}) {
    canvas->Bind(type, &VantroMainFrame::OnMouse, this);
  }
  canvas->Bind(wxEVT_MOUSEWHEEL, &VantroMainFrame::OnWheel, this);
  // A pinch on a touch pad or screen zooms as the wheel does, where the toolkit has it.
  canvas->EnableTouchEvents(wxTOUCH_ZOOM_GESTURE);
  canvas->Bind(wxEVT_GESTURE_ZOOM, &VantroMainFrame::OnPinch, this);
  canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, &VantroMainFrame::OnCaptureLost, this);

  stripCharts = new StripChartPanel(this);
  stripCharts->Hide();
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(canvas, 1, wxEXPAND);
  column->Add(stripCharts, 0, wxEXPAND);
  SetSizer(column);

  captureMessageTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { SetStatusText(wxEmptyString, 2); });

  SetClientSize(ownPicture.width, ownPicture.height + 5);
  // Small enough for a small screen, large enough that the picture, every tool and the
  // status bar's fields, each at its least, stay readable (the size grip takes about a
  // bar's height): about 600 pixels.
  const int statusWidth = stepFieldWidth + fewestRatesWidth + fewestMessageWidth + fewestControllerWidth +
                          status->GetSize().y;
  SetMinClientSize(wxSize(std::max(minCanvasWidth, statusWidth), minCanvasHeight));
  FitPicture();
  thread.Create();
}

VantroMainFrame::~VantroMainFrame() {
  closing = true;
  Abandon(policyRead);
  Abandon(sceneRead);
  captureMessageTimer.Stop();
  thread.Finish();
  delete painter;
  painter = nullptr;
}

void VantroMainFrame::CreateMenus() {
  auto* file = new wxMenu;
  file->Append(idOpenScene, wxString::FromUTF8("Open scene…\tCtrl+O"));
  file->Append(idCapture, "Capture\tCtrl+S");
  file->Append(idCapturePng, "Capture PNG\tShift+Ctrl+S");
  setAcceleratorColumn(file->Append(idReset, "Reset"), "Backspace, R");
  file->AppendSeparator();
  file->Append(wxID_EXIT, "Quit\tCtrl+Q");
  auto* speed = new wxMenu;
  appendRadioItems(speed, speedEntries, std::size(speedEntries));
  // The keys that walk the speeds, shown beside items that do the same.
  speed->AppendSeparator();
  setAcceleratorColumn(speed->Append(idStopResume, "Stop or resume"), "Space, P");
  setAcceleratorColumn(speed->Append(idFaster, "Faster"), "+");
  setAcceleratorColumn(speed->Append(idSlower, "Slower"), wxString::FromUTF8("−"));
  setAcceleratorColumn(speed->Append(idStep, "Step once"), wxString::FromUTF8("O, S, →"));
  auto* display = new wxMenu;
  appendRadioItems(display, displayEntries, std::size(displayEntries));
  speed->Check(idRealTime, true);
  display->Check(idFrames30, true);
  auto* view = new wxMenu;
  for (const OverlayEntry& entry : overlayEntries) view->AppendCheckItem(entry.id, entry.label);
  view->AppendSubMenu(CreateChartMenu(), "Strip charts");
  view->AppendSeparator();
  view->AppendCheckItem(idInfoPanel, "Info panel\tF2");
  view->AppendCheckItem(idProfiler, "Profiler\tF3");
  setAcceleratorColumn(view->AppendCheckItem(idHideInterface, "Hide interface"), "Tab");
  setAcceleratorColumn(view->Append(idResetView, "Reset view"), "Home");
  auto* controller = new wxMenu;
  controller->AppendRadioItem(idRandomController, "Random");
  controller->AppendRadioItem(idPolicyController, "Policy");
  controller->AppendSeparator();
  controller->Append(idLoadPolicy, wxString::FromUTF8("Load policy…"));
  controller->AppendSeparator();
  setAcceleratorColumn(controller->Append(idNewEpisode, "New episode"), "N");
  controller->Enable(idPolicyController, false);  // until a policy is loaded
  auto* help = new wxMenu;
  help->Append(idKeys, "Keys and mouse\tF1");
  auto* bar = new wxMenuBar;
  bar->Append(file, "File");
  bar->Append(speed, "Speed");
  bar->Append(display, "Display");
  bar->Append(view, "View");
  bar->Append(controller, "Controller");
  bar->Append(help, "Help");
  SetMenuBar(bar);
}

void VantroMainFrame::Start() {
  if (painter != nullptr) return;
  painter = new DcPainter(0, ownPicture.height, ownPicture.scale, GetStatusBar());
  FitPicture();
  speedSince = std::chrono::steady_clock::now();
  thread.Start();
}

void VantroMainFrame::FitPicture() {
  const wxSize size = canvas->GetClientSize();
  const int w = std::max(size.x, 1);
  const int h = std::max(size.y, 1);
  // The largest scale at which the whole box fits, the box centred.
  const Vector2 low = ownPicture.low;
  const double boxWidth = ownPicture.high.x - low.x;
  const double boxHeight = ownPicture.high.y - low.y;
  const double fit = std::min(w / boxWidth, h / boxHeight);
  const int pictureWidth = std::clamp(static_cast<int>(boxWidth * fit), 1, w);
  const int pictureHeight = std::clamp(static_cast<int>(boxHeight * fit), 1, h);
  const wxRect fitted((w - pictureWidth) / 2, (h - pictureHeight) / 2, pictureWidth, pictureHeight);
  // The view's zoom and shift over the fitted picture.
  const double left = viewZoom * fitted.x + viewShiftX;
  const double top = viewZoom * fitted.y + viewShiftY;
  pictureRect = wxRect(static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                       std::max(static_cast<int>(viewZoom * pictureWidth), 1),
                       std::max(static_cast<int>(viewZoom * pictureHeight), 1));
  if (painter != nullptr) {
    const double scale = fit * viewZoom;
    painter->setTransform(static_cast<float>(left - low.x * scale),
                          static_cast<float>(top + viewZoom * pictureHeight + low.y * scale), static_cast<float>(scale));
  }
  if (!backBuffer.IsOk() || backBuffer.GetSize() != wxSize(w, h)) {
    // Both pictures get the new size at once; the shown one stays whole (white) until
    // the next picture is drawn into the other.
    drawBuffer = wxBitmap(w, h, -1);
    wxBitmap shown(w, h, -1);
    wxMemoryDC dc(shown);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SelectObject(wxNullBitmap);
    backBuffer = shown;
  }
}

void VantroMainFrame::PaintView(Painter& target) {
  // A policy trained for a task runs it: its goal lies under the bodies, its ball is
  // ringed over them. The picture paints the walls round the box itself.
  const Task* task = nullptr;
  if (const auto* scene = dynamic_cast<const SceneWorld*>(world))
    if (Agent* learner = scene->learner())
      if (auto* policyDriver = dynamic_cast<PolicyController*>(learner->controller)) task = taskOf(*policyDriver);
  const PaintOver under = [task](Painter& p) {
    if (task != nullptr) task->drawGround(p);
  };
  paintPicture(*world, target, {}, under);
  if (const auto* scene = dynamic_cast<const SceneWorld*>(world)) {
    if (task != nullptr) task->draw(target);
    paintSenseOverlays(*scene, target, overlays);
  }
}

void VantroMainFrame::DrawWorld(wxDC& dc) {
  painter->setDC(&dc);
  dc.SetBackground(*wxWHITE_BRUSH);
  PaintView(*painter);
}

namespace {

// `text` in lines no wider than `width`, greedily, breaking after a space or a slash
// where one is near: a path is cut between its folders.
std::vector<wxString> wrapToWidth(const wxString& text, const wxDC& dc, int width) {
  std::vector<wxString> lines;
  wxString rest = text;
  while (!rest.empty()) {
    // The longest start that fits, at least one letter.
    std::size_t fits = 1;
    std::size_t tooLong = rest.length() + 1;
    while (tooLong - fits > 1) {
      const std::size_t mid = (fits + tooLong) / 2;
      (dc.GetTextExtent(rest.Left(mid)).x <= width ? fits : tooLong) = mid;
    }
    if (fits < rest.length()) {
      const std::size_t breakAt = rest.Left(fits).find_last_of(" /");
      if (breakAt != wxString::npos && breakAt > fits / 2) fits = breakAt + 1;
    }
    lines.push_back(rest.Left(fits));
    rest = rest.Mid(fits);
  }
  return lines;
}

}  // namespace

void VantroMainFrame::DrawBanners(wxDC& dc) {
  const wxSize size = canvas->GetClientSize();
  dc.SetFont(canvas->GetFont());
  const int margin = dc.GetTextExtent("M").x / 2;
  const int lineHeight = dc.GetCharHeight();
  // The last message, whole, over the top of the picture while the status bar shows it.
  const wxString message = GetStatusBar()->GetStatusText(2);
  if (!message.empty()) {
    const std::vector<wxString> lines = wrapToWidth(message, dc, std::max(size.x - 4 * margin, 1));
    int widest = 0;
    for (const wxString& line : lines) widest = std::max(widest, dc.GetTextExtent(line).x);
    dc.SetPen(wxPen(wxColour(120, 120, 90)));
    dc.SetBrush(wxBrush(messageColour));
    const int height = static_cast<int>(lines.size()) * lineHeight + 2 * margin;
    dc.DrawRectangle((size.x - widest) / 2 - margin, margin, widest + 2 * margin, height);
    dc.SetTextForeground(*wxBLACK);
    for (std::size_t i = 0; i < lines.size(); ++i)
      dc.DrawText(lines[i], (size.x - widest) / 2, 2 * margin + static_cast<int>(i) * lineHeight);
  }
  // Stopped: said in the picture's bottom right corner, where nothing else is told.
  if (thread.stepByStep()) {
    const wxFont font = dc.GetFont();
    dc.SetFont(font.Bold());
    const wxSize text = dc.GetTextExtent("PAUSED");
    const wxRect box(size.x - text.x - 3 * margin, size.y - text.y - 3 * margin, text.x + 2 * margin,
                     text.y + 2 * margin);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(pausedColour));
    dc.DrawRectangle(box);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText("PAUSED", box.x + margin, box.y + margin);
    dc.SetFont(font);
  }
  // The info panel above the profiler, in the bottom left corner, in a font of even
  // widths so that the profiler's columns line up.
  std::vector<std::string> panel;
  if (infoShown) panel = infoText;
  if (profilerShown) panel.insert(panel.end(), profileText.begin(), profileText.end());
  if (!panel.empty()) {
    dc.SetFont(wxFont(wxFontInfo(dc.GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
    const int height = dc.GetCharHeight();
    int widest = 0;
    for (const std::string& line : panel) widest = std::max(widest, dc.GetTextExtent(wxString::FromUTF8(line)).x);
    const int boxHeight = static_cast<int>(panel.size()) * height + 2 * margin;
    const int top = size.y - boxHeight - margin;
    dc.SetPen(wxPen(wxColour(90, 90, 90)));
    dc.SetBrush(wxBrush(panelColour));
    dc.DrawRectangle(margin, top, widest + 2 * margin, boxHeight);
    dc.SetTextForeground(*wxBLACK);
    for (std::size_t i = 0; i < panel.size(); ++i)
      dc.DrawText(wxString::FromUTF8(panel[i]), 2 * margin, top + margin + static_cast<int>(i) * height);
  }
}

void VantroMainFrame::GatherFacts() {
  auto* simulated = dynamic_cast<World*>(world);
  if (simulated != nullptr) simulated->profiling = profilerShown;
  if (!infoShown) return;
  WorldFacts facts;
  facts.step = world->stepCount;
  facts.simulatedSeconds = world->stepCount * world->getTimeStep();
  facts.stepMicros = lastStepMicros;
  if (simulated != nullptr) {
    facts.bodies = simulated->bodies.size();
    const ContactList& pairs = simulated->contactPairs;
    facts.solverRows = pairs.size();
    facts.pushing = static_cast<std::size_t>(
        std::count_if(pairs.begin(), pairs.end(), [](const ContactPair& pair) { return pair.force > 0.0; }));
    facts.solves = simulated->solver->solveCount;
    facts.fallbacks = simulated->solver->fallbackCount;
  }
  if (const Task* task = RunningTask()) {
    WorldFacts::Episode e;
    e.task = taskNames()[static_cast<std::size_t>(task->kind)];
    e.number = episodeNumber;
    e.successes = successes;
    e.last = lastOutcome;
    e.episodeReturn = episode.episodeReturn;
    e.steps = episode.steps;
    e.length = static_cast<std::uint32_t>(std::max(task->def.maxSteps, 0));
    facts.episode = e;
  }
  infoText = infoLines(facts);
}

void VantroMainFrame::DrawAndShow() {
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    wxMemoryDC dc(drawBuffer);
    DrawWorld(dc);
    painter->setDC(nullptr);
    ShowMeasuredSpeed();
    GatherFacts();
    DrawBanners(dc);
  }
  // The whole picture changes place with the shown one.
  std::swap(drawBuffer, backBuffer);
  ++framesDrawn;
  canvas->Refresh(false);
  if (stripCharts->IsShown()) ShowCharts();
}

void VantroMainFrame::Repaint() {
  if (!closing && painter != nullptr) DrawAndShow();
  bool over = false;
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    over = episode.over;
  }
  if (over && !closing) NextEpisode();
  // Whatever happened, the simulation thread may step on.
  thread.RepaintDone();
}

void VantroMainFrame::SampleChannels() {
  if (Agent* learner = agentOf(world)) {
    // A policy trained for a task runs it: its reward since the last frame is charted.
    std::optional<double> reward;
    // The task's reward is taken every step (StepTaken); the charts get the frame's sum.
    if (RunningTask() != nullptr) {
      reward = episode.rewardSinceSample;
      episode.rewardSinceSample = 0.0;
    }
    // The scene's box bounds the torso's x and y, as an environment's observation has it.
    const SceneDef& scene = static_cast<const SceneWorld*>(world)->scene;
    channelHistory.record(*learner, world->stepCount * world->getTimeStep(), reward,
                          Vector2(scene.width, scene.height));
  }
}

Task* VantroMainFrame::RunningTask() const {
  Agent* learner = agentOf(world);
  auto* policyDriver = learner != nullptr ? dynamic_cast<PolicyController*>(learner->controller) : nullptr;
  return policyDriver != nullptr ? taskOf(*policyDriver) : nullptr;
}

void VantroMainFrame::StepTaken() {
  Task* task = RunningTask();
  if (task == nullptr || episode.over) return;
  bool success = false;
  const double reward = task->reward(success);
  episode.episodeReturn += reward;
  episode.rewardSinceSample += reward;
  ++episode.steps;
  // As in the environments: a success ends the episode, and so does its length.
  if (success || (task->def.maxSteps > 0 && episode.steps >= static_cast<std::uint32_t>(task->def.maxSteps))) {
    episode.over = true;
    episode.success = success;
  }
}

void VantroMainFrame::NextEpisode() {
  bool running = false;
  bool success = false;
  bool over = false;
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    running = RunningTask() != nullptr;
    success = episode.success;
    over = episode.over;
  }
  if (!running) {
    ShowCaptureMessage("no task runs: a policy trained for one runs it");
    return;
  }
  successes += success ? 1 : 0;
  lastOutcome = success ? "success" : over ? "out of time" : "cut short";
  ++episodeNumber;
  if (makeWorld) {
    std::string ignored;  // a policy that fitted once fits the same scene again
    Replace(makeWorld(), ignored);
    return;
  }
  // No scene to build again: the next episode goes on from this world.
  WorldLock::Guard lock = thread.worldLock.forInterface();
  episode = EpisodeState();
}

void VantroMainFrame::ShowCharts() {
  if (hasAgent) stripCharts->update(channelHistory);
  else stripCharts->showNote("No creature in this scene to chart");
  // A reward that appears, or an agent of another body plan, changes the strips.
  const ChartHeights now = stripCharts->heights();
  if (chartsOn && (now.least != placedCharts.least || now.wanted != placedCharts.wanted)) PlaceCharts();
}

bool VantroMainFrame::StripChartsShown() const { return chartsOn; }

namespace {

struct ChartGroupEntry {
  int id;
  ChannelGroup group;
  bool ChannelGroups::*chosen;
};

const ChartGroupEntry chartGroupEntries[] = {
    {idChartEye, ChannelGroup::Eye, &ChannelGroups::eye},
    {idChartTouch, ChannelGroup::Touch, &ChannelGroups::touch},
    {idChartOutputs, ChannelGroup::Outputs, &ChannelGroups::outputs},
    {idChartReward, ChannelGroup::Reward, &ChannelGroups::reward},
};

}  // namespace

wxMenu* VantroMainFrame::CreateChartMenu() {
  auto* menu = new wxMenu;
  menu->AppendCheckItem(idStripCharts, "Show charts\tG");
  menu->AppendSeparator();
  // Built before the panel: the groups it starts with.
  const ChannelGroups chosen = stripCharts != nullptr ? stripCharts->groups() : ChannelGroups();
  for (const ChartGroupEntry& entry : chartGroupEntries) {
    menu->AppendCheckItem(entry.id, groupName(entry.group));
    menu->Check(entry.id, chosen.*entry.chosen);
  }
  menu->AppendSeparator();
  menu->Append(idChartChannels, wxString::FromUTF8("Channel…"));
  Bind(wxEVT_MENU, &VantroMainFrame::OnChartMenu, this, idChartEye, idChartChannels);
  // The charts' height follows the window's.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    if (chartsOn) PlaceCharts();
  });
  return menu;
}

void VantroMainFrame::OnChartMenu(wxCommandEvent& event) {
  if (event.GetId() == idChartChannels) {
    const std::vector<std::string> names = channelHistory.channelNames();
    if (names.empty()) {
      // No creature, or nothing sampled yet: the charts say which.
      ShowStripCharts(true);
      return;
    }
    wxArrayString choices;
    wxArrayInt selected;
    const std::vector<std::string>& before = stripCharts->groups().named;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string unit = channelUnit(names[i]);
      choices.Add(wxString::FromUTF8(unit.empty() ? names[i] : names[i] + "  (" + unit + ")"));
      if (std::find(before.begin(), before.end(), names[i]) != before.end()) selected.Add(static_cast<int>(i));
    }
    wxMultiChoiceDialog dialog(this, "Channels of the agent's observation to chart, a strip per unit",
                               "Strip chart channels", choices);
    dialog.SetName("chart_channels");
    dialog.SetSelections(selected);
    const int answer = dialog.ShowModal();
    if (answer != wxID_OK) return;
    std::vector<std::string> chosen;
    for (int i : dialog.GetSelections()) chosen.push_back(names[static_cast<std::size_t>(i)]);
    ChooseChartChannels(chosen);
    return;
  }
  ChannelGroups groups = stripCharts->groups();
  for (const ChartGroupEntry& entry : chartGroupEntries)
    if (entry.id == event.GetId()) groups.*entry.chosen = GetMenuBar()->IsChecked(entry.id);
  stripCharts->setGroups(groups);
  // A group turned on is one to see.
  if (event.IsChecked() && !chartsOn) ShowStripCharts(true);
  else if (chartsOn) ShowCharts();
}

void VantroMainFrame::ChooseChartChannels(const std::vector<std::string>& names) {
  ChannelGroups groups = stripCharts->groups();
  groups.named = names;
  stripCharts->setGroups(groups);
  if (!chartsOn) ShowStripCharts(true);
  else ShowCharts();
}

void VantroMainFrame::ShowStripCharts(bool on) {
  GetMenuBar()->Check(idStripCharts, on);
  if (on == chartsOn) return;
  chartsOn = on;
  if (on) {
    minClientWithoutCharts = GetMinClientSize();
    chartsGrewBy = 0;
    placedCharts = {};  // all the charts' height is new: the window grows for it
    ShowCharts();
    return;
  }
  stripCharts->Hide();
  SetMinClientSize(minClientWithoutCharts);
  const wxSize client = GetClientSize();
  if (chartsGrewBy > 0 && client.y == chartsGrownHeight) SetClientSize(client.x, client.y - chartsGrewBy);
  chartsGrewBy = 0;
  Layout();
}

void VantroMainFrame::GrowForCharts(int wanted) {
  if (IsMaximized() || IsFullScreen()) return;
  // As tall as the screen's free area allows, decorations and bars included.
  const wxSize client = GetClientSize();
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  const int limit = area.height - (GetSize().y - client.y);
  const int picture = stripCharts->IsShown() ? client.y - stripCharts->GetSize().y : client.y;
  const int grown = std::min(picture + wanted, limit);
  if (grown <= client.y) return;
  SetClientSize(client.x, grown);
  chartsGrewBy += grown - client.y;
  chartsGrownHeight = grown;
}

void VantroMainFrame::PlaceCharts() {
  const ChartHeights heights = stripCharts->heights();
  const int before = placedCharts.wanted;
  // Before the window's size changes: its size event comes back here at once.
  placedCharts = heights;
  // More to chart (a group, a reward that appears): room for it, the picture kept;
  // less: the room given back, as long as the user has not resized the window.
  if (heights.wanted > before) {
    GrowForCharts(heights.wanted);
  } else if (heights.wanted < before && chartsGrewBy > 0 && GetClientSize().y == chartsGrownHeight) {
    const int by = std::min(before - heights.wanted, chartsGrewBy);
    chartsGrewBy -= by;
    chartsGrownHeight -= by;
    SetClientSize(GetClientSize().x, chartsGrownHeight);
  }
  // The picture keeps at least 300 × 200 beside the charts: the window goes no smaller.
  const wxSize least(std::max(minClientWithoutCharts.x, chartsLeavePictureWidth),
                     std::max(minClientWithoutCharts.y, chartsLeavePictureHeight + heights.least));
  if (GetMinClientSize() != least) SetMinClientSize(least);
  // Should the window be smaller all the same (a small screen), the charts give way.
  const int height = fitCharts(GetClientSize().y, heights);
  stripCharts->SetMinSize(wxSize(-1, height));
  stripCharts->Show(height > 0);
  Layout();
}

void VantroMainFrame::ShowMeasuredSpeed() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - speedSince).count();
  if (seconds < 1.0) return;
  const double steps = static_cast<double>(world->stepCount - speedSteps);
  const double frames = static_cast<double>(framesDrawn - speedFrames);
  SetStatusText(wxString::FromUTF8(formatRates(steps / seconds, world->getTimeStep(), frames / seconds)), 1);
  // The panels' figures of the last second; those of a second without steps stay.
  const std::int64_t nanos = thread.StepNanos();
  const std::uint64_t timed = thread.TimedSteps();
  if (timed > timedStepsBefore)
    lastStepMicros = static_cast<double>(nanos - stepNanosBefore) / 1000.0 / static_cast<double>(timed - timedStepsBefore);
  stepNanosBefore = nanos;
  timedStepsBefore = timed;
  if (auto* simulated = dynamic_cast<World*>(world); simulated != nullptr && profilerShown) {
    const std::vector<std::string> lines = profileLines(simulated->profile, profileBefore);
    if (lines.size() > 1 || profileText.empty()) profileText = lines;
    profileBefore = simulated->profile;
  }
  speedSince = now;
  speedSteps = world->stepCount;
  speedFrames = framesDrawn;
}

void VantroMainFrame::OnPaintCanvas(wxPaintEvent&) {
  wxPaintDC dc(canvas);
  // The shown picture is always whole and as large as the canvas.
  dc.DrawBitmap(backBuffer, 0, 0, false);
}

void VantroMainFrame::OnCanvasSize(wxSizeEvent& event) {
  event.Skip();
  FitPicture();
  // A picture of the new size at once, so that the canvas never shows a stretched or
  // cut one.
  if (painter != nullptr && !closing) DrawAndShow();
}

std::uint32_t VantroMainFrame::StepCount() {
  WorldLock::Guard lock = thread.worldLock.forInterface();
  return world->stepCount;
}

void VantroMainFrame::Choose(int id) {
  wxMenuItem* item = GetMenuBar()->FindItem(id);
  if (item != nullptr && item->IsRadio()) item->Check(true);
  if (item != nullptr && item->IsCheck()) item->Check(!item->IsChecked());
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  if (item != nullptr && item->IsCheckable()) event.SetInt(item->IsChecked() ? 1 : 0);
  ProcessWindowEvent(event);
}

void VantroMainFrame::ZoomAbout(wxPoint pixel, double factor) {
  const double zoom = std::clamp(viewZoom * factor, minimumZoom, maximumZoom);
  // The pixel's place in the fitted picture stays under the pixel.
  viewShiftX = pixel.x - zoom * (pixel.x - viewShiftX) / viewZoom;
  viewShiftY = pixel.y - zoom * (pixel.y - viewShiftY) / viewZoom;
  viewZoom = zoom;
  FitPicture();
}

void VantroMainFrame::Pan(wxPoint by) {
  viewShiftX += by.x;
  viewShiftY += by.y;
  FitPicture();
}

void VantroMainFrame::ResetView() {
  viewZoom = 1.0;
  viewShiftX = 0.0;
  viewShiftY = 0.0;
  FitPicture();
}

void VantroMainFrame::OnWheel(wxMouseEvent& event) {
  if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() == 0) return;
  const double notches = static_cast<double>(event.GetWheelRotation()) / event.GetWheelDelta();
  ZoomAbout(event.GetPosition(), std::pow(zoomPerNotch, notches));
}

void VantroMainFrame::OnPinch(wxZoomGestureEvent& event) {
  // The event's factor is the pinch's whole since it began: each event zooms by its
  // change since the last.
  if (event.IsGestureStart()) pinchFactor = 1.0;
  const double factor = event.GetZoomFactor();
  if (factor > 0.0 && std::isfinite(factor) && pinchFactor > 0.0) ZoomAbout(event.GetPosition(), factor / pinchFactor);
  pinchFactor = factor;
}

void VantroMainFrame::NearestPick(float& x, float& y) const {
  auto* simulated = dynamic_cast<World*>(world);
  if (simulated == nullptr || painter == nullptr) return;
  const auto answers = [&](float px, float py) {
    Vector2 local(0.0, 0.0);
    Body* hit = nullptr;
    for (Body* body : simulated->bodies)
      if (body->pick(Vector2(px, py), local, hit)) return true;
    return false;
  };
  if (answers(x, y)) return;
  // Rings of one pixel more each, sixteen points a ring: the first ring that reaches
  // a body gives the grab, so thin fingers are grabbed from a few pixels away.
  const float pixel = 1.0f / painter->scale;
  for (int ring = 1; ring <= pickTolerance; ++ring) {
    for (int k = 0; k < 16; ++k) {
      const float angle = static_cast<float>(k) * 3.14159265f / 8.0f;
      const float px = x + ring * pixel * std::cos(angle);
      const float py = y + ring * pixel * std::sin(angle);
      if (answers(px, py)) {
        x = px;
        y = py;
        return;
      }
    }
  }
}

void VantroMainFrame::PixelToWorld(wxPoint pixel, float& x, float& y) const {
  x = (static_cast<float>(pixel.x) - painter->offsetX) / painter->scaleX;
  y = (static_cast<float>(pixel.y) - painter->offsetY) / painter->scaleY;
}

void VantroMainFrame::OnMouse(wxMouseEvent& event) {
  // The middle or right button drags the view.
  if (event.MiddleDown() || event.RightDown()) {
    panning = true;
    panFrom = event.GetPosition();
  } else if (panning && event.GetEventType() == wxEVT_MOTION) {
    if (event.MiddleIsDown() || event.RightIsDown()) {
      Pan(event.GetPosition() - panFrom);
      panFrom = event.GetPosition();
    } else {
      panning = false;
    }
  } else if (event.MiddleUp() || event.RightUp()) {
    panning = false;
  }
  MouseAction action = mouseAction(event);
  // A release that never reached us (the button let go over another program's
  // window after a grab was broken): the first motion without the button ends the drag.
  if (dragging && event.GetEventType() == wxEVT_MOTION && !event.LeftIsDown()) action = MouseAction::letGo;
  if (action == MouseAction::none || painter == nullptr) return;
  float x;
  float y;
  PixelToWorld(event.GetPosition(), x, y);
  if (action == MouseAction::letGo) {
    LetGo(x, y);
    return;
  }
  if (action == MouseAction::grab || action == MouseAction::drag) {
    // The mouse is never captured: the X server's own grab while a button is held
    // keeps the drag's events coming outside the window, and a capture of the
    // toolkit's would take the keyboard from the window for the whole drag.
    if (action == MouseAction::grab) dragging = true;
    lastMouseX = x;
    lastMouseY = y;
  }
  WorldLock::Guard lock = thread.worldLock.forInterface();
  switch (action) {
    case MouseAction::grab:
      NearestPick(x, y);
      world->mouseLeftDown(x, y);
      break;
    case MouseAction::drag: world->mouseMove(x, y); break;
    case MouseAction::rightDown: world->mouseRightDown(x, y); break;
    case MouseAction::rightUp: world->mouseRightUp(x, y); break;
    case MouseAction::letGo:
    case MouseAction::none: break;
  }
}

void VantroMainFrame::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // Something else took the mouse in the middle of a drag (a menu, another window):
  // the release will never reach us, so let go of the body now.
  LetGo(lastMouseX, lastMouseY);
}

void VantroMainFrame::LetGo(float x, float y) {
  dragging = false;
  WorldLock::Guard lock = thread.worldLock.forInterface();
  world->mouseLeftUp(x, y);
}

void VantroMainFrame::OnCharHook(wxKeyEvent& event) {
  // The keys without Ctrl or Alt, all of them here, also while a mouse button is held:
  // GTK leaves menu keys without a modifier to the program, and those with one reach
  // their items before this.
  const int modifiers = event.GetModifiers() & ~wxMOD_SHIFT;
  if (modifiers != wxMOD_NONE) {
    event.Skip();
    return;
  }
  switch (event.GetKeyCode()) {
    case WXK_RIGHT:
    case 'S':
    case 'O':
      StepKey();
      return;
    case WXK_ESCAPE:
      LeaveMode();
      return;
    default:
      break;
  }
  static const struct {
    int key;
    int id;
  } keyItems[] = {{WXK_SPACE, idStopResume},  {'P', idStopResume},        {'+', idFaster},
                  {'=', idFaster},            {WXK_NUMPAD_ADD, idFaster}, {'-', idSlower},
                  {WXK_NUMPAD_SUBTRACT, idSlower}, {WXK_BACK, idReset},   {'R', idReset},
                  {'T', idTouchOverlay},      {'E', idEyeOverlay},        {'C', idContactOverlay},
                  {'D', idDragOverlay},       {'G', idStripCharts},       {'N', idNewEpisode},
                  {WXK_F1, idKeys},           {WXK_F2, idInfoPanel},      {WXK_F3, idProfiler},
                  {WXK_HOME, idResetView},    {WXK_TAB, idHideInterface}};
  for (const auto& item : keyItems) {
    if (event.GetKeyCode() == item.key) {
      Choose(item.id);
      return;
    }
  }
  event.Skip();
}

void VantroMainFrame::StepKey() {
  if (!thread.stepByStep()) Choose(idStepByStep);
  thread.StepOnce();
}

void VantroMainFrame::LeaveMode() {
  if (dragging) {
    LetGo(lastMouseX, lastMouseY);
  } else if (infoShown || profilerShown) {
    if (infoShown) Choose(idInfoPanel);
    if (profilerShown) Choose(idProfiler);
  } else if (interfaceHidden) {
    Choose(idHideInterface);
  } else if (viewZoom != 1.0 || viewShiftX != 0.0 || viewShiftY != 0.0) {
    Choose(idResetView);
  }
}

void VantroMainFrame::ShowInterface(bool shown) {
  interfaceHidden = !shown;
  GetMenuBar()->Show(shown);
  GetToolBar()->Show(shown);
  GetStatusBar()->Show(shown);
  stripCharts->Show(shown && GetMenuBar()->IsChecked(idStripCharts));
  Layout();
  SendSizeEvent();
}

void VantroMainFrame::OnWindowItem(wxCommandEvent& event) {
  const wxMenuItem* item = GetMenuBar()->FindItem(event.GetId());
  const bool checked = item != nullptr && item->IsCheckable() && item->IsChecked();
  switch (event.GetId()) {
    case idStopResume: Choose(thread.stepByStep() ? runningSpeed : idStepByStep); break;
    case idFaster: ChooseSpeedAt(+1); break;
    case idSlower: ChooseSpeedAt(-1); break;
    case idInfoPanel: infoShown = checked; break;
    case idProfiler: profilerShown = checked; break;
    case idHideInterface: ShowInterface(!checked); break;
    case idNewEpisode: NextEpisode(); break;
    case idResetView: ResetView(); break;
    default: break;
  }
  // The panels show at the next frame, also while stopped.
}

void VantroMainFrame::ChooseSpeedAt(int offset) {
  const int count = static_cast<int>(std::size(speedEntries));
  int at = 0;
  for (int i = 0; i < count; ++i) {
    if (GetMenuBar()->IsChecked(speedEntries[i].id)) at = i;
  }
  Choose(speedEntries[std::clamp(at + offset, 0, count - 1)].id);
}

void VantroMainFrame::OnSpeed(wxCommandEvent& event) {
  for (const MenuEntry& entry : speedEntries) {
    if (entry.id != event.GetId()) continue;
    if (entry.id == idStepByStep) {
      thread.SetStepByStep();
    } else {
      thread.SetTimeFactor(entry.timeFactor);
      runningSpeed = entry.id;
    }
  }
}

void VantroMainFrame::OnDisplay(wxCommandEvent& event) {
  for (const MenuEntry& entry : displayEntries) {
    if (entry.id == event.GetId()) thread.SetFrameRate(entry.framesPerSecond);
  }
}

void VantroMainFrame::OnStep(wxCommandEvent&) { thread.StepOnce(); }

void VantroMainFrame::OnCapture(wxCommandEvent&) {
  if (painter == nullptr) return;
  // A capture keeps the world's own picture (608 × 408 pixels at 100 per unit for the
  // demo's box and its walls), whatever the window's size: files and pastes do not
  // depend on how the window was sized.
  std::string svg;
  wxBitmap bitmap(ownPicture.width, ownPicture.height, -1);
  {
    // Both pictures are made from one state of the world, which keeps running after.
    WorldLock::Guard lock = thread.worldLock.forInterface();
    SvgPainter vector(ownPicture.width, ownPicture.height, ownPicture.scale);
    ownPicture.place(vector);
    PaintView(vector);
    svg = vector.document();
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    DcPainter pixels(0, ownPicture.height, ownPicture.scale, nullptr);
    ownPicture.place(pixels);
    pixels.setDC(&dc);
    PaintView(pixels);
  }

  std::string error;
  std::string name;
  if (!writeNewCapture("svg", svg, name, error)) {
    // The message names the file and the cause.
    ShowCaptureMessage(wxString::FromUTF8(error));
    return;
  }
  std::error_code ignored;
  const std::string path = std::filesystem::absolute(name, ignored).string();

  // Vector programs take the SVG, the others the bitmap.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  bool copied = false;
  if (wxTheClipboard->Open()) {
    auto* data = new wxDataObjectComposite;
    auto* vector = new wxCustomDataObject(wxDataFormat("image/svg+xml"));
    vector->SetData(svg.size(), svg.data());
    data->Add(vector, true);
    data->Add(new wxBitmapDataObject(bitmap));
    copied = wxTheClipboard->SetData(data);
    wxTheClipboard->Close();
    // The toolkit keeps the clipboard's data in hidden windows of its own; a close
    // request to one of them must not take it away under the toolkit's feet.
    guardClipboardWindows();
  }
  ShowCaptureMessage(wxString::FromUTF8(path) + (copied ? " written, picture copied" : " written; no clipboard to copy to"));
}

void VantroMainFrame::OnCapturePng(wxCommandEvent&) {
  if (painter == nullptr) return;
  // The picture as the window shows it, at its size and in its view, without the
  // banners and panels over it.
  const wxSize size = canvas->GetClientSize();
  wxBitmap shot(std::max(size.x, 1), std::max(size.y, 1), 24);
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    wxMemoryDC dc(shot);
    DrawWorld(dc);
    painter->setDC(nullptr);
  }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryOutputStream out;
  std::string error;
  std::string name;
  if (!shot.ConvertToImage().SaveFile(out, wxBITMAP_TYPE_PNG)) {
    ShowCaptureMessage("the picture could not be made into a PNG");
    return;
  }
  std::string png(out.GetLength(), '\0');
  out.CopyTo(png.data(), png.size());
  if (!writeNewCapture("png", png, name, error)) {
    ShowCaptureMessage(wxString::FromUTF8(error));
    return;
  }
  std::error_code ignored;
  ShowCaptureMessage(wxString::FromUTF8(std::filesystem::absolute(name, ignored).string() + " written"));
}

void VantroMainFrame::ShowCaptureMessage(const wxString& text) {
  SetStatusText(text, 2);
  captureMessageTimer.StartOnce(captureMessageMs);
}

void VantroMainFrame::Replace(std::unique_ptr<Simulation> fresh, std::string& error) {
  if (canvas->HasCapture()) canvas->ReleaseMouse();
  {
    // The thread reaches the world only under the lock: once it is released again, the
    // thread, the painter and any drag all see the fresh world.
    WorldLock::Guard lock = thread.worldLock.forInterface();
    // A fresh scene comes with its own controllers; the one the user chose drives its
    // agent instead. A policy that does not fit the new agent gives way to the scene's.
    if (driver != Driver::scene && !PutController(*fresh, error) && driver == Driver::policy) driver = Driver::scene;
    world = fresh.get();
    thread.world = world;
    ownedWorld = std::move(fresh);  // the previous fresh world, if any, goes here
    speedSteps = 0;
    profileBefore = StepProfile();
    episode = EpisodeState();
    channelHistory.reset();
  }
  ownPicture = pictureFrame(*world);
  const auto* scene = dynamic_cast<const SceneWorld*>(world);
  sceneController = scene != nullptr ? sceneControllerText(scene->scene) : std::string();
  hasAgent = agentOf(world) != nullptr;
  FitPicture();
  ShowController();
  // No burst to make up for the old scene's time.
  if (!thread.stepByStep()) thread.SetTimeFactor(thread.timeFactor());
}

void VantroMainFrame::Reset() {
  if (!makeWorld) return;
  episodeNumber = 1;
  successes = 0;
  lastOutcome.clear();
  std::string ignored;  // a policy that fitted once fits the same scene again
  Replace(makeWorld(), ignored);
}

void VantroMainFrame::OnReset(wxCommandEvent&) { Reset(); }

bool VantroMainFrame::ShowScene(const SceneDef& scene, const std::string& file, std::string& error) {
  std::unique_ptr<Simulation> fresh;
  try {
    fresh = std::make_unique<SceneWorld>(scene);
  } catch (const std::exception& fault) {
    // A checked scene builds; one that does not is refused like an unsound file.
    error = file + ": " + fault.what();
    return false;
  }
  // The seed the scene gives its agent's random controller, for "Random" and a task.
  if (const std::optional<std::size_t> learner = learnerIndex(scene);
      learner && scene.creatures[*learner].controller.kind == ControllerDef::Kind::random)
    sceneSeed = scene.creatures[*learner].controller.seed;
  makeWorld = [scene] { return std::make_unique<SceneWorld>(scene); };
  std::string why;
  Replace(std::move(fresh), why);
  SetTitle(wxString::FromUTF8(sceneTitle(baseTitle.utf8_string(), scene, file)));
  if (!why.empty()) error = "policy not used: " + why;
  if (painter != nullptr && !closing) DrawAndShow();
  return true;
}

bool VantroMainFrame::PutController(Simulation& target, std::string& error) {
  auto* scene = dynamic_cast<SceneWorld*>(&target);
  Agent* learner = scene != nullptr ? scene->learner() : nullptr;
  if (learner == nullptr) {
    error = "the scene has no creature for the policy to drive";
    return false;
  }
  std::unique_ptr<Controller> next;
  switch (driver) {
    case Driver::scene: return true;  // as the scene built it
    case Driver::random:
      next = std::make_unique<RandomController>(learner->controllerInputs(), learner->controllerOutputs(), sceneSeed);
      break;
    case Driver::policy:
      if (!policy) return false;
      next = makePolicyController(*policy, *scene, TaskSeed(), error);
      if (!next) return false;
      break;
  }
  learner->setController(next.release());
  return true;
}

// The worker shares this with the window rather than being waited for: a read may
// never end (a pipe nobody writes to), and the window must close all the same. The
// window lets go of it by clearing `frame`; the worker then drops its result.
struct VantroMainFrame::FileRead {
  std::string path;
  std::function<void(const std::string&)> done;
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  VantroMainFrame* frame = nullptr;  // under `mutex`

  // Written by the worker before it hands the read back.
  bool ok = false;
  std::string error;
  Policy policy;    // a policy file's
  SceneFile scene;  // a scene file's
};

std::shared_ptr<VantroMainFrame::FileRead> VantroMainFrame::StartRead(
    const std::string& path, std::function<void(const std::string&)> done, std::function<void(FileRead&)> work,
    void (VantroMainFrame::*finish)(const std::shared_ptr<FileRead>&)) {
  auto read = std::make_shared<FileRead>();
  read->path = path;
  read->done = std::move(done);
  read->frame = this;
  captureMessageTimer.Stop();  // the message stays until the read ends
  std::thread([read, work = std::move(work), finish] {
    work(*read);
    // Posted under the lock, so that a window going away either takes the event with
    // it or is never posted to.
    std::lock_guard<std::mutex> lock(read->mutex);
    if (read->frame != nullptr) read->frame->CallAfter([frame = read->frame, read, finish] { (frame->*finish)(read); });
  }).detach();
  return read;
}

void VantroMainFrame::Abandon(std::shared_ptr<FileRead>& read) {
  if (!read) return;
  read->abandoned = true;
  {
    std::lock_guard<std::mutex> lock(read->mutex);
    read->frame = nullptr;
  }
  read.reset();
}

void VantroMainFrame::LoadPolicy(const std::string& path, std::function<void(const std::string& error)> done) {
  Abandon(policyRead);
  SetStatusText(wxString::FromUTF8("loading policy " + path + "…"), 2);
  policyRead = StartRead(
      path, std::move(done),
      [](FileRead& read) {
        read.ok = readPolicyFile(read.path, read.policy, read.error,
                                 [&] { return read.abandoned.load(std::memory_order_relaxed); });
      },
      &VantroMainFrame::FinishLoadingPolicy);
}

void VantroMainFrame::FinishLoadingPolicy(const std::shared_ptr<FileRead>& read) {
  if (read != policyRead || closing) return;
  policyRead.reset();
  const std::string& path = read->path;
  std::string error = read->error;
  bool ok = read->ok;
  if (ok) {
    const std::optional<Policy> previous = policy;
    const Driver previousDriver = driver;
    policy = std::move(read->policy);
    driver = Driver::policy;
    WorldLock::Guard lock = thread.worldLock.forInterface();
    std::string why;
    ok = PutController(*world, why);
    if (!ok) {
      // The agent keeps the controller it had, and so does a later "Reset".
      error = path + ": " + why;
      policy = previous;
      driver = previousDriver;
    }
  }
  if (ok) {
    policyFile = std::filesystem::path(path).filename().string();
    ShowCaptureMessage(wxString::FromUTF8("policy " + std::filesystem::absolute(path).string() + " loaded"));
  } else {
    ShowCaptureMessage(wxString::FromUTF8("policy not loaded: " + error));
  }
  ShowController();
  if (read->done) read->done(ok ? std::string() : error);
}

void VantroMainFrame::OpenScene(const std::string& path, std::function<void(const std::string& error)> done) {
  Abandon(sceneRead);
  SetStatusText(wxString::FromUTF8("opening scene " + path + "…"), 2);
  sceneRead = StartRead(
      path, std::move(done), [](FileRead& read) { read.ok = SceneFile::load(read.path, read.scene, read.error); },
      &VantroMainFrame::FinishOpeningScene);
}

void VantroMainFrame::FinishOpeningScene(const std::shared_ptr<FileRead>& read) {
  if (read != sceneRead || closing) return;
  sceneRead.reset();
  std::string error = read->error;
  // The error, if any, names the file.
  bool ok = read->ok && ShowScene(read->scene.scene(), read->path, error);
  if (!ok) {
    ShowCaptureMessage(wxString::FromUTF8("scene not opened: " + error));
  } else {
    const std::string opened = "scene " + std::filesystem::absolute(read->path).string() + " opened";
    ShowCaptureMessage(wxString::FromUTF8(error.empty() ? opened : opened + "; " + error));
    error.clear();
  }
  if (read->done) read->done(ok ? std::string() : error);
}

void VantroMainFrame::UseRandomController() {
  driver = Driver::random;
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    std::string error;
    PutController(*world, error);
  }
  ShowController();
}

wxString VantroMainFrame::ControllerText() const {
  switch (driver) {
    case Driver::policy: return wxString::FromUTF8("policy " + policyFile);
    case Driver::random: return hasAgent ? wxString("random controller") : wxString("no creature");
    case Driver::scene: break;
  }
  return sceneController.empty() ? wxString("random controller") : wxString::FromUTF8(sceneController);
}

void VantroMainFrame::LayOutStatus() {
  // Fixed widths only, worked out for the bar's present width: a field that takes "the
  // rest" goes negative in a narrow window, and GTK then draws a rectangle of negative
  // size.
  wxStatusBar* status = GetStatusBar();
  if (status == nullptr) return;
  // The size grip is drawn inside the last field, about a bar's height wide.
  const int grip = status->GetSize().y;
  const int controller = status->GetTextExtent(status->GetStatusText(3)).x + statusPadding + grip;
  const StatusWidths w = statusWidths(status->GetClientSize().x, stepFieldWidth, ratesFieldWidth, controller,
                                      fewestRatesWidth, fewestMessageWidth, fewestControllerWidth + grip);
  const int widths[4] = {w.step, w.rates, w.message, w.controller};
  status->SetStatusWidths(4, widths);
}

void VantroMainFrame::ShowController() {
  // The field grows to the policy file's name as far as the message field lets it.
  SetStatusText(ControllerText(), 3);
  LayOutStatus();
  wxMenuBar* bar = GetMenuBar();
  bar->Enable(idPolicyController, policy.has_value());
  if (policy) bar->SetLabel(idPolicyController, wxString::FromUTF8("Policy " + policyFile));
  bar->Check(driver == Driver::policy ? idPolicyController : idRandomController, true);
}

void VantroMainFrame::OnController(wxCommandEvent& event) {
  if (event.GetId() == idRandomController) {
    UseRandomController();
    return;
  }
  if (!policy) return;
  const Driver previous = driver;
  driver = Driver::policy;
  std::string error;
  bool ok = false;
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    ok = PutController(*world, error);
  }
  if (!ok) {
    driver = previous;
    ShowCaptureMessage(wxString::FromUTF8("policy not used: " + error));
  }
  ShowController();
}

void VantroMainFrame::OnLoadPolicy(wxCommandEvent&) {
  wxFileDialog dialog(this, "Load policy", wxEmptyString, wxEmptyString, "Policy files (*.json)|*.json|All files|*",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  LoadPolicy(dialog.GetPath().utf8_string());
}

void VantroMainFrame::OnOpenScene(wxCommandEvent&) {
  wxFileDialog dialog(this, "Open scene", wxEmptyString, wxEmptyString, "Scene files (*.json)|*.json|All files|*",
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  OpenScene(dialog.GetPath().utf8_string());
}

void VantroMainFrame::OnQuit(wxCommandEvent&) { Close(); }

void VantroMainFrame::ShowKeys() {
  auto* dialog = new wxDialog(this, wxID_ANY, "Keys", wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_DIALOG_STYLE, "keys");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  wxString text = keysText();
  text.Replace("\t", wxString::FromUTF8("  —  "));
  sizer->Add(new wxStaticText(dialog, wxID_ANY, text), 1, wxALL, 12);
  sizer->Add(dialog->CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 8);
  dialog->SetSizerAndFit(sizer);
  // Not modal: the world keeps running while the list is open.
  dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Destroy(); }, wxID_OK);
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
  dialog->Show();
}

void VantroMainFrame::OnKeys(wxCommandEvent&) { ShowKeys(); }

void VantroMainFrame::OnOverlay(wxCommandEvent& event) {
  const bool on = GetMenuBar()->IsChecked(event.GetId());
  switch (event.GetId()) {
    case idTouchOverlay: overlays.touch = on; break;
    case idEyeOverlay: overlays.eye = on; break;
    case idContactOverlay: overlays.contacts = on; break;
    case idDragOverlay: overlays.drag = on; break;
    case idStripCharts: ShowStripCharts(on); break;
    default: break;
  }
}

void VantroMainFrame::OnClose(wxCloseEvent& event) {
  // End the simulation thread before the window starts to go: from here on nothing is
  // drawn, and nothing waits for a window that is no longer there.
  closing = true;
  Abandon(policyRead);
  Abandon(sceneRead);
  captureMessageTimer.Stop();
  if (canvas->HasCapture()) canvas->ReleaseMouse();
  thread.Finish();
  event.Skip();
}

}  // namespace pelmora
