#include "picture/sense_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/eye.h"
#include "articulated/limb.h"
#include "articulated/link.h"
#include "bodies/ball.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "picture/svg_painter.h"
#include "scene/scene_world.h"
#include "support/recording_painter.h"
#include "world/state_digest.h"

namespace pelmora {
namespace {

using testing::RecordingPainter;

// A drawn polygon with the brush it was filled with.
struct Filled {
  Colour brush;
  std::vector<Vector2> corners;

  Vector2 centroid() const {
    Vector2 sum;
    for (const Vector2& p : corners) sum += p;
    return sum / static_cast<double>(corners.size());
  }
};

std::vector<Filled> polygons(const RecordingPainter& painter) {
  std::vector<Filled> out;
  Colour brush;
  for (const RecordingPainter::Call& call : painter.calls) {
    if (call.op == "setBrush") brush = call.colour;
    if (call.op != "drawPolygon") continue;
    Filled f{brush, {}};
    for (std::size_t i = 0; i + 1 < call.args.size(); i += 2) f.corners.push_back({call.args[i], call.args[i + 1]});
    out.push_back(f);
  }
  return out;
}

// The overlays' own calls: the key comes last, from its panel (the one rectangle an
// overlay draws) on.
RecordingPainter withoutLegend(const RecordingPainter& painter) {
  RecordingPainter out;
  for (const RecordingPainter::Call& call : painter.calls) {
    if (call.op == "drawRectangle") break;
    out.calls.push_back(call);
  }
  return out;
}

std::vector<RecordingPainter::Call> callsOf(const RecordingPainter& painter, const std::string& op) {
  std::vector<RecordingPainter::Call> out;
  for (const RecordingPainter::Call& call : painter.calls)
    if (call.op == op) out.push_back(call);
  return out;
}

// How far a shade lies from another: larger readings lie further from the shade of 0.
int distance(Colour a, Colour b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

// Every shape of the creature that carries touch sensors: the torso, then each link's part.
std::vector<Body*> sensingParts(const Agent& agent) {
  std::vector<Body*> parts{agent.torso};
  for (const Limb* limb : agent.limbs)
    for (const Link* link : limb->links) parts.push_back(link->parts[0]);
  return parts;
}

void darken(const Agent& agent) {
  for (Body* part : sensingParts(agent)) std::fill(part->sensors.begin(), part->sensors.end(), 0.0);
}

// Which of its sensors the body itself assigns to a point just outside its outline, by
// the rules its contacts use.
int sensorAt(const Body& body, const Vector2& point) {
  const Vector2 d = point - body.position;
  if (const auto* ball = dynamic_cast<const Ball*>(&body)) return ball->sensorIndexOf(d);
  const auto& capsule = dynamic_cast<const Capsule&>(body);
  const Vector2 dir = capsule.direction();
  const double t = dot(d, dir);
  if (t > capsule.halfLength) return capsule.capSensorIndex(d - capsule.halfLength * dir, +1);
  if (t < -capsule.halfLength) return capsule.capSensorIndex(d + capsule.halfLength * dir, -1);
  return capsule.sideSensorIndexOf(d, t);
}

// How far a point lies outside the body's outline.
double outsideOutline(const Body& body, const Vector2& point) {
  const Vector2 d = point - body.position;
  if (const auto* ball = dynamic_cast<const Ball*>(&body)) return d.length() - ball->radius;
  const auto& capsule = dynamic_cast<const Capsule&>(body);
  const double t = std::clamp(dot(d, capsule.direction()), -capsule.halfLength, capsule.halfLength);
  return (d - t * capsule.direction()).length() - capsule.radius;
}

// Touches of the last step; joint limits are rows of the contact problem too, but no
// touch.
std::vector<ContactPair*> touchesOf(SceneWorld& world) {
  std::vector<ContactPair*> touches;
  for (ContactPair& pair : world.contactPairs)
    if (pair.first->kind != ContactKind::JointLimit) touches.push_back(&pair);
  return touches;
}

// The demo scene some way in: the creature has moved its arms, and bodies touch.
class SenseOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 150; ++i) world.step();
    for (int i = 0; i < 2000 && touchesOf(world).size() < 4; ++i) world.step();
    ASSERT_GE(touchesOf(world).size(), 4u);
  }

