// pelmora: the viewer. Shows the demo scene in a window and lets the user run it at
// a chosen speed, step it, drag its bodies and capture its picture.
#include <cstdio>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "viewer/simulation_app.h"
#include "viewer/viewer_options.h"

int main(int argc, char** argv) {
  // The options are read before the toolkit starts, so that --help and a bad argument
  // need no display.
  const std::vector<std::string> args(argv + 1, argv + argc);
  pelmora::ViewerOptions options;
  std::string error;
  if (!pelmora::parseViewerOptions(args, options, error)) {
    std::fprintf(stderr, "pelmora: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(pelmora::viewerUsage().c_str(), stdout);
    return 0;
  }
  wxApp::SetInstance(new pelmora::App(options));
  // The toolkit sees the program's name only: every option is the viewer's.
  int toolkitArgc = 1;
  return wxEntry(toolkitArgc, argv);
}
