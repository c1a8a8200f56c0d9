#pragma once

#include <span>

#include "math/vector2.h"
#include "draw/colour.h"

namespace pelmora {

// The drawing surface of the world: positions and lengths in world units, mapped to
// device pixels by X = trunc(x·scaleX + offsetX), Y = trunc(y·scaleY + offsetY).
// Bodies never see pixels or toolkit objects.
class Painter {
 public:
  Painter(float offsetX_, float offsetY_, float scale_, int signX_, int signY_)
      : offsetX(offsetX_), offsetY(offsetY_), scale(scale_), signX(signX_), signY(signY_),
        scaleX(static_cast<float>(signX_) * scale_), scaleY(static_cast<float>(signY_) * scale_) {}
  virtual ~Painter() = default;

  virtual void clear() = 0;
  virtual void drawCircle(float x, float y, float radius) = 0;
  virtual void drawLine(float x1, float y1, float x2, float y2) = 0;
  virtual void drawRectangle(float x, float y, float width, float height) = 0;
  virtual void drawCapsule(float x, float y, float halfLength, float radius, float angle) = 0;
  virtual void setBrush(Colour colour) = 0;
  virtual void setPen(Colour colour) = 0;
  virtual void drawArrow(float x1, float y1, float x2, float y2) = 0;
  virtual void setStatusText(const char* text) = 0;
  virtual void setStatusText(const char* text, int field) = 0;
  virtual void drawVector(const Vector2& origin, const Vector2& vector) = 0;
  virtual void drawTorque(const Vector2& centre, double angle, double torque) = 0;
  // A closed polygon through `corners` in order, filled with the brush by the even-odd
  // rule and outlined with the pen. Fewer than three corners draw nothing.
  virtual void drawPolygon(std::span<const Vector2> corners) = 0;
  // A line of text in the pen's colour, its baseline starting at (x, y), its letters
  // `size` world units high, for keys and labels; a painter without fonts may leave it out.
  virtual void drawText(float x, float y, float size, const char* text) = 0;

  // Device coordinates of a world point, truncated toward zero.
  int toDeviceX(float x) const { return static_cast<int>(x * scaleX + offsetX); }
  int toDeviceY(float y) const { return static_cast<int>(y * scaleY + offsetY); }

  float offsetX;
  float offsetY;
  float scale;
  int signX;
  int signY;
  float scaleX;
  float scaleY;
};

}  // namespace pelmora
