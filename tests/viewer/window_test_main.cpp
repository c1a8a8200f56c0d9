// The window tests: the real main window, driven through the toolkit and through
// real pointer input, on whatever X server DISPLAY names (a private Xvfb under CTest).
#include <cstdio>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "support/window_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "window tests: the toolkit cannot start (is DISPLAY set?)\n");
    return 1;
  }
  pelmora::testing::recordToolkitMessages();
  int result = 1;
  if (wxTheApp->CallOnInit()) result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
