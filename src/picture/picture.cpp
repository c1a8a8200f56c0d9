/*
 * Paints the world once through the painter for the wanted format, then takes the SVG text, RGB
 * bytes or PNG from that painter. The three share one drawing sequence and one size and scale, so
 * only the painter differs.
 */
#include "picture/picture.h"

#include "picture/raster_painter.h"
#include "picture/svg_painter.h"
#include "world/simulation.h"

namespace pelmora {

void paintPicture(Simulation& world, Painter& painter, const PaintOver& over) {
  painter.clear();
  world.paint(painter);
  // Calling an empty std::function throws, so the default `over` must be skipped.
  if (over) over(painter);
}

std::string pictureSvg(Simulation& world, const PaintOver& over) {
  SvgPainter painter(pictureWidth, pictureHeight, static_cast<float>(pictureScale));
  paintPicture(world, painter, over);
  return painter.document();
}

std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over) {
  RasterPainter painter(pictureWidth, pictureHeight, static_cast<float>(pictureScale));
  paintPicture(world, painter, over);
  return painter.rgb();
}

bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over) {
  RasterPainter painter(pictureWidth, pictureHeight, static_cast<float>(pictureScale));
  paintPicture(world, painter, over);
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
