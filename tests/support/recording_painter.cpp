/*
 * Reduces the recorded calls to their operation names, in call order, dropping arguments.
 */
#include "support/recording_painter.h"

namespace pelmora::testing {

std::vector<std::string> RecordingPainter::ops() const {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const Call& c : calls) names.push_back(c.op);
  return names;
}

}  // namespace pelmora::testing
