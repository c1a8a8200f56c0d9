#pragma once

#include <string>

namespace pelmora::testing {

// How many times `what` occurs in `text`, overlaps included.
inline int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace pelmora::testing
