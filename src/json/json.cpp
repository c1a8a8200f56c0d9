// A small recursive-descent JSON parser. It keeps the line and column of where it
// stopped, so that a user can find the fault in the file.

#include "json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <locale.h>

namespace pelmora {

// A linear search; a value of another kind has no members after parsing, so it gives null too.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (const auto& member : object)
    if (member.first == name) return &member.second;
  return nullptr;
}

std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up could be negative and pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* jsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return "a boolean";
    case JsonValue::Kind::number: return "a number";
    case JsonValue::Kind::string: return "a string";
    case JsonValue::Kind::array: return "an array";
    case JsonValue::Kind::object: return "an object";
  }
  // Reached only by a value outside the enumeration.
  return "a value";
}

namespace {

constexpr int maxDepth = 64;

// Every parse method starts at `at` and, on success, leaves it just past what it read. On failure
// it stays where the fault is to be reported, and the false result is passed straight up. The text
// is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text(text) {}

  bool document(JsonValue& value) {
    skipBlanks();
    if (!parseValue(value, 0)) return false;
    skipBlanks();
    // A document is one value: "1 2" stops here at the 2.
    if (at < text.size()) return fail("unexpected text after the value");
    return true;
  }

  std::string error;

 private:
  bool fail(const std::string& what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error = what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return false;
  }

