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

// The longest texts the fields can hold, to size them.
std::string longestStepLabel();
std::string longestRates();

}  // namespace pelmora
