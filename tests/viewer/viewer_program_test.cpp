// The viewer program as a user starts it, on the window tests' X server: the scene
// file that --scene names is the world its window shows, fitted with its aspect kept,
// and the program answers its keys and ends cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include "draw/colour.h"

extern char** environ;

namespace pelmora {
namespace {

// A program started with its standard output and error going to `log`; killed at the
// end of the scope if it is still running.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid > 0; }
  pid_t id() const { return pid; }
  // Its exit status once it has ended within `timeoutMs`; -1 if it has not, or did
  // not exit of itself.
  int wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid = -1;
};

// What a shell command prints, its last line break dropped.
std::string output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The screen's pixels in `area`, as the user sees them.
wxImage grab(const wxRect& area) {
  wxBitmap copy(area.width, area.height, 24);
  {
    wxScreenDC screen;
    wxMemoryDC dc(copy);
    dc.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  return copy.ConvertToImage();
}

bool near(const wxImage& image, int x, int y, const Colour& colour) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (image.GetRed(x + dx, y + dy) == colour.red && image.GetGreen(x + dx, y + dy) == colour.green &&
          image.GetBlue(x + dx, y + dy) == colour.blue)
        return true;
  return false;
}

TEST(ViewerProgram, ShowsTheSceneFileItIsGiven) {
  ASSERT_FALSE(output("command -v xdotool").empty()) << "xdotool is missing (scripts/deps.sh installs it)";
  char pattern[] = "/tmp/pelmora-viewer-test-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  const std::string scene = directory + "/two.json";
  std::ofstream(scene) << R"({"format": "pelmora-scene", "version": 1, "name": "two creatures",
      "box": {"width": 10, "height": 5},
      "creatures": [
        {"name": "left", "x": 2, "y": 2.5, "limbs": [{"links": [{"name": "arm", "length": 0.3}]}]},
        {"name": "right", "x": 8, "y": 2.5, "fill": "lightSteelBlue",
         "limbs": [{"angle": 0, "links": [{"name": "a", "length": 0.3}]},
                   {"angle": 180, "links": [{"name": "b", "length": 0.3}]}]}],
      "balls": [{"x": 5, "y": 4, "radius": 0.3, "fill": "salmon"}]})";
  const std::string log = directory + "/viewer.log";
  Program viewer({PELMORA_VIEWER, "--scene", scene, "--paused"}, log);
  ASSERT_TRUE(viewer.started());

  // Its window: the one of its windows on the screen that has a title, which names the
  // scene.
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream found(output("xdotool search --onlyvisible --pid " + std::to_string(viewer.id()) + " 2>/dev/null"));
    for (std::string id; window.empty() && std::getline(found, id);)
      if (!output("xdotool getwindowname " + id + " 2>/dev/null").empty()) window = id;
  }
  ASSERT_FALSE(window.empty()) << readFile(log);
  EXPECT_EQ(output("xdotool getwindowname " + window), "Pelmora — two creatures");
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::istringstream geometry(output("xdotool getwindowgeometry --shell " + window));
  for (std::string line; std::getline(geometry, line);) {
    std::sscanf(line.c_str(), "X=%d", &x);
    std::sscanf(line.c_str(), "Y=%d", &y);
    std::sscanf(line.c_str(), "WIDTH=%d", &width);
    std::sscanf(line.c_str(), "HEIGHT=%d", &height);
  }
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);

  // The walls mark the box, once the first picture is on the screen: the free space
  // inside them is twice as wide as high, and the creatures and the ball stand where
  // the file puts them in it (the torsos' fill beside their eyes' marks).
  const Colour wall(47, 79, 79, 0);
  wxImage shown;
  int left = width;
  int right = -1;
  int top = height;
  int bottom = -1;
  const auto isWall = [&](int column, int row) {
    return shown.GetRed(column, row) == wall.red && shown.GetGreen(column, row) == wall.green &&
           shown.GetBlue(column, row) == wall.blue;
  };
  while (right < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = grab(wxRect(x, y, width, height));
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        if (isWall(column, row)) {
          left = std::min(left, column);
          right = std::max(right, column);
          top = std::min(top, row);
          bottom = std::max(bottom, row);
        }
  }
  ASSERT_GT(right, left) << "no walls on the screen";
  // From the walls' outer edges in to the box, across its middle each way.
  const int middleRow = (top + bottom) / 2;
  const int middleColumn = (left + right) / 2;
  int boxLeft = left;
  while (boxLeft < right && isWall(boxLeft, middleRow)) ++boxLeft;
  int boxRight = right;
  while (boxRight > left && isWall(boxRight, middleRow)) --boxRight;
  int boxTop = top;
  while (boxTop < bottom && isWall(middleColumn, boxTop)) ++boxTop;
  int boxBottom = bottom;
  while (boxBottom > top && isWall(middleColumn, boxBottom)) --boxBottom;
  EXPECT_GT(boxLeft, left) << "a wall outside the box";
  EXPECT_LT(boxRight, right);
  EXPECT_GT(boxTop, top);
  EXPECT_LT(boxBottom, bottom);
  const double boxWidth = boxRight - boxLeft + 1;
  const double boxHeight = boxBottom - boxTop + 1;
  EXPECT_NEAR(boxWidth, 2.0 * boxHeight, 3.0);
  const auto at = [&](double worldX, double worldY, const Colour& colour) {
    return near(shown, boxLeft + static_cast<int>(worldX / 10.0 * boxWidth),
                boxTop + static_cast<int>((1.0 - worldY / 5.0) * boxHeight), colour);
  };
  EXPECT_TRUE(at(2.0 - 0.12, 2.5, Colour("wheat")));
  EXPECT_TRUE(at(8.0 - 0.12, 2.5, Colour("lightSteelBlue")));
  EXPECT_TRUE(at(5.0, 4.0, Colour("salmon")));

  // Keys reach a window that has the focus; Ctrl+Q ends the program.
  std::system(("xdotool windowfocus --sync " + window + " key ctrl+q").c_str());
  EXPECT_EQ(viewer.wait(30000), 0) << readFile(log);
  const std::string said = readFile(log);
  for (const char* complaint : {"-WARNING", "-CRITICAL", "Sanitizer", "Error"})
    EXPECT_EQ(said.find(complaint), std::string::npos) << said;
  std::system(("rm -rf '" + directory + "'").c_str());
}

}  // namespace
}  // namespace pelmora
