#pragma once

#include <cstdio>
#include <string>

namespace pelmora {

// A file written under a temporary name beside its final one and renamed into place
// only by `commit`, so that a run that fails part-way never leaves a file that looks
// complete. Dropped uncommitted, the temporary file is removed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file; false (with `error` set) when it cannot be written.
  bool open(const std::string& path, std::string& error);
  // Flushes, closes and renames; false (with `error` set) when any of it failed, in
  // which case the temporary file is gone and nothing lies at `path`.
  bool commit(std::string& error);
  // Closes and removes the temporary file without touching `path`.
  void discard();

  bool isOpen() const { return file != nullptr; }
  std::FILE* stream() const { return file; }
  const std::string& path() const { return finalPath; }

 private:
  std::FILE* file = nullptr;
  std::string finalPath;
  std::string temporaryPath;
};

// Writes `text` whole through an OutputFile: an earlier file at `path` stays as it was
// unless the new one is complete. False, with `error` naming the file and the cause,
// when any of it failed.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace pelmora
