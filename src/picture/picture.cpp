#include "picture/picture.h"

#include <algorithm>
#include <cmath>

#include "draw/painter.h"
#include "picture/raster_painter.h"
#include "picture/svg_painter.h"
#include "world/simulation.h"
#include "world/world.h"

namespace pelmora {

namespace {

constexpr Colour wallColour{47, 79, 79, 0};  // dark slate grey

}  // namespace

void PictureFrame::place(DevicePainter& painter) const {
  painter.setTransform(static_cast<float>(-low.x * scale), static_cast<float>(height + low.y * scale), scale);
}

PictureFrame pictureFrame(const Simulation& world) {
  PictureFrame frame;
  const auto* walled = dynamic_cast<const World*>(&world);
  if (walled == nullptr || !walled->hasEnclosure) return frame;
  const Vector2 size = walled->enclosureMax - walled->enclosureMin;
  if (!(size.x > 0.0 && size.y > 0.0)) return frame;
  const double scale = std::min(pictureWidth / size.x, pictureHeight / size.y);
  // The box's pixels whole, however thin the box (at least one each way), and at most
  // the largest picture, whatever the rounding.
  const auto pixels = [&](double length, int most) {
    return std::clamp(static_cast<int>(std::ceil(length * scale - 1e-9)), 1, most);
  };
  const int wall = std::max(pictureThinnestWall, static_cast<int>(std::lround(pictureWallThickness * scale)));
  const double band = wall / scale;
  frame.width = pixels(size.x, pictureWidth) + 2 * wall;
  frame.height = pixels(size.y, pictureHeight) + 2 * wall;
  frame.scale = static_cast<float>(scale);
  frame.boxLow = walled->enclosureMin;
  frame.boxHigh = walled->enclosureMax;
  frame.low = frame.boxLow - Vector2(band, band);
  // The far walls take what the box's pixels round up.
  frame.high = frame.low + Vector2(frame.width / scale, frame.height / scale);
  frame.walled = true;
  return frame;
}

void paintWalls(const PictureFrame& frame, Painter& painter) {
  if (!frame.walled) return;
  // Each wall reaches a pixel and a half beyond the picture's edge, so that rounding
  // toward zero leaves no pale line there (and spills at most a pixel beyond it on a
  // larger canvas); its inner edge is the box's, where every painter maps it.
  const double spill = 1.5 / frame.scale;
  const Vector2 a = frame.low - Vector2(spill, spill);
  const Vector2 b = frame.boxLow;
  const Vector2 c = frame.boxHigh;
  const Vector2 d = frame.high + Vector2(spill, spill);
  const auto fill = [&painter](double x0, double y0, double x1, double y1) {
    const Vector2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    painter.drawPolygon(corners);
  };
  painter.setPen(Colour::none);
  painter.setBrush(wallColour);
  fill(a.x, a.y, d.x, b.y);  // bottom
  fill(a.x, c.y, d.x, d.y);  // top
  fill(a.x, b.y, b.x, c.y);  // left
  fill(c.x, b.y, d.x, c.y);  // right
  painter.setBrush(Colour::none);
}

void paintPicture(Simulation& world, Painter& painter, const PaintOver& over, const PaintOver& under) {
  painter.clear();
  if (under) under(painter);
  world.paint(painter);
  paintWalls(pictureFrame(world), painter);
  if (over) over(painter);
}

std::string pictureSvg(Simulation& world, const PaintOver& over, const PaintOver& under) {
  const PictureFrame frame = pictureFrame(world);
  SvgPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over, under);
  return painter.document();
}

std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over, const PaintOver& under) {
  const PictureFrame frame = pictureFrame(world);
  RasterPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over, under);
  return painter.rgb();
}

bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over,
                const PaintOver& under) {
  const PictureFrame frame = pictureFrame(world);
  RasterPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over, under);
  return painter.png(png, error);
}

bool isPngName(const std::string& path) {
  static constexpr char suffix[] = ".png";
  // sizeof counts the terminating zero: 5 - 1 = 4.
  constexpr std::size_t length = sizeof suffix - 1;
  // Without this, the unsigned subtraction below would wrap for a name such as "png".
  if (path.size() < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // ASCII folding, the same whatever the locale.
    char c = path[path.size() - length + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace pelmora
