#include "picture/sense_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "agent/eye.h"
#include "articulated/agent_base.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/compound_body.h"
#include "bodies/constants.h"
#include "draw/painter.h"
#include "picture/picture.h"
#include "scene/scene_world.h"

namespace pelmora {

namespace {

// Opaque blends rather than translucency: the SVG, Cairo and window painters then all
// show the same pixels.
// A sensor that reads nothing is barely there, so that a finger's bands do not hide
// the finger.
constexpr Colour touchUnlit{236, 236, 240, 0};
constexpr Colour touchLit{255, 30, 0, 0};
constexpr Colour eyeEmpty{238, 238, 250, 0};
constexpr Colour eyeCovered{25, 70, 215, 0};
constexpr Colour eyeOutline{90, 100, 125, 0};
constexpr Colour eyeRay{200, 204, 220, 0};
constexpr Colour contactColour{140, 0, 150, 0};
constexpr Colour springColour{0, 128, 128, 0};

// Touch: a band this wide just outside each sensor's stretch of the outline, so that
// it hides neither the shape nor a finger of two hundredths.
constexpr double touchBand = 0.03;
// Eye: a ring of filled sectors just outside the torso, and light rays beyond it that
// show how far the field reaches into the box without covering what lies there.
constexpr double eyeGap = 0.04;
constexpr double eyeBand = 0.3;
constexpr double eyeRayLength = 1.5;
// Contacts: an arrow grows with the square root of its force, so that hard pushes
// still differ where a straight scale would run off the picture: 0.2 world units for a
// force of 1 (a touch of the demo scene pushes with about 0.5 on average, 14 pixels;
// the hardest with a few units, 40 pixels for 4), and at most 1.2 (a force of 36).
constexpr double forceScale = 0.2;
constexpr double longestArrow = 1.2;
constexpr double contactDotRadius = 0.02;
// Drag: a zig-zag of this many corners and this half-width between short straight ends.
constexpr int springCorners = 12;
constexpr double springHalfWidth = 0.04;
constexpr double springHandRadius = 0.025;

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double t) {
  return static_cast<std::uint8_t>(std::lround(from + (static_cast<double>(to) - from) * t));
}

Colour blend(Colour from, Colour to, double reading) {
  const double t = reading >= 0.0 ? std::min(reading, 1.0) : 0.0;  // NaN fails the test: 0
  return {mix(from.red, to.red, t), mix(from.green, to.green, t), mix(from.blue, to.blue, t), 0};
}

Vector2 onCircle(const Vector2& centre, double radius, double angle) {
  return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
}

// Corners enough for the longest band drawn: two arcs of at most this many segments.
constexpr int arcSegmentsMax = 7;

// An annular sector: the arc at `outer` from a0 to a1, then the arc at `inner` back.
void drawArcBand(Painter& painter, const Vector2& centre, double inner, double outer, double a0, double a1) {
  // About one corner every 11° keeps a pixel-sized band looking round.
  const int segments = std::clamp(static_cast<int>(std::ceil(std::fabs(a1 - a0) / (pi / 16.0))), 1, arcSegmentsMax);
  Vector2 corners[2 * (arcSegmentsMax + 1)];
  int count = 0;
  for (int k = 0; k <= segments; ++k) corners[count++] = onCircle(centre, outer, a0 + (a1 - a0) * k / segments);
  for (int k = segments; k >= 0; --k) corners[count++] = onCircle(centre, inner, a0 + (a1 - a0) * k / segments);
  painter.drawPolygon({corners, static_cast<std::size_t>(count)});
}

void setShade(Painter& painter, Colour colour) {
  painter.setPen(colour);
  painter.setBrush(colour);
}

void paintBallSensors(const Ball& ball, Painter& painter) {
  const int n = static_cast<int>(ball.sensors.size());
  const double width = twoPi / n;
  for (int i = 0; i < n; ++i) {
    setShade(painter, touchShade(ball.sensors[static_cast<std::size_t>(i)]));
    const double a0 = ball.angle + ball.sensorOffset + i * width;
    drawArcBand(painter, ball.position, ball.radius, ball.radius + touchBand, a0, a0 + width);
  }
}

// The ring runs counter-clockwise: the left side from the +L end to the −L end, the −L
// cap, the right side from the −L end, the +L cap.
void paintCapsuleSensors(const Capsule& capsule, Painter& painter) {
  const double L = capsule.halfLength;
  const double r = capsule.radius;
  const int n = capsule.sideSensorCount;
  const int m = capsule.capSensorCount;
  const Vector2 c = capsule.position;
  const Vector2 dir(std::cos(capsule.angle), std::sin(capsule.angle));
  const Vector2 left = perp(dir);
  const auto reading = [&](int index) { return capsule.sensors[static_cast<std::size_t>(index)]; };

  const auto side = [&](int first, double sign, double t0, double step) {
    for (int k = 0; k < n; ++k) {
      setShade(painter, touchShade(reading(first + k)));
      const double ta = t0 + k * step;
      const double tb = ta + step;
      const Vector2 corners[4] = {c + ta * dir + (sign * r) * left, c + tb * dir + (sign * r) * left,
                                  c + tb * dir + (sign * (r + touchBand)) * left,
                                  c + ta * dir + (sign * (r + touchBand)) * left};
      painter.drawPolygon(corners);
    }
  };
  // A cap's m sensors divide a full turn, of which only the first half faces out of
  // the end: the sensors beyond it never touch anything and get no band.
  const auto cap = [&](int first, double end, double start) {
    const Vector2 centre = c + (end * L) * dir;
    const double width = twoPi / m;
    for (int k = 0; k < m && k * width < pi; ++k) {
      setShade(painter, touchShade(reading(first + k)));
      const double a0 = capsule.angle + start + k * width;
      const double a1 = capsule.angle + start + std::min((k + 1) * width, pi);
      drawArcBand(painter, centre, r, r + touchBand, a0, a1);
    }
  };
  side(0, 1.0, L, -2.0 * L / n);
  cap(n, -1.0, 0.5 * pi);
  side(n + m, -1.0, -L, 2.0 * L / n);
  cap(2 * n + m, 1.0, 1.5 * pi);
}

// The sensors sit on the shapes: a compound's parts, a creature's links' parts.
void paintTouch(const Body& body, Painter& painter) {
  body.visitShapes([&painter](const Body& shape) {
    if (shape.sensors.empty()) return;
    if (const auto* ball = dynamic_cast<const Ball*>(&shape)) paintBallSensors(*ball, painter);
    if (const auto* capsule = dynamic_cast<const Capsule*>(&shape)) paintCapsuleSensors(*capsule, painter);
  });
}

void paintEye(const Eye& eye, Painter& painter) {
  const Vector2 origin = eye.origin();
  const auto* mount = dynamic_cast<const Ball*>(eye.parent);
  const double inner = (mount != nullptr ? mount->radius : 0.0) + eyeGap;
  const double outer = inner + eyeBand;
  const double start = eye.viewingDirection() - eye.halfFieldOfView;
  painter.setPen(eyeRay);
  for (int i = 0; i <= eye.sensorCount; ++i) {
    const double a = start + i * eye.sectorWidth;
    const Vector2 from = onCircle(origin, outer, a);
    const Vector2 to = onCircle(origin, eyeRayLength, a);
    painter.drawLine(static_cast<float>(from.x), static_cast<float>(from.y), static_cast<float>(to.x),
                     static_cast<float>(to.y));
  }
  painter.setPen(eyeOutline);
  for (int i = 0; i < eye.sensorCount; ++i) {
    painter.setBrush(eyeShade(eye.sensors[static_cast<std::size_t>(i)]));
    const double a0 = start + i * eye.sectorWidth;
    drawArcBand(painter, origin, inner, outer, a0, a0 + eye.sectorWidth);
  }
}

void paintContacts(const ContactList& pairs, Painter& painter) {
  bool shaded = false;
  for (const ContactPair& pair : pairs) {
    const Contact* contact = pair.first;
    // A joint limit is no touch: it has no place in the box.
    if (contact == nullptr || contact->kind == ContactKind::JointLimit) continue;
    if (!shaded) setShade(painter, contactColour);
    shaded = true;
    // The point is kept from the owner's position; the normal points into the first
    // body, so the arrow shows the push that body received.
    const Vector2 p = contact->owner->position + contact->point;
    painter.drawCircle(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(contactDotRadius));
    if (!(pair.force > 0.0)) continue;
    const Vector2 tip = p + contactArrowLength(pair.force) * contact->normal;
    painter.drawArrow(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(tip.x),
                      static_cast<float>(tip.y));
  }
}

void drawSegment(Painter& painter, const Vector2& a, const Vector2& b) {
  painter.drawLine(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x),
                   static_cast<float>(b.y));
}

