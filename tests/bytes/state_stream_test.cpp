// The bytes of a state are the same on every machine: little-endian integers, floating
// values as their exact bits (NaN payloads and signed zeros included), and a reader
// that refuses to run past the end.
#include "bytes/state_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace pelmora {
namespace {

TEST(StateStream, WritesLittleEndianExactBitsAndReadsThemBack) {
  StateWriter out;
  out.u32(0x01020304u);
  out.u64(0x0102030405060708ull);
  out.real(-0.0);
  const double quietNan = std::bit_cast<double>(0x7ff8000000000123ull);
  out.real(quietNan);
  out.real32(std::numeric_limits<float>::denorm_min());
  out.text("ab");
  const std::vector<std::uint8_t> head(out.bytes.begin(), out.bytes.begin() + 20);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0x80}));

  StateReader in(out.bytes.data(), out.bytes.size());
  EXPECT_EQ(in.u32(), 0x01020304u);
  EXPECT_EQ(in.u64(), 0x0102030405060708ull);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(in.real()), std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(in.real()), 0x7ff8000000000123ull);
  EXPECT_EQ(in.real32(), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(in.text(), "ab");
  EXPECT_NO_THROW(in.finish());
  EXPECT_THROW(in.u8(), StateError);
}

TEST(StateStream, RefusesShortReadsWrongCountsAndFlagsThatAreNotFlags) {
  const std::vector<std::uint8_t> bytes = {2, 0, 0, 0, 1, 2, 3};
  StateReader shortRead(bytes.data(), bytes.size());
  shortRead.u32();
  EXPECT_THROW(shortRead.u32(), StateError);  // three bytes left of four

  StateReader counted(bytes.data(), bytes.size());
  std::vector<double> values;
  EXPECT_THROW(counted.reals(values, 3, "values"), StateError);  // two, not three

  StateReader flags(bytes.data() + 4, 3);
  EXPECT_TRUE(flags.boolean());
  EXPECT_THROW(flags.boolean(), StateError);  // 2

  StateReader partly(bytes.data(), bytes.size());
  partly.u32();
  EXPECT_THROW(partly.finish(), StateError);
}

}  // namespace
}  // namespace pelmora
