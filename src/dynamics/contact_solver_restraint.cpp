// The overlap term: each row's overlap force, added after the solve, and the restraint
// that keeps it from driving another row into approach.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pelmora {

void ContactSolver::addOverlapForces() {
  for (int k = 0; k < problem.rowCount; ++k) f[k] += problem.overlapForce[k];
  restrainOverlapForces();
}

void ContactSolver::restrainOverlapForces() {
  // The overlap term pushes overlapping bodies apart outside the complementarity
  // problem, so nothing stops it from driving another row into approach: a finger
  // pushed out of a wall turning its joint past the limit, a ball pushed through its
  // neighbour. Where it would, the group's rows are solved once more, from the
  // velocities that the forces so far leave, and their extra forces added. Groups
  // without an overlap are left as they are.
  if (!groupsKnown) findGroups();
  const bool fellBack = usedFallback;
  for (int g = 0; g < groupCount; ++g) {
    const int* rows = &groupRows[groupStart[g]];
    const int count = groupStart[g + 1] - groupStart[g];
    double largestOverlapForce = 0.0;
    double velocityScale = 0.0;
    for (int k = 0; k < count; ++k) {
      largestOverlapForce = std::max(largestOverlapForce, problem.overlapForce[rows[k]]);
      velocityScale = std::max(velocityScale, problem.velocitySize(rows[k]));
    }
    if (!(largestOverlapForce > 0.0)) continue;
    // Approaches slower than restraintSpeed close next to nothing within a step, and
    // the overlap term takes up what they leave; only faster ones are worth a solve.
    const double tolerance = std::max(restraintSpeed, -negativeTolerance + conditionTolerance * velocityScale);
    bool disturbed = false;
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      const double velocity = velocityOf(i);
      velocityAfterOverlap[i] = velocity;
      if (velocity < -tolerance && state[i] != SolverState::Dropped) disturbed = true;
    }
    if (!disturbed) continue;
    // A pile that the overlap term disturbs stays disturbed for many steps, and the
    // rows that need extra force barely change: the last restraint's are the guess,
    // as the last solve's pushing rows are for the solve.
    bool guessed = false;
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      solvedForces[i] = f[i];
      savedB[i] = problem.b[i];
      problem.b[i] = velocityAfterOverlap[i];
      f[i] = 0.0;
      a[i] = problem.b[i];
      repeats[i] = 0;
      // Recalled by this solve.
      guessPushing[i] = warmStart && slotsKnown ? restraintPushing[i] : 0;
      guessed = guessed || guessPushing[i] != 0;
    }
    const std::uint64_t warmBefore = warmGroups;
    solveGroup(g, guessed, nullptr);
    if (warmGroups != warmBefore) {
      // Counted apart from the solve's.
      --warmGroups;
      ++warmRestraints;
    }
    // A correction of the size of the overlap forces is what the rows need; a far
    // larger one comes from a nearly singular group, and is left out: the overlap
    // forces then act as they always did.
    double correction = 0.0;
    for (int k = 0; k < count; ++k) correction = std::max(correction, f[rows[k]]);
    const bool sound = correction <= forceScaleLimit * largestOverlapForce;
    if (sound && slotsKnown) {
      for (int k = 0; k < count; ++k) {
        const int slot = rememberedSlot[rows[k]];
        if (slot < 0 || !(f[rows[k]] > 0.0)) continue;
        remembered[static_cast<std::size_t>(slot)].restraintPushing = true;
        anyRemembered = true;
      }
    }
    for (int k = 0; k < count; ++k) {
      const int i = rows[k];
      f[i] = solvedForces[i] + (sound ? f[i] : 0.0);
      problem.b[i] = savedB[i];
    }
  }
  if (usedFallback && !fellBack) ++fallbackCount;
}

}  // namespace pelmora
