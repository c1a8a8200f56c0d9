#include "agent/eye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/capsule.h"
#include "bodies/constants.h"
#include "support/recording_painter.h"

namespace pelmora {
namespace {

constexpr double degree = degreesToRadians;

Ball* newBall(double r, double x, double y) {
  return new Ball(r, x, y, "ball", 0, 0.0, 0.5, Colour::black, Colour::none);
}

// The agent's eye: mounted at the centre of a ball, looking along the ball's +y axis,
// 60° wide in ten sectors of 6°.
struct AgentEye : ::testing::Test {
  AgentEye()
      : mount(newBall(0.2, 1.0, 1.0)),
        eye(mount.get(), 0.0, 0.0, pi / 2, pi / 3, 10, "") {}

  std::vector<double> readings() const { return eye.sensors; }

  std::unique_ptr<Ball> mount;
  Eye eye;
  ContactList list;
};

TEST_F(AgentEye, SmallObjectStraightAheadStraddlesTheMiddleSectors) {
  std::unique_ptr<Ball> ball(newBall(0.01, 1.0, 3.0));
  EXPECT_FALSE(eye.collideWithBall(ball.get(), &list));
  const double alpha = std::asin(0.01 / 2.0);
  const std::vector<double> r = readings();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    if (i == 4 || i == 5) EXPECT_NEAR(r[i], alpha / eye.sectorWidth, 1e-12);
    else EXPECT_EQ(r[i], 0.0);
  }
  EXPECT_TRUE(list.empty());
}

TEST_F(AgentEye, ObjectCoveringTheWholeFieldFillsEverySector) {
  std::unique_ptr<Ball> ball(newBall(0.9, 1.0, 2.0));  // seen 64° to either side
  eye.collideWithBall(ball.get(), &list);
  for (double r : readings()) EXPECT_EQ(r, 1.0);
}

// Sector 0 is the rightmost and the sectors run counter-clockwise; the eye turns with
// its mount.
TEST_F(AgentEye, SectorsRunCounterClockwiseFromTheRight) {
  std::unique_ptr<Ball> right(newBall(0.01, 1.0 + 2.0 * std::sin(27 * degree), 1.0 + 2.0 * std::cos(27 * degree)));
  eye.collideWithBall(right.get(), &list);
  EXPECT_GT(readings()[0], 0.0);  // 27° clockwise of the view: the first sector
  eye.resetSensors();
  mount->angle = pi;  // now looking along −y
  std::unique_ptr<Ball> below(newBall(0.01, 1.0 + 2.0 * std::sin(27 * degree), 1.0 - 2.0 * std::cos(27 * degree)));
  eye.collideWithBall(below.get(), &list);
  EXPECT_GT(readings()[9], 0.0);  // counter-clockwise of the view: the last sector
}

// Objects wholly outside the field are passed over before any arc is computed; one
// whose edge reaches a hair into the field must still be seen, whichever way the mount
// has turned (a mount that has turned many times included), at either edge, as a ball
// or as the near end of a capsule pointing away.
TEST_F(AgentEye, ObjectsGrazingTheFieldEdgeAreSeenExactlyWhenTheyReachIt) {
  const double distance = 2.0;
  const double radius = 0.1;
  const double halfWidth = std::asin(radius / distance);
  for (const double turn : {0.0, 2.5, -40.1, 1000.3}) {
    for (const int side : {-1, +1}) {          // −1: the clockwise edge (sector 0)
      for (const double reach : {1e-5, -1e-5}) {  // how far the edge lies inside
        for (const bool capsule : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "turn " << turn << " side " << side << " reach " << reach
                                          << (capsule ? " capsule" : " ball"));
          mount->angle = turn;
          eye.resetSensors();
          const double direction = turn + pi / 2 + side * (pi / 6 - reach + halfWidth);
          const Vector2 ray(std::cos(direction), std::sin(direction));
          const Vector2 near = mount->position + ray * distance;
          if (capsule) {
            const double halfLength = 0.5;
            const Vector2 centre = near + ray * halfLength;
            std::unique_ptr<Capsule> body(new Capsule(halfLength, radius, centre.x, centre.y, direction, "capsule",
                                                      0, 0, 0.5, Colour::black, Colour::none));
            eye.collideWithCapsule(body.get(), &list);
          } else {
            std::unique_ptr<Ball> body(newBall(radius, near.x, near.y));
            eye.collideWithBall(body.get(), &list);
          }
          const std::vector<double> r = readings();
          const int edgeSector = side < 0 ? 0 : 9;
          for (int i = 0; i < 10; ++i) {
            if (i == edgeSector && reach > 0.0) EXPECT_NEAR(r[i], reach / eye.sectorWidth, 1e-9) << "sector " << i;
            else EXPECT_EQ(r[i], 0.0) << "sector " << i;
          }
        }
      }
    }
  }
}

