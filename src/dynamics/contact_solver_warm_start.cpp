// The warm start's memory: which rows pushed in the last solve and in the last
// restraint, kept by the rows' keys so that they are found again in the next step's
// problem, whatever order its rows come in.
#include "dynamics/contact_solver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace pelmora {

namespace {

std::size_t hashOf(const PairKey& key) {
  // Which slot a key lands in changes with the addresses, run to run; what a lookup
  // finds does not.
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(key.first) * 0x9E3779B97F4A7C15ULL;
  h ^= reinterpret_cast<std::uintptr_t>(key.second) * 0xC2B2AE3D27D4EB4FULL;
  h ^= static_cast<std::uint64_t>(key.detail) * 0x165667B19E3779F9ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

bool ContactSolver::recallPushingRows() {
  // The last solve's table is read; this solve's keys go into the other, and each row
  // keeps its slot there, so that the solve and the restraint mark what pushed
  // without hashing again.
  std::swap(recalled, remembered);
  recalledStamp = rememberStamp;
  const bool anyRecalled = anyRemembered;
  anyRemembered = false;
  // At most half full, so that a probe meets an empty slot soon. The other table gets
  // the same room (its entries kept): it grows now, at the new largest problem, rather
  // than at some later step that is no larger.
  if (remembered.size() < 2 * static_cast<std::size_t>(problem.rowCount)) {
    std::size_t size = 64;
    while (size < 2 * static_cast<std::size_t>(problem.rowCount)) size *= 2;
    remembered.assign(size, RememberedPair{});
    recalled.reserve(size);
  }
  ++rememberStamp;
  const std::size_t recalledSlots = recalled.size() - 1;
  const std::size_t slots = remembered.size() - 1;
  bool any = false;
  for (int i = 0; i < problem.rowCount; ++i) {
    guessPushing[i] = 0;
    restraintPushing[i] = 0;
    guessForce[i] = 0.0;
    rememberedSlot[i] = -1;
    if (!problem.keyed[i]) continue;
    const PairKey& key = problem.keys[static_cast<std::size_t>(i)];
    const std::size_t hash = hashOf(key);
    if (anyRecalled) {
      for (std::size_t slot = hash & recalledSlots;; slot = (slot + 1) & recalledSlots) {
        const RememberedPair& entry = recalled[slot];
        if (entry.stamp != recalledStamp) break;
        if (entry.key == key) {
          guessPushing[i] = entry.pushing ? 1 : 0;
          restraintPushing[i] = entry.restraintPushing ? 1 : 0;
          guessForce[i] = entry.force;
          any = any || entry.pushing;
          break;
        }
      }
    }
    // Pairs that share a key (two ends of one side) share an entry, and are one guess:
    // where either pushed. Which came first then does not matter.
    for (std::size_t slot = hash & slots;; slot = (slot + 1) & slots) {
      RememberedPair& entry = remembered[slot];
      if (entry.stamp != rememberStamp) entry = RememberedPair{key, rememberStamp, false, false, 0.0};
      else if (!(entry.key == key)) continue;
      rememberedSlot[i] = static_cast<int>(slot);
      break;
    }
  }
  slotsKnown = true;
  return any;
}

std::vector<ContactSolver::WarmPair> ContactSolver::warmMemory() const {
  std::vector<WarmPair> pairs;
  // Stamp 0 is that of a table no solve has filled: its empty entries would pass.
  if (rememberStamp == 0) return pairs;
  for (const RememberedPair& entry : remembered)
    if (entry.stamp == rememberStamp) pairs.push_back({entry.key, entry.pushing, entry.restraintPushing, entry.force});
  return pairs;
}

void ContactSolver::restoreWarmMemory(const std::vector<WarmPair>& pairs, bool anyPushed) {
  std::size_t size = 64;
  while (size < 2 * pairs.size()) size *= 2;
  if (remembered.size() < size) remembered.assign(size, RememberedPair{});
  // A new stamp makes every entry stale, in this table and in the other.
  ++rememberStamp;
  const std::size_t slots = remembered.size() - 1;
  for (const WarmPair& pair : pairs) {
    for (std::size_t slot = hashOf(pair.key) & slots;; slot = (slot + 1) & slots) {
      RememberedPair& entry = remembered[slot];
      if (entry.stamp == rememberStamp) continue;
      entry = RememberedPair{pair.key, rememberStamp, pair.pushing, pair.restraintPushing, pair.force};
      break;
    }
  }
  anyRemembered = anyPushed;
  slotsKnown = false;
}

void ContactSolver::rememberPushingRows() {
  if (!slotsKnown) return;
  for (int i = 0; i < problem.rowCount; ++i) {
    const int slot = rememberedSlot[i];
    if (slot < 0 || !(f[i] > 0.0)) continue;
    RememberedPair& entry = remembered[static_cast<std::size_t>(slot)];
    entry.pushing = true;
    // Rows that share a key share its force: the larger, whichever comes first.
    entry.force = std::max(entry.force, f[i]);
    anyRemembered = true;
  }
}

}  // namespace pelmora
