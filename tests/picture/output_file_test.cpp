#include "picture/output_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

  // Every entry of the folder, so a test sees any leftover temporary file.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyWhenCommitted) {
  const std::string path = (dir / "trace.csv").string();
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open(path, error)) << error;
  std::fputs("a,b\n1,2\n", out.stream());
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
    std::fputs("half a line", out.stream());
  }  // dropped without commit
  EXPECT_TRUE(entries().empty());
}

TEST_F(OutputFileTest, AFileThatCannotBePutInPlaceIsReportedAndRemoved) {
  fs::create_directory(dir / "taken");  // a folder stands where the file should go
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.open((dir / "taken").string(), error));
  std::fputs("x\n", out.stream());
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

}  // namespace
}  // namespace pelmora
