#include "picture/device_painter.h"

#include <cmath>
#include <vector>

namespace pelmora {

namespace {

// Rotations that step a capsule end's outline in fifths of a half circle, and the
// barbs' angle of π/8 either side of the shaft; single precision, worked out once.
struct Turns {
  float cos36;
  float sin36;
  float cos72;
  float sin72;
  float cosBarb;
  float sinBarb;
};

const Turns& turns() {
  static const Turns t{
      static_cast<float>(std::cos(0.6283185307179586)), static_cast<float>(std::sin(0.6283185307179586)),
      static_cast<float>(std::cos(1.2566370614359172)), static_cast<float>(std::sin(1.2566370614359172)),
      std::cos(0.39269909262657166f),                   std::sin(0.39269909262657166f),
  };
  return t;
}

constexpr float barbLength = 0.08f;
// An arrow is drawn 0.3 / 0.2 times its vector.
constexpr double vectorScale = 0.3 / 0.2;

// Torque spiral: points every 4π·0.02 radians, radius shrinking by 0.05·0.02 per point
// from 0.1, at most 49 segments; |torque| · 50 / 1.2 says how many.
constexpr double spiralTurn = 0.25132741228718347;
constexpr double spiralRadius = static_cast<double>(0.1f);
constexpr double spiralShrink = static_cast<double>(0.05f) * 0.02;
constexpr int spiralMaxPoints = 49;
constexpr double headAngle = 0.3141592653589793;  // π/10
constexpr double headHalfWidth = 0.04;

}  // namespace

void DevicePainter::drawCircle(float x, float y, float radius) {
  // The radius scales with the unsigned scale: a circle stays round whatever the axes.
  const int r = static_cast<int>(radius * scale);
  deviceEllipse(toDeviceX(x) - r, toDeviceY(y) - r, 2 * r, 2 * r);
}

void DevicePainter::drawLine(float x1, float y1, float x2, float y2) {
  deviceLine(toDevice(x1, y1), toDevice(x2, y2));
}

void DevicePainter::drawRectangle(float x, float y, float width, float height) {
  deviceRectangle(toDeviceX(x), toDeviceY(y), static_cast<int>(width * scaleX), static_cast<int>(height * scaleY));
}

void DevicePainter::drawCapsule(float x, float y, float halfLength, float radius, float angle) {
  const Turns& t = turns();
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  // From the centre to each end circle's centre.
  const float ux = halfLength * c;
  const float uy = halfLength * s;
  // Offsets around an end from angle − 90° to angle + 90°, each a rotation of an
  // earlier one.
  float ox[6];
  float oy[6];
  ox[0] = radius * s;
  oy[0] = -radius * c;
  const auto rotate = [&](int to, int from, float cosA, float sinA) {
    ox[to] = ox[from] * cosA - oy[from] * sinA;
    oy[to] = ox[from] * sinA + oy[from] * cosA;
  };
  rotate(1, 0, t.cos36, t.sin36);
  rotate(2, 0, t.cos72, t.sin72);
  rotate(3, 1, t.cos72, t.sin72);
  rotate(4, 2, t.cos72, t.sin72);
  rotate(5, 3, t.cos72, t.sin72);

  DevicePoint points[capsuleCorners];
  for (int k = 0; k < 6; ++k) {
    points[k] = toDevice(x + ux + ox[k], y + uy + oy[k]);
    points[k + 6] = toDevice(x - ux - ox[k], y - uy - oy[k]);
  }
  devicePolygon(points, capsuleCorners);
}

void DevicePainter::drawArrow(float x1, float y1, float x2, float y2) {
  drawLine(x1, y1, x2, y2);
  const Turns& t = turns();
  // From the tip back towards the tail, as long as one barb.
  const float dx = x1 - x2;
  const float dy = y1 - y2;
  const float length = std::hypot(dx, dy);
  float hx;
  float hy;
  if (length < 2.0f * barbLength) {
    // A short arrow gets barbs half its length.
    hx = 0.5f * dx;
    hy = 0.5f * dy;
  } else {
    const float k = barbLength / length;
    hx = k * dx;
    hy = k * dy;
  }
  drawLine(x2, y2, x2 + (hx * t.cosBarb - hy * t.sinBarb), y2 + (hx * t.sinBarb + hy * t.cosBarb));
  drawLine(x2, y2, x2 + (hx * t.cosBarb + hy * t.sinBarb), y2 + (-hx * t.sinBarb + hy * t.cosBarb));
}

void DevicePainter::drawVector(const Vector2& origin, const Vector2& vector) {
  drawArrow(static_cast<float>(origin.x), static_cast<float>(origin.y),
            static_cast<float>(origin.x + vectorScale * vector.x),
            static_cast<float>(origin.y + vectorScale * vector.y));
}

void DevicePainter::drawTorque(const Vector2& centre, double angle, double torque) {
  const double n = std::fabs(torque) * 50.0 / 1.2;
  if (!(n > 1.0)) return;  // too weak to show (or not a number)

  const auto at = [&](double r, double a) {
    return toDevice(static_cast<float>(centre.x + r * std::cos(a)), static_cast<float>(centre.y + r * std::sin(a)));
  };
  const float endX = static_cast<float>(centre.x + spiralRadius * std::cos(angle));
  const float endY = static_cast<float>(centre.y + spiralRadius * std::sin(angle));
  drawLine(static_cast<float>(centre.x), static_cast<float>(centre.y), endX, endY);

  const double sense = torque >= 0.0 ? 1.0 : -1.0;
  DevicePoint previous = toDevice(endX, endY);
  double theta = angle;
  double r = spiralRadius;
  for (int i = 1; i < n && i <= spiralMaxPoints; ++i) {
    theta = angle + sense * i * spiralTurn;
    r = spiralRadius - i * spiralShrink;
    const DevicePoint next = at(r, theta);
    deviceLine(previous, next);
    previous = next;
  }
  // Arrow head at the last point, across the spiral.
  const double phi = theta - sense * headAngle;
  deviceLine(at(r - headHalfWidth, phi), previous);
  deviceLine(previous, at(r + headHalfWidth, phi));
}

void DevicePainter::drawPolygon(std::span<const Vector2> corners) {
  if (corners.size() < 3) return;
  // The overlays draw a few hundred small polygons a frame: most fit on the stack.
  constexpr std::size_t onStack = 16;
  DevicePoint few[onStack];
  std::vector<DevicePoint> many;
  DevicePoint* points = few;
  if (corners.size() > onStack) {
    many.resize(corners.size());
    points = many.data();
  }
  for (std::size_t i = 0; i < corners.size(); ++i)
    points[i] = toDevice(static_cast<float>(corners[i].x), static_cast<float>(corners[i].y));
  devicePolygon(points, static_cast<int>(corners.size()));
}

}  // namespace pelmora
