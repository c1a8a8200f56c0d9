#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// A parsed JSON document: enough of the format for the files this project reads
// (policies), strictly as RFC 8259 writes it, so that a file one tool writes every
// other reads the same way.
class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0.0;
  std::string string;
  std::vector<JsonValue> array;
  // Members in the order the text gives them; a repeated name is refused by the
  // parser, so lookups are never ambiguous.
  std::vector<std::pair<std::string, JsonValue>> object;

  bool isNumber() const { return kind == Kind::number; }
  bool isString() const { return kind == Kind::string; }
  bool isArray() const { return kind == Kind::array; }
  bool isObject() const { return kind == Kind::object; }
  // The member of that name, null when there is none or this is no object.
  const JsonValue* find(std::string_view name) const;
};

// Parses a whole document; false, with `error` saying what and where (line and
// column), for text that is not JSON. Numbers too large for a double are refused
// rather than turned into infinities; nesting deeper than 64 is refused so that no
// file can exhaust the stack.
bool parseJson(std::string_view text, JsonValue& value, std::string& error);

// `text` in double quotes, with quotes, backslashes and control characters escaped as
// JSON writes them: a name from a file, safe to put into a one-line message.
std::string jsonQuoted(std::string_view text);

// The name of a kind, for messages: "a number", "an array", ...
const char* jsonKindName(JsonValue::Kind kind);

}  // namespace pelmora
