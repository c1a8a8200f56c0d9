// Sweep and prune on both axes. Two lists of every body, kept sorted by the lower
// bound of the boxes on x and on y, are re-sorted by insertion sort each step (nearly
// sorted already, since bodies move little), swept for overlapping intervals, and
// the pairs that overlap on both axes go to the pair tests.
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

bool before(const BodyPair& l, const BodyPair& r) {
  if (l.first->registrationIndex != r.first->registrationIndex)
    return l.first->registrationIndex < r.first->registrationIndex;
  return l.second->registrationIndex < r.second->registrationIndex;
}

}  // namespace

void World::sortAxis(int axis) {
  std::vector<Body*>& list = axis == 0 ? xList : yList;
  auto key = [axis](const Body* b) { return axis == 0 ? b->boundsMin.x : b->boundsMin.y; };
  const std::size_t size = list.size();
  if (size < 2) return;
  // Stable: equal keys keep last step's order.
  for (std::size_t p = 1; p < size; ++p) {
    Body* moving = list[p];
    const double k = key(moving);
    std::size_t gap = p;
    while (gap > 0 && key(list[gap - 1]) > k) {
      list[gap] = list[gap - 1];
      --gap;
    }
    list[gap] = moving;
  }
}

void World::detectCollisions() {
  sortAxis(0);
  xPairs.clear();
  const std::size_t size = xList.size();
  for (std::size_t i = 0; i < size; ++i) {
    Body* a = xList[i];
    // Intervals that only touch count as overlapping.
    for (std::size_t j = i + 1; j < size; ++j) {
      Body* b = xList[j];
      if (b->boundsMin.x > a->boundsMax.x) break;
      xPairs.push_back(ordered(a, b));
    }
    a->collideInternally(&contactPairs);
  }
  std::sort(xPairs.begin(), xPairs.end(), before);

  sortAxis(1);
  overlapPairs.clear();
  for (std::size_t i = 0; i < size; ++i) {
    Body* a = yList[i];
    for (std::size_t j = i + 1; j < size; ++j) {
      Body* b = yList[j];
      if (b->boundsMin.y > a->boundsMax.y) break;
      const BodyPair pair = ordered(a, b);
      if (std::binary_search(xPairs.begin(), xPairs.end(), pair, before))
        overlapPairs.push_back(pair);
    }
  }
  std::sort(overlapPairs.begin(), overlapPairs.end(), before);

  for (const BodyPair& pair : overlapPairs) pair.first->collide(pair.second, &contactPairs);
}

}  // namespace pelmora
