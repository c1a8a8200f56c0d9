/*
 * Feeds literal texts to parseJson and checks either the value tree it fills or the message it
 * leaves. Accepted texts are read back through the JsonValue's kind, number, boolean, string,
 * array and find. Refused texts run through one parameterised test, which checks the start of the
 * message, the presence of a position and the emptied value. The quoting of names by jsonQuoted is
 * checked separately.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pelmora {
namespace {

TEST(Json, ReadsEveryKindOfValue) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parseJson(R"( {"a": [1, -2.5e3, 0.125, true, false, null], "b": {"c": "x\"\\\/\n\u00e9\ud83d\ude00"}} )",
                        v, error))
      << error;
  ASSERT_TRUE(v.isObject());
  const JsonValue* a = v.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->array.size(), 6u);
  EXPECT_EQ(a->array[0].number, 1.0);
  EXPECT_EQ(a->array[1].number, -2500.0);
  EXPECT_EQ(a->array[2].number, 0.125);
  EXPECT_TRUE(a->array[3].boolean);
  // The kind is checked too, since a false flag alone would not prove that a boolean was read.
  EXPECT_EQ(a->array[4].kind, JsonValue::Kind::boolean);
  EXPECT_FALSE(a->array[4].boolean);
  EXPECT_EQ(a->array[5].kind, JsonValue::Kind::null);
  EXPECT_EQ(v.find("b")->find("c")->string, "x\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v.find("nothing"), nullptr);
}

TEST(Json, NumbersReadBackExactly) {
  // What Python's json module writes for doubles must come back as the same doubles.
  JsonValue v;
  std::string error;
  ASSERT_TRUE(parseJson("[0.1, 1e-320, -0.0, 1.7976931348623157e308, 5e-324]", v, error)) << error;
  EXPECT_EQ(v.array[0].number, 0.1);
  EXPECT_EQ(v.array[1].number, 1e-320);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(v.array[2].number));
  EXPECT_EQ(v.array[3].number, 1.7976931348623157e308);
  EXPECT_EQ(v.array[4].number, 5e-324);
}

struct BadText {
  const char* name;
  std::string text;
  const char* error;  // the start of the message
};

class JsonRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(JsonRefuses, WithWhatAndWhere) {
  JsonValue v;
  std::string error;
  EXPECT_FALSE(parseJson(GetParam().text, v, error));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
  EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  EXPECT_EQ(v.kind, JsonValue::Kind::null);  // nothing half-read is left
}

// In "[01]" the 0 is already a whole number, so the complaint is about the 1 standing where a
// comma or bracket should. Each name becomes part of a test's name, so it must be unique and free
// of spaces and punctuation.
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
                      BadText{"tooDeep", std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

TEST(Json, SaysWhereTheFaultIs) {
  JsonValue v;
  std::string error;
  EXPECT_FALSE(parseJson("{\n  \"a\": 1,\n  \"b\" 2\n}", v, error));
  // On the third line two spaces and "b" fill columns 1 to 5 and a space column 6, so the 2 is at
  // column 7: both counts start at 1.
  EXPECT_EQ(error, "expected ':' at line 3, column 7");
}

TEST(Json, QuotedNamesStayOnOneLine) {
  EXPECT_EQ(jsonQuoted("plain"), "\"plain\"");
  EXPECT_EQ(jsonQuoted("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\u000ad\\u0009e\"");
}

TEST(Json, SixtyFourLevelsAreEnough) {
  JsonValue v;
  std::string error;
  // The deepest nesting accepted; the tooDeep case above has one level more.
  EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'), v, error)) << error;
}

}  // namespace
}  // namespace pelmora
