#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct JsonMember;

// One value of a parsed JSON document: enough of the format for the files this
// project reads (policies), strictly as RFC 8259 writes it, so that a file one tool
// writes every other reads the same way.
//
// A value is 16 bytes and a view into its JsonDocument, which owns everything the
// value reaches; copy values freely, but not past the document's life. A file of
// 64 MiB must not take gigabytes: an array whose items are all numbers keeps them in
// a row of doubles, and strings, items and members sit in the document's blocks.
class JsonValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  Kind kind() const;
  bool isNull() const { return tag == Tag::null; }
  bool isNumber() const { return tag == Tag::number; }
  bool isString() const { return tag == Tag::string; }
  bool isArray() const { return tag == Tag::numbers || tag == Tag::items; }
  bool isObject() const { return tag == Tag::object; }

  // False unless this is true.
  bool boolean() const { return tag == Tag::boolean && count != 0; }
  // 0 unless this is a number.
  double number() const { return tag == Tag::number ? payload.number : 0.0; }
  // Empty unless this is a string; UTF-8, with escapes undone.
  std::string_view string() const;

  // The items of an array or the members of an object; 0 for anything else.
  std::size_t size() const { return isArray() || isObject() ? count : 0; }
  // The i-th item of an array, i < size().
  JsonValue item(std::size_t i) const;
  // When every item of this array is a number (an empty array included): all of them,
  // in order. Empty for any other value: compare with size() to tell.
  std::span<const double> numbers() const;
  // The i-th member of an object, i < size(), in the order the text gives them.
  const JsonMember& member(std::size_t i) const;
  // The member of that name, null when there is none or this is no object. A name
  // given twice is refused by the parser, so a lookup is never ambiguous.
  const JsonValue* find(std::string_view name) const;

 private:
  friend class JsonParser;
  enum class Tag : std::uint8_t { null, boolean, number, string, numbers, items, object };

  Tag tag = Tag::null;
  // A string's bytes, an array's items, an object's members; a boolean's value.
  std::uint32_t count = 0;
  union Payload {
    double number;
    const char* chars;
    const double* numbers;
    const JsonValue* items;
    // `count` members, then (when there are more than a few) their indices sorted by
    // name, for find().
    const JsonMember* members;
  } payload{0.0};
};

struct JsonMember {
  JsonValue name;  // a string
  JsonValue value;
};

// A parsed document: its root value and the memory every value in it lives in.
class JsonDocument {
 public:
  JsonDocument() = default;
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  ~JsonDocument();

  const JsonValue& root() const { return root_; }
  // Bytes held for the values (for measurements).
  std::size_t bytesHeld() const { return held; }

 private:
  friend class JsonParser;
  void release();

  JsonValue root_;
  std::vector<void*> blocks;  // each from std::malloc
  std::size_t held = 0;
};

// Asked every few thousand bytes of text; true ends the parse with "interrupted".
using JsonStopCheck = std::function<bool()>;

// Parses a whole document; false, with `error` saying what and where (line and
// column), for text that is not JSON, and an empty document. Text must be UTF-8
// (RFC 8259), without a byte-order mark. Numbers too large for a double are refused
// rather than turned into infinities; nesting deeper than 64 is refused so that no
// file can exhaust the stack. Time and memory grow linearly with the text.
bool parseJson(std::string_view text, JsonDocument& document, std::string& error,
               const JsonStopCheck& stopped = {});

// `text` in double quotes, with quotes, backslashes and control characters escaped as
// JSON writes them: a name from a file, safe to put into a one-line message.
std::string jsonQuoted(std::string_view text);

// The name of a kind, for messages: "a number", "an array", ...
const char* jsonKindName(JsonValue::Kind kind);

}  // namespace pelmora
