// A small recursive-descent JSON parser. It keeps the line and column of where it
// stopped, so that a user can find the fault in the file.
//
// Its values are 16-byte views into blocks that their document owns. While a
// container is read its items wait on a stack of the parser's, and when it closes
// they move into a block of the exact size; the outermost container takes the
// stack's own memory instead (shrunk in place), so that one large array is never
// held twice.

#include "json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <locale.h>

namespace pelmora {

namespace {

// Objects larger than this keep their members' indices sorted by name, for find().
constexpr std::size_t linearObject = 8;

// Values are copied with memcpy and realloc.
static_assert(std::is_trivially_copyable_v<JsonValue> && std::is_trivially_copyable_v<JsonMember>);
static_assert(sizeof(JsonValue) == 16);

const std::uint32_t* sortedIndices(const JsonMember* members, std::size_t count) {
  return reinterpret_cast<const std::uint32_t*>(members + count);
}

}  // namespace

JsonValue::Kind JsonValue::kind() const {
  switch (tag) {
    case Tag::null: return Kind::null;
    case Tag::boolean: return Kind::boolean;
    case Tag::number: return Kind::number;
    case Tag::string: return Kind::string;
    case Tag::numbers:
    case Tag::items: return Kind::array;
    case Tag::object: return Kind::object;
  }
  return Kind::null;
}

std::string_view JsonValue::string() const {
  if (tag != Tag::string || count == 0) return {};
  return {payload.chars, count};
}

JsonValue JsonValue::item(std::size_t i) const {
  if (tag == Tag::items) return payload.items[i];
  JsonValue number;
  number.tag = Tag::number;
  number.payload.number = payload.numbers[i];
  return number;
}

std::span<const double> JsonValue::numbers() const {
  if (tag != Tag::numbers || count == 0) return {};
  return {payload.numbers, count};
}

const JsonMember& JsonValue::member(std::size_t i) const { return payload.members[i]; }

const JsonValue* JsonValue::find(std::string_view name) const {
  if (tag != Tag::object || count == 0) return nullptr;
  const JsonMember* members = payload.members;
  if (count <= linearObject) {
    for (std::size_t i = 0; i < count; ++i)
      if (members[i].name.string() == name) return &members[i].value;
    return nullptr;
  }
  const std::uint32_t* sorted = sortedIndices(members, count);
  const std::uint32_t* found = std::lower_bound(
      sorted, sorted + count, name, [&](std::uint32_t i, std::string_view n) { return members[i].name.string() < n; });
  if (found == sorted + count || members[*found].name.string() != name) return nullptr;
  return &members[*found].value;
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : root_(std::exchange(other.root_, JsonValue{})),
      blocks(std::move(other.blocks)),
      held(std::exchange(other.held, 0)) {
  other.blocks.clear();
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    release();
    root_ = std::exchange(other.root_, JsonValue{});
    blocks = std::move(other.blocks);
    other.blocks.clear();
    held = std::exchange(other.held, 0);
  }
  return *this;
}

JsonDocument::~JsonDocument() { release(); }

void JsonDocument::release() {
  for (void* block : blocks) std::free(block);
  blocks.clear();
  root_ = JsonValue{};
  held = 0;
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
constexpr std::size_t largestCount = std::numeric_limits<std::uint32_t>::max();

// A stack of trivially copyable values grown with realloc, so that its memory can be
// handed to a document as it is.
template <typename T>
class Stack {
 public:
  Stack() = default;
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ~Stack() { std::free(data); }

  void push(const T& value) {
    if (size == capacity) grow();
    data[size++] = value;
  }
  void truncate(std::size_t to) { size = to; }

  // The memory, shrunk to the values and `extra` bytes after them; the stack starts
  // afresh.
  void* take(std::size_t extra) {
    void* block = std::realloc(data, size * sizeof(T) + extra);
    if (block == nullptr) throw std::bad_alloc();
    data = nullptr;
    size = capacity = 0;
    return block;
  }

  T* data = nullptr;
  std::size_t size = 0;

 private:
  void grow() {
    const std::size_t next = capacity == 0 ? 64 : capacity * 2;
    void* bigger = std::realloc(data, next * sizeof(T));
    if (bigger == nullptr) throw std::bad_alloc();
    data = static_cast<T*>(bigger);
    capacity = next;
  }

  std::size_t capacity = 0;
};

}  // namespace

class JsonParser {
 public:
  JsonParser(std::string_view text, JsonDocument& document, const JsonStopCheck& stopped)
      : text(text), document(document), stopped(stopped) {}

