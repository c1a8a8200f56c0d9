#pragma once

#include <string>

#include "picture/device_painter.h"

namespace pelmora {

// Paints into an SVG document of width × height pixels, with the window's mapping
// (world y upward, origin at the bottom-left corner): every shape is placed where a
// frame puts it, to a hundredth of a pixel (the window rounds to its pixels). Needs no
// display.
class SvgPainter : public DevicePainter {
 public:
  SvgPainter(int width, int height, float scale);

  // Paints the whole picture white and forgets what was drawn before.
  void clear() override;
  void setBrush(Colour colour) override;
  void setPen(Colour colour) override;
  void setStatusText(const char* text) override { setStatusText(text, 0); }
  // The text of field 0 (the step label) becomes the document's title.
  void setStatusText(const char* text, int field) override;

  // The complete document.
  std::string document() const;

  const int width;
  const int height;

 protected:
  void deviceCircle(DevicePosition centre, float radius) override;
  void deviceLine(DevicePosition from, DevicePosition to) override;
  void deviceRectangle(DevicePosition corner, float width, float height) override;
  void devicePolygon(const DevicePosition* points, int count) override;
  // A path of two true half-circle arcs and the straight sides between them.
  void deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise) override;
  void deviceText(DevicePosition at, float size, const char* text) override;

 private:
  void appendPaint(bool filled);

  std::string background;  // the fill of the last clear, if any
  std::string shapes;
  std::string fill = "#ffffff";  // a device context's initial brush and pen
  std::string stroke = "#000000";
  std::string title;
};

}  // namespace pelmora
