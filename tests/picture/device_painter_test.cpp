#include "picture/device_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// Lists the device primitives it is asked for, with the window's mapping:
// 100 pixels per unit, world origin at pixel (0, 400), y upward.
class RecordingDevice : public DevicePainter {
 public:
  struct Shape {
    std::string kind;
    std::vector<DevicePoint> points;  // in whole pixels; circle: centre, (radius, radius); rectangle: corner, (width, height)
    std::vector<DevicePosition> exact;  // the same before rounding
  };

  RecordingDevice() : DevicePainter(0.0f, 400.0f, 100.0f, 1, -1) {}

  void clear() override {}
  void setBrush(Colour) override {}
  void setPen(Colour) override {}
  void setStatusText(const char*) override {}
  void setStatusText(const char*, int) override {}

  std::vector<Shape> shapes;

 protected:
  void deviceCircle(DevicePosition c, float r) override { record("circle", {c, {r, r}}); }
  void deviceLine(DevicePosition a, DevicePosition b) override { record("line", {a, b}); }
  void deviceRectangle(DevicePosition c, float w, float h) override { record("rectangle", {c, {w, h}}); }
  void devicePolygon(const DevicePosition* p, int n) override { record("polygon", {p, p + n}); }
  void deviceText(DevicePosition at, float size, const char*) override { record("text", {at, {size, size}}); }

 private:
  void record(const char* kind, std::vector<DevicePosition> exact) {
    Shape shape{kind, {}, exact};
    for (const DevicePosition& p : exact) shape.points.push_back(p.pixel());
    shapes.push_back(shape);
  }
};

// Within one pixel: float rounding may put a point on either side of a pixel edge.
void expectNear(DevicePoint actual, double x, double y, const std::string& what) {
  EXPECT_NEAR(actual.x, x, 1.0) << what;
  EXPECT_NEAR(actual.y, y, 1.0) << what;
}

struct TransformCase {
  float x, y;
  int deviceX, deviceY;
};

TEST(DevicePainter, MapsWorldToPixels) {
  RecordingDevice p;
  for (const TransformCase& c : {TransformCase{0, 0, 0, 400}, TransformCase{6, 4, 600, 0},
                                 TransformCase{1.5f, 2.25f, 150, 175}, TransformCase{-0.0049f, 4.0049f, 0, 0}}) {
    EXPECT_EQ(p.toDevice(c.x, c.y), (DevicePoint{c.deviceX, c.deviceY})) << c.x << ", " << c.y;
  }
}

TEST(DevicePainter, CircleIsItsCentreAndRadiusInPixels) {
  RecordingDevice p;
  p.drawCircle(3.0f, 2.0f, 0.1f);
  ASSERT_EQ(p.shapes.size(), 1u);
  EXPECT_EQ(p.shapes[0].kind, "circle");
  EXPECT_EQ(p.shapes[0].points[0], (DevicePoint{300, 200}));
  EXPECT_EQ(p.shapes[0].points[1], (DevicePoint{10, 10}));
}

// Every shape reaches the device where the world point falls, its fraction of a
// pixel kept for devices that can show it.
TEST(DevicePainter, PositionsKeepTheirFractionOfAPixel) {
  RecordingDevice p;
  p.drawLine(1.2345f, 2.0f, 3.0f, 0.0071f);
  p.drawCircle(0.5f, 0.5f, 0.0125f);
  p.drawRectangle(0.011f, 0.0f, 0.5f, 0.013f);
  const Vector2 triangle[] = {{0.001, 0.002}, {1.0, 0.0}, {0.0, 1.0}};
  p.drawPolygon(triangle);
  ASSERT_EQ(p.shapes.size(), 4u);
  const auto expectAt = [](DevicePosition actual, double x, double y, const char* what) {
    EXPECT_NEAR(actual.x, x, 1e-3) << what;
    EXPECT_NEAR(actual.y, y, 1e-3) << what;
  };
  expectAt(p.shapes[0].exact[0], 123.45, 200.0, "line start");
  expectAt(p.shapes[0].exact[1], 300.0, 399.29, "line end");
  expectAt(p.shapes[1].exact[1], 1.25, 1.25, "radius");
  expectAt(p.shapes[2].exact[0], 1.1, 400.0, "corner");
  expectAt(p.shapes[2].exact[1], 50.0, -1.3, "size");
  expectAt(p.shapes[3].exact[0], 0.1, 399.8, "polygon corner");
}