  bool parse() {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark at the start of the text");
    skipBlanks();
    if (!parseValue(document.root_, 0)) return false;
    skipBlanks();
    if (at < text.size()) return fail("unexpected text after the value");
    return true;
  }

  std::string error;

 private:
  bool fail(const std::string& what) {
    if (interrupted) return false;
    // Columns count characters, as an editor does: UTF-8 continuation bytes do not start one.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
    return false;
  }

  // Every few thousand bytes, whether the caller wants the parse to end.
  bool keepGoing() {
    if (at < nextCheck) return true;
    nextCheck = at + 16384;
    if (stopped && stopped()) {
      interrupted = true;
      error = "interrupted";
      return false;
    }
    return true;
  }

  // Document memory: small pieces are cut from shared chunks, large ones get their own.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    constexpr std::size_t chunkSize = 64 * 1024;
    if (bytes > chunkSize / 4) return adopt(std::malloc(bytes), bytes);
    std::size_t start = (chunkUsed + alignment - 1) & ~(alignment - 1);
    if (chunk == nullptr || start + bytes > chunkSize) {
      chunk = static_cast<char*>(adopt(std::malloc(chunkSize), chunkSize));
      start = 0;
    }
    chunkUsed = start + bytes;
    return chunk + start;
  }

  void* adopt(void* block, std::size_t bytes) {
    if (block == nullptr) throw std::bad_alloc();
    document.blocks.push_back(block);
    document.held += bytes;
    return block;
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

  bool startsNumber() const { return at < text.size() && (text[at] == '-' || (text[at] >= '0' && text[at] <= '9')); }

  bool parseValue(JsonValue& value, int depth) {
    if (!keepGoing()) return false;
    if (at >= text.size()) return fail("unexpected end of the text");
    value = JsonValue{};
    switch (text[at]) {
      case '{': return parseObject(value, depth);
      case '[': return parseArray(value, depth);
      case '"': return parseString(value);
      case 't': value.tag = JsonValue::Tag::boolean; value.count = 1; return literal("true");
      case 'f': value.tag = JsonValue::Tag::boolean; return literal("false");
      case 'n': return literal("null");
      default: value.tag = JsonValue::Tag::number; return parseNumber(value.payload.number);
    }
  }

  // After the item of a list: true with `more` set for a comma, with it cleared for
  // the closing bracket.
  bool separator(char close, bool& more) {
    skipBlanks();
    if (at < text.size() && text[at] == ',') {
      ++at;
      more = true;
      return true;
    }
    if (at < text.size() && text[at] == close) {
      ++at;
      more = false;
      return true;
    }
    return fail(at < text.size() ? std::string("expected ',' or '") + close + "'" : "unexpected end of the text");
  }

  // An opening bracket at `at`; true with `empty` set when the closing one follows.
  bool open(char close, int depth, bool& empty) {
    if (depth >= maxDepth) return fail("nesting deeper than 64");
    ++at;
    skipBlanks();
    empty = at < text.size() && text[at] == close;
    if (empty) ++at;
    return true;
  }

  bool parseArray(JsonValue& value, int depth) {
    bool empty = false;
    if (!open(']', depth, empty)) return false;
    value.tag = JsonValue::Tag::numbers;
    if (empty) return true;
    // Items are numbers until one is not: then those before it become values too. So
    // an array that holds anything else has no open array of numbers inside it, and
    // `numbers` serves one array at a time.
    bool dense = true;
    const std::size_t base = items.size;
    for (bool more = true; more;) {
      skipBlanks();
      if (dense && startsNumber()) {
        if (!keepGoing()) return false;
        double number = 0.0;
        if (!parseNumber(number)) return false;
        numbers.push(number);
      } else {
        if (dense) {
          dense = false;
          for (std::size_t i = 0; i < numbers.size; ++i) {
            JsonValue item;
            item.tag = JsonValue::Tag::number;
            item.payload.number = numbers.data[i];
            items.push(item);
          }
          numbers.truncate(0);
        }
        JsonValue item;
        if (!parseValue(item, depth + 1)) return false;
        items.push(item);
      }
      if (!separator(']', more)) return false;
    }
    if (dense) {
      if (!setCount(value, numbers.size, "an array of more than 4294967295 items")) return false;
      value.payload.numbers = static_cast<const double*>(settle(numbers, 0, 0));
    } else {
      value.tag = JsonValue::Tag::items;
      if (!setCount(value, items.size - base, "an array of more than 4294967295 items")) return false;
      value.payload.items = static_cast<const JsonValue*>(settle(items, base, 0));
    }
    return true;
  }

  bool parseObject(JsonValue& value, int depth) {
    bool empty = false;
    if (!open('}', depth, empty)) return false;
    value.tag = JsonValue::Tag::object;
    if (empty) return true;
    const std::size_t base = members.size;
    for (bool more = true; more;) {
      skipBlanks();
      if (at >= text.size() || text[at] != '"') return fail("expected a member name");
      JsonMember member;
      const std::size_t nameStart = at;
      if (!parseString(member.name)) return false;
      skipBlanks();
      if (at >= text.size() || text[at] != ':') return fail("expected ':'");
      ++at;
      skipBlanks();
      if (!parseValue(member.value, depth + 1)) return false;
      members.push(member);
      nameAt.push_back(nameStart);
      if (!separator('}', more)) return false;
    }
    const std::size_t count = members.size - base;
    if (!setCount(value, count, "an object of more than 4294967295 members")) return false;
    const std::size_t extra = count > linearObject ? count * sizeof(std::uint32_t) : 0;
    auto* settled = static_cast<JsonMember*>(settle(members, base, extra));
    value.payload.members = settled;
    // A name given twice is reported where it comes the second time, the first such
    // place in the text.
    std::size_t repeated = count;
    if (count <= linearObject) {
      for (std::size_t j = 1; j < count && repeated == count; ++j)
        for (std::size_t i = 0; i < j; ++i)
          if (settled[i].name.string() == settled[j].name.string()) {
            repeated = j;
            break;
          }
    } else {
      auto* sorted = const_cast<std::uint32_t*>(sortedIndices(settled, count));
      for (std::size_t i = 0; i < count; ++i) sorted[i] = static_cast<std::uint32_t>(i);
      // Ties in text order, so that the second of a run is a name's second place.
      std::sort(sorted, sorted + count, [&](std::uint32_t a, std::uint32_t b) {
        const std::string_view x = settled[a].name.string(), y = settled[b].name.string();
        return x < y || (x == y && a < b);
      });
      for (std::size_t k = 1; k < count; ++k)
        if (settled[sorted[k]].name.string() == settled[sorted[k - 1]].name.string())
          repeated = std::min<std::size_t>(repeated, sorted[k]);
    }
    if (repeated != count) {
      at = nameAt[base + repeated];
      return fail("member " + jsonQuoted(settled[repeated].name.string()) + " given twice");
    }
    nameAt.resize(base);
    return true;
  }

  bool setCount(JsonValue& value, std::size_t count, const char* tooMany) {
    if (count > largestCount) return fail(tooMany);
    value.count = static_cast<std::uint32_t>(count);
    return true;
  }

  // The values on `stack` from `base` moved into the document, with `extra` bytes
  // after them; the stack is cut back to `base`.
  template <typename T>
  void* settle(Stack<T>& stack, std::size_t base, std::size_t extra) {
    const std::size_t count = stack.size - base;
    const std::size_t bytes = count * sizeof(T) + extra;
    if (base == 0 && bytes >= 64 * 1024) return adopt(stack.take(extra), bytes);
    void* block = allocate(bytes, alignof(T));
    std::memcpy(block, stack.data + base, count * sizeof(T));
    stack.truncate(base);
    return block;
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

  // The length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong forms,
  // no surrogates, nothing past U+10FFFF), 0 for none.
  std::size_t utf8Length(std::size_t i) const {
    auto byte = [&](std::size_t k) -> unsigned { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    auto tail = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned second = byte(1);
      const bool fits = lead == 0xE0 ? second >= 0xA0 : lead == 0xED ? second < 0xA0 : true;
      return fits && tail(1) && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned second = byte(1);
      const bool fits = lead == 0xF0 ? second >= 0x90 : lead == 0xF4 ? second < 0x90 : true;
      return fits && tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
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

  bool escape(std::string& out) {
    ++at;  // the backslash
    if (at >= text.size()) return fail("unexpected end of the text in a string");
    const char e = text[at++];
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': {
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code < 0xDC00) {
          std::uint32_t low = 0;
          if (text.substr(at, 2) != "\\u") return fail("lone surrogate in a string");
          at += 2;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low >= 0xE000) return fail("lone surrogate in a string");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
          return fail("lone surrogate in a string");
        }
        appendUtf8(out, code);
        return true;
      }
      default:
        --at;
        return fail("bad escape in a string");
    }
  }