TEST_F(AgentEye, NeverSeesItsMountNorBorders) {
  eye.collideWithBall(mount.get(), &list);
  Border floor(3.0, 2.0, 0.0, -1.0, "wall ahead");
  EXPECT_FALSE(eye.collide(&floor, &list));
  EXPECT_FALSE(floor.collide(&eye, &list));
  for (double r : readings()) EXPECT_EQ(r, 0.0);
  EXPECT_TRUE(list.empty());
}

// From inside a disc, or at its very centre, the arcsine has no value: the object is
// taken to fill the half turn around its direction, and no NaN reaches a sensor.
TEST_F(AgentEye, OriginInsideAnObjectGivesFiniteReadings) {
  struct Case {
    const char* name;
    double x, y, r;
    int firstLit, lastLit;  // sectors that read 1; every other reads 0
  };
  const Case cases[] = {
      {"inside, centre ahead", 1.0, 1.05, 0.3, 0, 9},
      {"inside, centre behind", 1.0, 0.95, 0.3, 10, 9},
      // No direction at all: atan2 gives +x, 90° clockwise of the view, so the half
      // turn around it reaches straight ahead and covers the right half of the field.
      {"centres coincide", 1.0, 1.0, 0.3, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eye.resetSensors();
    std::unique_ptr<Ball> ball(newBall(c.r, c.x, c.y));
    eye.collideWithBall(ball.get(), &list);
    const std::vector<double> r = readings();
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(std::isfinite(r[i]));
      EXPECT_NEAR(r[i], i >= c.firstLit && i <= c.lastLit ? 1.0 : 0.0, 1e-12) << "sector " << i;
    }
  }
}

TEST_F(AgentEye, CapsuleAcrossTheViewCoversTheSpanOfItsEnds) {
  // Ends at 20° either side of the view, 2 units away.
  const double d = 2.0 * std::cos(20 * degree);
  std::unique_ptr<Capsule> capsule(new Capsule(2.0 * std::sin(20 * degree), 0.01, 1.0, 1.0 + d, 0.0,
                                               "capsule", 0, 0, 0.5, Colour::black, Colour::none));
  EXPECT_FALSE(eye.collideWithCapsule(capsule.get(), &list));
  const std::vector<double> r = readings();
  const double alpha = std::asin(0.01 / 2.0);
  const double coveredOfSector1 = (-18 * degree - (-20 * degree - alpha)) / eye.sectorWidth;
  EXPECT_EQ(r[0], 0.0);
  EXPECT_NEAR(r[1], coveredOfSector1, 1e-9);
  for (int i = 2; i <= 7; ++i) EXPECT_EQ(r[i], 1.0) << i;
  EXPECT_NEAR(r[8], coveredOfSector1, 1e-9);
  EXPECT_EQ(r[9], 0.0);
}

// A capsule right behind the eye has one end just left and one just right of the
// backward direction; the short way between them runs behind, not through the field.
TEST_F(AgentEye, CapsuleBehindIsNotSeenThroughTheFront) {
  std::unique_ptr<Capsule> behind(new Capsule(0.3, 0.02, 1.0, -1.0, 0.0, "behind", 0, 0, 0.5,
                                              Colour::black, Colour::none));
  for (double angle : {0.0, pi}) {  // both orders of the ends
    SCOPED_TRACE(angle);
    eye.resetSensors();
    behind->angle = angle;
    behind->updateGeometry();
    eye.collideWithCapsule(behind.get(), &list);
    for (double r : readings()) EXPECT_EQ(r, 0.0);
  }
}

TEST_F(AgentEye, ReadingsAccumulateOverObjectsUpToOne) {
  std::unique_ptr<Ball> ball(newBall(0.01, 1.0, 3.0));
  for (int k = 0; k < 400; ++k) eye.collideWithBall(ball.get(), &list);
  EXPECT_EQ(readings()[4], 1.0);
  EXPECT_EQ(readings()[5], 1.0);
  EXPECT_EQ(readings()[3], 0.0);
}

