#include "json/text_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pelmora {

bool readTextFile(const std::string& path, std::size_t limit, const std::string& tooLarge, std::string& text,
                  std::string& error, const JsonStopCheck& stopped) {
  text.clear();
  // Without SA_RESTART a signal ends a blocked open or read with EINTR: the caller's
  // check says whether to give up or carry on.
  auto interrupted = [&] { return stopped && stopped(); };
  auto cannot = [&](int code) { return error = path + ": cannot read: " + std::strerror(code), false; };
  int fd = -1;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return cannot(errno);
    if (interrupted()) return error = path + ": interrupted", false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) {
    if (static_cast<std::uintmax_t>(status.st_size) > limit) return error = path + ": " + tooLarge, false;
    text.reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  // One byte past the limit tells a file that is too large, and an endless one (a
  // device, a pipe that never ends) is given up on there.
  constexpr std::size_t piece = std::size_t{1} << 16;
  while (text.size() <= limit) {
    if (interrupted()) return error = path + ": interrupted", false;
    // A pipe may send nothing for ever: a signal that came just before a blocking read
    // would be missed, so wait for data a little at a time and look again.
    if (!regular && stopped) {
      pollfd ready{fd, POLLIN, 0};
      const int waiting = ::poll(&ready, 1, 100);
      if (waiting == 0 || (waiting < 0 && errno == EINTR)) continue;  // nothing yet, or a signal
    }
    const std::size_t want = std::min(piece, limit + 1 - text.size());
    const std::size_t had = text.size();
    text.resize(had + want);
    const ssize_t got = ::read(fd, text.data() + had, want);
    if (got < 0) {
      text.resize(had);
      if (errno == EINTR) continue;
      return cannot(errno);
    }
    text.resize(had + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (text.size() > limit) return error = path + ": " + tooLarge, false;
  return true;
}

}  // namespace pelmora
