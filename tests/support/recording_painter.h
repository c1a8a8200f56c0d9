/*
 * Turns drawing into data: each overridden call appends one entry to `calls`, in the order
 * received, and draws nothing. Numbers go into `args` in parameter order, colours and texts into
 * members of their own. A shape's entry carries no colour, so a test finds that in the latest
 * setBrush or setPen entry before it.
 */
#pragma once

#include <string>
#include <vector>

#include "draw/painter.h"

namespace pelmora::testing {

// A painter that lists the calls it receives, for tests of drawing.
class RecordingPainter : public Painter {
 public:
  struct Call {
    std::string op;
    // Float arguments widen to double exactly, so a recorded 0.1f equals 0.1f but not 0.1.
    std::vector<double> args;
    Colour colour;
    std::string text;
  };

  RecordingPainter() : Painter(0.0f, 400.0f, 100.0f, 1, -1) {}

  // Only adds an entry: the earlier ones stay, so a test that wants a fresh list empties `calls`
  // itself.
  void clear() override { calls.push_back({"clear", {}, {}, {}}); }
  void drawCircle(float x, float y, float r) override { calls.push_back({"drawCircle", {x, y, r}, {}, {}}); }
  void drawLine(float x1, float y1, float x2, float y2) override {
    calls.push_back({"drawLine", {x1, y1, x2, y2}, {}, {}});
  }
  void drawRectangle(float x, float y, float w, float h) override {
    calls.push_back({"drawRectangle", {x, y, w, h}, {}, {}});
  }
  void drawCapsule(float x, float y, float halfLength, float radius, float angle) override {
    calls.push_back({"drawCapsule", {x, y, halfLength, radius, angle}, {}, {}});
  }
  void setBrush(Colour c) override { calls.push_back({"setBrush", {}, c, {}}); }
  void setPen(Colour c) override { calls.push_back({"setPen", {}, c, {}}); }
  void drawArrow(float x1, float y1, float x2, float y2) override {
    calls.push_back({"drawArrow", {x1, y1, x2, y2}, {}, {}});
  }
  // Goes through the two-argument form, so it leaves a single entry, the same as for field 0.
  void setStatusText(const char* text) override { setStatusText(text, 0); }
  void setStatusText(const char* text, int field) override {
    calls.push_back({"setStatusText", {static_cast<double>(field)}, {}, text});
  }
  void drawVector(const Vector2& o, const Vector2& v) override {
    calls.push_back({"drawVector", {o.x, o.y, v.x, v.y}, {}, {}});
  }
  void drawTorque(const Vector2& c, double angle, double torque) override {
    calls.push_back({"drawTorque", {c.x, c.y, angle, torque}, {}, {}});
  }
  // Arguments: x0, y0, x1, y1, … of every corner.
  void drawPolygon(std::span<const Vector2> corners) override {
    // Three corners give six numbers; an empty span still leaves an entry, with no arguments.
    Call call{"drawPolygon", {}, {}, {}};
    for (const Vector2& p : corners) {
      call.args.push_back(p.x);
      call.args.push_back(p.y);
    }
    calls.push_back(call);
  }

  void drawText(float x, float y, float size, const char* text) override {
    calls.push_back({"drawText", {x, y, size}, {}, text});
  }

  std::vector<std::string> ops() const;

  std::vector<Call> calls;
};

}  // namespace pelmora::testing
