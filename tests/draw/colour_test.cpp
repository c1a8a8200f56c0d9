/*
 * Checks colour lookup by name from both sides: chosen names are turned into Colour values and
 * compared with expected channels, while a walk over the table by index feeds each name it yields
 * back into the lookup. A last test compares the two predefined colours channel by channel.
 */
#include "draw/colour.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pelmora {
namespace {

struct NamedCase {
  const char* name;
  Colour expected;
};

class ColourByName : public ::testing::TestWithParam<NamedCase> {};

TEST_P(ColourByName, ComesFromTheTable) {
  const NamedCase& c = GetParam();
  EXPECT_EQ(Colour(c.name), c.expected) << c.name;
}

// The fourth value is the transparency flag: "transparent" and an unknown name share the channels
// 0, 0, 0 and differ only there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourByName,
    ::testing::Values(NamedCase{"wheat", {245, 222, 179, 0}}, NamedCase{"mocassin", {255, 228, 181, 0}},
                      NamedCase{"slateGray", {112, 128, 144, 0}}, NamedCase{"orange", {255, 165, 0, 0}},
                      NamedCase{"papayaWhip", {255, 239, 213, 0}}, NamedCase{"oliveDrab", {107, 142, 35, 0}},
                      NamedCase{"gray", {128, 128, 128, 0}}, NamedCase{"rosyBrown", {188, 143, 143, 0}},
                      NamedCase{"transparent", {0, 0, 0, 1}},
                      // Unknown names, other spellings and other cases give opaque black.
                      NamedCase{"Wheat", {0, 0, 0, 0}}, NamedCase{"moccasin", {0, 0, 0, 0}},
                      NamedCase{"grey", {0, 0, 0, 0}}, NamedCase{"", {0, 0, 0, 0}}),
    [](const auto& info) {
      const std::string n = info.param.name;
      // GoogleTest rejects an empty parameter name, so the "" case needs a substitute.
      return n.empty() ? std::string("empty") : n;
    });

TEST(ColourTable, HoldsSeventyFourDistinctNames) {
  std::set<std::string> names;
  for (int i = 0; i < ColourTable::size; ++i) {
    const char* name = ColourTable::nameAt(i);
    // Must stop the test here, since building a std::string from null is undefined.
    ASSERT_NE(name, nullptr);
    names.insert(name);
    std::uint8_t r, g, b;
    EXPECT_TRUE(ColourTable::lookup(name, r, g, b)) << name;
  }
  // The set merges duplicates, so one repeated name among 74 entries would leave 73.
  EXPECT_EQ(names.size(), 74u);
  // Valid indices run from 0 to 73; the first one past them yields null.
  EXPECT_EQ(ColourTable::nameAt(74), nullptr);
}

TEST(ColourPredefined, NoneAndBlackDifferOnlyInTransparency) {
  EXPECT_EQ(Colour::none.red, Colour::black.red);
  EXPECT_EQ(Colour::none.green, Colour::black.green);
  EXPECT_EQ(Colour::none.blue, Colour::black.blue);
  EXPECT_TRUE(Colour::none.transparent);
  EXPECT_FALSE(Colour::black.transparent);
}

}  // namespace
}  // namespace pelmora
