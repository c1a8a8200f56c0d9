// pelmora: the viewer. Shows the demo scene in a window and lets the user run it at
// a chosen speed, step it, drag its bodies and capture its picture.
#include <wx/app.h>

#include "viewer/simulation_app.h"

wxIMPLEMENT_APP(pelmora::App);
