#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelmora {

class Painter;
class Simulation;

// The picture of the world: 600 × 400 pixels at 100 pixels per world unit, the
// world's origin at the bottom-left corner.
inline constexpr int pictureWidth = 600;
inline constexpr int pictureHeight = 400;
inline constexpr int pictureScale = 100;

// What a caller draws over the world's own picture, such as a task's marks.
using PaintOver = std::function<void(Painter&)>;

// The drawing sequence of every picture, on screen or in a file: clear, then let the
// world paint its step label and its bodies, then `over` when given.
void paintPicture(Simulation& world, Painter& painter, const PaintOver& over = {});

// The picture as an SVG document, pixel for pixel what a frame shows. The caller
// keeps the world still while it is painted.
std::string pictureSvg(Simulation& world, const PaintOver& over = {});

// The same picture as pixels: rows of red, green, blue bytes, top row first
// (pictureHeight × pictureWidth × 3), for programs that read it as an array.
std::vector<std::uint8_t> pictureRgb(Simulation& world, const PaintOver& over = {});

// The same pixels as a PNG image in `png`; false, with `error` set, when it could not
// be made.
bool picturePng(Simulation& world, std::string& png, std::string& error, const PaintOver& over = {});

// Whether a picture file of this name is PNG: its name ends in ".png", in any case.
// Every other name gets SVG.
bool isPngName(const std::string& path);

}  // namespace pelmora