  // The overlays without their key.
  RecordingPainter paint(const SenseOverlays& which) {
    RecordingPainter painter;
    paintSenseOverlays(world, painter, which);
    return withoutLegend(painter);
  }

  SceneWorld world;
};

// A ball far from the creature, held and pulled towards `to`.
void holdBall(SceneWorld& world, const Vector2& to) {
  const Body* ball = nullptr;
  for (const Body* body : world.bodies)
    if (body->name == "ball 1") ball = body;
  ASSERT_NE(ball, nullptr);
  ASSERT_TRUE(world.mouseLeftDown(static_cast<float>(ball->position.x), static_cast<float>(ball->position.y)));
  world.mouseMove(static_cast<float>(to.x), static_cast<float>(to.y));
}

struct OverlayCase {
  const char* name;
  SenseOverlays which;
};

class EachOverlay : public SenseOverlayTest, public ::testing::WithParamInterface<OverlayCase> {};

// With something to show for every overlay (readings, contacts, a held body), each
// draws only when it is on.
TEST_P(EachOverlay, DrawsOnlyWhenOn) {
  holdBall(world, {1.0, 1.0});
  EXPECT_TRUE(paint(SenseOverlays{}).calls.empty());
  EXPECT_FALSE(paint(GetParam().which).calls.empty());
}

INSTANTIATE_TEST_SUITE_P(SenseOverlay, EachOverlay,
                         ::testing::Values(OverlayCase{"Touch", {.touch = true}}, OverlayCase{"Eye", {.eye = true}},
                                           OverlayCase{"Contacts", {.contacts = true}},
                                           OverlayCase{"Drag", {.drag = true}}),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) { return info.param.name; });

// Points just outside the body's outline, all the way round.
std::vector<Vector2> aroundOutline(const Body& body) {
  constexpr double out = 0.01;
  constexpr int steps = 720;
  std::vector<Vector2> points;
  if (const auto* ball = dynamic_cast<const Ball*>(&body)) {
    for (int k = 0; k < steps; ++k) {
      const double a = twoPi * (k + 0.5) / steps;
      points.push_back(ball->position + (ball->radius + out) * Vector2{std::cos(a), std::sin(a)});
    }
    return points;
  }
  const auto& capsule = dynamic_cast<const Capsule&>(body);
  const Vector2 dir = capsule.direction();
  const double reach = capsule.radius + out;
  for (int k = 0; k < steps; ++k) {
    const double t = capsule.halfLength * (2.0 * (k + 0.5) / steps - 1.0);
    points.push_back(capsule.position + t * dir + reach * perp(dir));
    points.push_back(capsule.position + t * dir - reach * perp(dir));
    const double a = pi * (k + 0.5) / steps - 0.5 * pi;  // across the +L cap
    const Vector2 outward{dir.x * std::cos(a) - dir.y * std::sin(a), dir.x * std::sin(a) + dir.y * std::cos(a)};
    points.push_back(capsule.position + capsule.halfLength * dir + reach * outward);
    points.push_back(capsule.position - capsule.halfLength * dir - reach * outward);
  }
  return points;
}

