// The ball's pair tests: against a border and another ball. One contact pair per
// touch within contactDistance, with the overlap whose force the contact problem
// carries.
#include "bodies/ball.h"

#include <algorithm>
#include <cmath>

#include "bodies/border.h"
#include "bodies/constants.h"

namespace pelmora {

bool Ball::collideWithBorder(Border* border, ContactList* list) {
  const double r = radius;
  const Vector2 n = border->normal;
  const double s = dot(position - border->position, n);  // signed distance of the centre
  const double g = s - r;
  if (g > border->reach) return false;

  const Vector2 p = -r * n;
  Contact* mine = new Contact(this, +1, p, n, sensorIndexOf(p));
  Contact* theirs = new Contact(border, -1, Vector2{0.0, 0.0}, n, -1);
  // Depth times the half chord that the wall line cuts from the disc. Once the
  // centre is behind the line the chord is taken at its full length r, so that a ball
  // that got there (thrown through the wall within one step) is pushed back in,
  // the harder the deeper, instead of resting outside with no overlap at all.
  double overlap = 0.0;
  if (g < 0.0) overlap = s > 0.0 ? -g * std::sqrt(r * r - s * s) : -g * r;
  appendPair(list, mine, theirs, overlap, std::max(g - contactDistance, 0.0));
  return true;
}

bool Ball::collideWithBall(Ball* other, ContactList* list) {
  const double rA = radius;
  const double rB = other->radius;
  const Vector2 delta = position - other->position;  // from B to A
  const double d = delta.length();
  const double g = d - rA - rB;
  if (g > contactDistance) return false;

  // Coinciding centres leave no direction; push A along +x so that the solver
  // still sees a unit normal.
  const Vector2 n = d > 0.0 ? delta / d : Vector2{1.0, 0.0};
  const Vector2 pA = -rA * n;
  Contact* mine = new Contact(this, +1, pA, n, sensorIndexOf(pA));
  const Vector2 pB = rB * n;
  Contact* theirs = new Contact(other, -1, pB, n, other->sensorIndexOf(pB));

  double overlap = 0.0;
  if (g < 0.0) {
    if (d <= 0.000001) {
      overlap = pi * rA * rB;
    } else {
      // Lens area estimate from the depth −g and the chord through the two circles.
      const double P = (rA - d - rB) * (rB - d - rA) * (rA + rB - d) * (-g);
      if (P > 0.0) overlap = -g * std::sqrt(P) / (2.0 * d);
    }
  }
  appendPair(list, mine, theirs, overlap);
  return true;
}

}  // namespace pelmora
