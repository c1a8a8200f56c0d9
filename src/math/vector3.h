#pragma once

namespace pelmora {

// A planar spatial vector, ordered (angular, x, y) in some body's frame: for a force
// the torque about the frame's origin and the force; for a velocity the angular
// velocity and the velocity of the origin.
struct Vector3 {
  double n = 0.0;  // angular component
  double x = 0.0;
  double y = 0.0;

  constexpr Vector3() = default;
  constexpr Vector3(double n_, double x_, double y_) : n(n_), x(x_), y(y_) {}

  constexpr Vector3 operator+(const Vector3& o) const { return {n + o.n, x + o.x, y + o.y}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {n - o.n, x - o.x, y - o.y}; }
  constexpr Vector3 operator*(double s) const { return {n * s, x * s, y * s}; }
  constexpr Vector3& operator+=(const Vector3& o) {
    n += o.n;
    x += o.x;
    y += o.y;
    return *this;
  }
  constexpr bool operator==(const Vector3& o) const = default;
};

}  // namespace pelmora