// One sensor lit at a time: exactly one band is lit, and it lies just outside the very
// stretch of the outline that the body's contacts credit to that sensor; every other
// band stays unlit. A sensor that no touch of the outline can reach (the half of a
// cap's ring that faces into the capsule) gets no band.
TEST_F(SenseOverlayTest, TouchLightsExactlyTheSensorThatReads) {
  const std::vector<Body*> parts = sensingParts(*world.agent);
  std::size_t reachableCount = 0;
  std::vector<std::vector<bool>> reachable;
  for (const Body* part : parts) {
    reachable.emplace_back(part->sensors.size(), false);
    for (const Vector2& p : aroundOutline(*part)) reachable.back()[static_cast<std::size_t>(sensorAt(*part, p))] = true;
    reachableCount += static_cast<std::size_t>(std::count(reachable.back().begin(), reachable.back().end(), true));
  }
  int lightable = 0;
  for (std::size_t j = 0; j < parts.size(); ++j) {
    Body* part = parts[j];
    for (std::size_t i = 0; i < part->sensors.size(); ++i) {
      darken(*world.agent);
      part->sensors[i] = 1.0;
      const std::vector<Filled> bands = polygons(paint({.touch = true}));
      ASSERT_EQ(bands.size(), reachableCount);
      std::vector<Filled> lit;
      for (const Filled& band : bands) {
        if (band.brush == touchShade(1.0)) lit.push_back(band);
        else EXPECT_EQ(band.brush, touchShade(0.0)) << part->name << " sensor " << i;
      }
      ASSERT_EQ(lit.size(), reachable[j][i] ? 1u : 0u) << part->name << " sensor " << i;
      if (lit.empty()) continue;
      ++lightable;
      const Vector2 c = lit[0].centroid();
      EXPECT_EQ(sensorAt(*part, c), static_cast<int>(i)) << part->name;
      EXPECT_GT(outsideOutline(*part, c), 0.0) << part->name << " sensor " << i;
      EXPECT_LT(outsideOutline(*part, c), 0.05) << part->name << " sensor " << i;
    }
  }
  // 10 on the torso, 5 on each hand, 26 of 30 on each of the 12 capsules.
  EXPECT_EQ(lightable, 10 + 2 * 5 + 12 * 26);
}

TEST_F(SenseOverlayTest, TouchShadeGrowsWithTheReading) {
  const double readings[] = {0.0, 0.1, 0.35, 0.7, 1.0};
  darken(*world.agent);
  for (std::size_t k = 0; k < std::size(readings); ++k) world.agent->torso->sensors[k] = readings[k];
  const std::vector<Filled> bands = polygons(paint({.touch = true}));
  ASSERT_GE(bands.size(), std::size(readings));
  // The torso comes first, its sensors in order.
  for (std::size_t k = 1; k < std::size(readings); ++k)
    EXPECT_GT(distance(bands[k].brush, bands[0].brush), distance(bands[k - 1].brush, bands[0].brush)) << k;
  // A sensor reading nothing barely shows on the white picture, so that its band hides
  // no finger; one reading 1 stands out.
  EXPECT_LT(distance(touchShade(0.0), Colour(255, 255, 255, 0)), 60);
  EXPECT_GT(distance(touchShade(1.0), Colour(255, 255, 255, 0)), 300);
  // Beyond the range, a reading shows as its bound; NaN as nothing.
  EXPECT_EQ(touchShade(3.0), touchShade(1.0));
  EXPECT_EQ(touchShade(-1.0), touchShade(0.0));
  EXPECT_EQ(touchShade(std::nan("")), touchShade(0.0));
}

// Ten wedges, sector 0 the rightmost, each shaded further from the empty shade the
// more of it is covered.
TEST_F(SenseOverlayTest, EyeDrawsTenWedgesShadedInTheOrderOfTheReadings) {
  Eye& eye = *world.agent->eye;
  const double readings[10] = {0.3, 0.9, 0.0, 0.5, 1.0, 0.1, 0.7, 0.2, 0.8, 0.4};
  std::copy(std::begin(readings), std::end(readings), eye.sensors.begin());
  const std::vector<Filled> wedges = polygons(paint({.eye = true}));
  ASSERT_EQ(wedges.size(), 10u);
  const Colour empty = eyeShade(0.0);
  for (std::size_t a = 0; a < 10; ++a) {
    for (std::size_t b = 0; b < 10; ++b) {
      if (readings[a] < readings[b]) {
        EXPECT_LT(distance(wedges[a].brush, empty), distance(wedges[b].brush, empty)) << a << " vs " << b;
      }
    }
    const Vector2 d = wedges[a].centroid() - eye.origin();
    double off = std::atan2(d.y, d.x) - eye.viewingDirection();
    off = std::remainder(off, twoPi);
    const double from = -eye.halfFieldOfView + static_cast<double>(a) * eye.sectorWidth;
    EXPECT_GT(off, from) << "sector " << a;
    EXPECT_LT(off, from + eye.sectorWidth) << "sector " << a;
    // Beyond the torso, so that the creature stays visible.
    EXPECT_GT(d.length(), world.agent->torso->radius) << "sector " << a;
  }
}

