#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/device_painter.h"

namespace pelmora {

// Paints into an RGB image of width × height pixels on Cairo, with the window's
// mapping and the SVG painter's geometry, pen and brush: the raster of the picture
// that SvgPainter describes. Needs no display.
class RasterPainter : public DevicePainter {
 public:
  RasterPainter(int width, int height, float scale);
  ~RasterPainter() override;
  RasterPainter(const RasterPainter&) = delete;
  RasterPainter& operator=(const RasterPainter&) = delete;

  // Paints the whole picture white.
  void clear() override;
  void setBrush(Colour colour) override { brush = colour; }
  void setPen(Colour colour) override { pen = colour; }
  // A raster has no title: the step label is not drawn.
  void setStatusText(const char*) override {}
  void setStatusText(const char*, int) override {}

  // The colour of pixel (x, y), x rightward and y downward from the top-left corner.
  Colour pixel(int x, int y) const;
  // Rows of red, green, blue bytes, top row first: height × width × 3.
  std::vector<std::uint8_t> rgb() const;
  // The image as PNG bytes; false, with `error` set, when Cairo fails.
  bool png(std::string& bytes, std::string& error) const;

  const int width;
  const int height;

 protected:
  void deviceCircle(DevicePosition centre, float radius) override;
  void deviceLine(DevicePosition from, DevicePosition to) override;
  void deviceRectangle(DevicePosition corner, float width, float height) override;
  void devicePolygon(const DevicePosition* points, int count) override;
  // Two true half-circle arcs and the straight sides between them.
  void deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise) override;
  // No text: its pixels would depend on the machine's fonts, and a program reading the
  // array could no longer tell the picture's colours apart.
  void deviceText(DevicePosition, float, const char*) override {}

 private:
  // Fills the current path with the brush and strokes it with the pen, then drops it.
  void paintPath(bool filled);

  cairo_surface_t* surface;
  cairo_t* cairo;
  Colour brush{255, 255, 255, 0};  // a device context's initial brush and pen
  Colour pen = Colour::black;
};

}  // namespace pelmora