TEST(DevicePainter, RectangleGrowsUpwardFromItsWorldCorner) {
  RecordingDevice p;
  p.drawRectangle(1.0f, 1.0f, 2.0f, 1.0f);
  ASSERT_EQ(p.shapes.size(), 1u);
  EXPECT_EQ(p.shapes[0].kind, "rectangle");
  EXPECT_EQ(p.shapes[0].points[0], (DevicePoint{100, 300}));
  EXPECT_EQ(p.shapes[0].points[1], (DevicePoint{200, -100}));
}

// A device without arcs draws a capsule end in straight segments: the larger the end
// on the device, the more of them, none straying a quarter pixel from the arc.
TEST(DevicePainter, CapsuleEndSegmentsFollowTheRadiusInPixels) {
  const double pi = 3.14159265358979;
  EXPECT_EQ(DevicePainter::capsuleEndSegments(0.0f), 2);
  EXPECT_EQ(DevicePainter::capsuleEndSegments(std::numeric_limits<float>::quiet_NaN()), 2);
  EXPECT_EQ(DevicePainter::capsuleEndSegments(1e9f), 90) << "a bound however large";
  int previous = 2;
  for (const float r : {0.5f, 2.0f, 8.0f, 20.0f, 60.0f, 200.0f, 1000.0f}) {
    const int segments = DevicePainter::capsuleEndSegments(r);
    EXPECT_GE(segments, previous) << r;
    EXPECT_LE(r * (1.0 - std::cos(pi / segments / 2.0)), 0.25 + 1e-6) << r << " pixels, " << segments;
    previous = segments;
  }
  EXPECT_GT(DevicePainter::capsuleEndSegments(200.0f), DevicePainter::capsuleEndSegments(8.0f));
}

// Whatever the angle and size, every corner lies on the outline (radius away from the
// core segment), as do the middles of the end's chords, within rounding to pixels; the
// first end's corners lie on the side of the angle, all in order once around.
TEST(DevicePainter, CapsuleOutlineFollowsItsAngleAndSize) {
  const double pi = 3.14159265358979;
  struct Case {
    double degrees;
    float halfLength;
    float radius;
  };
  for (const Case& c : {Case{0.0, 0.6f, 0.2f}, Case{30.0, 0.6f, 0.2f}, Case{90.0, 0.6f, 0.2f}, Case{160.0, 0.6f, 0.2f},
                        Case{250.0, 0.6f, 0.2f}, Case{20.0, 0.5f, 0.03f}, Case{60.0, 0.5f, 1.5f}, Case{0.0, 0.0f, 1.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.degrees << "°, radius " << c.radius);
    const double a = c.degrees * pi / 180.0;
    RecordingDevice p;
    p.drawCapsule(3.0f, 2.0f, c.halfLength, c.radius, static_cast<float>(a));
    ASSERT_EQ(p.shapes.size(), 1u);
    const std::vector<DevicePoint>& q = p.shapes[0].points;
    const int segments = DevicePainter::capsuleEndSegments(100.0f * c.radius);
    ASSERT_EQ(q.size(), 2u * (segments + 1));
    // Core segment in pixels, y down.
    const double ex = 100.0 * c.halfLength * std::cos(a), ey = -100.0 * c.halfLength * std::sin(a);
    const double cx = 300.0, cy = 200.0;
    const auto fromCore = [&](double px, double py) {
      const double along = ex * ex + ey * ey > 0.0 ? (px * ex + py * ey) / (ex * ex + ey * ey) : 0.0;
      const double t = std::max(-1.0, std::min(1.0, along));
      return std::hypot(px - t * ex, py - t * ey);
    };
    double winding = 0.0;
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double px = q[k].x - cx, py = q[k].y - cy;
      EXPECT_NEAR(fromCore(px, py), 100.0 * c.radius, 1.5) << "corner " << k;
      if (c.halfLength > 0.0f && 100.0 * c.radius > 2.0) {
        EXPECT_EQ(px * ex + py * ey > 0, k <= static_cast<std::size_t>(segments)) << "corner " << k;
      }
      const DevicePoint& n = q[(k + 1) % q.size()];
      if (k != static_cast<std::size_t>(segments) && k + 1 != q.size()) {  // a chord of an end
        EXPECT_NEAR(fromCore(0.5 * (px + n.x - cx), 0.5 * (py + n.y - cy)), 100.0 * c.radius, 1.5) << "chord " << k;
      }
      winding += std::atan2(px * (n.y - cy) - py * (n.x - cx), px * (n.x - cx) + py * (n.y - cy));
    }
    // Once around the centre, counter-clockwise on the picture as in the world.
    EXPECT_NEAR(winding, -2.0 * pi, 1e-6);
  }
}

