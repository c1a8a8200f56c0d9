// Sweep and prune. A list of every body, kept sorted by the lower x of the boxes, is
// re-sorted by insertion sort each step (nearly sorted already, since bodies move
// little) and swept for overlapping intervals; of those pairs, the ones whose boxes
// overlap on y too go to the pair tests. Checking y on the two boxes directly gives the
// same pairs as sweeping a second list sorted by y and intersecting the two sets of
// overlaps (for boxes whose corners are in order), without the second sort or the sets. Along x the sweep meets fewer
// intervals: in the box the bodies lie on the floor, side by side.
//
// Pairs are ordered by registration number rather than by memory address, so that
// the order of the pair tests, of the contact list and of the solver's rows is the
// same in every run.
#include <algorithm>

#include "world/world.h"

namespace pelmora {

namespace {

BodyPair ordered(Body* p, Body* q) {
  return p->registrationIndex < q->registrationIndex ? BodyPair{p, q} : BodyPair{q, p};
}

}  // namespace

void World::sortAxis() {
  std::vector<Body*>& list = xList;
  const std::size_t size = list.size();
  if (size < 2) return;
  // Stable: equal keys keep last step's order.
  for (std::size_t p = 1; p < size; ++p) {
    Body* moving = list[p];
    const double k = moving->boundsMin.x;
    std::size_t gap = p;
    while (gap > 0 && list[gap - 1]->boundsMin.x > k) {
      list[gap] = list[gap - 1];
      --gap;
    }
    list[gap] = moving;
  }
}

void World::detectCollisions() {
  sortAxis();
  testInternalContacts();
  findOverlappingPairs();
  testOverlappingPairs();
}

void World::testInternalContacts() {
  for (Body* body : xList) body->collideInternally(&contactPairs);
}

void World::findOverlappingPairs() {
  // xList is in order: detectCollisions sorted it for the bodies' own contacts.
  sweptPairs.clear();
  const std::size_t size = xList.size();
  for (std::size_t i = 0; i < size; ++i) {
    Body* a = xList[i];
    for (std::size_t j = i + 1; j < size; ++j) {
      Body* b = xList[j];
      // Intervals that only touch count as overlapping, on both axes.
      if (b->boundsMin.x > a->boundsMax.x) break;
      if (b->boundsMin.y <= a->boundsMax.y && a->boundsMin.y <= b->boundsMax.y)
        sweptPairs.push_back(ordered(a, b));
    }
  }

  // Into registration order: count the pairs of each first body, place them, then
  // order each first body's few pairs by their second body.
  pairStart.assign(bodies.size() + 1, 0);
  for (const BodyPair& pair : sweptPairs) ++pairStart[static_cast<std::size_t>(pair.first->registrationIndex) + 1];
  for (std::size_t k = 1; k < pairStart.size(); ++k) pairStart[k] += pairStart[k - 1];
  overlapPairs.resize(sweptPairs.size());
  for (const BodyPair& pair : sweptPairs)
    overlapPairs[static_cast<std::size_t>(pairStart[static_cast<std::size_t>(pair.first->registrationIndex)]++)] = pair;
  for (std::size_t p = 1; p < overlapPairs.size(); ++p) {
    const BodyPair moving = overlapPairs[p];
    std::size_t gap = p;
    while (gap > 0 && overlapPairs[gap - 1].first == moving.first &&
           overlapPairs[gap - 1].second->registrationIndex > moving.second->registrationIndex) {
      overlapPairs[gap] = overlapPairs[gap - 1];
      --gap;
    }
    overlapPairs[gap] = moving;
  }
}

void World::testOverlappingPairs() {
  for (const BodyPair& pair : overlapPairs) pair.first->collide(pair.second, &contactPairs);
}

}  // namespace pelmora
