/*
 * Chains each body's x, y and angle into one running hash, so their order matters too.
 */
#include "world/state_digest.h"

#include <bit>

#include "world/world.h"

namespace pelmora {

namespace {

void mix(std::uint64_t& hash, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int byte = 0; byte < 8; ++byte) {
    // Shifting takes the lowest byte first on any machine, whatever its byte order.
    hash ^= (bits >> (8 * byte)) & 0xffu;
    hash *= 0x100000001b3ull;
  }
}

}  // namespace

std::uint64_t stateDigest(const World& world) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const Body* body : world.bodies) {
    mix(hash, body->position.x);
    mix(hash, body->position.y);
    mix(hash, body->angle);
  }
  return hash;
}

}  // namespace pelmora