// A dot at every touch of the last step and, for every pushing pair, an arrow from it
// along the pair's normal, its length growing with the root of the force up to a cap.
TEST_F(SenseOverlayTest, ContactArrowsGrowWithTheRootOfTheForceUpToACap) {
  const std::vector<ContactPair*> touches = touchesOf(world);
  ASSERT_LT(touches.size(), world.contactPairs.size()) << "joint limits get no dot";
  const double forces[4] = {0.0, 0.2, 0.8, 1.0e9};
  for (std::size_t k = 0; k < touches.size(); ++k) touches[k]->force = k < 4 ? forces[k] : 0.3;

  const RecordingPainter painter = paint({.contacts = true});
  const auto dots = callsOf(painter, "drawCircle");
  const auto arrows = callsOf(painter, "drawArrow");
  ASSERT_EQ(dots.size(), touches.size());
  ASSERT_EQ(arrows.size(), touches.size() - 1);  // the pair without force gets none

  const auto length = [](const RecordingPainter::Call& arrow) {
    return std::hypot(arrow.args[2] - arrow.args[0], arrow.args[3] - arrow.args[1]);
  };
  for (std::size_t k = 1; k < touches.size(); ++k) {
    const RecordingPainter::Call& arrow = arrows[k - 1];
    const Contact& c = *touches[k]->first;
    const Vector2 at = c.owner->position + c.point;
    EXPECT_NEAR(arrow.args[0], at.x, 1e-6);
    EXPECT_NEAR(arrow.args[1], at.y, 1e-6);
    EXPECT_NEAR(dots[k].args[0], at.x, 1e-6);
    const Vector2 along{arrow.args[2] - arrow.args[0], arrow.args[3] - arrow.args[1]};
    EXPECT_NEAR(dot(along, c.normal), length(arrow), 1e-5) << "along the normal";
  }
  EXPECT_NEAR(length(arrows[0]), 0.2 * std::sqrt(0.2), 1e-5);
  EXPECT_NEAR(length(arrows[1]) / length(arrows[0]), 2.0, 1e-4) << "four times the force, twice the length";
  EXPECT_GT(length(arrows[2]), length(arrows[1]));
  EXPECT_LE(length(arrows[2]), 1.2 + 1e-6) << "a huge force must not cover the picture";
  // Hard pushes differ from each other too, short of the cap.
  EXPECT_GT(contactArrowLength(16.0), contactArrowLength(4.0) + 0.3);
  EXPECT_EQ(contactArrowLength(0.0), 0.0);
  EXPECT_EQ(contactArrowLength(std::nan("")), 0.0);
}

// Every creature's eye and touch are shown, not only the first creature's, and a world
// without creatures shows what its other bodies sense. Each creature's eye has a
// count of sectors of its own, so that its wedges tell whose they are.
TEST(SenseOverlay, ShowsEveryCreatureOrNone) {
  for (int creatures : {0, 1, 3}) {
    SCOPED_TRACE(::testing::Message() << creatures << " creatures");
    SceneDef scene;
    scene.width = 12.0;
    scene.height = 5.0;
    for (int k = 0; k < creatures; ++k) {
      CreatureDef creature;
      creature.name = "creature " + std::to_string(k + 1);
      creature.x = 2.0 + 4.0 * k;
      creature.y = 2.5;
      creature.plan.eye.sectors = 3 + k;
      scene.creatures.push_back(creature);
    }
    scene.balls.push_back({.name = "ball", .x = 11.0, .y = 4.0, .radius = 0.3, .sensors = 8});
    SceneWorld world(scene);
    for (int i = 0; i < 5; ++i) world.step();

    RecordingPainter eyes;
    paintSenseOverlays(world, eyes, {.eye = true});
    std::vector<int> wedges(static_cast<std::size_t>(creatures), 0);
    for (const Filled& wedge : polygons(eyes)) {
      const Vector2 c = wedge.centroid();
      const auto nearest = std::min_element(world.creatures.begin(), world.creatures.end(), [&](Agent* a, Agent* b) {
        return (a->position - c).length() < (b->position - c).length();
      });
      ++wedges[static_cast<std::size_t>(nearest - world.creatures.begin())];
    }
    for (int k = 0; k < creatures; ++k) EXPECT_EQ(wedges[static_cast<std::size_t>(k)], 3 + k) << "creature " << k + 1;

    // Ten sensors on each torso, eight on the ball.
    RecordingPainter touch;
    paintSenseOverlays(world, touch, {.touch = true});
    EXPECT_EQ(polygons(touch).size(), static_cast<std::size_t>(10 * creatures + 8));

    RecordingPainter all;
    paintSenseOverlays(world, all, {.touch = true, .eye = true, .contacts = true, .drag = true});
    EXPECT_FALSE(all.calls.empty());
  }
}

