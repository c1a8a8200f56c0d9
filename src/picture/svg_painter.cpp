/*
 * Turns device-level paint calls into SVG text. Each shape call appends one finished element to a
 * single growing string, coloured by the brush and pen set last, and later elements cover earlier
 * ones where they overlap. Asking for the document wraps that string in a header, title,
 * background and half-pixel shift without changing it, so it can be asked for at any point and
 * again after more drawing.
 */
#include "picture/svg_painter.h"

#include <cmath>
#include <cstdio>

namespace pelmora {

namespace {

std::string hexColour(Colour c) {
  // Just room for '#', six digits and the terminator, provided no component exceeds 255.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// Ten significant digits print any 32-bit int exactly, so the page size is never rounded or given
// an exponent.
void appendNumber(std::string& out, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  out += text;
}

// A device coordinate to a hundredth of a pixel, without trailing zeros; -0 is 0, so
// that the same picture always gives the same text, and a position that is no number
// (a body flung to infinity) is 0, so that the document stays valid SVG.
void appendCoordinate(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0.0;
  // The largest double has 309 digits before the point; sign, point, decimals and terminator still
  // fit.
  char text[400];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string number = text;
  // Zeros may go only after a point: 12.50 becomes 12.5, and 100.00 becomes 100 because the loop
  // stops at the point.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  // A small negative such as -0.004 prints as -0.00 and has been cut to -0 by now.
  if (number == "-0") number = "0";
  out += number;
}

void appendCoordinateAttribute(std::string& out, const char* name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendCoordinate(out, value);
  out += '"';
}

void appendAttribute(std::string& out, const char* name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendNumber(out, value);
  out += '"';
}

// Escapes what element content needs; quotes pass through, so the result doesn't suit an attribute
// value.
std::string escapeXml(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *p;
    }
  }
  return out;
}

}  // namespace

SvgPainter::SvgPainter(int width_, int height_, float scale_)
    : DevicePainter(0.0f, static_cast<float>(height_), scale_, 1, -1), width(width_), height(height_) {}

// Brush, pen and title survive; only the shapes and the background are reset.
void SvgPainter::clear() {
  shapes.clear();
  background = "#ffffff";
}

// "none" is SVG's own word for leaving the inside or outline unpainted.
void SvgPainter::setBrush(Colour colour) { fill = colour.transparent ? "none" : hexColour(colour); }

void SvgPainter::setPen(Colour colour) { stroke = colour.transparent ? "none" : hexColour(colour); }

void SvgPainter::setStatusText(const char* text, int field) {
  if (field == 0) title = text;
}

// Also closes the element, so it must come after the last of the shape's other attributes.
void SvgPainter::appendPaint(bool filled) {
  if (filled) {
    shapes += " fill=\"";
    shapes += fill;
    shapes += '"';
  }
  shapes += " stroke=\"";
  shapes += stroke;
  shapes += "\"/>\n";
}

void SvgPainter::deviceCircle(DevicePosition centre, float radius) {
  shapes += "<ellipse";
  appendCoordinateAttribute(shapes, "cx", centre.x);
  appendCoordinateAttribute(shapes, "cy", centre.y);
  appendCoordinateAttribute(shapes, "rx", radius);
  appendCoordinateAttribute(shapes, "ry", radius);
  appendPaint(true);
}

void SvgPainter::deviceLine(DevicePosition from, DevicePosition to) {
  shapes += "<line";
  appendCoordinateAttribute(shapes, "x1", from.x);
  appendCoordinateAttribute(shapes, "y1", from.y);
  appendCoordinateAttribute(shapes, "x2", to.x);
  appendCoordinateAttribute(shapes, "y2", to.y);
  appendPaint(false);
}

