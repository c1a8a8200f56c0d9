#include "bodies/capsule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/constants.h"
#include "support/capsule_fixtures.h"
#include "support/recording_painter.h"


namespace pelmora {
namespace {

using testing::caseName;
using testing::expectNear;
using testing::makeCapsule;

// ---------------------------------------------------------------------------------
// Body basics

TEST(CapsuleBody, MassIsAreaTimesDensityAndBoxEnclosesTheCapsWithMargin) {
  const auto c = makeCapsule(0.3, 0.1, 2.0, 1.0, pi / 2);
  // A 0.6 × 0.2 rectangle plus a disc of radius 0.1.
  EXPECT_NEAR(c->mass, defaultDensity * (0.6 * 0.2 + pi * 0.01), 1e-12);
  // Standing upright: the box is the capsule's own extent plus 0.001 on every side.
  EXPECT_NEAR(c->boundsMin.x, 2.0 - 0.101, 1e-12);
  EXPECT_NEAR(c->boundsMax.x, 2.0 + 0.101, 1e-12);
  EXPECT_NEAR(c->boundsMin.y, 1.0 - 0.401, 1e-12);
  EXPECT_NEAR(c->boundsMax.y, 1.0 + 0.401, 1e-12);
}

TEST(CapsuleBody, AdvanceTurnsTheAxisAndTheBox) {
  auto c = makeCapsule(0.3, 0.1, 2.0, 1.0, 0.0);
  c->angularVelocity = (pi / 2) / worldTimeStep;
  c->advance(worldTimeStep);
  expectNear(c->direction(), {0.0, 1.0}, 1e-12, "direction after a quarter turn");
  EXPECT_NEAR(c->boundsMax.x - c->boundsMin.x, 0.202, 1e-12);
  EXPECT_NEAR(c->boundsMax.y - c->boundsMin.y, 0.802, 1e-12);
  c->undoAdvance();
  expectNear(c->direction(), {1.0, 0.0}, 0.0, "direction after undo");
}

TEST(CapsuleBody, DrawsOutlineFillAndCapsuleInSinglePrecision) {
  const Colour outline{200, 10, 20, 0};
  const Colour fill{1, 2, 3, 0};
  Capsule c(0.35, 0.12, 1.1, 2.3, 0.7, "c", 0, 0, 0.5, outline, fill);
  testing::RecordingPainter painter;
  c.draw(painter);
  ASSERT_EQ(painter.ops(), (std::vector<std::string>{"setPen", "setBrush", "drawCapsule"}));
  EXPECT_EQ(painter.calls[0].colour, outline);
  EXPECT_EQ(painter.calls[1].colour, fill);
  const std::vector<double> expected{static_cast<float>(1.1), static_cast<float>(2.3),
                                     static_cast<float>(0.35), static_cast<float>(0.12),
                                     static_cast<float>(0.7)};
  EXPECT_EQ(painter.calls[2].args, expected);
}

struct PickCase {
  const char* name;
  Vector2 local;  // in the capsule's frame: x along the axis, y to the left
  bool hit;
};

class CapsulePick : public ::testing::TestWithParam<PickCase> {};

TEST_P(CapsulePick, HitsOnlyInsideTheOutline) {
  const PickCase& pc = GetParam();
  const double angle = 2.2;
  auto c = makeCapsule(0.4, 0.1, 3.0, 2.0, angle);
  const Vector2 dir = c->direction();
  const Vector2 world = c->position + pc.local.x * dir + pc.local.y * perp(dir);
  Vector2 local{-99.0, -99.0};
  Body* hit = nullptr;
  ASSERT_EQ(c->pick(world, local, hit), pc.hit);
  if (pc.hit) {
    EXPECT_EQ(hit, c.get());
    expectNear(local, pc.local, 1e-12, "local point");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Capsule, CapsulePick,
    ::testing::Values(PickCase{"centre", {0.0, 0.0}, true},
                      PickCase{"left side near the +L end", {0.35, 0.09}, true},
                      PickCase{"inside the +L cap", {0.45, 0.05}, true},
                      PickCase{"inside the -L cap", {-0.47, -0.04}, true},
                      PickCase{"within the strip but outside the +L cap", {0.48, 0.09}, false},
                      PickCase{"within the strip but outside the -L cap", {-0.48, -0.09}, false},
                      PickCase{"beside the middle", {0.0, 0.11}, false},
                      PickCase{"beyond the tip", {0.51, 0.0}, false}),
    caseName<PickCase>);

// ---------------------------------------------------------------------------------
// Sensor indices

struct SideIndexCase {
  double side;  // sign of dir × p: > 0 left, otherwise right
  double t;
  int expected;
};

TEST(CapsuleSensors, SideIndexCountsLeftFromThePlusEndAndRightFromTheMinusEnd) {
  // n = 3 side sensors, m = 2 cap sensors: left 0..2, −L cap 3..4, right 5..7, +L cap 8..9.
  const auto c = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 3, 2);
  const std::vector<SideIndexCase> cases{
      {1.0, 0.3, 0},   {1.0, 0.15, 0},  {1.0, 0.0, 1},  {1.0, -0.15, 2},
      {1.0, -0.3, 2},  // the −L end itself belongs to the last slice
      {-1.0, -0.3, 5}, {-1.0, 0.0, 6},  {-1.0, 0.3, 7},
      {0.0, 0.0, 6},  // on the axis counts as the right side
      // Coordinates rounded just past an end stay on that end's sensor.
      {1.0, 0.3 + 1e-15, 0}, {-1.0, -0.3 - 1e-15, 5},
  };
  for (const SideIndexCase& sc : cases) {
    EXPECT_EQ(c->sideSensorIndex(sc.side, sc.t), sc.expected)
        << "side " << sc.side << " t " << sc.t;
  }
}

TEST(CapsuleSensors, NoSensorsOfAKindGiveMinusOne) {
  const auto noSides = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 0, 2);
  EXPECT_EQ(noSides->sideSensorIndex(1.0, 0.0), -1);
  EXPECT_EQ(noSides->sideSensorIndexOf({0.0, 1.0}, 0.0), -1);
  EXPECT_EQ(noSides->sideSensorRange({0.0, -1.0}, -0.3, 0.3), std::make_pair(-1, -1));
  EXPECT_EQ(noSides->capSensorIndex({1.0, 0.0}, 1), 2);  // the +L cap starts at 2n + m = 2

