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

// The largest picture of a world's box, 600 × 400 pixels: the demo's 6 × 4 box at 100
// pixels per world unit. Its walls are drawn outside it, so the picture is a wall's
// width larger each way.
inline constexpr int pictureWidth = 600;
inline constexpr int pictureHeight = 400;
inline constexpr int pictureScale = 100;

// The walls: a band outside the box's free space, so that a body resting against a
// wall is seen touching it, never sunk in it. This thick in world units, and never
// thinner than pictureThinnestWall pixels, so that a large box still shows its walls.
inline constexpr double pictureWallThickness = 0.04;
inline constexpr int pictureThinnestWall = 2;
// The demo's walls, in pixels.
inline constexpr int pictureWall = 4;

// Where a picture shows its world: the region from `low` to `high` in `width` ×
// `height` pixels, `scale` pixels per world unit, y upward, `low` at the bottom-left
// corner. The region is the box with its walls round it: `boxLow` to `boxHigh` is the
// free space inside them.
struct PictureFrame {
  int width = pictureWidth + 2 * pictureWall;
  int height = pictureHeight + 2 * pictureWall;
  float scale = static_cast<float>(pictureScale);
  Vector2 low{-pictureWallThickness, -pictureWallThickness};
  Vector2 high{6.0 + pictureWallThickness, 4.0 + pictureWallThickness};
  Vector2 boxLow{0.0, 0.0};
  Vector2 boxHigh{6.0, 4.0};
  bool walled = false;  // whether the world has walls to draw

  // Gives `painter` this frame's mapping from world units to pixels.
  void place(DevicePainter& painter) const;
};

// The frame of the world's picture: its enclosure (World::setEnclosure) at the largest
// scale that fits the box in pictureWidth × pictureHeight with its aspect kept, and
// the walls round it, pictureWallThickness at that scale in whole pixels (at least
// pictureThinnestWall): a 6 × 4 box gets 608 × 408 pixels at 100 a unit, a 12 × 8 one
// 604 × 404 at 50, a 10 × 5 one 604 × 304 at 60. A world without an enclosure is seen
// as the demo's box, without walls.
PictureFrame pictureFrame(const Simulation& world);

// The walls of the frame's box, the region outside it, in dark slate grey; nothing for
// a frame without walls.
void paintWalls(const PictureFrame& frame, Painter& painter);

// What a caller draws over the world's own picture, such as a task's marks, or under
// its bodies, such as a task's goal disc.
using PaintOver = std::function<void(Painter&)>;

// The drawing sequence of every picture, on screen or in a file: clear, `under` when
// given, then let the world paint its step label and its bodies, then its walls (over
// whatever sinks into them), then `over` when given.
void paintPicture(Simulation& world, Painter& painter, const PaintOver& over = {}, const PaintOver& under = {});

// The picture as an SVG document, shape for shape what a frame shows. The caller
// keeps the world still while it is painted.
std::string pictureSvg(Simulation& world, const PaintOver& over = {}, const PaintOver& under = {});

// The same picture as pixels: rows of red, green, blue bytes, top row first (the
// frame's height × width × 3), for programs that read it as an array.
std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over = {}, const PaintOver& under = {});

// The same pixels as a PNG image in `png`; false, with `error` set, when it could not
// be made.
bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over = {},
                const PaintOver& under = {});

// Whether a picture file of this name is PNG: its name ends in ".png", in any case.
// Every other name gets SVG.
bool isPngName(const std::string& path);

}  // namespace pelmora
