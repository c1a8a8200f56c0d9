#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "math/vector2.h"

namespace pelmora {

class DevicePainter;
class Painter;
class Simulation;

// The largest picture of a world, 600 × 400 pixels: the demo's 6 × 4 box at 100 pixels
// per world unit.
inline constexpr int pictureWidth = 600;
inline constexpr int pictureHeight = 400;
inline constexpr int pictureScale = 100;

// Where a picture shows its world: the box from `low` to `high` in `width` × `height`
// pixels, `scale` pixels per world unit, y upward, `low` at the bottom-left corner.
struct PictureFrame {
  int width = pictureWidth;
  int height = pictureHeight;
  float scale = static_cast<float>(pictureScale);
  Vector2 low{0.0, 0.0};
  Vector2 high{6.0, 4.0};

  // Gives `painter` this frame's mapping from world units to pixels.
  void place(DevicePainter& painter) const;
};

// The frame of the world's picture: its enclosure (World::setEnclosure) at the largest
// scale that fits it in pictureWidth × pictureHeight with its aspect kept, the picture
// no larger than the box; a 12 × 8 box gets 600 × 400 pixels at 50 a unit, a 10 × 5
// one 600 × 300 at 60. A world without an enclosure is seen as the demo's box.
PictureFrame pictureFrame(const Simulation& world);

// What a caller draws over the world's own picture, such as a task's marks.
using PaintOver = std::function<void(Painter&)>;

// The drawing sequence of every picture, on screen or in a file: clear, then let the
// world paint its step label and its bodies, then `over` when given.
void paintPicture(Simulation& world, Painter& painter, const PaintOver& over = {});

// The picture as an SVG document, pixel for pixel what a frame shows. The caller
// keeps the world still while it is painted.
std::string pictureSvg(Simulation& world, const PaintOver& over = {});

// The same picture as pixels: rows of red, green, blue bytes, top row first (the
// frame's height × width × 3), for programs that read it as an array.
std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over = {});

// The same pixels as a PNG image in `png`; false, with `error` set, when it could not
// be made.
bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over = {});

// Whether a picture file of this name is PNG: its name ends in ".png", in any case.
// Every other name gets SVG.
bool isPngName(const std::string& path);

}  // namespace pelmora