  bool parseString(JsonValue& value) {
    ++at;  // '"'
    const std::size_t start = at;
    // Text without escapes is copied from the file as it stands.
    bool escaped = false;
    for (;;) {
      if (at >= text.size()) return fail("unexpected end of the text in a string");
      const auto c = static_cast<unsigned char>(text[at]);
      if (c == '"') break;
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (!escaped) unescaped.assign(text.substr(start, at - start));
        escaped = true;
        if (!escape(unescaped)) return false;
        continue;
      }
      std::size_t length = 1;
      if (c >= 0x80 && (length = utf8Length(at)) == 0) return fail("invalid UTF-8 in a string");
      if (escaped) unescaped.append(text.substr(at, length));
      at += length;
    }
    const std::string_view chars = escaped ? std::string_view(unescaped) : text.substr(start, at - start);
    ++at;  // '"'
    value.tag = JsonValue::Tag::string;
    if (!setCount(value, chars.size(), "a string of more than 4294967295 bytes")) return false;
    if (!chars.empty()) {
      char* copy = static_cast<char*>(allocate(chars.size(), 1));
      std::memcpy(copy, chars.data(), chars.size());
      value.payload.chars = copy;
    }
    return true;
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
  JsonDocument& document;
  const JsonStopCheck& stopped;
  std::size_t at = 0;
  std::size_t nextCheck = 0;
  bool interrupted = false;

  // Values of the containers still open, innermost last.
  Stack<double> numbers;
  Stack<JsonValue> items;
  Stack<JsonMember> members;
  std::vector<std::size_t> nameAt;  // where each member on `members` has its name
  std::string unescaped;

  char* chunk = nullptr;
  std::size_t chunkUsed = 0;
};

bool parseJson(std::string_view text, JsonDocument& document, std::string& error, const JsonStopCheck& stopped) {
  JsonDocument read;
  bool parsed = false;
  try {
    JsonParser parser(text, read, stopped);
    parsed = parser.parse();
    if (!parsed) error = parser.error;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  document = parsed ? std::move(read) : JsonDocument{};
  return parsed;
}

}  // namespace pelmora
