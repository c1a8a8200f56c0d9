#pragma once

#include <string>

namespace pelmora {

// The texts of the viewer's status bar, kept apart from the toolkit so that they are
// tested headless and so that the window can size its fields from their longest forms.

// A time factor in one form everywhere: "x0.1", "x1", "x2.5", "x49.8", "x1000": three
// significant digits at most, never a trailing zero or point.
std::string formatTimeFactor(double factor);

// "Step: 1234".
std::string formatStepLabel(unsigned long step);

// The measured speed: "49991 steps/s (x1000), 28 frames/s"; "1 step/s", "1 frame/s".
std::string formatRates(double stepsPerSecond, double timeStep, double framesPerSecond);

// The widths of the status bar's four fields, in pixels.
struct StatusWidths {
  int step;
  int rates;
  int message;
  int controller;
};

// How a bar `barWidth` pixels wide shares its room: the step field gets `step`, the
// rates `rates`, the controller `controller` (its text's width) and the message the
// rest. Short of room, the rates give way first, down to `fewestRates` (a typical
// text rather than the longest), so that the message keeps `fewestMessage`; then the
// controller, down to `fewestController`. No
// width is ever below `fewestMessage` for the message, nor below 1 for the others:
// when even the least of each does not fit, the fields run past the bar's end
// rather than shrinking to nothing.
StatusWidths statusWidths(int barWidth, int step, int rates, int controller, int fewestRates, int fewestMessage,
                          int fewestController);

// The longest texts the fields can hold, to size them.
std::string longestStepLabel();
std::string longestRates();

}  // namespace pelmora
