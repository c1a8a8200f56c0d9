#include "output/output_file.h"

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

// Large enough that a trace costs few system calls, small beside what a run holds.
constexpr std::size_t bufferSize = std::size_t{1} << 16;

// Beside the final name's folder; short, so that it fits wherever the final name fits.
constexpr const char* temporaryName = ".pelmora-XXXXXX";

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

// The folder part of `path` with its slash ("" for a bare name, "/" for one in the root).
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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
    // What stdio holds for standard output goes first: this file writes past it.
    std::fflush(stdout);
    fd = STDOUT_FILENO;
    mode = Mode::StandardOutput;
    return true;
  }

  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
      // A pipe or device cannot be renamed over without destroying it; no O_CREAT, so
      // one that vanished meanwhile is not silently replaced by a regular file.
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return cannot(errno);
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
  const std::string pattern = folderOf(targetPath) + temporaryName;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return cannot(errno);
  // Known at once, so that whatever ends the run from here on removes it.
  temporaryPath = name.data();
  // mkstemp makes the file private; a result file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return true;
}

void OutputFile::write(std::string_view text) {
  if (fd < 0 || writeError != 0) return;
  if (buffer.size() + text.size() < bufferSize) {
    buffer.append(text);
    return;
  }
  // A large piece (a whole picture) goes out as it is, not copied into the buffer.
  if (flush()) writeOut(text);
}

bool OutputFile::flush() {
  const bool ok = writeOut(buffer);
  buffer.clear();
  return ok;
}

bool OutputFile::writeOut(std::string_view text) {
  std::size_t done = 0;
  while (writeError == 0 && done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) writeError = errno;
    else if (written == 0) writeError = EIO;  // no progress and no cause: never loop on it
    else done += static_cast<std::size_t>(written);
  }
  return writeError == 0;
}

bool OutputFile::closeFile() {
  const int closing = fd;
  fd = -1;
  if (mode == Mode::StandardOutput) return true;  // the process's, not ours to close
  return ::close(closing) == 0;
}

bool OutputFile::commit(std::string& error) {
  if (fd < 0) {
    error = "nothing to write for '" + shownName(finalPath) + "'";
    return false;
  }
  bool ok = flush();
  int cause = writeError;
  // Some file systems report a failed write only when the file is closed.
  if (!closeFile() && ok) {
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
  if (fd >= 0) closeFile();
  buffer.clear();
  writeError = 0;
  if (!temporaryPath.empty()) {
    unlink(temporaryPath.c_str());
    temporaryPath.clear();
  }
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string& error) {
  OutputFile file;
  if (!file.open(path, error)) return false;
  file.write(text);
  return file.commit(error);
}

std::optional<OutputIdentity> outputIdentity(const std::string& path) {
  struct stat info {};
  const bool exists = path == "-" ? fstat(STDOUT_FILENO, &info) == 0 : stat(path.c_str(), &info) == 0;
  if (exists) return OutputIdentity{info.st_dev, info.st_ino, {}, S_ISCHR(info.st_mode)};
  if (path == "-" || errno != ENOENT) return std::nullopt;
  // Not there yet: the file is the name in the folder that the links end in.
  std::string target;
  if (!followLinks(path, target)) return std::nullopt;
  const std::string folder = folderOf(target);
  const std::string name = target.substr(folder.size());
  if (name.empty() || stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::nullopt;
  return OutputIdentity{info.st_dev, info.st_ino, name, false};
}

}  // namespace pelmora
