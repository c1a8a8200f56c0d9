#pragma once

#include <string>

namespace pelmora {

class Painter;
class Simulation;

// The picture of the world: 600 × 400 pixels at 100 pixels per world unit, the
// world's origin at the bottom-left corner.
inline constexpr int pictureWidth = 600;
inline constexpr int pictureHeight = 400;
inline constexpr int pictureScale = 100;

// The drawing sequence of every picture, on screen or in a file: clear, then let the
// world paint its step label and its bodies.
void paintPicture(Simulation& world, Painter& painter);

// The picture as an SVG document, pixel for pixel what a frame shows. The caller
// keeps the world still while it is painted.
std::string pictureSvg(Simulation& world);

}  // namespace pelmora
