/*
 * Feeds texts to parseJson and checks the value tree it builds, or the message it gives when it
 * refuses one. Accepted texts are read back through the document's root by index, by name and as a
 * span of numbers. Refused ones must leave the root null even if the document held a value before,
 * and their message must start with the cause and, save for an interruption, go on to a line and
 * column. Tests of size, depth and UTF-8 sit right at the limits, so a shift of one shows.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {
namespace {

TEST(Json, ReadsEveryKindOfValue) {
  JsonDocument document;
  std::string error;
  // The raw string hands the escapes to the parser undecoded, so it is the parser and not the
  // compiler that turns them into characters.
  ASSERT_TRUE(parseJson(R"( {"a": [1, -2.5e3, 0.125, true, false, null], "b": {"c": "x\"\\\/\n\u00e9\ud83d\ude00"}} )",
                        document, error))
      << error;
  const JsonValue& v = document.root();
  ASSERT_TRUE(v.isObject());
  const JsonValue* a = v.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 6u);
  EXPECT_TRUE(a->numbers().empty());  // not all numbers
  EXPECT_EQ(a->item(0).number(), 1.0);
  EXPECT_EQ(a->item(1).number(), -2500.0);
  EXPECT_EQ(a->item(2).number(), 0.125);
  EXPECT_TRUE(a->item(3).boolean());
  EXPECT_EQ(a->item(4).kind(), JsonValue::Kind::boolean);
  EXPECT_FALSE(a->item(4).boolean());
  EXPECT_EQ(a->item(5).kind(), JsonValue::Kind::null);
  EXPECT_EQ(v.find("b")->find("c")->string(), "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v.find("nothing"), nullptr);
  EXPECT_EQ(v.member(1).name.string(), "b");
}

TEST(Json, ArraysOfNumbersKeepThemInARow) {
  // Every way an array can hold numbers reads the same through item() and numbers().
  for (const char* text : {"[3, -1, 0.5]", "[3, -1, 0.5, []]", "[[], 3, -1, 0.5]"}) {
    JsonDocument document;
    std::string error;
    ASSERT_TRUE(parseJson(text, document, error)) << error;
    const JsonValue& v = document.root();
    const bool allNumbers = v.size() == 3;
    // Index of the 3: the empty array comes first in the last text and pushes the numbers up by
    // one. A non-number before or after the numbers must empty numbers() while item() still reads
    // each of them.
    const std::size_t first = std::string_view(text).starts_with("[[") ? 1 : 0;
    EXPECT_EQ(v.numbers().size(), allNumbers ? 3u : 0u) << text;
    EXPECT_EQ(v.item(first).number(), 3.0) << text;
    EXPECT_EQ(v.item(first + 1).number(), -1.0) << text;
    EXPECT_EQ(v.item(first + 2).number(), 0.5) << text;
    if (allNumbers) EXPECT_EQ(v.numbers()[2], 0.5);
    else EXPECT_TRUE(v.item(first == 0 ? 3 : 0).isArray()) << text;
  }
}

TEST(Json, NumbersReadBackExactly) {
  // What Python's json module writes for doubles must come back as the same doubles.
  JsonDocument document;
  std::string error;
  // The values sit at the ends of the double range: 1e-320 and 5e-324 are subnormal, the latter
  // the smallest above zero, and 1.7976931348623157e308 is the largest finite one.
  ASSERT_TRUE(parseJson("[0.1, 1e-320, -0.0, 1.7976931348623157e308, 5e-324]", document, error)) << error;
  const std::span<const double> n = document.root().numbers();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0], 0.1);
  EXPECT_EQ(n[1], 1e-320);
  // -0.0 == 0.0 holds, so only the sign bit tells whether the minus survived.
  EXPECT_TRUE(std::signbit(n[2]));
  EXPECT_EQ(n[3], 1.7976931348623157e308);
  EXPECT_EQ(n[4], 5e-324);
}

TEST(Json, LargeObjectsParseAndFindEveryMember) {
  // Enough members that checking each against all before it would take minutes.
  constexpr int count = 160000;
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  JsonDocument document;
  std::string error;
  ASSERT_TRUE(parseJson(text, document, error)) << error;
  const JsonValue& v = document.root();
  ASSERT_EQ(v.size(), std::size_t{count});
  // Samples 161 members, from m0 to m159520, instead of looking up all of them.
  for (int i = 0; i < count; i += 997) {
    const JsonValue* found = v.find("m" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->number(), i);
  }
  // "m" is a prefix of every name and m160000 is one past the last, so a lookup that matches
  // loosely or runs off the end would fail here.
  EXPECT_EQ(v.find("m"), nullptr);
  EXPECT_EQ(v.find("m160000"), nullptr);
  EXPECT_EQ(v.member(count - 1).name.string(), "m159999");  // members stay in the text's order

  // A name repeated anywhere is still caught, where it comes the second time.
  const std::string repeated = text.substr(0, text.size() - 1) + ",\n\"m123456\":0}";
  EXPECT_FALSE(parseJson(repeated, document, error));
  EXPECT_EQ(error, "member \"m123456\" given twice at line 2, column 1");
  EXPECT_EQ(document.root().kind(), JsonValue::Kind::null);
}

TEST(Json, ObjectsReportTheFirstRepeatedName) {
  // The first place where a name comes again, as reading from the start finds it,
  // whatever the names' sorted order; small and large objects alike.
  for (const int filler : {0, 20}) {
    // z appears first but b repeats first, so reporting by order of first appearance would wrongly
    // name z. The filler raises the object from 4 members to 24.
    std::string text = "{\"z\": 1, \"b\": 2, ";
    for (int i = 0; i < filler; ++i) text += "\"f" + std::to_string(i) + "\": 0, ";
    text += "\"b\": 3, \"z\": 4}";
    JsonDocument document;
    std::string error;
    EXPECT_FALSE(parseJson(text, document, error));
    EXPECT_EQ(error.rfind("member \"b\" given twice", 0), 0u) << error;
  }
}

TEST(Json, EndsWhenAskedTo) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += "[1, 2, \"x\"],";
  text += "0]";
  int asked = 0;
  JsonDocument document;
  std::string error;
  // The third call answers true. The count must then stay at 3, which shows that the parser stops
  // at once and does not ask again.
  EXPECT_FALSE(parseJson(text, document, error, [&] { return ++asked == 3; }));
  EXPECT_EQ(error, "interrupted");
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(parseJson(text, document, error, [] { return false; })) << error;
}

struct BadText {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  // A std::string, not a char pointer, because one case holds a NUL byte.
  std::string text;
  const char* error;  // the start of the message
};

class JsonRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(JsonRefuses, WithWhatAndWhere) {
  JsonDocument document;
  std::string error;
  // Fills the document first, so that the null root checked at the end is the work of the refusal
  // and not just the initial state.
  ASSERT_TRUE(parseJson("[1]", document, error));
  EXPECT_FALSE(parseJson(GetParam().text, document, error));
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  EXPECT_EQ(document.root().kind(), JsonValue::Kind::null);  // nothing half-read is left
}

// Some cases need a closer look. In [01] the 0 is already a whole number, so the fault is the
// missing comma before the 1. C0 AF and E0 80 AF are longer spellings of '/', ED A0 80 encodes the
// surrogate U+D800, and F4 90 80 80 would be U+110000, one past the last code point. The nul case
// passes its length of 5, since a string built from the bare literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRefuses,
    ::testing::Values(BadText{"empty", "", "unexpected end of the text"},
                      BadText{"truncatedObject", R"({"a": [1, 2)", "unexpected end of the text"},
                      BadText{"truncatedString", R"(["abc)", "unexpected end of the text in a string"},
                      BadText{"trailingComma", "[1, 2,]", "unexpected character"},
                      BadText{"twoValues", "1 2", "unexpected text after the value"},
                      BadText{"nan", "[NaN]", "unexpected character"},
                      BadText{"infinity", "[Infinity]", "unexpected character"},
                      BadText{"overflow", "[1e999]", "number too large"},
                      BadText{"leadingPlus", "[+1]", "unexpected character"},
                      BadText{"bareDot", "[1.]", "expected a digit"},
                      BadText{"leadingZero", "[01]", "expected ',' or ']'"},
                      BadText{"singleQuotes", "['a']", "unexpected character"},
                      BadText{"repeatedMember", R"({"a": 1, "a": 2})", "member \"a\" given twice"},
                      BadText{"controlCharacter", "[\"a\tb\"]", "control character in a string"},
                      BadText{"loneSurrogate", R"(["\ud800"])", "lone surrogate in a string"},
                      BadText{"tooDeep", std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64"},
                      BadText{"byteOrderMark", "\xEF\xBB\xBF[1]", "byte-order mark at the start of the text"},
                      BadText{"latin1", "[\"caf\xE9\"]", "invalid UTF-8 in a string"},
                      BadText{"loneContinuation", "[\"\x80\"]", "invalid UTF-8 in a string"},
                      BadText{"overlongSlash", "[\"\xC0\xAF\"]", "invalid UTF-8 in a string"},
                      BadText{"overlongThreeBytes", "[\"\xE0\x80\xAF\"]", "invalid UTF-8 in a string"},
                      BadText{"encodedSurrogate", "[\"\xED\xA0\x80\"]", "invalid UTF-8 in a string"},
                      BadText{"pastTheLastCode", "[\"\xF4\x90\x80\x80\"]", "invalid UTF-8 in a string"},
                      BadText{"cutShort", "[\"\xE2\x82\"]", "invalid UTF-8 in a string"},
                      BadText{"cutAtTheEnd", "[\"\xF0\x9F", "invalid UTF-8 in a string"},
                      BadText{"badName", "{\"\xFF\": 1}", "invalid UTF-8 in a string"},
                      BadText{"nonAsciiOutsideStrings", "[\xC3\xA9]", "unexpected character"},
                      BadText{"nul", std::string("[1,\0]", 5), "unexpected character"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(Json, SaysWhereTheFaultIs) {
  JsonDocument document;
  std::string error;
  EXPECT_FALSE(parseJson("{\n  \"a\": 1,\n  \"b\" 2\n}", document, error));
  // In the third line two spaces and "b" fill columns 1 to 5 and a space column 6, so the 2 found
  // in place of the colon is at 7.
  EXPECT_EQ(error, "expected ':' at line 3, column 7");
  // Columns count characters, not bytes.
  EXPECT_FALSE(parseJson("[\"\xC3\xA9t\xC3\xA9\", \"\xFF\"]", document, error));
  // Each é is two bytes but one column, which puts the bad byte at 10; counting bytes would give
  // 12.
  EXPECT_EQ(error, "invalid UTF-8 in a string at line 1, column 10");
}

TEST(Json, TakesEveryWellFormedCharacter) {
  // The edges of RFC 3629's table, next to the forms refused above.
  JsonDocument document;
  std::string error;
  // First and last characters of each encoded length: U+007F, U+0080, U+07FF, U+0800, U+FFFF,
  // U+10000 and U+10FFFF, plus U+D7FF and U+E000 on either side of the surrogates.
  const std::string text = "[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
                           "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]";
  ASSERT_TRUE(parseJson(text, document, error)) << error;
  // Dropping the two characters at each end, the bracket and the quote, leaves the string's own
  // bytes, which must come through unchanged.
  EXPECT_EQ(document.root().item(0).string(), text.substr(2, text.size() - 4));
}

TEST(Json, QuotedNamesStayOnOneLine) {
  EXPECT_EQ(jsonQuoted("plain"), "\"plain\"");
  EXPECT_EQ(jsonQuoted("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\u000ad\\u0009e\"");
}

TEST(Json, SixtyFourLevelsAreEnough) {
  JsonDocument document;
  std::string error;
  // The limit is inclusive: 64 nested arrays pass, and the tooDeep case above fails with 65.
  // Change both together if the limit moves.
  EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'), document, error)) << error;
}

}  // namespace
}  // namespace pelmora
