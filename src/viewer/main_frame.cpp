#include "viewer/main_frame.h"

#include <string>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcclient.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "viewer/dc_painter.h"
#include "viewer/menu_column.h"
#include "picture/output_file.h"
#include "picture/picture.h"
#include "world/simulation.h"

#include "viewer/pelmora_icon.xpm"

namespace pelmora {

namespace {

struct MenuEntry {
  int id;
  const char* label;  // "name\tnote": the note goes to the accelerator column
  float timeFactor;   // "Speed" items; 0 for step by step
  int framesPerSecond;  // "Display" items
};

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
    {idFrames30, "30 Frames Per Second", 0.0f, 30},
    {idFrames60, "60 FPS", 0.0f, 60},
    {idFrames90, "90 FPS", 0.0f, 90},
};

void appendRadioItems(wxMenu* menu, const MenuEntry* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const wxString label = wxString::FromUTF8(entries[i].label);
    wxMenuItem* item = menu->AppendRadioItem(entries[i].id, label.BeforeFirst('\t'), wxEmptyString);
    if (label.Find('\t') != wxNOT_FOUND) setAcceleratorColumn(item, label.AfterFirst('\t'));
  }
}

// "x1.00", "x49.8", "x998": three significant digits without an exponent.
wxString factorText(double factor) {
  if (factor < 10.0) return wxString::Format("x%.2f", factor);
  if (factor < 100.0) return wxString::Format("x%.1f", factor);
  return wxString::Format("x%.0f", factor);
}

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

}  // namespace

wxIMPLEMENT_CLASS(VantroMainFrame, wxFrame);

wxBEGIN_EVENT_TABLE(VantroMainFrame, wxFrame)
  EVT_CLOSE(VantroMainFrame::OnClose)
  EVT_MENU_RANGE(idStepByStep, idMaximumSpeed, VantroMainFrame::OnSpeed)
  EVT_MENU_RANGE(idFrames30, idFrames90, VantroMainFrame::OnDisplay)
  EVT_MENU(idStep, VantroMainFrame::OnStep)
  EVT_MENU(idCapture, VantroMainFrame::OnCapture)
wxEND_EVENT_TABLE()

VantroMainFrame::VantroMainFrame(const wxString& title, Simulation* world_, int width_, int height_, int scale_)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      world(world_),
      thread(this),
      width(width_),
      height(height_),
      scale(scale_) {
  thread.world = world;
  SetIcon(wxIcon(pelmora_icon_xpm));
  SetBackgroundColour(*wxWHITE);

  backBuffer.Create(width, height, -1);
  memoryDC.SelectObject(backBuffer);
  memoryDC.SetBackground(*wxWHITE_BRUSH);
  memoryDC.Clear();

  wxStatusBar* status = CreateStatusBar(3, wxSTB_SIZEGRIP, 0, "status_line");
  // Room for "Step: 12345678" and "49999 steps/s, x1000 real time"; the rest for
  // what became of the last capture.
  const int fieldWidths[3] = {110, 200, -1};
  status->SetStatusWidths(3, fieldWidths);

  wxToolBar* toolBar = CreateToolBar(wxTB_NOICONS | wxTB_TEXT, wxID_ANY, "toolbar");
  toolBar->AddTool(idStep, "Step", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, wxEmptyString, wxEmptyString);
  toolBar->AddTool(idCapture, "Capture", wxNullBitmap, wxNullBitmap, wxITEM_NORMAL, wxEmptyString, wxEmptyString);
  toolBar->Realize();

  CreateMenus();

  // The picture and the mouse both belong to this canvas, the frame's only child, which
  // fills the area below the toolbar: they share its top-left corner as their origin,
  // whatever height the toolbar has.
  canvas = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(width, height + 5), wxFULL_REPAINT_ON_RESIZE, "picture");
  canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas->Bind(wxEVT_PAINT, &VantroMainFrame::OnPaintCanvas, this);
  // The other mouse events (wheel, middle button, entering and leaving) keep the
  // toolkit's own handling.
  for (const auto& type : {wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_LEFT_UP, wxEVT_RIGHT_DOWN,
                           wxEVT_RIGHT_DCLICK, wxEVT_RIGHT_UP}) {
    canvas->Bind(type, &VantroMainFrame::OnMouse, this);
  }
  canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, &VantroMainFrame::OnCaptureLost, this);

  SetClientSize(width, height + 5);
  thread.Create();
}

VantroMainFrame::~VantroMainFrame() {
  closing = true;
  thread.Finish();
  delete painter;
  painter = nullptr;
}

void VantroMainFrame::CreateMenus() {
  auto* speed = new wxMenu;
  appendRadioItems(speed, speedEntries, std::size(speedEntries));
  auto* display = new wxMenu;
  appendRadioItems(display, displayEntries, std::size(displayEntries));
  speed->Check(idRealTime, true);
  display->Check(idFrames30, true);
  auto* bar = new wxMenuBar;
  bar->Append(speed, "Speed");
  bar->Append(display, "Display");
  SetMenuBar(bar);
}

