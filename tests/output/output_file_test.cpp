#include "output/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  OutputFileTest() : dir(fs::temp_directory_path() / ("pelmora-output-" + std::to_string(getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~OutputFileTest() override { fs::remove_all(dir); }

  // Every entry of the folder, sorted, so a test sees any leftover temporary file.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyWhenCommitted) {
  const std::string path = (dir / "trace.csv").string();
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(path, error)) << error;
  out.write("a,b\n1,2\n");
  EXPECT_FALSE(fs::exists(path));  // still under its temporary name
  ASSERT_TRUE(out.commit(error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a,b\n1,2\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"trace.csv"});
  // Readable by others like any file the user writes, not private like a temporary one.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IRGRP, 0u);
}

TEST_F(OutputFileTest, ARunThatStopsPartWayLeavesNothing) {
  const std::string path = (dir / "trace.csv").string();
  {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(path, error));
    out.write("half a line");
  }  // dropped without commit
  EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFileTest, AFileThatCannotBePutInPlaceIsReportedAndRemoved) {
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open((dir / "taken").string(), error));
  out.write("x\n");
  fs::create_directory(dir / "taken");  // a folder comes to stand where the file should go
  EXPECT_FALSE(out.commit(error));
  EXPECT_NE(error.find("taken"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(OutputFileTest, AnUnwritableFolderIsReportedAtOnce) {
  OutputFile out;
  std::string error;
  EXPECT_FALSE(out.open((dir / "missing" / "trace.csv").string(), error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_FALSE(out.isOpen());
  // A folder already in the way is neither written nor replaced.
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(out.open((dir / "folder").string(), error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

// The whole-file write that the runner's picture and the viewer's "Capture" go
// through: the new text in place, or the earlier file untouched and the cause told.
TEST_F(OutputFileTest, WholeFileReplacesTheEarlierOneOnlyWhenWritten) {
  const std::string path = (dir / "capture.svg").string();
  std::string error;
  ASSERT_TRUE(writeWholeFile(path, "first", error)) << error;
  ASSERT_TRUE(writeWholeFile(path, "second", error)) << error;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "second");
  EXPECT_EQ(entries(), std::vector<std::string>{"capture.svg"});

  EXPECT_FALSE(writeWholeFile((dir / "missing" / "capture.svg").string(), "third", error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"capture.svg"});
}

// A link is followed: its target gets the new text beside itself and the link stays,
// whether the target already exists or not.
TEST_F(OutputFileTest, ALinkKeepsPointingAtTheNewText) {
  struct Case {
    const char* name;
    bool targetExists;
  };
  for (const Case& c : {Case{"existing target", true}, Case{"dangling link", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    if (c.targetExists) std::ofstream(dir / "real" / "trace.csv") << "old";
    fs::create_symlink("real/trace.csv", dir / "trace.csv");
    std::string error;
    ASSERT_TRUE(writeWholeFile((dir / "trace.csv").string(), "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "trace.csv"));
    EXPECT_EQ(fs::read_symlink(dir / "trace.csv"), "real/trace.csv");
    EXPECT_EQ(contents(dir / "real" / "trace.csv"), "new");
    EXPECT_EQ(entries(), (std::vector<std::string>{"real", "trace.csv"}));
    EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "trace.csv");
  }
}

// A named pipe cannot be renamed over without cutting off its reader: it is written
// directly and stays a pipe. The read end is opened first, without blocking, so that
// the writer's open returns and a pipe wrongly replaced fails the test, not hangs it.
TEST_F(OutputFileTest, APipeIsWrittenDirectly) {
  const std::string path = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(path, error)) << error;
  out.write("a,b\n1,2\n");  // far less than the pipe holds
  ASSERT_TRUE(out.commit(error)) << error;
  std::string received;
  char buffer[64];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  close(reader);
  EXPECT_EQ(received, "a,b\n1,2\n");
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

// "-" is the process's standard output, which stays open for more.
TEST_F(OutputFileTest, DashIsStandardOutput) {
  std::string error;
  testing::internal::CaptureStdout();
  const bool written = writeWholeFile("-", "to stdout\n", error);
  std::fputs("and more\n", stdout);
  const std::string captured = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(captured, "to stdout\nand more\n");
  EXPECT_TRUE(entries().empty());
}

// A device is written, not replaced, and its errors reach the caller with their
// cause, whether the failing write is the last one or came many writes earlier (where
// a stream keeps only an error flag). Reached through a link in the test's folder, so
// that a regression replaces the link, not the system's /dev/full.
TEST_F(OutputFileTest, AFullDeviceIsReportedAndStaysADevice) {
  struct stat info {};
  if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
  const std::string path = (dir / "full").string();
  fs::create_symlink("/dev/full", path);
  for (const int lines : {1, 100000}) {
    SCOPED_TRACE(lines);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(path, error)) << error;
    for (int i = 0; i < lines; ++i) out.write("step,time,body,name,x,y,angle\n");
    // Past the first buffer's worth the run hears of it, and can stop.
    EXPECT_EQ(out.failed(), lines > 1);
    EXPECT_FALSE(out.commit(error));
    EXPECT_EQ(error, "writing '" + path + "' failed: No space left on device");
    EXPECT_TRUE(fs::is_symlink(path));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"full"});
  }
}

// The temporary name must not be longer than the final one: a name of the longest
// length a folder takes is written all the same, and nothing else is left.
TEST_F(OutputFileTest, ANameOfTheLongestLegalLengthIsWritten) {
  const long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 4);
  const std::string name = std::string(static_cast<std::size_t>(longest) - 4, 'n') + ".csv";
  std::string error;
  ASSERT_TRUE(writeWholeFile((dir / name).string(), "text", error)) << error;
  EXPECT_EQ(contents(dir / name), "text");
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

// Names that write one file have one identity, however they reach it; names of
// different files, existing or not, have different ones.
TEST_F(OutputFileTest, NamesOfOneFileHaveOneIdentity) {
  std::ofstream(dir / "a.csv") << "a";
  std::ofstream(dir / "b.csv") << "b";
  fs::create_symlink("a.csv", dir / "link.csv");
  fs::create_hard_link(dir / "a.csv", dir / "hard.csv");
  fs::create_symlink("new.csv", dir / "dangling.csv");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink("sub", dir / "sublink");
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"a.csv", "a.csv", true},
      {"a.csv", "./a.csv", true},
      {"a.csv", "sub/../a.csv", true},
      {"a.csv", "link.csv", true},
      {"a.csv", "hard.csv", true},
      {"new.csv", "./new.csv", true},
      {"new.csv", "dangling.csv", true},
      {"sub/new.csv", "sublink/new.csv", true},
      {"a.csv", "b.csv", false},
      {"a.csv", "new.csv", false},
      {"new.csv", "other.csv", false},
      {"new.csv", "sub/new.csv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    const std::optional<OutputIdentity> first = outputIdentity((dir / c.first).string());
    const std::optional<OutputIdentity> second = outputIdentity((dir / c.second).string());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first == *second, c.same);
    EXPECT_FALSE(first->shareable);
  }
  // A folder that is not there gives no identity: writing there fails on its own.
  EXPECT_FALSE(outputIdentity((dir / "missing" / "a.csv").string()));
  // A character device may be shared: /dev/null takes any number of outputs.
  const std::optional<OutputIdentity> null = outputIdentity("/dev/null");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->shareable);
}

}  // namespace
}  // namespace pelmora
