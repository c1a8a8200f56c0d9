#pragma once

#include "math/vector3.h"

namespace pelmora {

// What one constraint row (a contact or a joint limit) does to one node of an
// articulated tree in the current step: as a test force, the force a unit force of
// the row passes to the node; as a response, the node's velocity change (and, for a
// link, its joint rate change) per unit force of the row.
struct ConstraintRecord {
  Vector3 vector;
  double jointRate = 0.0;
  int row = 0;
};

}  // namespace pelmora
