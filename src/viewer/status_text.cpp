#include "viewer/status_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>

namespace pelmora {

namespace {

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "12 things/s" or "1 thing/s".
std::string perSecond(double rate, const char* singular, const char* plural) {
  const double whole = std::round(rate);
  return printed("%.0f ", whole) + (whole == 1.0 ? singular : plural) + "/s";
}

}  // namespace

std::string formatTimeFactor(double factor) {
  if (!std::isfinite(factor) || factor < 0.0) factor = 0.0;
  // Decimals for three significant digits, none from 100 up.
  const int decimals = factor >= 100.0 ? 0 : factor >= 10.0 ? 1 : 2;
  std::string text = printed(decimals == 0 ? "%.0f" : decimals == 1 ? "%.1f" : "%.2f", factor);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return "x" + text;
}

std::string formatStepLabel(unsigned long step) { return "Step: " + std::to_string(step); }

std::string formatRates(double stepsPerSecond, double timeStep, double framesPerSecond) {
  return perSecond(stepsPerSecond, "step", "steps") + " (" + formatTimeFactor(stepsPerSecond * timeStep) + "), " +
         perSecond(framesPerSecond, "frame", "frames");
}

StatusWidths statusWidths(int barWidth, int step, int rates, int controller, int fewestRates, int fewestMessage,
                          int fewestController) {
  StatusWidths widths{std::max(step, 1), std::max(rates, 1), 0, std::max(controller, 1)};
  fewestMessage = std::max(fewestMessage, 1);
  int message = barWidth - widths.step - widths.rates - widths.controller;
  // Each gives up what it can spare, in turn, until the message has its least.
  for (int* giver : {&widths.rates, &widths.controller}) {
    const int least = std::max(giver == &widths.rates ? fewestRates : fewestController, 1);
    const int given = std::clamp(fewestMessage - message, 0, std::max(*giver - least, 0));
    *giver -= given;
    message += given;
  }
  widths.message = std::max(message, fewestMessage);
  return widths;
}

std::string longestStepLabel() { return formatStepLabel(std::numeric_limits<std::uint32_t>::max()); }

// Six digits of steps (the pacing allows 50 000 a second) and the factor they make,
// three digits of frames.
std::string longestRates() { return "888888 steps/s (x88888), 888 frames/s"; }

}  // namespace pelmora
