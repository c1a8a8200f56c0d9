#include "picture/raster_painter.h"

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace pelmora {

namespace {

void setSource(cairo_t* cairo, Colour c) {
  cairo_set_source_rgb(cairo, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

// Cairo's PNG writer hands over the bytes piece by piece. No exception may cross
// Cairo's C frames, so running out of memory becomes Cairo's own error.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

RasterPainter::RasterPainter(int width_, int height_, float scale_)
    : DevicePainter(0.0f, static_cast<float>(height_), scale_, 1, -1), width(width_), height(height_) {
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo = cairo_create(surface);
  if (cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
    const std::string reason = cairo_status_to_string(cairo_status(cairo));
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    throw std::runtime_error("cannot make a " + std::to_string(width) + " x " + std::to_string(height) +
                             " image: " + reason);
  }
  // No antialiasing: a pixel takes a shape's colour when its centre lies inside the
  // shape, as in the SVG's geometry, so every pixel holds exactly one of the colours
  // drawn and a picture can be told apart by colour (by a program reading the array).
  cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
  // SVG's stroke defaults: 1 pixel wide, butt ends, mitred corners up to 4 widths.
  cairo_set_line_width(cairo, 1.0);
  cairo_set_line_cap(cairo, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cairo, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cairo, 4.0);
  // Whole device coordinates are pixels' corners to Cairo; lines run along the
  // pixels' centres, as on screen and in the SVG.
  cairo_translate(cairo, 0.5, 0.5);
  // A fresh image is black; a picture nothing has been drawn on looks blank.
  clear();
}

RasterPainter::~RasterPainter() {
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
}

void RasterPainter::clear() {
  cairo_set_source_rgb(cairo, 1.0, 1.0, 1.0);
  cairo_paint(cairo);
}

void RasterPainter::paintPath(bool filled) {
  if (filled && !brush.transparent) {
    setSource(cairo, brush);
    cairo_fill_preserve(cairo);
  }
  if (!pen.transparent) {
    setSource(cairo, pen);
    cairo_stroke_preserve(cairo);
  }
  cairo_new_path(cairo);
}

void RasterPainter::deviceCircle(DevicePosition centre, float radius) {
  // SVG draws no ellipse with a radius of zero; a negative one is no shape either.
  if (!(radius > 0.0f)) return;
  cairo_new_path(cairo);
  cairo_arc(cairo, centre.x, centre.y, radius, 0.0, 6.283185307179586);
  cairo_close_path(cairo);
  paintPath(true);
}

void RasterPainter::deviceLine(DevicePosition from, DevicePosition to) {
  cairo_move_to(cairo, from.x, from.y);
  cairo_line_to(cairo, to.x, to.y);
  paintPath(false);
}

void RasterPainter::deviceRectangle(DevicePosition corner, float w, float h) {
  // As in SVG, an empty rectangle draws nothing, not even its outline.
  if (w == 0.0f || h == 0.0f) return;
  cairo_rectangle(cairo, corner.x, corner.y, w, h);  // Cairo takes negative sizes as they come
  paintPath(true);
}

void RasterPainter::devicePolygon(const DevicePosition* points, int count) {
  if (count <= 0) return;
  cairo_move_to(cairo, points[0].x, points[0].y);
  for (int i = 1; i < count; ++i) cairo_line_to(cairo, points[i].x, points[i].y);
  cairo_close_path(cairo);
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_EVEN_ODD);
  paintPath(true);
}

void RasterPainter::deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise) {
  const double ox = static_cast<double>(side.x) - front.x;
  const double oy = static_cast<double>(side.y) - front.y;
  const double r = std::hypot(ox, oy);
  const double start = std::atan2(oy, ox);
  constexpr double halfTurn = 3.141592653589793;
  // Cairo's arcs turn clockwise on the image with growing angles, as SVG's sweep 1.
  const auto arc = clockwise ? cairo_arc : cairo_arc_negative;
  const double turn = clockwise ? halfTurn : -halfTurn;
  cairo_new_path(cairo);
  arc(cairo, front.x, front.y, r, start, start + turn);
  arc(cairo, back.x, back.y, r, start + turn, start + 2.0 * turn);
  cairo_close_path(cairo);
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_EVEN_ODD);
  paintPath(true);
}

Colour RasterPainter::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside the image");
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  // RGB24 keeps a pixel as a native 32-bit word 0x??RRGGBB.
  std::uint32_t word;
  std::memcpy(&word, row + 4 * x, sizeof word);
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word), 0};
}

std::vector<std::uint8_t> RasterPainter::rgb() const {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* o = out.data();
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + y * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, row + 4 * x, sizeof word);
      *o++ = static_cast<std::uint8_t>(word >> 16);
      *o++ = static_cast<std::uint8_t>(word >> 8);
      *o++ = static_cast<std::uint8_t>(word);
    }
  }
  return out;
}

bool RasterPainter::png(std::string& bytes, std::string& error) const {
  bytes.clear();
  // A drawing that failed (out of memory, say) left the image incomplete.
  cairo_status_t status = cairo_status(cairo);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
  if (status != CAIRO_STATUS_SUCCESS) {
    bytes.clear();
    error = std::string("cannot make the PNG image: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace pelmora
