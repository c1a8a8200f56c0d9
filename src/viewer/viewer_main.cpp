// pelmora: the viewer. Shows the demo scene, or a scene file's, in a window and lets the user run it at
// a chosen speed, step it, drag its bodies and capture its picture.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "viewer/simulation_app.h"
#include "viewer/viewer_options.h"

namespace {

// The display variables that are set, as "DISPLAY=:0", for the message that says no
// display could be opened; empty when neither is.
std::string displaysNamed() {
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + value;
  }
  return named;
}

// The status of a viewer that cannot start: a bad option, or no display.
constexpr int cannotStart = 2;

int noDisplay(const std::string& named) {
  if (named.empty())
    std::fputs("pelmora: no display (DISPLAY and WAYLAND_DISPLAY are unset); pelmora-run runs without a window\n",
               stderr);
  else
    std::fprintf(stderr, "pelmora: cannot open the display (%s); pelmora-run runs without a window\n", named.c_str());
  return cannotStart;
}

// Holds what the process writes to its standard error meanwhile: the X library
// complains there by itself ("Authorization required, …") before the toolkit's start
// fails, and the one line of noDisplay() should be all the user sees. Kept() hands it
// back when the start succeeded after all, so that no warning of the toolkit's is lost.
class HeldStandardError {
 public:
  HeldStandardError() : held(std::tmpfile()) {
    std::fflush(stderr);
    saved = held != nullptr ? dup(STDERR_FILENO) : -1;
    if (saved >= 0) dup2(fileno(held), STDERR_FILENO);
  }
  ~HeldStandardError() {
    restore();
    if (held != nullptr) std::fclose(held);
  }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // Puts the real standard error back, what was held dropped.
  void dropped() { restore(); }
  // Puts the real standard error back and writes what was held to it.
  void kept() {
    restore();
    if (held == nullptr) return;
    std::rewind(held);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, held)) > 0) std::fwrite(buffer, 1, n, stderr);
    std::fflush(stderr);
  }

 private:
  void restore() {
    if (saved >= 0) {
      std::fflush(stderr);
      dup2(saved, STDERR_FILENO);
      close(saved);
      saved = -1;
    }
  }
  std::FILE* held;
  int saved = -1;
};

}  // namespace

int main(int argc, char** argv) {
  // The options are read before the toolkit starts, so that --help and a bad argument
  // need no display.
  const std::vector<std::string> args(argv + 1, argv + argc);
  pelmora::ViewerOptions options;
  std::string error;
  if (!pelmora::parseViewerOptions(args, options, error)) {
    std::fprintf(stderr, "pelmora: %s\n", error.c_str());
    return cannotStart;
  }
  if (options.help) {
    std::fputs(pelmora::viewerUsage().c_str(), stdout);
    return 0;
  }
  // Without a display the toolkit would abort from deep inside, trying to show its
  // complaint in a dialogue box; say so in one line before touching it.
  const std::string named = displaysNamed();
  if (named.empty()) return noDisplay(named);

  wxApp::SetInstance(new pelmora::App(options));
  // The toolkit sees the program's name only: every option is the viewer's.
  int toolkitArgc = 1;
  {
    // A display that is named but cannot be opened fails the toolkit's start. Its own
    // message would go to the dialogue box it cannot open; a quiet log of our own is
    // in place instead, and the one line below says what happened.
    wxLog::SetActiveTarget(new wxLogStderr);
    wxLogNull quiet;
    HeldStandardError held;
    if (!wxEntryStart(toolkitArgc, argv)) {
      delete wxLog::SetActiveTarget(nullptr);
      held.dropped();
      return noDisplay(named);
    }
    held.kept();
  }
  // As wxEntry goes on: OnExit only after an OnInit that succeeded.
  int status = -1;
  if (wxTheApp->CallOnInit()) {
    status = wxTheApp->OnRun();
    wxTheApp->OnExit();
  }
  wxEntryCleanup();
  return status;
}