  void skipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }

  bool literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which cannot match. A word with letters after it,
    // such as "truex", passes here and is refused by the caller.
    if (text.substr(at, word.size()) != word) return fail("unexpected character");
    at += word.size();
    return true;
  }

  // `value` must be fresh, since strings, items and members are appended to it. `depth` is the
  // number of brackets already open around it.
  bool parseValue(JsonValue& value, int depth) {
    if (at >= text.size()) return fail("unexpected end of the text");
    switch (text[at]) {
      case '{': return parseObject(value, depth);
      case '[': return parseArray(value, depth);
      case '"': value.kind = JsonValue::Kind::string; return parseString(value.string);
      case 't': value.kind = JsonValue::Kind::boolean; value.boolean = true; return literal("true");
      case 'f': value.kind = JsonValue::Kind::boolean; value.boolean = false; return literal("false");
      case 'n': value.kind = JsonValue::Kind::null; return literal("null");
      // Any other character is tried as a number, so a stray letter ends as "unexpected
      // character".
      default: value.kind = JsonValue::Kind::number; return parseNumber(value.number);
    }
  }

  // The items between an opening bracket at `at` and `close`, separated by commas;
  // `item` reads one, blanks before it skipped.
  template <typename Item>
  bool parseList(char close, int depth, Item item) {
    // The outermost bracket has depth 0, so 64 levels pass and the 65th is refused before any
    // further recursion.
    if (depth >= maxDepth) return fail("nesting deeper than 64");
    ++at;  // the opening bracket
    skipBlanks();
    // The empty list is accepted only here; after a comma an item is required, so "[1,]" fails.
    if (at < text.size() && text[at] == close) {
      ++at;
      return true;
    }
    for (;;) {
      skipBlanks();
      if (!item()) return false;
      skipBlanks();
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == close) {
        ++at;
        return true;
      }
      return fail(at < text.size() ? std::string("expected ',' or '") + close + "'" : "unexpected end of the text");
    }
  }

  bool parseObject(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::object;
    return parseList('}', depth, [&] {
      if (at >= text.size() || text[at] != '"') return fail("expected a member name");
      std::string name;
      if (!parseString(name)) return false;
      // Checked before the value is read, so a repeated member is refused without parsing what it
      // holds.
      if (value.find(name)) return fail("member " + jsonQuoted(name) + " given twice");
      skipBlanks();
      if (at >= text.size() || text[at] != ':') return fail("expected ':'");
      ++at;
      skipBlanks();
      // Appended first and filled in place, which avoids moving a finished subtree. The reference
      // stays valid, as nested values grow their own vectors and not this one.
      value.object.emplace_back(std::move(name), JsonValue{});
      return parseValue(value.object.back().second, depth + 1);
    });
  }

  bool parseArray(JsonValue& value, int depth) {
    value.kind = JsonValue::Kind::array;
    return parseList(']', depth, [&] {
      value.array.emplace_back();
      return parseValue(value.array.back(), depth + 1);
    });
  }

  // Writes one to four bytes, the first carrying the length and the rest six bits each: 0x20AC
  // gives E2 82 AC. The caller has already ruled out surrogates.
  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(std::uint32_t& code) {
    // `at` never exceeds the size, so the subtraction cannot wrap.
    if (text.size() - at < 4) return fail("unexpected end of the text");
    code = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      const char c = text[at];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("bad \\u escape");
    }
    return true;
  }

  // Appends the decoded text to `out`, with `at` on the opening quote. Bytes outside escapes are
  // copied as they are, with no check that they form valid UTF-8.
  bool parseString(std::string& out) {
    ++at;  // '"'
    for (;;) {
      if (at >= text.size()) return fail("unexpected end of the text in a string");
      const char c = text[at];
      if (c == '"') {
        ++at;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += c;
        ++at;
        continue;
      }
      ++at;
      if (at >= text.size()) return fail("unexpected end of the text in a string");
      const char e = text[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          // A high surrogate counts only with a low one in the very next escape; together they
          // give one code point.
          if (code >= 0xD800 && code < 0xDC00) {
            std::uint32_t low = 0;
            if (text.substr(at, 2) != "\\u") return fail("lone surrogate in a string");
            at += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low >= 0xE000) return fail("lone surrogate in a string");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return fail("lone surrogate in a string");
          }
          appendUtf8(out, code);
          break;
        }
        default:
          // Steps back so that the error points at the letter after the backslash.
          --at;
          return fail("bad escape in a string");
      }
    }
  }

  // The grammar is checked by hand, since from_chars also takes forms JSON does not
  // ("inf", "nan", a leading '+', "1.").
  bool parseNumber(double& number) {
    const std::size_t start = at;
    // False at the end of the text, so the digit loops below stop there.
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = at;
    if (i < text.size() && text[i] == '-') ++i;
    if (!digit(i)) return fail("unexpected character");
    // A leading zero ends the integer part: of "012" only the 0 is read, and the caller then
    // refuses the 1.
    if (text[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!digit(i)) {
        // Moved up so that the error points at the missing digit and not at the number's start.
        at = i;
        return fail("expected a digit");
      }
      while (digit(i)) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (!digit(i)) {
        at = i;
        return fail("expected a digit");
      }
      while (digit(i)) ++i;
    }
    const auto result = std::from_chars(text.data() + start, text.data() + i, number);
    if (result.ec == std::errc::result_out_of_range) {
      // from_chars leaves the value alone then; strtod tells overflow (an infinity,
      // refused) from underflow (a value next to zero, harmless).
      // strtod_l with the C locale: the viewer's toolkit sets the user's locale, whose
      // decimal comma would misread the number.
      static const locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t{});
      // The copy supplies the terminating null that strtod_l needs and a string_view lacks.
      // "1e400" becomes infinite and is refused; "1e-400" becomes 0 and is kept.
      number = strtod_l(std::string(text.substr(start, i - start)).c_str(), nullptr, plain);
      if (std::isinf(number)) return fail("number too large");
    } else if (result.ec != std::errc() || result.ptr != text.data() + i) {
      return fail("bad number");
    }
    at = i;
    return true;
  }

  std::string_view text;
  std::size_t at = 0;
};

}  // namespace

// `value` is cleared before parsing and again on failure, so no half-built tree gets out; `text`
// must therefore not point into it. `error` is written only on failure.
bool parseJson(std::string_view text, JsonValue& value, std::string& error) {
  value = JsonValue{};
  Parser parser(text);
  if (parser.document(value)) return true;
  error = parser.error;
  value = JsonValue{};
  return false;
}

}  // namespace pelmora