void VantroMainFrame::Start() {
  if (painter != nullptr) return;
  painter = new DcPainter(0, height, static_cast<float>(scale), GetStatusBar());
  speedSince = std::chrono::steady_clock::now();
  thread.Start();
}

void VantroMainFrame::DrawWorld(wxDC& dc) {
  painter->setDC(&dc);
  paintPicture(*world, *painter);
}

void VantroMainFrame::Repaint() {
  if (!closing && painter != nullptr) {
    {
      WorldLock::Guard lock = thread.worldLock.forInterface();
      DrawWorld(memoryDC);
      ShowMeasuredSpeed();
    }
    ++framesDrawn;
    canvas->Refresh(false);
  }
  // Whatever happened, the simulation thread may step on.
  thread.RepaintDone();
}

void VantroMainFrame::ShowMeasuredSpeed() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - speedSince).count();
  if (seconds < 1.0) return;
  const double rate = static_cast<double>(world->stepCount - speedSteps) / seconds;
  SetStatusText(wxString::Format("%.0f steps/s, ", rate) + factorText(rate * world->getTimeStep()) + " real time", 1);
  speedSince = now;
  speedSteps = world->stepCount;
}

void VantroMainFrame::OnPaintCanvas(wxPaintEvent&) {
  wxPaintDC dc(canvas);
  dc.Blit(0, 0, width, height, &memoryDC, 0, 0, wxCOPY, false);
  // Whatever of the canvas lies beyond the picture stays white.
  const wxSize size = canvas->GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  if (size.x > width) dc.DrawRectangle(width, 0, size.x - width, size.y);
  if (size.y > height) dc.DrawRectangle(0, height, width, size.y - height);
}

std::uint32_t VantroMainFrame::StepCount() {
  WorldLock::Guard lock = thread.worldLock.forInterface();
  return world->stepCount;
}

void VantroMainFrame::Choose(int id) {
  GetMenuBar()->Check(id, true);
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  ProcessWindowEvent(event);
}

bool VantroMainFrame::ToWorld(const wxMouseEvent& event, float& x, float& y) const {
  if (painter == nullptr) return false;
  x = (static_cast<float>(event.GetX()) - painter->offsetX) / painter->scaleX;
  y = (static_cast<float>(event.GetY()) - painter->offsetY) / painter->scaleY;
  return true;
}

void VantroMainFrame::OnMouse(wxMouseEvent& event) {
  const MouseAction action = mouseAction(event);
  // A release ends the capture whatever else happens.
  if (action == MouseAction::letGo && canvas->HasCapture()) canvas->ReleaseMouse();
  float x;
  float y;
  if (action == MouseAction::none || !ToWorld(event, x, y)) return;
  if (action == MouseAction::letGo) {
    LetGo(x, y);
    return;
  }
  if (action == MouseAction::grab || action == MouseAction::drag) {
    // Keep the drag's events coming when the pointer leaves the window.
    if (action == MouseAction::grab && !canvas->HasCapture()) canvas->CaptureMouse();
    lastMouseX = x;
    lastMouseY = y;
  }
  WorldLock::Guard lock = thread.worldLock.forInterface();
  switch (action) {
    case MouseAction::grab: world->mouseLeftDown(x, y); break;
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
  WorldLock::Guard lock = thread.worldLock.forInterface();
  world->mouseLeftUp(x, y);
}

void VantroMainFrame::OnSpeed(wxCommandEvent& event) {
  for (const MenuEntry& entry : speedEntries) {
    if (entry.id != event.GetId()) continue;
    if (entry.id == idStepByStep) thread.SetStepByStep();
    else thread.SetTimeFactor(entry.timeFactor);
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
  // Both pictures are made from one state of the world, which keeps running after.
  std::string svg;
  wxBitmap bitmap(width, height, -1);
  {
    WorldLock::Guard lock = thread.worldLock.forInterface();
    svg = pictureSvg(*world);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    DrawWorld(dc);
    // Never leave the painter pointing at a device context about to go away.
    painter->setDC(&memoryDC);
  }

  std::string error;
  if (!writeWholeFile(captureFileName, svg, error)) {
    // The message names the file and the cause.
    SetStatusText(wxString::FromUTF8(error), 2);
    return;
  }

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
  }
  SetStatusText(wxString::Format(copied ? "%s written, picture copied" : "%s written; no clipboard to copy to",
                                 captureFileName),
                2);
}

void VantroMainFrame::OnClose(wxCloseEvent& event) {
  // End the simulation thread before the window starts to go: from here on nothing is
  // drawn, and nothing waits for a window that is no longer there.
  closing = true;
  if (canvas->HasCapture()) canvas->ReleaseMouse();
  thread.Finish();
  event.Skip();
}

}  // namespace pelmora
