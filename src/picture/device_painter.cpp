#include "picture/device_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelmora {

namespace {

// The barbs' angle of π/8 either side of the shaft; single precision, worked out once.
struct Turns {
  float cosBarb;
  float sinBarb;
};

const Turns& turns() {
  static const Turns t{std::cos(0.39269909262657166f), std::sin(0.39269909262657166f)};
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
  deviceCircle(toDevicePosition(x, y), radius * scale);
}

void DevicePainter::drawLine(float x1, float y1, float x2, float y2) {
  deviceLine(toDevicePosition(x1, y1), toDevicePosition(x2, y2));
}

void DevicePainter::drawRectangle(float x, float y, float width, float height) {
  deviceRectangle(toDevicePosition(x, y), width * scaleX, height * scaleY);
}

int DevicePainter::capsuleEndSegments(float radiusPixels) {
  // A chord of angle θ strays r·(1 − cos(θ/2)) from its arc.
  constexpr float stray = 0.25f;
  constexpr int fewest = 2;
  constexpr int most = 90;
  if (!(radiusPixels > stray)) return fewest;  // a dot, or not a number
  const float theta = 2.0f * std::acos(1.0f - stray / radiusPixels);
  const float segments = std::ceil(3.14159265f / theta);
  return segments < static_cast<float>(most) ? std::max(fewest, static_cast<int>(segments)) : most;
}

void DevicePainter::drawCapsule(float x, float y, float halfLength, float radius, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const auto at = [this](float wx, float wy) { return toDevicePosition(wx, wy); };
  // The ends' centres, and the point a radius to the right of the front one.
  const DevicePosition front = at(x + halfLength * c, y + halfLength * s);
  const DevicePosition back = at(x - halfLength * c, y - halfLength * s);
  const DevicePosition side = at(x + halfLength * c + radius * s, y + halfLength * s - radius * c);
  // Counter-clockwise in the world, and so on a device that flips one axis (y down,
  // world y up); flipping neither or both mirrors it.
  deviceCapsule(front, back, side, signX * signY > 0);
}

void DevicePainter::deviceCapsule(DevicePosition front, DevicePosition back, DevicePosition side, bool clockwise) {
  const float ox = side.x - front.x;
  const float oy = side.y - front.y;
  const int segments = capsuleEndSegments(std::hypot(ox, oy));
  // Turning the side's offset by π/segments each corner, the device's way round: a
  // growing angle turns from +x towards +y, clockwise on a device whose y runs down.
  const float step = (clockwise ? 1.0f : -1.0f) * 3.14159265f / static_cast<float>(segments);
  const int corners = 2 * (segments + 1);
  std::vector<DevicePosition> points(static_cast<std::size_t>(corners));
  for (int k = 0; k <= segments; ++k) {
    const float cs = std::cos(step * static_cast<float>(k));
    const float sn = std::sin(step * static_cast<float>(k));
    const float dx = ox * cs - oy * sn;
    const float dy = ox * sn + oy * cs;
    points[static_cast<std::size_t>(k)] = {front.x + dx, front.y + dy};
    points[static_cast<std::size_t>(k + segments + 1)] = {back.x - dx, back.y - dy};
  }
  devicePolygon(points.data(), corners);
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
    return toDevicePosition(static_cast<float>(centre.x + r * std::cos(a)),
                            static_cast<float>(centre.y + r * std::sin(a)));
  };
  const float endX = static_cast<float>(centre.x + spiralRadius * std::cos(angle));
  const float endY = static_cast<float>(centre.y + spiralRadius * std::sin(angle));
  drawLine(static_cast<float>(centre.x), static_cast<float>(centre.y), endX, endY);

  const double sense = torque >= 0.0 ? 1.0 : -1.0;
  DevicePosition previous = toDevicePosition(endX, endY);
  double theta = angle;
  double r = spiralRadius;
  for (int i = 1; i < n && i <= spiralMaxPoints; ++i) {
    theta = angle + sense * i * spiralTurn;
    r = spiralRadius - i * spiralShrink;
    const DevicePosition next = at(r, theta);
    deviceLine(previous, next);
    previous = next;
  }
  // Arrow head at the last point, across the spiral.
  const double phi = theta - sense * headAngle;
  deviceLine(at(r - headHalfWidth, phi), previous);
  deviceLine(previous, at(r + headHalfWidth, phi));
}

void DevicePainter::drawText(float x, float y, float size, const char* text) {
  deviceText(toDevicePosition(x, y), size * scale, text);
}

void DevicePainter::drawPolygon(std::span<const Vector2> corners) {
  if (corners.size() < 3) return;
  // The overlays draw a few hundred small polygons a frame: most fit on the stack.
  constexpr std::size_t onStack = 16;
  DevicePosition few[onStack];
  std::vector<DevicePosition> many;
  DevicePosition* points = few;
  if (corners.size() > onStack) {
    many.resize(corners.size());
    points = many.data();
  }
  for (std::size_t i = 0; i < corners.size(); ++i)
    points[i] = toDevicePosition(static_cast<float>(corners[i].x), static_cast<float>(corners[i].y));
  devicePolygon(points, static_cast<int>(corners.size()));
}

}  // namespace pelmora
