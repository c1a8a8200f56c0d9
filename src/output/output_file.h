#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// A file written so that a run that fails part-way never leaves one that looks
// complete. A regular file (or a new one) is written under a short hidden temporary
// name (".pelmora-XXXXXX") in the folder that will hold it, so that a final name of
// any legal length still leaves room, and is renamed into place only by `commit`;
// dropped uncommitted, the temporary file is removed. A symbolic link is followed:
// its target is replaced and the link kept. A named pipe, a character device and "-"
// (standard output) cannot be replaced, so they are written directly.
//
// Writes go through a buffer of its own rather than stdio, so that the first failed
// write keeps its cause (stdio keeps only an error flag): the message says "No space
// left on device", not "Input/output error". A write interrupted by a signal (EINTR)
// fails too: programs that catch signals without SA_RESTART do so to stop, and a
// retried write to a pipe nobody reads would block again.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file, or opens the pipe or device; false (with `error`
  // set) when it cannot be written.
  bool open(const std::string& path, std::string& error);
  // Appends `text`; after a failure everything more is dropped and `failed` is true.
  void write(std::string_view text);
  // Flushes, closes and renames; false (with `error` set) when any of it failed, in
  // which case the temporary file is gone and nothing new lies at `path`.
  bool commit(std::string& error);
  // Closes and removes the temporary file without touching `path`.
  void discard();

  bool isOpen() const { return fd >= 0; }
  // A write has failed: nothing more will reach the file, and `commit` will say why.
  bool failed() const { return writeError != 0; }
  const std::string& path() const { return finalPath; }

 private:
  enum class Mode { Replace, Direct, StandardOutput };

  // Writes the buffer out, or `text`; false, with `writeError` set, when that failed.
  bool flush();
  bool writeOut(std::string_view text);
  // Closes the descriptor (never standard output's); false with errno set when that failed.
  bool closeFile();

  int fd = -1;
  Mode mode = Mode::Replace;
  int writeError = 0;         // errno of the first failed write, 0 while all went well
  std::string buffer;         // written out when full and by commit
  std::string finalPath;      // as given, for messages
  std::string targetPath;     // where the rename puts it: a link's target
  std::string temporaryPath;  // empty unless a temporary file exists
};

// Writes `text` whole through an OutputFile: an earlier file at `path` stays as it was
// unless the new one is complete. False, with `error` naming the file and the cause,
// when any of it failed.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& error);

// Which file a name would write: the device and inode of what it names once links are
// followed, or, for a file not there yet, those of the folder that would hold it and
// the name in it. Two names with one identity write one file (the same name, "./x",
// a symbolic or a hard link). "-" is standard output's file. Empty when the name
// cannot be resolved (a missing folder: writing it fails on its own).
struct OutputIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // in the folder (device, inode) for a file not there yet; empty otherwise
  // A character device (/dev/null, a terminal) takes any number of writers without
  // being replaced, so two outputs may share it.
  bool shareable = false;

  bool operator==(const OutputIdentity&) const = default;
};
std::optional<OutputIdentity> outputIdentity(const std::string& path);

}  // namespace pelmora
