#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include "viewer/main_frame.h"
#include "world/simulation.h"

namespace pelmora::testing {

// Runs the toolkit's event loop until `done` holds or `timeoutMs` have passed;
// returns whether `done` holds. Generous timeouts: the machine may be loaded.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for `ms` milliseconds.
void pump(int ms);

// Everything the toolkit logged, and every failed toolkit assertion, since the last
// call of forgetToolkitMessages().
const std::vector<std::string>& toolkitMessages();
void forgetToolkitMessages();
// Installs the recorders; called once by the test program's main.
void recordToolkitMessages();

// Real pointer input through the X server (XTest), at a pixel of `window`'s client area.
void pointerTo(wxWindow* window, wxPoint pixel);
void leftDown();
void leftUp();
void rightDown();
void rightUp();

// A world that records the mouse calls it receives and counts its steps.
class SpyWorld : public Simulation {
 public:
  struct Call {
    std::string op;
    float x;
    float y;
  };

  void step() override { ++stepCount; }
  void mouseMove(float x, float y) override;
  bool mouseLeftDown(float x, float y) override;
  void mouseRightDown(float x, float y) override;
  void mouseLeftUp(float x, float y) override;
  void mouseRightUp(float x, float y) override;

  std::vector<Call> calls;  // user-interface thread only
};

// The main window on a world of the test's choice, started and drawn at least once.
class OpenWindow {
 public:
  explicit OpenWindow(Simulation* world);
  ~OpenWindow();

  VantroMainFrame* operator->() const { return frame.get(); }
  VantroMainFrame* get() const { return frame.get(); }
  // Closes the window as the user does and waits until it is gone; returns the
  // milliseconds from the close to the frame's destruction.
  double close();
  bool isOpen() const { return frame.get() != nullptr; }

  // The number in the status bar's "Step: N".
  long shownStep() const;
  wxString statusText(int field) const;

 private:
  wxWeakRef<VantroMainFrame> frame;
};

}  // namespace pelmora::testing
