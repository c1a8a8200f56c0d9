#pragma once

namespace pelmora {

// The toolkit keeps what it puts on the clipboard in hidden windows of its own and
// waits on them when it lets the clipboard go, at the latest when the program ends. A
// close request sent to one of them (a desktop's "close all windows", say) would
// destroy it, and the program would then wait for ever on its exit. This makes every
// such hidden window hide on a close request instead of going. Idempotent.
void guardClipboardWindows();

// Sends a close request to each hidden window that guardClipboardWindows() protects,
// as a desktop might; for tests. Returns how many it sent.
int requestCloseOfHiddenWindows();

}  // namespace pelmora