TEST(SenseOverlay, NoContactsNoArrows) {
  SceneWorld world;  // not stepped: no contacts yet
  RecordingPainter painter;
  paintSenseOverlays(world, painter, {.contacts = true});
  EXPECT_TRUE(callsOf(painter, "drawCircle").empty());
  EXPECT_EQ(callsOf(painter, "drawArrow").size(), 2u) << "the key's arrows only";
}

// The key: a small panel in the box's top-left corner with a row for each of the
// touch, eye and contact overlays that is on, in that order, each named; touch and eye
// show their shades from 0 to 1, contacts an arrow for a force of 1 and one for 10, as
// long as the contacts' arrows for those forces. The drag spring needs none.
TEST(SenseOverlay, LegendKeysTheOverlaysThatAreOn) {
  SceneDef scene;
  scene.width = 10.0;
  scene.height = 5.0;
  SceneWorld world(scene);
  struct Case {
    SenseOverlays which;
    std::vector<std::string> rows;
  };
  for (const Case& c : {Case{{.touch = true}, {"touch"}}, Case{{.eye = true}, {"eye"}},
                        Case{{.contacts = true}, {"force"}},
                        Case{{.touch = true, .eye = true, .contacts = true, .drag = true}, {"touch", "eye", "force"}},
                        Case{{.drag = true}, {}}}) {
    std::string names;
    for (const std::string& row : c.rows) names += row + " ";
    SCOPED_TRACE(names);
    RecordingPainter painter;
    paintSenseOverlays(world, painter, c.which);
    const auto texts = callsOf(painter, "drawText");
    const auto rectangles = callsOf(painter, "drawRectangle");
    if (c.rows.empty()) {
      EXPECT_TRUE(texts.empty() && rectangles.empty());
      continue;
    }
    ASSERT_FALSE(rectangles.empty());
    // The panel: from the box's top-left corner (x, y, width, height, y upward).
    const std::vector<double>& panel = rectangles[0].args;
    EXPECT_NEAR(panel[0], 0.0, 1e-6);
    EXPECT_NEAR(panel[1] + panel[3], 5.0, 1e-6);
    EXPECT_GT(panel[2], 0.5);
    EXPECT_LT(panel[2], 2.0) << "small: under 200 pixels wide";
    EXPECT_LE(panel[3], 0.5 + 1e-6) << "three rows in 50 pixels";
    for (const auto& text : texts) {
      EXPECT_GE(text.args[0], panel[0]);
      EXPECT_LE(text.args[0], panel[0] + panel[2]);
      EXPECT_GE(text.args[1], panel[1]);
      EXPECT_LE(text.args[1] + text.args[2], panel[1] + panel[3] + 1e-6) << text.text;
      EXPECT_NEAR(text.args[2], 0.1, 1e-6) << "10 pixels high";
    }
    std::vector<std::string> rows;
    for (const auto& text : texts)
      if (text.text == "touch" || text.text == "eye" || text.text == "force") rows.push_back(text.text);
    EXPECT_EQ(rows, c.rows);

    // The touch row's shades, 0 to 1 in order, if it comes first.
    if (c.rows[0] == "touch") {
      std::vector<Colour> swatches;
      Colour brush;
      for (const auto& call : painter.calls) {
        if (call.op == "setBrush") brush = call.colour;
        if (call.op == "drawRectangle" && swatches.size() < 6) swatches.push_back(brush);
      }
      ASSERT_EQ(swatches.size(), 6u);
      for (int k = 0; k < 5; ++k) EXPECT_EQ(swatches[k + 1], touchShade(k / 4.0)) << k;
    }
    const auto arrows = callsOf(painter, "drawArrow");
    if (c.which.contacts) {
      ASSERT_EQ(arrows.size(), 2u);
      for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(arrows[k].args[2] - arrows[k].args[0], contactArrowLength(k == 0 ? 1.0 : 10.0), 1e-5);
        EXPECT_NEAR(arrows[k].args[3], arrows[k].args[1], 1e-6);
      }
      EXPECT_EQ(texts[texts.size() - 2].text, "1");
      EXPECT_EQ(texts.back().text, "10");
    }
  }
}

