#pragma once

#include "draw/painter.h"

namespace pelmora {

struct DevicePoint {
  int x = 0;
  int y = 0;
  bool operator==(const DevicePoint&) const = default;
};

// A point in device pixels before it is rounded to one: where a world point falls.
// The window's device rounds it toward zero to its pixel (toDevice); the SVG keeps
// its fraction.
struct DevicePosition {
  float x = 0.0f;
  float y = 0.0f;
  DevicePoint pixel() const { return {static_cast<int>(x), static_cast<int>(y)}; }
};

// A painter that works out every shape in device pixels — the transform, the
// capsule's outline, arrow barbs, the torque spiral — and leaves only the marking
// of pixels to its device. The window's device context, the SVG document and the
// raster all derive from it, so a capture shows the shapes of a frame; the window
// rounds each position to its pixel, the SVG and the raster keep its fraction.
class DevicePainter : public Painter {
 public:
  DevicePainter(float offsetX, float offsetY, float scale, int signX, int signY)
      : Painter(offsetX, offsetY, scale, signX, signY) {}

  void drawCircle(float x, float y, float radius) override;
  void drawLine(float x1, float y1, float x2, float y2) override;
  void drawRectangle(float x, float y, float width, float height) override;
  void drawCapsule(float x, float y, float halfLength, float radius, float angle) override;
  void drawArrow(float x1, float y1, float x2, float y2) override;
  void drawVector(const Vector2& origin, const Vector2& vector) override;
  void drawTorque(const Vector2& centre, double angle, double torque) override;
  void drawPolygon(std::span<const Vector2> corners) override;
  void drawText(float x, float y, float size, const char* text) override;

  DevicePoint toDevice(float x, float y) const { return {toDeviceX(x), toDeviceY(y)}; }
  // The same point before it is rounded to a pixel.
  DevicePosition toDevicePosition(float x, float y) const { return {x * scaleX + offsetX, y * scaleY + offsetY}; }

  // Moves and scales the picture: world (0, 0) at device (offsetX, offsetY), `scale`
  // pixels per world unit, the axes' senses kept. The window fits the world to its
  // size this way, and a picture fits the world's box.
  void setTransform(float offsetX_, float offsetY_, float scale_) {
    offsetX = offsetX_;
    offsetY = offsetY_;
    scale = scale_;
    scaleX = static_cast<float>(signX) * scale_;
    scaleY = static_cast<float>(signY) * scale_;
  }

  // How many straight segments draw each half-circle end of a capsule of this radius
  // in pixels, for a device that has no arcs: enough that no segment strays more than
  // a quarter of a pixel from the true arc.
  static int capsuleEndSegments(float radiusPixels);

 protected:
  // The device's primitives, in pixels. Fills use the current brush, outlines the
  // current pen.
  virtual void deviceCircle(DevicePosition centre, float radius) = 0;
  virtual void deviceLine(DevicePosition from, DevicePosition to) = 0;
  // `height` (or `width`) may be negative: the rectangle then extends up (or left).
  virtual void deviceRectangle(DevicePosition corner, float width, float height) = 0;
  // A closed polygon, filled by the even-odd rule.
  virtual void devicePolygon(const DevicePosition* points, int count) = 0;
  // A capsule: the round end about `front` from `side` to `front` − (`side` −
  // `front`), a straight side to the same point of the end about `back`, that end, and
  // the other side back. `side` lies a radius from `front` at right angles to the
  // axis; `clockwise`: the ends turn with growing device angles, from +x towards +y
  // (clockwise on the screen, whose y runs down). A device without arcs takes the
  // polygon of capsuleEndSegments corners a half circle.
  virtual void deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise);
  // Text in the pen's colour, its baseline starting at `at`, `size` pixels high.
  virtual void deviceText(DevicePosition at, float size, const char* text) = 0;
};

}  // namespace pelmora