// A polygon keeps its corners in order, each mapped as a point is; more corners than
// a small polygon has go through as well, and fewer than three draw nothing.
TEST(DevicePainter, PolygonMapsEveryCornerInOrder) {
  RecordingDevice p;
  const Vector2 triangle[] = {{1.0, 1.0}, {2.5, 1.0}, {1.0, 3.25}};
  p.drawPolygon(triangle);
  std::vector<Vector2> ring;
  for (int k = 0; k < 40; ++k) ring.push_back({3.0 + std::cos(0.05 * 3.14159 * k), 2.0 + std::sin(0.05 * 3.14159 * k)});
  p.drawPolygon(ring);
  const Vector2 segment[] = {{0.0, 0.0}, {1.0, 1.0}};
  p.drawPolygon(segment);
  p.drawPolygon({});
  ASSERT_EQ(p.shapes.size(), 2u);
  EXPECT_EQ(p.shapes[0].kind, "polygon");
  EXPECT_EQ(p.shapes[0].points, (std::vector<DevicePoint>{{100, 300}, {250, 300}, {100, 75}}));
  ASSERT_EQ(p.shapes[1].points.size(), ring.size());
  for (std::size_t k = 0; k < ring.size(); ++k)
    EXPECT_EQ(p.shapes[1].points[k], p.toDevice(static_cast<float>(ring[k].x), static_cast<float>(ring[k].y))) << k;
}

TEST(DevicePainter, ArrowHasTwoBarbsAtItsTip) {
  const double c = std::cos(3.14159265358979 / 8.0), s = std::sin(3.14159265358979 / 8.0);
  struct Case {
    float length;
    double barb;  // world units
  };
  for (const Case& k : {Case{1.0f, 0.08}, Case{0.1f, 0.05}}) {
    RecordingDevice p;
    p.drawArrow(0.0f, 0.0f, k.length, 0.0f);
    ASSERT_EQ(p.shapes.size(), 3u);
    const double tip = 100.0 * k.length;
    EXPECT_EQ(p.shapes[0].points[0], (DevicePoint{0, 400}));
    expectNear(p.shapes[0].points[1], tip, 400, "shaft");
    for (int i = 1; i <= 2; ++i) {
      expectNear(p.shapes[i].points[0], tip, 400, "barb starts at the tip");
      // One barb below the shaft, one above, both pointing back.
      const double sign = i == 1 ? 1.0 : -1.0;
      expectNear(p.shapes[i].points[1], tip - 100.0 * k.barb * c, 400.0 + sign * 100.0 * k.barb * s, "barb end");
    }
  }
}

TEST(DevicePainter, VectorIsDrawnOneAndAHalfTimesItsLength) {
  RecordingDevice p;
  p.drawVector(Vector2(1.0, 1.0), Vector2(0.2, -0.4));
  ASSERT_EQ(p.shapes.size(), 3u);
  EXPECT_EQ(p.shapes[0].points[0], (DevicePoint{100, 300}));
  expectNear(p.shapes[0].points[1], 130, 360, "tip at (1.3, 0.4)");
}

TEST(DevicePainter, TorqueSpiral) {
  const Vector2 centre(3.0, 2.0);
  {
    RecordingDevice p;
    p.drawTorque(centre, 0.0, 0.02);
    EXPECT_TRUE(p.shapes.empty()) << "too weak to show";
    p.drawTorque(centre, 0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(p.shapes.empty());
  }
  for (double torque : {0.03, -0.03}) {
    RecordingDevice p;
    p.drawTorque(centre, 0.0, torque);
    // The radius, one spiral segment, and the two sides of the head.
    ASSERT_EQ(p.shapes.size(), 4u) << torque;
    EXPECT_EQ(p.shapes[0].points[0], (DevicePoint{300, 200}));
    expectNear(p.shapes[0].points[1], 310, 200, "radius end");
    const DevicePoint from = p.shapes[1].points[0];
    const DevicePoint to = p.shapes[1].points[1];
    EXPECT_EQ(from, p.shapes[0].points[1]);
    // Counter-clockwise for a positive torque: upward on the screen from angle 0.
    const double r = 0.1 - 0.05 * 0.02;
    const double theta = (torque > 0 ? 1 : -1) * 0.25132741228718347;
    expectNear(to, 300.0 + 100.0 * r * std::cos(theta), 200.0 - 100.0 * r * std::sin(theta), "spiral point");
    EXPECT_EQ(p.shapes[2].points[1], to);
    EXPECT_EQ(p.shapes[3].points[0], to);
  }
  RecordingDevice strong;
  strong.drawTorque(centre, 1.0, 10.0);
  EXPECT_EQ(strong.shapes.size(), 1u + 49u + 2u) << "at most 49 segments";
}

}  // namespace
}  // namespace pelmora