// The drag's spring runs from the held point to where it pulls: the pointer, brought
// into the box. Released, nothing is drawn.
TEST_F(SenseOverlayTest, DragDrawsTheSpringOnlyWhileABodyIsHeld) {
  holdBall(world, {9.0, 2.0});  // beyond the right border
  for (int i = 0; i < 5; ++i) world.step();
  ASSERT_NE(world.pickedBody, nullptr);
  const RecordingPainter held = paint({.drag = true});
  const auto lines = callsOf(held, "drawLine");
  ASSERT_GE(lines.size(), 3u);
  const Vector2 grip = world.pickedBody->position + world.heldPointOffset();
  EXPECT_NEAR(lines.front().args[0], grip.x, 1e-6);
  EXPECT_NEAR(lines.front().args[1], grip.y, 1e-6);
  EXPECT_NEAR(lines.back().args[2], 6.0, 1e-6) << "the spring pulls towards the box's edge";
  EXPECT_NEAR(lines.back().args[3], 2.0, 1e-6);
  // Joined end to end.
  for (std::size_t k = 1; k < lines.size(); ++k) {
    EXPECT_NEAR(lines[k].args[0], lines[k - 1].args[2], 1e-6) << k;
    EXPECT_NEAR(lines[k].args[1], lines[k - 1].args[3], 1e-6) << k;
  }

  world.mouseLeftUp(9.0f, 2.0f);
  EXPECT_TRUE(paint({.drag = true}).calls.empty());
}

// Painting every overlay, on a recording and on a real device, in every step of a drag
// leaves the run exactly as it would have gone.
TEST(SenseOverlay, PaintingChangesNothing) {
  SceneWorld painted;
  SceneWorld untouched;
  const SenseOverlays all{.touch = true, .eye = true, .contacts = true, .drag = true};
  for (SceneWorld* world : {&painted, &untouched}) holdBall(*world, {1.0, 3.0});
  for (int i = 0; i < 300; ++i) {
    if (i == 200)
      for (SceneWorld* world : {&painted, &untouched}) world->mouseLeftUp(1.0f, 3.0f);
    RecordingPainter recording;
    paintSenseOverlays(painted, recording, all);
    SvgPainter svg(600, 400, 100.0f);
    paintSenseOverlays(painted, svg, all);
    ASSERT_EQ(stateDigest(painted), stateDigest(untouched)) << "step " << i;
    painted.step();
    untouched.step();
  }
  EXPECT_EQ(stateDigest(painted), stateDigest(untouched));
  EXPECT_EQ(painted.agent->eye->sensors, untouched.agent->eye->sensors);
  ASSERT_EQ(painted.contactPairs.size(), untouched.contactPairs.size());
  for (std::size_t k = 0; k < painted.contactPairs.size(); ++k)
    EXPECT_EQ(painted.contactPairs[k].force, untouched.contactPairs[k].force);
}

}  // namespace
}  // namespace pelmora
