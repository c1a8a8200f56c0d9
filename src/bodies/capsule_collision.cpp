// The capsule's pair tests: against a border, a ball and another capsule. Each finds
// the touching points of the two outlines within contactDistance, makes one contact
// pair per touch (a side lying along the other body gives a Segment contact over its
// sensors) and estimates the overlap whose force the contact problem carries.
#include "bodies/capsule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "bodies/ball.h"
#include "bodies/border.h"
#include "bodies/constants.h"

namespace pelmora {

namespace {

// Below this length a difference vector is rounding noise: it has no direction worth
// trusting, and dividing by it would make a normal of arbitrary (or no) length.
constexpr double minDirectionLength = 1e-12;

// v / |v|, or `fallback` (a unit vector) when v is too short to give a direction.
Vector2 unitOr(const Vector2& v, const Vector2& fallback) {
  const double len = v.length();
  if (!(len > minDirectionLength)) return fallback;
  return v / len;
}

// Lens estimate for two discs of radii ra and rb whose centres are delta > 0.000001
// apart and whose gap g is negative: depth times half the common chord.
double lensOverlap(double delta, double ra, double rb, double g) {
  const double P = (ra - delta - rb) * (rb - delta - ra) * (ra + rb - delta) * (-g);
  return P > 0.0 ? -g * std::sqrt(P) / (2.0 * delta) : 0.0;
}

}  // namespace

bool Capsule::collideWithBorder(Border* border, ContactList* list) {
  const double L = halfLength;
  const double r = radius;
  const Vector2 n = border->normal;
  const Vector2 dir = direction();
  const double dPlus = dot(position + L * dir - border->position, n);
  const double dMinus = dot(position - L * dir - border->position, n);
  const double gPlus = dPlus - r;
  const double gMinus = dMinus - r;
  const double gMin = std::min(gPlus, gMinus);
  const double reach = border->reach;
  if (gMin >= reach) return false;

  const Vector2 p = -r * n;  // towards the wall, from the core
  if (gPlus < reach && gMinus < reach) {
    // Lying along the wall: one contact at each end, so the pair can also stop the
    // capsule turning, and the facing side's sensors share the force.
    const double overlap = gMin < 0.0 ? -gMin * L : 0.0;
    const auto [iMinus, iPlus] = sideSensorRange(p, -L, L);
    Contact* mine = new Contact(this, +1, L * dir - r * n, n, iPlus, iMinus);
    Contact* theirs = new Contact(border, -1, Vector2{0.0, 0.0}, n, -1);
    appendPair(list, mine, theirs, overlap, std::max(gPlus - contactDistance, 0.0));
    mine = new Contact(this, +1, -L * dir - r * n, n, iMinus, iPlus);
    theirs = new Contact(border, -1, Vector2{0.0, 0.0}, n, -1);
    appendPair(list, mine, theirs, overlap, std::max(gMinus - contactDistance, 0.0));
    return true;
  }

  const int e = gPlus < gMinus ? 1 : -1;
  const Vector2 point = e * L * dir - r * n;
  // Depth times the half chord that the wall cuts from the touching end's disc; the
  // full r once that end's centre is behind the wall, so that the deeper the end
  // lies, the harder it is pushed back.
  const double dMin = std::min(dPlus, dMinus);
  double overlap = 0.0;
  if (gMin < 0.0) overlap = dMin > 0.0 ? -gMin * std::sqrt(r * r - dMin * dMin) : -gMin * r;
  Contact* mine = new Contact(this, +1, point, n, capSensorIndex(p, e));
  Contact* theirs = new Contact(border, -1, Vector2{0.0, 0.0}, n, -1);
  appendPair(list, mine, theirs, overlap, std::max(gMin - contactDistance, 0.0));
  return true;
}

bool Capsule::collideWithBall(Ball* ball, ContactList* list) {
  const double L = halfLength;
  const double r = radius;
  const double R = ball->radius;
  const Vector2 dir = direction();
  const Vector2 d = ball->position - position;
  // The distance from the axis line is a lower bound of the distance from the core.
  const double h0 = std::fabs(d.x * sinAngle - d.y * cosAngle);
  double g = h0 - r - R;
  if (g >= contactDistance) return false;

  const double t = dot(d, dir);
  double tc;
  int sensor;
  int end = 0;  // the cap that touches, 0 for the side
  double delta = 0.0;
  if (t > L) {
    const Vector2 v = d - L * dir;
    delta = v.length();
    g = delta - r - R;
    if (g >= contactDistance) return false;
    tc = L;
    end = 1;
    sensor = capSensorIndex(v, +1);
  } else if (t < -L) {
    const Vector2 v = d + L * dir;
    delta = v.length();
    g = delta - r - R;
    if (g >= contactDistance) return false;
    tc = -L;
    end = -1;
    sensor = capSensorIndex(v, -1);
  } else {
    tc = t;
    sensor = sideSensorIndexOf(d, t);
  }

  double overlap = 0.0;
  if (g < 0.0) {
    if (end != 0) {
      if (delta > 0.000001) overlap = lensOverlap(delta, r, R, g);
      else overlap = pi * R * r;
    } else {
      // Depth times the half chord that the side line cuts from the ball.
      const double h = h0 - r;
      if (R * R - h * h > 0.0) overlap = -g * std::sqrt(R * R - h * h);
    }
  }

  const Vector2 K = position + tc * dir;  // nearest point of the core
  // A ball centred on the core leaves no direction: push along the left normal, so that
  // the contact point lands on the right side, which is where its sensor index points.
  const Vector2 fallback = end != 0 ? -end * dir : Vector2{-sinAngle, cosAngle};
  const Vector2 n = unitOr(K - ball->position, fallback);
  Contact* mine = new Contact(this, +1, tc * dir - r * n, n, sensor);
  Contact* theirs = new Contact(ball, -1, R * n, n, ball->sensorIndexOf(n));
  appendPair(list, mine, theirs, overlap);
  return true;
}

bool Capsule::collideWithCapsule(Capsule* other, ContactList* list) {
  const double LA = halfLength;
  const double rA = radius;
  const double LB = other->halfLength;
  const double rB = other->radius;
  const Vector2 dirA = direction();
  const Vector2 dirB = other->direction();
  const Vector2 D = position - other->position;
  const double c = dot(dirA, dirB);

  const double reach = LA + LB + rA + rB + contactDistance;
  if (D.lengthSquared() >= reach * reach) return false;

  Vector2 n;
  Vector2 pointA;
  Vector2 pointB;
  int sensorA;
  int sensorB;
  double overlap = 0.0;

  if (1.0 - std::fabs(c) >= 0.0001) {
    // Where the two axis lines meet: A.position + s·dirA = B.position + t·dirB.
    const double DdA = dot(D, dirA);
    const double DdB = dot(D, dirB);
    const double s = (DdA - c * DdB) / (c * c - 1.0);
    const double t = (c * DdA - DdB) / (c * c - 1.0);
    if (-LA < s && s < LA && -LB < t && t < LB) {
      // The cores cross: push each capsule out through the end nearer the crossing.
      const double sigmaA = s < 0.0 ? 1.0 : -1.0;
      const double sigmaB = t < 0.0 ? 1.0 : -1.0;
      n = unitOr(sigmaA * dirA - sigmaB * dirB, perp(dirA));
      pointA = s * dirA;
      pointB = t * dirB;
      const int eA = sigmaA > 0.0 ? -1 : 1;
      const int eB = sigmaB > 0.0 ? -1 : 1;
      sensorA = capSensorIndex(eA * dirA, eA);
      sensorB = other->capSensorIndex(eB * dirB, eB);
      overlap = 4.0 * rA * rB / std::sqrt(1.0 - c * c);
    } else {
      // The nearest points include an end of A on the side where the lines meet, or
      // such an end of B; try both.
      const double sigmaS = s > 0.0 ? 1.0 : -1.0;
      const double sigmaT = t > 0.0 ? 1.0 : -1.0;

      const double s1 = sigmaS * LA;
      double t1 = t - (s - s1) * c;
      const bool bAtEnd1 = t1 < -LB || t1 > LB;
      t1 = std::clamp(t1, -LB, LB);
      const Vector2 v1 = D + s1 * dirA - t1 * dirB;
      const double delta1 = v1.length();

      const double t2 = sigmaT * LB;
      double s2 = s - (t - t2) * c;
      const bool aAtEnd2 = s2 < -LA || s2 > LA;
      s2 = std::clamp(s2, -LA, LA);
      const Vector2 v2 = D + s2 * dirA - t2 * dirB;
      const double delta2 = v2.length();

      const bool second = delta2 < delta1;
      const double sStar = second ? s2 : s1;
      const double tStar = second ? t2 : t1;
      const double delta = second ? delta2 : delta1;
      const Vector2 v = second ? v2 : v1;
      const bool aAtEnd = second ? aAtEnd2 : true;
      const bool bAtEnd = second ? true : bAtEnd1;

      const double g = delta - rA - rB;
      if (g >= contactDistance) return false;

      // Cores that touch exactly where an end meets the other core give no direction:
      // push as in the crossing case, out through the ends nearer the meeting point.
      const Vector2 meet = (sStar < 0.0 ? 1.0 : -1.0) * dirA - (tStar < 0.0 ? 1.0 : -1.0) * dirB;
      n = delta > minDirectionLength ? v / delta : unitOr(meet, perp(dirA));
      pointA = sStar * dirA - rA * n;
      pointB = tStar * dirB + rB * n;
      sensorA = aAtEnd ? capSensorIndex(-rA * n, sStar > 0.0 ? 1 : -1)
                       : sideSensorIndexOf(pointA, sStar);
      sensorB = bAtEnd ? other->capSensorIndex(rB * n, tStar > 0.0 ? 1 : -1)
                       : other->sideSensorIndexOf(pointB, tStar);
      if (g < 0.0) overlap = delta > 0.000001 ? lensOverlap(delta, rA, rB, g) : pi * rA * rB;
    }
  } else {
    // Parallel axes: work along their mean direction m (not normalised).
    const double sigma = c > 0.0 ? 1.0 : -1.0;
    const Vector2 m = (dirA + sigma * dirB) / 2.0;
    const Vector2 mUnit = unitOr(m, dirA);
    const double h = std::fabs(m.y * D.x - m.x * D.y);
    double g = h - rA - rB;
    if (g >= contactDistance) return false;
    const double tA = dot(position, m);
    const double tB = dot(other->position, m);
    const double aLo = tA - LA;
    const double aHi = tA + LA;
    const double bLo = tB - LB;
    const double bHi = tB + LB;

    if (aLo > bHi || aHi <= bLo) {
      // End to end: A's −L end faces B when A lies beyond B along m, its +L end when B
      // lies beyond A.
      const double e = aLo > bHi ? aLo - bHi : bLo - aHi;
      const double delta = std::sqrt(e * e + h * h);
      g = delta - rA - rB;
      if (g >= contactDistance) return false;
      // Ends that coincide give no direction: push A away from B along the axis.
      if (aLo > bHi) {
        n = unitOr(D - LA * dirA - sigma * LB * dirB, mUnit);
        pointA = -LA * dirA - rA * n;
        pointB = sigma * LB * dirB + rB * n;
        sensorA = capSensorIndex(-rA * n, -1);
        sensorB = other->capSensorIndex(rB * n, sigma > 0.0 ? 1 : -1);
      } else {
        n = unitOr(D + LA * dirA + sigma * LB * dirB, -mUnit);
        pointA = LA * dirA - rA * n;
        pointB = -sigma * LB * dirB + rB * n;
        sensorA = capSensorIndex(-rA * n, 1);
        sensorB = other->capSensorIndex(rB * n, sigma > 0.0 ? -1 : 1);
      }
      if (g < 0.0) overlap = delta > 0.000001 ? lensOverlap(delta, rA, rB, g) : pi * rA * rB;
    } else {
      // Side by side: the shared run gets a contact at each of its ends. Coinciding
      // axes leave only D, and coinciding positions not even that: then push across.
      const Vector2 across = unitOr(perp(m), perp(dirA));
      n = unitOr(D - dot(D, m) * m, unitOr(D, across));
      double a1, a2, b1, b2, len;
      if (aHi > bHi) {
        if (aLo > bLo) {
          len = bHi - aLo;
          a1 = -LA;
          a2 = len - LA;
          b1 = LB - len;
          b2 = LB;
        } else {
          len = 2.0 * LB;
          a1 = (tB - tA) - LB;
          a2 = (tB - tA) + LB;
          b1 = -LB;
          b2 = LB;
        }
      } else {
        if (aLo > bLo) {
          len = 2.0 * LA;
          a1 = -LA;
          a2 = LA;
          b1 = (tA - tB) - LA;
          b2 = (tA - tB) + LA;
        } else {
          len = aHi - bLo;
          a1 = LA - len;
          a2 = LA;
          b1 = -LB;
          b2 = len - LB;
        }
      }
      // B's own axial coordinate runs along σ·m.
      const auto [iA1, iA2] = sideSensorRange(-rA * n, a1, a2);
      const auto [iB1, iB2] = other->sideSensorRange(rB * n, sigma * b1, sigma * b2);
      const double sideOverlap = g < 0.0 ? -0.5 * len * g : 0.0;
      Contact* mine = new Contact(this, +1, a1 * m - rA * n, n, iA1, iA2);
      Contact* theirs = new Contact(other, -1, b1 * m + rB * n, n, iB1, iB2);
      appendPair(list, mine, theirs, sideOverlap);
      mine = new Contact(this, +1, a2 * m - rA * n, n, iA2, iA1);
      theirs = new Contact(other, -1, b2 * m + rB * n, n, iB2, iB1);
      appendPair(list, mine, theirs, sideOverlap);
      return true;
    }
  }

  Contact* mine = new Contact(this, +1, pointA, n, sensorA);
  Contact* theirs = new Contact(other, -1, pointB, n, sensorB);
  appendPair(list, mine, theirs, overlap);
  return true;
}

}  // namespace pelmora