  const auto noCaps = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 3, 0);
  EXPECT_EQ(noCaps->capSensorIndex({1.0, 0.0}, 1), -1);
  EXPECT_EQ(noCaps->capSensorIndex({-1.0, 0.0}, -1), -1);
  EXPECT_EQ(noCaps->sideSensorIndex(-1.0, 0.3), 5);  // right side ends at 2n + m − 1

  const auto none = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 0, 0);
  EXPECT_TRUE(none->sensors.empty());
}

TEST(CapsuleSensors, DirectionsOutOfAnEndFallInItsCapsFirstHalf) {
  const auto c = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 3, 2);
  EXPECT_EQ(c->capSensorIndex({1.0, 0.0}, 1), 8);
  EXPECT_EQ(c->capSensorIndex({1.0, 0.9}, 1), 8);
  EXPECT_EQ(c->capSensorIndex({-1.0, 0.9}, 1), 9);  // pointing back over the body
  EXPECT_EQ(c->capSensorIndex({-1.0, 0.0}, -1), 3);
  EXPECT_EQ(c->capSensorIndex({-1.0, -0.9}, -1), 3);
  EXPECT_EQ(c->capSensorIndex({1.0, 0.2}, -1), 4);
}

// Walking once around the outline counter-clockwise, starting on the left side at the
// +L end, meets the sensors in index order, each over one unbroken stretch. A cap's
// sensors divide a full turn, so the outline reaches only the outward half of them.
TEST(CapsuleSensors, RingRunsCounterClockwiseAroundTheOutline) {
  const int n = 3;
  const int m = 4;
  const double L = 0.4;
  const double r = 0.1;
  const auto c = makeCapsule(L, r, 1.0, 1.0, 2.0, n, m);
  const Vector2 dir = c->direction();
  const Vector2 left = perp(dir);
  auto toWorld = [&](double x, double y) { return x * dir + y * left; };
  const int samples = 99;

  std::vector<int> walk;
  for (int i = 0; i < samples; ++i) {  // left side, +L → −L
    const double x = L - (i + 0.5) * 2.0 * L / samples;
    walk.push_back(c->sideSensorIndexOf(toWorld(0.0, r), x));
  }
  for (int i = 0; i < samples; ++i) {  // −L cap, from up through out to down
    const double phi = pi / 2 + (i + 0.5) * pi / samples;
    walk.push_back(c->capSensorIndex(toWorld(std::cos(phi), std::sin(phi)), -1));
  }
  for (int i = 0; i < samples; ++i) {  // right side, −L → +L
    const double x = -L + (i + 0.5) * 2.0 * L / samples;
    walk.push_back(c->sideSensorIndexOf(toWorld(0.0, -r), x));
  }
  for (int i = 0; i < samples; ++i) {  // +L cap, from down through out to up
    const double phi = 3 * pi / 2 + (i + 0.5) * pi / samples;
    walk.push_back(c->capSensorIndex(toWorld(std::cos(phi), std::sin(phi)), 1));
  }

  for (std::size_t i = 1; i < walk.size(); ++i) {
    ASSERT_LE(walk[i - 1], walk[i]) << "sample " << i;
  }
  std::vector<int> met = walk;
  met.erase(std::unique(met.begin(), met.end()), met.end());
  // Left 0..2, the −L cap's outward half 3..4, right 7..9, the +L cap's outward half 10..11.
  EXPECT_EQ(met, (std::vector<int>{0, 1, 2, 3, 4, 7, 8, 9, 10, 11}));
}

