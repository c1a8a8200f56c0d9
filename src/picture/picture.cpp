#include "picture/picture.h"

#include <algorithm>
#include <cmath>

#include "picture/raster_painter.h"
#include "picture/svg_painter.h"
#include "world/simulation.h"
#include "world/world.h"

namespace pelmora {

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
  // At least a pixel each way, however thin the box; at most the largest picture,
  // whatever the rounding.
  const auto pixels = [&](double length, int most) {
    return std::clamp(static_cast<int>(std::lround(length * scale)), 1, most);
  };
  frame.width = pixels(size.x, pictureWidth);
  frame.height = pixels(size.y, pictureHeight);
  frame.scale = static_cast<float>(scale);
  frame.low = walled->enclosureMin;
  frame.high = walled->enclosureMax;
  return frame;
}

void paintPicture(Simulation& world, Painter& painter, const PaintOver& over) {
  painter.clear();
  world.paint(painter);
  if (over) over(painter);
}

std::string pictureSvg(Simulation& world, const PaintOver& over) {
  const PictureFrame frame = pictureFrame(world);
  SvgPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over);
  return painter.document();
}

std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over) {
  const PictureFrame frame = pictureFrame(world);
  RasterPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over);
  return painter.rgb();
}

bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over) {
  const PictureFrame frame = pictureFrame(world);
  RasterPainter painter(frame.width, frame.height, frame.scale);
  frame.place(painter);
  paintPicture(world, painter, over);
  return painter.png(png, error);
}

bool isPngName(const std::string& path) {
  static constexpr char suffix[] = ".png";
  constexpr std::size_t length = sizeof suffix - 1;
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
