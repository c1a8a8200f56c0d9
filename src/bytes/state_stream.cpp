/*
 * Turns values into bytes and back, and wraps a finished payload in a checked envelope. sealState
 * builds the header with a StateWriter, then adds the checksum and the payload; openState walks
 * the same fields in the same order and returns a second reader confined to the payload. The bytes
 * carry no types, so the calls on a StateReader must mirror those made on the writer. Its reads go
 * through take, which checks the length and moves the one offset.
 */
#include "bytes/state_stream.h"

#include <bit>
#include <cstring>

namespace pelmora {

namespace {

constexpr char magic[8] = {'P', 'E', 'L', 'M', 'S', 'T', 'A', 'T'};
// The magic, version, payload length and checksum.
constexpr std::size_t fixedHeader = sizeof magic + 4 + 8 + 8;
// No object's options or kind come near this; a longer one is damage.
constexpr std::size_t longestText = 4096;

// Passing an earlier result as hash continues it: hashing A, then B from that result, equals
// hashing A and B joined. sealState and openState use this to cover the header and the payload
// with one sum.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t readU64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The empty test must come first: strchr also matches the closing zero of its string, so an empty
// kind would count as starting with a vowel.
std::string article(const std::string& kind) {
  const bool vowel = !kind.empty() && std::strchr("AEIOUaeiou", kind[0]) != nullptr;
  return (vowel ? "an " : "a ") + kind;
}

}  // namespace

void StateWriter::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void StateWriter::u64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void StateWriter::real(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
void StateWriter::real32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }

void StateWriter::text(const std::string& v) {
  u32(static_cast<std::uint32_t>(v.size()));
  bytes.insert(bytes.end(), v.begin(), v.end());
}

void StateWriter::reals(const std::vector<double>& v) {
  u32(static_cast<std::uint32_t>(v.size()));
  for (double x : v) real(x);
}

void StateWriter::reals32(const std::vector<float>& v) {
  u32(static_cast<std::uint32_t>(v.size()));
  for (float x : v) real32(x);
}

// Compares n with what is left rather than offset + n with size, since that sum could wrap for a
// huge n. The offset never passes size, so the subtraction cannot wrap; on failure the offset
// stays where it was.
const std::uint8_t* StateReader::take(std::size_t n) {
  if (n > size - offset) throw StateError("the state is cut short");
  const std::uint8_t* p = data + offset;
  offset += n;
  return p;
}

std::uint8_t StateReader::u8() { return *take(1); }

bool StateReader::boolean() {
  const std::uint8_t v = u8();
  if (v > 1) throw StateError("the state is damaged (a flag is neither 0 nor 1)");
  return v == 1;
}

std::uint32_t StateReader::u32() {
  const std::uint8_t* p = take(4);
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t StateReader::u64() { return readU64(take(8)); }
double StateReader::real() { return std::bit_cast<double>(u64()); }
float StateReader::real32() { return std::bit_cast<float>(u32()); }

std::string StateReader::text() {
  const std::size_t n = count(longestText, "characters");
  const std::uint8_t* p = take(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::size_t StateReader::count(std::size_t limit, const char* what) {
  const std::uint32_t n = u32();
  if (n > limit) {
    throw StateError("the state does not fit this object (" + std::to_string(n) + " " + what + ", at most " +
                     std::to_string(limit) + ")");
  }
  return n;
}

void StateReader::reals(std::vector<double>& out, std::size_t expected, const char* what) {
  const std::uint32_t n = u32();
  if (n != expected) {
    throw StateError("the state does not fit this object (" + std::to_string(n) + " " + what + ", not " +
                     std::to_string(expected) + ")");
  }
  // Only a matching count gets here, so a wrong one leaves out as it was. If the bytes run out
  // during the loop, out is already resized and partly overwritten.
  out.resize(n);
  for (double& x : out) x = real();
}

void StateReader::reals32(std::vector<float>& out, std::size_t expected, const char* what) {
  const std::uint32_t n = u32();
  if (n != expected) {
    throw StateError("the state does not fit this object (" + std::to_string(n) + " " + what + ", not " +
                     std::to_string(expected) + ")");
  }
  out.resize(n);
  for (float& x : out) x = real32();
}

void StateReader::finish() const {
  if (offset != size) throw StateError("the state does not fit this object (" + std::to_string(size - offset) + " bytes left over)");
}

std::vector<std::uint8_t> sealState(const std::string& kind, const std::string& options,
                                    const std::vector<std::uint8_t>& payload) {
  StateWriter head;
  for (char c : magic) head.u8(static_cast<std::uint8_t>(c));
  head.u32(stateFormatVersion);
  head.text(kind);
  head.text(options);
  head.u64(payload.size());
  // Over the header so far and the payload: any change to either is caught.
  const std::uint64_t sum = fnv1a(payload.data(), payload.size(), fnv1a(head.bytes.data(), head.bytes.size()));
  // Added after the sum was taken, so the sum does not cover itself; openState hashes the same two
  // ranges around it.
  head.u64(sum);
  head.bytes.insert(head.bytes.end(), payload.begin(), payload.end());
  return std::move(head.bytes);
}

StateReader openState(const std::vector<std::uint8_t>& state, const std::string& kind,
                      const std::string& options) {
  // fixedHeader leaves out the length fields of the two texts, so 28 bytes is only a lower bound;
  // the shortest sealed state has 36. It is enough for memcmp and the version, and later reads
  // check themselves.
  if (state.size() < fixedHeader || std::memcmp(state.data(), magic, sizeof magic) != 0)
    throw StateError("not a saved state (its first bytes are not a state's)");
  StateReader head(state.data() + sizeof magic, state.size() - sizeof magic);
  const std::uint32_t version = head.u32();
  if (version != stateFormatVersion) {
    throw StateError("the state is of format version " + std::to_string(version) + "; this build reads version " +
                     std::to_string(stateFormatVersion) + " only");
  }
  std::string stateKind;
  std::string stateOptions;
  std::uint64_t length = 0;
  try {
    stateKind = head.text();
    stateOptions = head.text();
    length = head.u64();
  } catch (const StateError&) {
    throw StateError("the state is damaged or cut short");
  }
  // head starts after the magic but ends where the state ends, so this counts the magic too. A
  // kind of 5 characters and empty options give 8 + 4 + 9 + 4 + 8 = 33.
  const std::size_t headerSize = state.size() - head.remaining();
  // The test for 8 comes first because the subtraction would wrap below it. Equality also proves
  // that length bytes are there before the hash walks them.
  if (head.remaining() < 8 || head.remaining() - 8 != length) {
    throw StateError("the state is cut short or has bytes added (" + std::to_string(head.remaining() < 8 ? 0 : head.remaining() - 8) +
                     " bytes of payload, not " + std::to_string(length) + ")");
  }
  const std::uint64_t sum = head.u64();
  const std::uint8_t* payload = state.data() + headerSize + 8;
  if (fnv1a(payload, length, fnv1a(state.data(), headerSize)) != sum) throw StateError("the state is damaged (its checksum does not match)");
  if (stateKind != kind) throw StateError("the state is of " + article(stateKind) + ", not of " + article(kind));
  if (stateOptions != options)
    throw StateError("the state is of " + article(kind) + " with " + stateOptions + ", not " + options);
  return StateReader(payload, length);
}

}  // namespace pelmora