// ---------------------------------------------------------------------------------
// Sensing

class CapsuleSensing : public ::testing::Test {
 protected:
  // n = 4, m = 2: 12 sensors, scale 0.5.
  std::unique_ptr<Capsule> capsule = makeCapsule(0.3, 0.1, 0.0, 0.0, 0.0, 4, 2, 0.5);

  Contact* segment(int i0, int i1, double force) {
    auto* c = new Contact(capsule.get(), +1, Vector2{0.0, 0.0}, Vector2{0.0, 1.0}, i0, i1);
    c->force = force;
    return c;
  }
  Contact* point(int i, double force) {
    auto* c = new Contact(capsule.get(), +1, Vector2{0.0, 0.0}, Vector2{0.0, 1.0}, i);
    c->force = force;
    return c;
  }
  double total() const {
    double sum = 0.0;
    for (double s : capsule->sensors) sum += s;
    return sum;
  }
};

TEST_F(CapsuleSensing, SegmentRampGivesNothingAtItsStartAndMostAtItsFarEnd) {
  for (const auto& [i0, i1] : std::vector<std::pair<int, int>>{{6, 9}, {9, 6}, {0, 3}}) {
    SCOPED_TRACE(::testing::Message() << "run " << i0 << " -> " << i1);
    capsule->clearContacts();
    segment(i0, i1, 0.2);
    capsule->senseTouch();
    const int step = i1 > i0 ? 1 : -1;
    EXPECT_EQ(capsule->sensors[i0], 0.0);
    for (int i = i0; i != i1; i += step) EXPECT_LT(capsule->sensors[i], capsule->sensors[i + step]);
    // The whole run receives a quarter of force / scale.
    EXPECT_NEAR(total(), 0.25 * 0.2 / 0.5, 1e-12);
    for (int i = 0; i < capsule->sensorCount; ++i) {
      if ((i - i0) * step < 0 || (i - i1) * step > 0) {
        EXPECT_EQ(capsule->sensors[i], 0.0) << i;
      }
    }
  }
}

TEST_F(CapsuleSensing, ReadingsSaturateAtOne) {
  segment(6, 9, 1000.0);
  point(0, 1000.0);
  point(0, 1000.0);
  capsule->senseTouch();
  EXPECT_EQ(capsule->sensors[9], 1.0);
  EXPECT_EQ(capsule->sensors[0], 1.0);
  for (double s : capsule->sensors) EXPECT_LE(s, 1.0);
  EXPECT_EQ(capsule->sensors[6], 0.0);
}

TEST_F(CapsuleSensing, OneSensorRunGetsTheShareOfAWholeRun) {
  segment(7, 7, 0.2);
  capsule->senseTouch();
  EXPECT_NEAR(capsule->sensors[7], 0.25 * 0.2 / 0.5, 1e-15);
  EXPECT_NEAR(total(), capsule->sensors[7], 0.0);

  // The same force over a longer run reads the same in all.
  capsule->clearContacts();
  segment(6, 9, 0.2);
  capsule->senseTouch();
  EXPECT_NEAR(total(), 0.25 * 0.2 / 0.5, 1e-15);
}

TEST_F(CapsuleSensing, PointContactCreditsOneSensorAndMinusOneNone) {
  point(10, 0.1);
  point(-1, 0.3);
  segment(-1, -1, 0.3);
  capsule->senseTouch();
  EXPECT_NEAR(capsule->sensors[10], 0.1 / 0.5, 1e-15);
  EXPECT_NEAR(total(), capsule->sensors[10], 0.0);
}

// The two Segment contacts of a capsule lying on a floor ramp towards each other, so
// the whole facing side reads the same and nothing else reads at all.
TEST_F(CapsuleSensing, LyingOnAFloorReadsEvenlyAlongTheFacingSide) {
  capsule->position = {1.0, 0.1};
  capsule->updateGeometry();
  Border floor(0.0, 0.0, 0.0, 1.0, "floor");
  ContactList list;
  ASSERT_TRUE(capsule->collide(&floor, &list));
  ASSERT_EQ(list.size(), 2u);
  for (ContactPair& p : list) p.first->force = 0.1;
  capsule->senseTouch();
  // Facing the floor is the right side, sensors n + m … 2n + m − 1 = 6 … 9.
  for (int i = 0; i < capsule->sensorCount; ++i) {
    const double expected = (i >= 6 && i <= 9) ? 0.5 * 0.1 / (0.5 * 4) : 0.0;
    EXPECT_NEAR(capsule->sensors[i], expected, 1e-15) << "sensor " << i;
  }
}

}  // namespace
}  // namespace pelmora