void paintSpring(const World& world, Painter& painter) {
  const Vector2 held = world.pickedBody->position + world.heldPointOffset();
  const Vector2 target = world.springTarget();
  painter.setPen(springColour);
  painter.setBrush(springColour);
  painter.drawCircle(static_cast<float>(held.x), static_cast<float>(held.y), static_cast<float>(springHandRadius));
  painter.setBrush(Colour::none);
  painter.drawCircle(static_cast<float>(target.x), static_cast<float>(target.y),
                     static_cast<float>(springHandRadius));
  const Vector2 d = target - held;
  const double length = d.length();
  if (!(length > 0.0)) return;
  const Vector2 along = d / length;
  const Vector2 across = perp(along) * std::min(springHalfWidth, 0.25 * length);
  // Straight ends of a sixth each, the zig-zag between.
  const Vector2 a = held + d * (1.0 / 6.0);
  const Vector2 b = held + d * (5.0 / 6.0);
  drawSegment(painter, held, a);
  Vector2 previous = a;
  for (int k = 1; k <= springCorners; ++k) {
    const Vector2 base = a + (b - a) * ((k - 0.5) / springCorners);
    const Vector2 corner = base + across * (k % 2 == 1 ? 1.0 : -1.0);
    drawSegment(painter, previous, corner);
    previous = corner;
  }
  drawSegment(painter, previous, b);
  drawSegment(painter, b, target);
}

