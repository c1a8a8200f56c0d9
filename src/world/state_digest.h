#pragma once

#include <cstdint>

namespace pelmora {

class World;

// 64-bit FNV-1a hash of the exact bits of every registered body's position and
// angle, in registration order: equal digests mean bit-identical states.
std::uint64_t stateDigest(const World& world);

}  // namespace pelmora
