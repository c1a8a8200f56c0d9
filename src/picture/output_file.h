#pragma once

#include <cstdio>
#include <string>

namespace pelmora {

// A file written so that a run that fails part-way never leaves one that looks
// complete. A regular file (or a new one) is written under a temporary name beside
// its final one and renamed into place only by `commit`; dropped uncommitted, the
// temporary file is removed. A symbolic link is followed: its target is replaced and
// the link kept. A named pipe, a character device and "-" (standard output) cannot be
// replaced, so they are written directly.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file, or opens the pipe or device; false (with `error`
  // set) when it cannot be written.
  bool open(const std::string& path, std::string& error);
  // Flushes, closes and renames; false (with `error` set) when any of it failed, in
  // which case the temporary file is gone and nothing new lies at `path`.
  bool commit(std::string& error);
  // Closes and removes the temporary file without touching `path`.
  void discard();

  bool isOpen() const { return file != nullptr; }
  std::FILE* stream() const { return file; }
  const std::string& path() const { return finalPath; }

 private:
  enum class Mode { Replace, Direct, StandardOutput };

  // Closes the stream (never standard output); false with errno set when that failed.
  bool closeStream();

  std::FILE* file = nullptr;
  Mode mode = Mode::Replace;
  std::string finalPath;      // as given, for messages
  std::string targetPath;     // where the rename puts it: a link's target
  std::string temporaryPath;  // empty unless a temporary file exists
};

// Writes `text` whole through an OutputFile: an earlier file at `path` stays as it was
// unless the new one is complete. False, with `error` naming the file and the cause,
// when any of it failed.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace pelmora