// The key: a small white panel in the box's top-left corner, a row for each overlay on
// among touch, eye and contacts; sizes in the painter's pixels, so that it reads alike
// at any scale, but the arrows in world units, as long as the contacts' own.
constexpr Colour legendPaper{255, 255, 255, 0};
constexpr Colour legendEdge{190, 190, 198, 0};
constexpr Colour legendInk{50, 50, 60, 0};
constexpr double legendPad = 4.0;
constexpr double legendRow = 14.0;
constexpr double legendFont = 10.0;
constexpr double legendLabel = 38.0;  // the rows' names, then their scales
constexpr double legendSwatch = 10.0;
constexpr int legendSwatches = 5;  // readings 0, 0.25, …, 1
constexpr double legendForces[2] = {1.0, 10.0};

void paintLegend(const SceneWorld& world, Painter& painter, const SenseOverlays& which) {
  struct Row {
    const char* name;
    Colour (*shade)(double);  // null: the force arrows
  };
  Row rows[3];
  int count = 0;
  if (which.touch) rows[count++] = {"touch", touchShade};
  if (which.eye) rows[count++] = {"eye", eyeShade};
  if (which.contacts) rows[count++] = {"force", nullptr};
  if (count == 0) return;

  const double px = 1.0 / painter.scale;  // world units a pixel
  const PictureFrame frame = pictureFrame(world);
  const double left = frame.boxLow.x;
  const double top = frame.boxHigh.y;
  const auto f = [](double v) { return static_cast<float>(v); };
  const auto text = [&](double x, double baseline, const char* words) {
    painter.drawText(f(x), f(baseline), f(legendFont * px), words);
  };
  // Each row's width: the shades' strip with "0" and "1" round it, or two arrows each
  // followed by its force.
  const double scaleStart = (legendPad + legendLabel) * px;
  const double stripWidth = (8.0 + legendSwatches * legendSwatch + 10.0) * px;
  double arrowsWidth = 0.0;
  for (const double force : legendForces) arrowsWidth += contactArrowLength(force) + 24.0 * px;
  double width = scaleStart + legendPad * px;
  for (int i = 0; i < count; ++i) width = std::max(width, scaleStart + (rows[i].shade ? stripWidth : arrowsWidth) + legendPad * px);
  const double height = (2.0 * legendPad + count * legendRow) * px;

  painter.setPen(legendEdge);
  painter.setBrush(legendPaper);
  painter.drawRectangle(f(left), f(top - height), f(width), f(height));
  for (int i = 0; i < count; ++i) {
    const double baseline = top - (legendPad + (i + 1) * legendRow - 3.0) * px;
    const double middle = baseline + 0.35 * legendFont * px;
    painter.setPen(legendInk);
    text(left + legendPad * px, baseline, rows[i].name);
    double x = left + scaleStart;
    if (rows[i].shade != nullptr) {
      text(x, baseline, "0");
      x += 8.0 * px;
      for (int k = 0; k < legendSwatches; ++k) {
        setShade(painter, rows[i].shade(k / (legendSwatches - 1.0)));
        painter.drawRectangle(f(x + k * legendSwatch * px), f(middle - 4.0 * px), f(legendSwatch * px), f(8.0 * px));
      }
      painter.setPen(legendInk);
      text(x + (legendSwatches * legendSwatch + 2.0) * px, baseline, "1");
      continue;
    }
    for (const double force : legendForces) {
      const double length = contactArrowLength(force);
      painter.setPen(contactColour);
      painter.drawArrow(f(x), f(middle), f(x + length), f(middle));
      painter.setPen(legendInk);
      text(x + length + 3.0 * px, baseline, force < 2.0 ? "1" : "10");
      x += length + 24.0 * px;
    }
  }
  painter.setBrush(Colour::none);
}

}  // namespace

Colour touchShade(double reading) { return blend(touchUnlit, touchLit, reading); }

double contactArrowLength(double force) { return force > 0.0 ? std::min(forceScale * std::sqrt(force), longestArrow) : 0.0; }

Colour eyeShade(double reading) { return blend(eyeEmpty, eyeCovered, reading); }

void paintSenseOverlays(const SceneWorld& world, Painter& painter, const SenseOverlays& which) {
  if (which.eye)
    for (const Agent* creature : world.creatures)
      if (creature->eye != nullptr) paintEye(*creature->eye, painter);
  if (which.touch)
    for (const Body* body : world.bodies) paintTouch(*body, painter);
  if (which.contacts) paintContacts(world.contactPairs, painter);
  if (which.drag && world.pickedBody != nullptr) paintSpring(world, painter);
  paintLegend(world, painter, which);
}

}  // namespace pelmora
