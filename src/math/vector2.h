#pragma once

#include <cmath>

namespace pelmora {

// Plane vector in world units (or a direction). A plain value type.
struct Vector2 {
  double x = 0.0;
  double y = 0.0;

  constexpr Vector2() = default;
  constexpr Vector2(double x_, double y_) : x(x_), y(y_) {}

  constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(double s) const { return {x * s, y * s}; }
  constexpr Vector2 operator/(double s) const { return {x / s, y / s}; }
  constexpr Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  constexpr Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  constexpr bool operator==(const Vector2& o) const = default;

  // Length without overflow: the larger component times sqrt(1 + ratio^2).
  double length() const {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double big = ax > ay ? ax : ay;
    if (big == 0.0) return 0.0;
    const double small = ax > ay ? ay : ax;
    const double q = small / big;
    return big * std::sqrt(1.0 + q * q);
  }
  constexpr double lengthSquared() const { return x * x + y * y; }
};

constexpr Vector2 operator*(double s, const Vector2& v) { return {s * v.x, s * v.y}; }
constexpr double dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// Scalar cross product a × b = a.x·b.y − a.y·b.x.
constexpr double cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }
// Counter-clockwise perpendicular: ω × r for an angular velocity ω about the z axis.
constexpr Vector2 perp(const Vector2& v) { return {-v.y, v.x}; }

}  // namespace pelmora
