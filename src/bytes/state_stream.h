#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmora {

// A saved state that cannot be taken: damaged, cut short, of another format version or
// of another kind of object. The message is one line that says which.
class StateError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Appends values to a state's bytes. Every value is written little-endian whatever the
// machine, doubles and floats as their exact bits, so that a state means the same on
// every machine and restores bit for bit.
class StateWriter {
 public:
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void real(double v);
  void real32(float v);
  void text(const std::string& v);
  // A count, then the values.
  void reals(const std::vector<double>& v);
  void reals32(const std::vector<float>& v);

  std::vector<std::uint8_t> bytes;
};

// Reads what a StateWriter wrote, in the same order. Every read checks that the bytes
// hold it; what is read is only checked for being of its type (a bool is 0 or 1): the
// callers check that the values fit the object they are for.
class StateReader {
 public:
  StateReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

  std::uint8_t u8();
  bool boolean();
  std::uint32_t u32();
  std::uint64_t u64();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  double real();
  float real32();
  std::string text();
  // A count that must be `expected`, then that many values, into `out` (resized).
  void reals(std::vector<double>& out, std::size_t expected, const char* what);
  void reals32(std::vector<float>& out, std::size_t expected, const char* what);
  // A count written by StateWriter for a list of `what`; at most `limit`.
  std::size_t count(std::size_t limit, const char* what);
  // Fails unless every byte has been read.
  void finish() const;
  std::size_t remaining() const { return size - offset; }

 private:
  const std::uint8_t* take(std::size_t n);

  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset = 0;
};

// A whole state: a magic, the format version, what kind of object it is of and that
// object's options (a line such as "task=reach max_steps=1000"), the payload's length
// and a 64-bit FNV-1a checksum of all that precedes it, then the payload.
// 2: the warm start keeps each pair's force, and counts the swept groups.
inline constexpr std::uint32_t stateFormatVersion = 2;
std::vector<std::uint8_t> sealState(const std::string& kind, const std::string& options,
                                    const std::vector<std::uint8_t>& payload);
// The payload of a sealed state, checked whole before anything is read from it: its
// magic, version, checksum and length, and that it is of `kind` with `options`.
// StateError otherwise, saying which. The reader points into `state`.
StateReader openState(const std::vector<std::uint8_t>& state, const std::string& kind,
                      const std::string& options);

}  // namespace pelmora
