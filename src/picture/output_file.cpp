#include "picture/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelmora {

namespace {

std::string shownName(const std::string& path) { return path == "-" ? "standard output" : path; }

// The file a chain of symbolic links at `path` ends in (`path` itself when it is no
// link), so that the rename replaces that file and the links survive. The end may not
// exist yet. False, with errno set, when the chain cannot be followed.
bool followLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::vector<char> text(PATH_MAX);
    const ssize_t length = readlink(target.c_str(), text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) == text.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(text.data(), static_cast<std::size_t>(length));
    // A relative link is relative to the folder holding the link.
    const auto slash = target.rfind('/');
    if (!next.empty() && next.front() != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
    target = next;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  const auto cannot = [&](int cause) {
    error = "cannot write '" + shownName(path) + "': " + std::strerror(cause);
    return false;
  };
  finalPath = path;
  if (path == "-") {
    file = stdout;
    mode = Mode::StandardOutput;
    return true;
  }

  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      // A pipe or device cannot be renamed over without destroying it; no O_CREAT, so
      // one that vanished meanwhile is not silently replaced by a regular file.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return cannot(errno);
      file = fdopen(fd, "w");
      if (file == nullptr) {
        const int cause = errno;
        close(fd);
        return cannot(cause);
      }
      mode = Mode::Direct;
      return true;
    }
    if (S_ISDIR(info.st_mode)) return cannot(EISDIR);
    // Block devices and sockets: neither replaced nor written.
    if (!S_ISREG(info.st_mode)) {
      error = "cannot write '" + path + "': not a regular file, pipe or character device";
      return false;
    }
  } else if (errno != ENOENT) {
    return cannot(errno);
  }

  mode = Mode::Replace;
  if (!followLinks(path, targetPath)) return cannot(errno);
  std::string pattern = targetPath + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return cannot(errno);
  file = fdopen(fd, "w");
  if (file == nullptr) {
    const int cause = errno;
    close(fd);
    std::remove(name.data());
    return cannot(cause);
  }
  // mkstemp makes the file private; a result file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  temporaryPath = name.data();
  return true;
}

bool OutputFile::closeStream() {
  std::FILE* const closing = file;
  file = nullptr;
  if (mode == Mode::StandardOutput) return true;  // the process's, not ours to close
  return std::fclose(closing) == 0;
}

bool OutputFile::commit(std::string& error) {
  if (file == nullptr) {
    error = "nothing to write for '" + shownName(finalPath) + "'";
    return false;
  }
  // A write error seen earlier leaves the stream's error flag set without an errno.
  bool ok = std::ferror(file) == 0;
  int cause = ok ? 0 : EIO;
  if (ok && std::fflush(file) != 0) {
    ok = false;
    cause = errno;
  }
  if (!closeStream() && ok) {
    ok = false;
    cause = errno;
  }
  if (!ok) {
    error = "writing '" + shownName(finalPath) + "' failed: " + std::strerror(cause);
    discard();
    return false;
  }
  if (mode != Mode::Replace) return true;
  if (std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
    error = "cannot put '" + finalPath + "' in place: " + std::strerror(errno);
    discard();
    return false;
  }
  temporaryPath.clear();
  return true;
}

void OutputFile::discard() {
  if (file != nullptr) closeStream();
  if (!temporaryPath.empty()) {
    std::remove(temporaryPath.c_str());
    temporaryPath.clear();
  }
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string& error) {
  OutputFile file;
  if (!file.open(path, error)) return false;
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
    // Reported here while errno holds the cause; commit would see only the error flag.
    error = "writing '" + shownName(path) + "' failed: " + std::strerror(errno);
    return false;
  }
  return file.commit(error);
}

}  // namespace pelmora
