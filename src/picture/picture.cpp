#include "picture/picture.h"

#include "picture/svg_painter.h"
#include "world/simulation.h"

namespace pelmora {

void paintPicture(Simulation& world, Painter& painter) {
  painter.clear();
  world.paint(painter);
}

std::string pictureSvg(Simulation& world) {
  SvgPainter painter(pictureWidth, pictureHeight, static_cast<float>(pictureScale));
  paintPicture(world, painter);
  return painter.document();
}

}  // namespace pelmora
