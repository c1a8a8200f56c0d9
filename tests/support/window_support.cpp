/*
 * Drives a real window from a test: simulated input goes out, then a temporary event loop runs so
 * that the window can react before the helper returns. All waiting comes down to waitUntil, which
 * pump, the input helpers and OpenWindow build on. Toolkit logs and failed assertions collect in
 * one shared list.
 */
#include "support/window_support.h"

#include <chrono>

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace pelmora::testing {

namespace {

// A local static exists from its first use, so the log target and the assert handler can write to
// it at any time.
std::vector<std::string>& messages() {
  static std::vector<std::string> m;
  return m;
}

class RecordingLog : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override {
    messages().push_back(text.utf8_string());
  }
};

// Returns after noting the failure, so the program runs on and the test can inspect the message.
void recordAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  messages().push_back("assertion " + cond.utf8_string() + " failed in " + func.utf8_string() + " (" +
                       file.utf8_string() + ":" + std::to_string(line) + "): " + msg.utf8_string());
}

// Gives the X server and the toolkit time to turn a simulated input into events.
void settle() { pump(30); }

}  // namespace

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  wxGUIEventLoop loop;
  wxTimer tick;
  tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // Checked every 5 ms; a timeout leaves the loop the same way as success.
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.Exit();
  });
  tick.Start(5);
  loop.Run();
  tick.Stop();
  // Asks once more, so `done` must still hold after it first did.
  return done();
}

void pump(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is the deadline itself; the extra second, 1030 ms for pump(30), is only a
  // backstop.
  waitUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, ms + 1000);
}

const std::vector<std::string>& toolkitMessages() { return messages(); }

void forgetToolkitMessages() { messages().clear(); }

void recordToolkitMessages() {
  // SetActiveTarget hands back the previous target, which is then the caller's to delete.
  delete wxLog::SetActiveTarget(new RecordingLog);
  wxLog::SetLogLevel(wxLOG_Max);
  wxLog::SetVerbose(true);
  wxSetAssertHandler(recordAssert);
}

void pointerTo(wxWindow* window, wxPoint pixel) {
  // The simulator takes screen coordinates, hence the conversion from the client area.
  wxUIActionSimulator().MouseMove(window->ClientToScreen(pixel));
  settle();
}

void leftDown() {
  // Presses wherever the pointer stands, so pointerTo comes first.
  wxUIActionSimulator().MouseDown(wxMOUSE_BTN_LEFT);
  settle();
}

void leftUp() {
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_LEFT);
  settle();
}

void rightDown() {
  wxUIActionSimulator().MouseDown(wxMOUSE_BTN_RIGHT);
  settle();
}

void rightUp() {
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_RIGHT);
  settle();
}

void SpyWorld::mouseMove(float x, float y) {
  calls.push_back({"mouseMove", x, y});
  // Of the mouse calls only this one is passed on to Simulation; the others just store the
  // position.
  Simulation::mouseMove(x, y);
}

bool SpyWorld::mouseLeftDown(float x, float y) {
  calls.push_back({"mouseLeftDown", x, y});
  mouseX = x;
  mouseY = y;
  return false;
}

void SpyWorld::mouseRightDown(float x, float y) {
  calls.push_back({"mouseRightDown", x, y});
  mouseX = x;
  mouseY = y;
}

void SpyWorld::mouseLeftUp(float x, float y) {
  calls.push_back({"mouseLeftUp", x, y});
  mouseX = x;
  mouseY = y;
}

void SpyWorld::mouseRightUp(float x, float y) {
  calls.push_back({"mouseRightUp", x, y});
  mouseX = x;
  mouseY = y;
}

OpenWindow::OpenWindow(Simulation* world) {
  auto* f = new VantroMainFrame("Pelmora", world);
  frame = f;
  f->Show(true);
  f->Start();
  // Shown, placed, and a few frames drawn: the canvas holds a picture.
  waitUntil([&] { return f->Canvas()->IsShownOnScreen() && f->FramesDrawn() >= 3; });
}

OpenWindow::~OpenWindow() {
  // A test may have closed the window already; the weak reference is then null.
  if (isOpen()) close();
}

double OpenWindow::close() {
  const auto start = std::chrono::steady_clock::now();
  // Close only starts the end of the frame; its destruction needs the event loop, which the wait
  // runs.
  frame->Close();
  waitUntil([&] { return !isOpen(); });
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

long OpenWindow::shownStep() const {
  long n = -1;
  // "Step: 42" gives 42; a text without a space leaves n at -1.
  statusText(0).AfterFirst(' ').ToLong(&n);
  return n;
}

wxString OpenWindow::statusText(int field) const { return frame->GetStatusBar()->GetStatusText(field); }

}  // namespace pelmora::testing
