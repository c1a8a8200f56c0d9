#pragma once

#include <wx/string.h>

class wxMenuItem;

namespace pelmora {

// Menu labels of the form "name\tnote" carry a note for the menu's accelerator
// column ("x1 \treal time"). GTK shows only real shortcuts there, and the toolkit
// would try to read the note as one and complain; so items get the name alone and the
// note is shown in the column by these helpers.
void setAcceleratorColumn(wxMenuItem* item, const wxString& note);

// The note shown in the item's accelerator column, read back from the toolkit; empty
// when there is none.
wxString acceleratorColumn(const wxMenuItem* item);

}  // namespace pelmora