void SvgPainter::deviceRectangle(DevicePosition corner, float w, float h) {
  // SVG wants the top-left corner and a positive size.
  double x = corner.x;
  double y = corner.y;
  // A negative size extends back from the corner: y 100 with h -30 becomes y 70 with height 30.
  if (w < 0.0f) {
    x += w;
    w = -w;
  }
  if (h < 0.0f) {
    y += h;
    h = -h;
  }
  shapes += "<rect";
  appendCoordinateAttribute(shapes, "x", x);
  appendCoordinateAttribute(shapes, "y", y);
  appendCoordinateAttribute(shapes, "width", w);
  appendCoordinateAttribute(shapes, "height", h);
  appendPaint(true);
}

void SvgPainter::devicePolygon(const DevicePosition* points, int count) {
  shapes += "<polygon points=\"";
  for (int i = 0; i < count; ++i) {
    if (i > 0) shapes += ' ';
    appendCoordinate(shapes, points[i].x);
    shapes += ',';
    appendCoordinate(shapes, points[i].y);
  }
  // Where an outline crosses itself, regions enclosed twice stay unfilled.
  shapes += "\" fill-rule=\"evenodd\"";
  appendPaint(true);
}

// `side` is a point on the front end's rim, and its offset from `front` gives both radius and
// corners. With front (10,10), back (30,10) and side (10,5), the path starts at (10,5), arcs to
// (10,15), runs to (30,15), arcs to (30,5) and closes. Both arcs bulge outward there only if
// `clockwise` is false.
void SvgPainter::deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise) {
  const double ox = static_cast<double>(side.x) - front.x;
  const double oy = static_cast<double>(side.y) - front.y;
  const double r = std::hypot(ox, oy);
  const auto point = [this](double x, double y) {
    appendCoordinate(shapes, x);
    shapes += ',';
    appendCoordinate(shapes, y);
  };
  // An arc of half a turn to the point across its end; SVG's sweep 1 turns clockwise
  // on the page.
  const auto arc = [&](double x, double y) {
    // If rounding leaves the radius slightly under half the distance to be spanned, SVG enlarges
    // the arc until it reaches.
    shapes += " A ";
    appendCoordinate(shapes, r);
    shapes += ' ';
    appendCoordinate(shapes, r);
    shapes += clockwise ? " 0 0 1 " : " 0 0 0 ";
    point(x, y);
  };
  shapes += "<path d=\"M ";
  point(front.x + ox, front.y + oy);
  arc(front.x - ox, front.y - oy);
  shapes += " L ";
  point(back.x - ox, back.y - oy);
  arc(back.x + ox, back.y + oy);
  shapes += " Z\" fill-rule=\"evenodd\"";
  appendPaint(true);
}

void SvgPainter::deviceText(DevicePosition at, float size, const char* text) {
  // Text takes the pen's colour as its fill, so a transparent pen writes nothing.
  if (stroke == "none") return;
  shapes += "<text";
  appendCoordinateAttribute(shapes, "x", at.x);
  appendCoordinateAttribute(shapes, "y", at.y);
  appendCoordinateAttribute(shapes, "font-size", size);
  shapes += " font-family=\"sans-serif\" fill=\"" + stroke + "\">" + escapeXml(text) + "</text>\n";
}

std::string SvgPainter::document() const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"";
  appendAttribute(out, "width", width);
  appendAttribute(out, "height", height);
  out += " viewBox=\"0 0 ";
  appendNumber(out, width);
  out += ' ';
  appendNumber(out, height);
  out += "\">\n";
  if (!title.empty()) out += "<title>Pelmora, " + escapeXml(title.c_str()) + "</title>\n";
  if (!background.empty()) {
    // Stays outside the shifted group below; moved with it, the rectangle would leave a half-pixel
    // strip bare at the top and left.
    out += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"" + background + "\"/>\n";
  }
  // A 1-pixel line on whole coordinates would straddle two pixel rows; the screen
  // draws it on the pixels' centres, and so does the picture.
  out += "<g transform=\"translate(0.5 0.5)\" stroke-width=\"1\">\n";
  out += shapes;
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace pelmora
