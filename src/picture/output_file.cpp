#include "picture/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace pelmora {

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string& error) {
  discard();
  std::string pattern = path + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  file = fdopen(fd, "w");
  if (file == nullptr) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    close(fd);
    std::remove(name.data());
    return false;
  }
  // mkstemp makes the file private; a result file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  finalPath = path;
  temporaryPath = name.data();
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (file == nullptr) {
    error = "nothing to write for '" + finalPath + "'";
    return false;
  }
  // A write error seen earlier leaves the stream's error flag set without an errno.
  bool ok = std::ferror(file) == 0;
  int cause = ok ? 0 : EIO;
  if (ok && std::fflush(file) != 0) {
    ok = false;
    cause = errno;
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    cause = errno;
  }
  file = nullptr;
  if (!ok) {
    error = "writing '" + finalPath + "' failed: " + std::strerror(cause);
    std::remove(temporaryPath.c_str());
    temporaryPath.clear();
    return false;
  }
  if (std::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
    error = "cannot put '" + finalPath + "' in place: " + std::strerror(errno);
    std::remove(temporaryPath.c_str());
    temporaryPath.clear();
    return false;
  }
  temporaryPath.clear();
  return true;
}

void OutputFile::discard() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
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
    error = "writing '" + path + "' failed: " + std::strerror(errno);
    return false;
  }
  return file.commit(error);
}

}  // namespace pelmora