struct Interval {
  const char* name;
  double lo, hi;  // degrees from the viewing direction
  std::vector<std::pair<int, double>> expected;  // sector and reading; every other reads 0
};

// Covering an interval directly, on an eye 350° wide with sectors of 10°: the first
// sector spans −175°…−165°, the last 165°…175°.
TEST(EyeCoverage, IntervalsFillTheirSectors) {
  const Interval cases[] = {
      {"inside one sector", -173.0, -168.0, {{0, 0.5}}},
      {"across three sectors", -12.0, 13.0, {{16, 0.7}, {17, 1.0}, {18, 0.8}}},
      // −200° is 160°: the part below the field comes round to the top sectors.
      {"from below the field", -200.0, -160.0, {{0, 1.0}, {1, 0.5}, {33, 0.5}, {34, 1.0}}},
      // Crossing the back: −190° is 170°, so the wrap retry reaches the last sector.
      {"across the back", -190.0, -170.0, {{0, 0.5}, {34, 0.5}}},
      {"wholly behind", 176.0, 184.0, {}},
      {"wholly below, retried beyond the last sector", -184.0, -176.0, {}},
      {"wholly below, retried a turn higher", -300.0, -200.0,
       {{23, 0.5}, {24, 1.0}, {25, 1.0}, {26, 1.0}, {27, 1.0}, {28, 1.0}, {29, 1.0}, {30, 1.0},
        {31, 1.0}, {32, 1.0}, {33, 0.5}}},
  };
  for (const Interval& c : cases) {
    SCOPED_TRACE(c.name);
    Ball mount(0.1, 0.0, 0.0, "mount", 0, 0.0, 0.5, Colour::black, Colour::none);
    Eye eye(&mount, 0.0, 0.0, 0.0, 350 * degree, 35, "");
    eye.coverInterval(c.lo * degree, c.hi * degree);
    std::vector<double> expected(35, 0.0);
    for (auto [sector, value] : c.expected) expected[static_cast<std::size_t>(sector)] = value;
    for (int i = 0; i < 35; ++i) EXPECT_NEAR(eye.sensors[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 1e-9) << "sector " << i;
  }
}

// On the agent's 60° eye an interval wholly right of the field is tried a turn higher,
// where it lies beyond the last sector: nothing is seen.
TEST_F(AgentEye, IntervalBelowTheFieldIsRetriedOnceAndMissed) {
  eye.coverInterval(-100 * degree, -80 * degree);
  for (double r : readings()) EXPECT_EQ(r, 0.0);
}

TEST_F(AgentEye, DrawsReadingsThenSectorBoundaries) {
  eye.sensors[4] = 0.5;
  testing::RecordingPainter painter;
  eye.draw(painter);
  ASSERT_EQ(painter.calls.size(), 1u + 10u + 1u + 11u);
  EXPECT_EQ(painter.calls[0].op, "setPen");
  EXPECT_EQ(painter.calls[0].colour, Colour("orange"));
  EXPECT_EQ(painter.calls[11].op, "setPen");
  EXPECT_EQ(painter.calls[11].colour, Colour("papayaWhip"));
  // Sector 4's reading: a ray of length 1 at 3° clockwise of straight up.
  const auto& ray = painter.calls[5].args;
  EXPECT_NEAR(ray[0], 1.0, 1e-6);
  EXPECT_NEAR(ray[1], 1.0, 1e-6);
  EXPECT_NEAR(ray[2], 1.0 + std::sin(3 * degree), 1e-6);
  EXPECT_NEAR(ray[3], 1.0 + std::cos(3 * degree), 1e-6);
  // Sector 0 reads nothing: a ray of length 0.
  EXPECT_EQ(painter.calls[1].args[2], painter.calls[1].args[0]);
  // The outer boundaries: length 2 at ±30° from straight up.
  const auto& first = painter.calls[12].args;
  EXPECT_NEAR(first[2], 1.0 + 2.0 * std::sin(30 * degree), 1e-6);
  EXPECT_NEAR(first[3], 1.0 + 2.0 * std::cos(30 * degree), 1e-6);
  const auto& last = painter.calls[22].args;
  EXPECT_NEAR(last[2], 1.0 - 2.0 * std::sin(30 * degree), 1e-6);
}

}  // namespace
}  // namespace pelmora
