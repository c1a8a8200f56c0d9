#pragma once

#include <cstddef>
#include <string>

#include "json/json.h"

namespace pelmora {

// A file's bytes, read as at most `limit` + 1 of them so that a larger or endless
// file (a device, a pipe that never ends) is refused at once. `error` is one line
// that names the file and the fault: "PATH: <tooLarge>" for a file past the limit,
// "PATH: interrupted" when `stopped` ended the read.
bool readTextFile(const std::string& path, std::size_t limit, const std::string& tooLarge, std::string& text,
                  std::string& error, const JsonStopCheck& stopped = {});

}  // namespace pelmora
