#include "viewer/main_frame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/sstream.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/xml/xml.h>

#include "viewer/clipboard_guard.h"
#include "viewer/dc_painter.h"
#include "viewer/menu_column.h"
#include "viewer/strip_chart_panel.h"
#include "picture/picture.h"
#include "agent/agent.h"
#include "control/policy.h"
#include "bodies/ball.h"
#include "bodies/body.h"
#include "control/policy_file.h"
#include "env/policy_scene.h"
#include "scene/demo_scene.h"
#include "scene/scene_world.h"
#include "support/window_support.h"

namespace pelmora {
namespace {

using testing::forgetToolkitMessages;
using testing::OpenWindow;
using testing::pointerTo;
using testing::pump;
using testing::SpyWorld;
using testing::toolkitMessages;
using testing::waitUntil;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh directory as the current one, so that captures land there.
class InTemporaryDirectory {
 public:
  InTemporaryDirectory() : previous(wxGetCwd()) {
    char pattern[] = "/tmp/pelmora-window-test-XXXXXX";
    root = mkdtemp(pattern);
    wxSetWorkingDirectory(root);
  }
  ~InTemporaryDirectory() {
    wxSetWorkingDirectory(previous);
    std::system(("rm -rf '" + root + "'").c_str());
  }
  std::string file(const char* name) const { return root + "/" + name; }
  const std::string& path() const { return root; }

 private:
  wxString previous;
  std::string root;
};

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each entry of a directory with what it holds ("<directory>" for a directory).
std::map<std::string, std::string> entries(const std::string& directory) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    found[entry.path().filename().string()] = entry.is_directory() ? "<directory>" : readFile(entry.path().string());
  }
  return found;
}

// The largest file this process may write, for as long as it lives; writing past it
// fails (EFBIG) instead of raising the signal that would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous);
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous{};
  void (*previousHandler)(int) = SIG_DFL;
};

// The toolbar tells the window about a click as it does for a real one.
void clickTool(OpenWindow& window, int id) { window->GetToolBar()->OnLeftClick(id, false); }

// The canvas pixel where the window shows world point `p`.
wxPoint pixelOf(OpenWindow& window, Vector2 p) {
  const DevicePoint d = window->painter->toDevice(static_cast<float>(p.x), static_cast<float>(p.y));
  return {d.x, d.y};
}

Vector2 positionOf(OpenWindow& window, const Body* body) {
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  return body->position;
}

Body* bodyNamed(World& world, const std::string& name) {
  for (Body* body : world.bodies) {
    if (body->name == name) return body;
  }
  return nullptr;
}

std::string loadPolicy(OpenWindow& window, const std::string& path);
void writeText(const std::string& path, const std::string& text);

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { forgetToolkitMessages(); }
  void TearDown() override {
    for (const std::string& message : toolkitMessages()) ADD_FAILURE() << "toolkit said: " << message;
  }
};

TEST_F(MainWindow, TitleMenusToolbarAndStatusBar) {
  SceneWorld world;
  OpenWindow window(&world);
  EXPECT_EQ(window->GetTitle(), "Pelmora");
  EXPECT_TRUE(window->GetIcon().IsOk());
  EXPECT_EQ(window->GetIcon().GetWidth(), 32);

  struct Item {
    int id;
    const char* name;
    const char* note;  // the accelerator column
    bool checked;
  };
  const Item speed[] = {
      {101, "Step by step", "", false},     {102, "/10 ", "slow time", false},    {103, "x1 ", "real time", true},
      {104, "x3 ", "time factor", false},   {105, "x10 ", "time factor", false},  {106, "x30 ", "time factor", false},
      {107, "x100 ", "time factor", false}, {108, "Maximum speed", "", false},
  };
  const Item display[] = {
      {109, "30 frames per second", "", true},
      {110, "60 frames per second", "", false},
      {111, "90 frames per second", "", false}};
  wxMenuBar* bar = window->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 6u);
  const char* titles[] = {"File", "Speed", "Display", "View", "Controller", "Help"};
  for (std::size_t i = 0; i < std::size(titles); ++i) EXPECT_EQ(bar->GetMenuLabelText(i), titles[i]);
  const auto check = [&](wxMenu* menu, const Item* items, std::size_t count) {
    ASSERT_GE(menu->GetMenuItemCount(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const wxMenuItem* item = menu->FindItemByPosition(i);
      EXPECT_EQ(item->GetId(), items[i].id);
      EXPECT_EQ(item->GetItemLabelText(), items[i].name);
      EXPECT_EQ(acceleratorColumn(item), items[i].note) << items[i].name;
      EXPECT_EQ(item->GetKind(), wxITEM_RADIO);
      EXPECT_EQ(item->IsChecked(), items[i].checked) << items[i].name;
      EXPECT_EQ(item->GetAccel(), nullptr) << "no keyboard shortcut for " << items[i].name;
      EXPECT_EQ(item->GetHelp(), "");
    }
  };
  check(bar->GetMenu(1), speed, std::size(speed));
  check(bar->GetMenu(2), display, std::size(display));
  EXPECT_EQ(bar->GetMenu(2)->GetMenuItemCount(), std::size(display));
  // Below the speeds, the keys that walk them, beside items that do the same; and the
  // other keys without Ctrl beside their items.
  const struct {
    int id;
    const char* keys;
  } noted[] = {{idStopResume, "Space, P"}, {idFaster, "+"},          {idSlower, "−"},
               {idStep, "O, S, →"},        {idReset, "Backspace, R"}, {idHideInterface, "Tab"}};
  for (const auto& n : noted) {
    const wxMenuItem* item = bar->FindItem(n.id);
    ASSERT_NE(item, nullptr) << n.keys;
    EXPECT_EQ(acceleratorColumn(item), wxString::FromUTF8(n.keys));
  }
  EXPECT_EQ(bar->GetMenu(1)->FindItemByPosition(std::size(speed) + 1)->GetId(), idStopResume);
  // The keys that have a menu item show it there.
  const struct {
    int id;
    const char* accelerator;
    wxItemKind kind;
  } keyed[] = {{idOpenScene, "Ctrl+O", wxITEM_NORMAL},     {idCapture, "Ctrl+S", wxITEM_NORMAL},
               {wxID_EXIT, "Ctrl+Q", wxITEM_NORMAL},       {idTouchOverlay, "T", wxITEM_CHECK},
               {idInfoPanel, "F2", wxITEM_CHECK},          {idProfiler, "F3", wxITEM_CHECK},
               {idEyeOverlay, "E", wxITEM_CHECK},          {idContactOverlay, "C", wxITEM_CHECK},
               {idDragOverlay, "D", wxITEM_CHECK},         {idStripCharts, "G", wxITEM_CHECK},
               {idKeys, "F1", wxITEM_NORMAL}};
  for (const auto& k : keyed) {
    const wxMenuItem* item = bar->FindItem(k.id);
    ASSERT_NE(item, nullptr) << k.accelerator;
    EXPECT_EQ(item->GetItemLabel().AfterFirst('\t'), k.accelerator);
    EXPECT_EQ(item->GetKind(), k.kind) << k.accelerator;
    if (k.kind == wxITEM_CHECK) {
      EXPECT_FALSE(item->IsChecked()) << "overlays and panels start off";
    }
  }

  wxToolBar* tools = window->GetToolBar();
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(tools->HasFlag(wxTB_TEXT) && tools->HasFlag(wxTB_NOICONS));
  ASSERT_EQ(tools->GetToolsCount(), 2u);
  EXPECT_EQ(tools->GetToolByPos(0)->GetId(), idStep);
  EXPECT_EQ(tools->GetToolByPos(0)->GetLabel(), "Step");
  EXPECT_EQ(tools->GetToolByPos(1)->GetId(), idCapture);
  EXPECT_EQ(tools->GetToolByPos(1)->GetLabel(), "Capture");

  EXPECT_EQ(window->GetStatusBar()->GetFieldsCount(), 4);
  EXPECT_EQ(window->Canvas()->GetClientSize(), wxSize(608, 413));
  // Starts at real time and thirty frames per second.
  EXPECT_EQ(window->thread.timeFactor(), 1.0f);
  EXPECT_EQ(window->thread.framePeriod(), 33);
  EXPECT_FALSE(window->thread.stepByStep());
}

TEST_F(MainWindow, MenusSetTheThreadsPace) {
  SpyWorld world;
  OpenWindow window(&world);
  const struct {
    int id;
    float factor;
  } speeds[] = {{102, 0.1f}, {104, 3.0f}, {105, 10.0f}, {106, 30.0f}, {107, 100.0f}, {108, 1000.0f}, {103, 1.0f}};
  for (const auto& s : speeds) {
    window->Choose(s.id);
    EXPECT_EQ(window->thread.timeFactor(), s.factor) << s.id;
    EXPECT_FALSE(window->thread.stepByStep());
  }
  window->Choose(idStepByStep);
  EXPECT_TRUE(window->thread.stepByStep());
  window->Choose(idTimeFactor3);
  EXPECT_FALSE(window->thread.stepByStep()) << "a time factor leaves step-by-step mode";
  const struct {
    int id;
    int period;
  } rates[] = {{110, 16}, {111, 11}, {109, 33}};
  for (const auto& r : rates) {
    window->Choose(r.id);
    EXPECT_EQ(window->thread.framePeriod(), r.period) << r.id;
  }
}

TEST_F(MainWindow, StepCounterRunsAtRealTime) {
  SceneWorld world;
  OpenWindow window(&world);
  ASSERT_TRUE(waitUntil([&] { return window.shownStep() >= 1; }));
  const long first = window.shownStep();
  const auto start = std::chrono::steady_clock::now();
  pump(2500);
  const double rate = (window.shownStep() - first) / secondsSince(start);
  EXPECT_GT(rate, 40.0);
  EXPECT_LT(rate, 60.0);
  // The measured speed, about once a second.
  const wxString speed = window.statusText(1);
  double shown = 0.0;
  ASSERT_TRUE(speed.BeforeFirst(' ').ToDouble(&shown)) << speed;
  EXPECT_GT(shown, 40.0) << speed;
  EXPECT_LT(shown, 60.0) << speed;
  EXPECT_TRUE(speed.Contains(" steps/s (x")) << speed;
  EXPECT_TRUE(speed.Contains(" frames/s")) << speed;
}

TEST_F(MainWindow, StepByStepFreezesTheCounterAndStepAddsOne) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(150);
  const long frozen = window.shownStep();
  const std::uint32_t steps = window->StepCount();
  EXPECT_EQ(static_cast<long>(steps), frozen);
  pump(1000);
  EXPECT_EQ(window->StepCount(), steps);
  EXPECT_EQ(window.shownStep(), frozen);

  for (long k = 1; k <= 3; ++k) {
    clickTool(window, idStep);
    EXPECT_EQ(window->StepCount(), steps + k);
    // The picture shows the step at the next frame.
    EXPECT_TRUE(waitUntil([&] { return window.shownStep() == frozen + k; })) << window.shownStep();
  }
  pump(300);
  EXPECT_EQ(window->StepCount(), steps + 3);

  // Back to real time: no burst to make up for the time spent frozen.
  window->Choose(idRealTime);
  const auto start = std::chrono::steady_clock::now();
  pump(300);
  const long early = static_cast<long>(window->StepCount() - steps - 3);
  EXPECT_LE(early, static_cast<long>(secondsSince(start) * 50.0) + 3);
  pump(700);
  EXPECT_GT(window->StepCount(), steps + 3 + 20);
}

// The speed can be changed at any time; each change takes hold at once.
TEST_F(MainWindow, SpeedChangesTakeHold) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idMaximumSpeed);
  pump(300);
  const std::uint32_t fast = window->StepCount();
  pump(500);
  EXPECT_GT(window->StepCount() - fast, 500u) << "far faster than real time";
  window->Choose(idSlowTime);
  pump(200);
  const std::uint32_t slow = window->StepCount();
  const long frames = window->FramesDrawn();
  const auto start = std::chrono::steady_clock::now();
  pump(1200);
  EXPECT_LE(window->StepCount() - slow, static_cast<std::uint32_t>(secondsSince(start) * 5.0) + 2);
  // Five steps a second, and still the chosen 30 frames: a drag's spring follows the
  // pointer between steps.
  EXPECT_GE(window->FramesDrawn() - frames, static_cast<long>(secondsSince(start) * 20.0));
}

// What the screen shows of the canvas: grabbed from the screen, not from the window's
// bitmaps, so that it proves what a user saw.
wxImage grabCanvas(OpenWindow& window) {
  const wxSize size = window->Canvas()->GetClientSize();
  wxBitmap screen(size.x, size.y, 24);
  {
    wxScreenDC dc;
    wxMemoryDC copy(screen);
    const wxPoint origin = window->Canvas()->ClientToScreen(wxPoint(0, 0));
    copy.Blit(0, 0, size.x, size.y, &dc, origin.x, origin.y);
  }
  return screen.ConvertToImage();
}

// The canvas shows the whole shown picture, pixel for pixel, and the picture shows the
// scene inside its walls.
TEST_F(MainWindow, CanvasShowsThePictureWithItsWalls) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(300);
  const wxImage shown = grabCanvas(window);
  const wxSize size = shown.GetSize();
  const wxImage picture = window->backBuffer.ConvertToImage();
  ASSERT_EQ(picture.GetSize(), size);
  int differing = 0;
  int dark = 0;
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      differing += shown.GetRed(x, y) != picture.GetRed(x, y) || shown.GetGreen(x, y) != picture.GetGreen(x, y) ||
                   shown.GetBlue(x, y) != picture.GetBlue(x, y);
      dark += picture.GetRed(x, y) < 128;
    }
  }
  EXPECT_GT(dark, 500) << "the picture shows the scene";
  EXPECT_EQ(differing, 0);
  // Each wall is dark along its whole length, a pixel inside the box's edge.
  const wxRect box = window->PictureRect();
  const wxPoint wallPixels[] = {{box.x + 1, box.y + box.height / 3},       {box.GetRight() - 1, box.y + box.height / 3},
                                {box.x + box.width / 3, box.y + 1},        {box.x + box.width / 3, box.GetBottom() - 1},
                                {box.x + 2 * box.width / 3, box.GetBottom() - 1}};
  for (const wxPoint& p : wallPixels) EXPECT_LT(picture.GetRed(p.x, p.y), 100) << p.x << "," << p.y;
}

// Real pointer input: the press lands on the ball where the picture shows it, and the
// spring pulls the ball to where the pointer is dragged.
TEST_F(MainWindow, LeftDragMovesABall) {
  SceneWorld world;
  OpenWindow window(&world);
  Body* ball = bodyNamed(world, "ball 1");
  ASSERT_NE(ball, nullptr);
  Vector2 start;
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    start = ball->position;
  }
  const auto pixel = [&](Vector2 p) { return pixelOf(window, p); };
  const Vector2 target = start - Vector2(0.6, 0.5);
  pointerTo(window->Canvas(), pixel(start));
  testing::leftDown();
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    EXPECT_EQ(world.pickedBody, ball);
  }
  for (int i = 1; i <= 10; ++i) pointerTo(window->Canvas(), pixel(start + (target - start) * (i / 10.0)));
  EXPECT_TRUE(waitUntil(
      [&] {
        WorldLock::Guard lock = window->thread.worldLock.forInterface();
        return (ball->position - target).length() < 0.05;
      },
      5000));
  testing::leftUp();
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  EXPECT_EQ(world.pickedBody, nullptr);
}

// Motion without a button, and anything done with the right button, never reaches
// the world as a drag; clicks reach it at their world position, with one origin for
// picture and pointer at the top-left corner below the toolbar.
TEST_F(MainWindow, MouseReachesTheWorldInWorldUnits) {
  SpyWorld world;
  OpenWindow window(&world);
  wxWindow* canvas = window->Canvas();
  // The 608 × 408 picture, centred in the 608 × 413 canvas; the box's top-left corner
  // inside its walls, 4 pixels wide.
  const wxPoint top = window->PictureRect().GetTopLeft() + wxPoint(4, 4);
  ASSERT_EQ(window->PictureRect(), wxRect(0, 2, 608, 408));
  for (int x = 100; x <= 500; x += 100) pointerTo(canvas, top + wxPoint(x, 200));
  pointerTo(canvas, top + wxPoint(300, 100));
  testing::rightDown();
  for (int x = 300; x <= 500; x += 50) pointerTo(canvas, top + wxPoint(x, 150));
  testing::rightUp();
  ASSERT_EQ(world.calls.size(), 2u);
  EXPECT_EQ(world.calls[0].op, "mouseRightDown");
  EXPECT_FLOAT_EQ(world.calls[0].x, 3.0f);
  EXPECT_FLOAT_EQ(world.calls[0].y, 3.0f);
  // The right button drags the view: the point it pressed stays under the pointer.
  EXPECT_EQ(world.calls[1].op, "mouseRightUp");
  EXPECT_NEAR(world.calls[1].x, 3.0f, 0.011f);
  EXPECT_NEAR(world.calls[1].y, 3.0f, 0.011f);
  EXPECT_EQ(window->PictureRect().GetTopLeft(), wxPoint(200, 52));
  window->ResetView();

  world.calls.clear();
  pointerTo(canvas, top + wxPoint(0, 0));
  testing::leftDown();
  pointerTo(canvas, top + wxPoint(150, 175));
  pointerTo(canvas, top + wxPoint(600, 400));
  testing::leftUp();
  // The toolkit may report a motion more than once; each reaches the world.
  ASSERT_GE(world.calls.size(), 4u);
  const auto expect = [&](const SpyWorld::Call& call, const char* op, float x, float y) {
    EXPECT_EQ(call.op, op);
    EXPECT_FLOAT_EQ(call.x, x) << op;
    EXPECT_FLOAT_EQ(call.y, y) << op;
  };
  expect(world.calls.front(), "mouseLeftDown", 0.0f, 4.0f);
  expect(world.calls[1], "mouseMove", 1.5f, 2.25f);
  for (std::size_t i = 2; i + 1 < world.calls.size(); ++i) expect(world.calls[i], "mouseMove", 6.0f, 0.0f);
  expect(world.calls.back(), "mouseLeftUp", 6.0f, 0.0f);

  // Both presses of a double click take hold.
  world.calls.clear();
  pointerTo(canvas, top + wxPoint(200, 100));
  wxUIActionSimulator().MouseDblClick();
  pump(100);
  std::vector<std::string> ops;
  for (const SpyWorld::Call& call : world.calls) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"mouseLeftDown", "mouseLeftUp", "mouseLeftDown", "mouseLeftUp"}));
}

// The pointer stays with the canvas from the press to the release, so that a drag
// carries on outside the window; when something else takes it in the middle of a
// drag, the body is let go where the pointer was last seen.
TEST_F(MainWindow, LosingThePointerMidDragLetsGo) {
  SpyWorld world;
  OpenWindow window(&world);
  wxWindow* canvas = window->Canvas();
  const wxPoint top = window->PictureRect().GetTopLeft() + wxPoint(4, 4);  // inside the walls
  pointerTo(canvas, top + wxPoint(200, 100));
  testing::leftDown();
  EXPECT_TRUE(window->Dragging());
  EXPECT_FALSE(canvas->HasCapture()) << "a capture would take the keys for the drag";
  pointerTo(canvas, top + wxPoint(300, 150));
  world.calls.clear();

  wxMouseCaptureLostEvent lost(canvas->GetId());
  lost.SetEventObject(canvas);
  canvas->GetEventHandler()->ProcessEvent(lost);
  ASSERT_EQ(world.calls.size(), 1u);
  EXPECT_EQ(world.calls[0].op, "mouseLeftUp");
  EXPECT_FLOAT_EQ(world.calls[0].x, 3.0f);
  EXPECT_FLOAT_EQ(world.calls[0].y, 2.5f);

  testing::leftUp();
  EXPECT_FALSE(window->Dragging());

  // A release that never arrives: the first motion without the button lets go there.
  pointerTo(canvas, top + wxPoint(200, 100));
  testing::leftDown();
  world.calls.clear();
  wxMouseEvent motion(wxEVT_MOTION);
  motion.SetPosition(top + wxPoint(100, 200));
  motion.SetEventObject(canvas);
  canvas->GetEventHandler()->ProcessEvent(motion);
  ASSERT_EQ(world.calls.size(), 1u);
  EXPECT_EQ(world.calls[0].op, "mouseLeftUp");
  EXPECT_FLOAT_EQ(world.calls[0].x, 1.0f);
  EXPECT_FLOAT_EQ(world.calls[0].y, 2.0f);
  EXPECT_FALSE(window->Dragging());
  testing::leftUp();
}

// The capture is the picture of the state the world was in, the same document that
// the runner's --picture writes; it goes to the clipboard as SVG and as a bitmap.
TEST_F(MainWindow, CaptureWritesTheSvgAndFillsTheClipboard) {
  InTemporaryDirectory directory;
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(150);
  // A file of an earlier session stays; the next number is after the highest.
  writeText(directory.file("capture-0007.svg"), "earlier");
  clickTool(window, idCapture);

  const std::string svg = readFile(directory.file("capture-0008.svg"));
  {
    // With no view on, exactly the runner's picture, walls and all: the window adds
    // nothing of its own.
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    EXPECT_EQ(svg, pictureSvg(world));
  }
  wxStringInputStream in(wxString::FromUTF8(svg));
  wxXmlDocument document;
  ASSERT_TRUE(document.Load(in)) << "well-formed XML";
  const wxXmlNode* root = document.GetRoot();
  EXPECT_EQ(root->GetName(), "svg");
  EXPECT_EQ(root->GetAttribute("width"), "608");
  EXPECT_EQ(root->GetAttribute("height"), "408");
  EXPECT_EQ(window.statusText(2), directory.file("capture-0008.svg") + " written, picture copied");
  EXPECT_EQ(readFile(directory.file("capture-0007.svg")), "earlier");

  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_TRUE(wxTheClipboard->IsSupported(wxDataFormat("image/svg+xml")));
  EXPECT_TRUE(wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP)));
  wxCustomDataObject vector(wxDataFormat("image/svg+xml"));
  EXPECT_TRUE(wxTheClipboard->GetData(vector));
  EXPECT_EQ(std::string(static_cast<const char*>(vector.GetData()), vector.GetSize()), svg);
  wxBitmapDataObject bitmap;
  EXPECT_TRUE(wxTheClipboard->GetData(bitmap));
  // The world's own size whatever the window's, walls included.
  EXPECT_EQ(bitmap.GetBitmap().GetSize(), wxSize(608, 408));
  const wxImage pasted = bitmap.GetBitmap().ConvertToImage();
  EXPECT_LT(pasted.GetRed(1, 200), 100) << "left wall";
  EXPECT_LT(pasted.GetRed(300, 406), 100) << "bottom wall";
  wxTheClipboard->Close();

  // The simulation is not held up by a capture.
  window->Choose(idRealTime);
  const std::uint32_t before = window->StepCount();
  clickTool(window, idCapture);
  pump(500);
  EXPECT_GT(window->StepCount(), before + 10);
  EXPECT_EQ(window.statusText(2), directory.file("capture-0009.svg") + " written, picture copied") << "never over the last";
  EXPECT_EQ(readFile(directory.file("capture-0008.svg")), svg);
}

// A capture that cannot be written says why, leaves no partial file, and puts nothing
// on the clipboard; a directory that took the next name is passed over.
TEST_F(MainWindow, CaptureThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  InTemporaryDirectory directory;
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(150);
  clickTool(window, idCapture);
  ASSERT_EQ(window.statusText(2), directory.file("capture-0001.svg") + " written, picture copied");
  ASSERT_TRUE(wxMkdir(directory.file("capture-0002.svg")));
  clickTool(window, idStep);  // the next picture differs from the one kept
  const auto before = entries(directory.path());
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("before"));
  wxTheClipboard->Close();
  pump(50);
  {
    FileSizeLimit limit(100);  // room for the start of the picture only
    clickTool(window, idCapture);
  }
  EXPECT_EQ(window.statusText(2), std::string("writing 'capture-0003.svg' failed: ") + std::strerror(EFBIG));
  EXPECT_EQ(entries(directory.path()), before) << "the earlier files as they were, and nothing beside them";
  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_FALSE(wxTheClipboard->IsSupported(wxDataFormat("image/svg+xml"))) << "nothing put on the clipboard";
  wxTheClipboard->Close();

  clickTool(window, idCapture);
  EXPECT_EQ(window.statusText(2), directory.file("capture-0003.svg") + " written, picture copied");
}

// "Capture PNG" writes the picture as the window shows it, zoom included, at the
// canvas's size, in a file of its own numbers.
TEST_F(MainWindow, CapturePngAtTheWindowsSize) {
  InTemporaryDirectory directory;
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  window->SetClientSize(wxSize(900, 520));
  ASSERT_TRUE(waitUntil([&] { return window->Canvas()->GetClientSize().x == 900; }, 3000));
  pump(100);
  window->Choose(idCapturePng);
  const wxSize canvas = window->Canvas()->GetClientSize();
  EXPECT_EQ(window.statusText(2), directory.file("capture-0001.png") + " written");
  wxImage first;
  ASSERT_TRUE(first.LoadFile(wxString::FromUTF8(directory.file("capture-0001.png")), wxBITMAP_TYPE_PNG));
  EXPECT_EQ(first.GetSize(), canvas);
  const wxRect box = window->PictureRect();
  EXPECT_LT(first.GetRed(box.x + 1, box.y + box.height / 2), 100) << "left wall where the window shows it";
  EXPECT_EQ(first.GetRed(box.x - 3, box.y + box.height / 2), 255) << "white beside the box";
  window->ZoomAbout(wxPoint(canvas.x / 2, canvas.y / 2), 2.0);
  window->Choose(idCapturePng);
  wxImage second;
  ASSERT_TRUE(second.LoadFile(wxString::FromUTF8(directory.file("capture-0002.png")), wxBITMAP_TYPE_PNG));
  EXPECT_EQ(second.GetRed(box.x + 1, box.y + box.height / 2), 255) << "zoomed: the wall is out of the picture";
  EXPECT_FALSE(std::filesystem::exists(directory.file("capture-0001.svg")));
}

// Closing ends the simulation thread and the window promptly at any speed, also in
// the middle of a drag or right after a "Step", and nothing is drawn after.
TEST_F(MainWindow, ClosesWithinHalfASecond) {
  enum class During { nothing, drag, step };
  const struct {
    int speed;
    During during;
  } cases[] = {{idMaximumSpeed, During::nothing}, {idSlowTime, During::nothing}, {idStepByStep, During::nothing},
               {idRealTime, During::nothing},     {idMaximumSpeed, During::drag},  {idSlowTime, During::drag},
               {idStepByStep, During::step},      {idMaximumSpeed, During::step}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << ", during " << static_cast<int>(c.during));
    SceneWorld world;
    OpenWindow window(&world);
    window->Choose(c.speed);
    pump(400);
    if (c.during == During::drag) {
      Body* ball = bodyNamed(world, "ball 5");
      pointerTo(window->Canvas(), pixelOf(window, positionOf(window, ball)));
      testing::leftDown();
      pointerTo(window->Canvas(), wxPoint(300, 200));
    }
    if (c.during == During::step) clickTool(window, idStep);
    const long frames = window->FramesDrawn();
    bool drawnAfterClose = false;
    const auto start = std::chrono::steady_clock::now();
    window->Close();
    waitUntil([&] {
      if (window.isOpen() && window->FramesDrawn() != frames) drawnAfterClose = true;
      return !window.isOpen();
    });
    const double ms = secondsSince(start) * 1000.0;
    if (c.during == During::drag) testing::leftUp();
    EXPECT_FALSE(window.isOpen());
    EXPECT_LT(ms, 500.0);
    EXPECT_FALSE(drawnAfterClose);
  }
}

// A window closed before its simulation ever started still ends its (created) thread.
TEST_F(MainWindow, ClosesBeforeItStarts) {
  SpyWorld world;
  wxWeakRef<VantroMainFrame> frame = new VantroMainFrame("Pelmora", &world);
  frame->Show(true);
  pump(100);
  frame->Close();
  EXPECT_TRUE(waitUntil([&] { return frame.get() == nullptr; }, 5000));
  EXPECT_EQ(world.stepCount, 0u);
}

// Drags, steps, captures and menu choices while the world runs at full speed: the
// thread sanitizer build runs this to check the sharing between the two threads.
TEST_F(MainWindow, BusyUserAtMaximumSpeed) {
  InTemporaryDirectory directory;
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idMaximumSpeed);
  Body* ball = bodyNamed(world, "ball 3");
  ASSERT_NE(ball, nullptr);
  for (int round = 0; round < 4; ++round) {
    const wxPoint from = pixelOf(window, positionOf(window, ball));
    pointerTo(window->Canvas(), from);
    testing::leftDown();
    for (int i = 1; i <= 5; ++i) pointerTo(window->Canvas(), from + wxPoint(6 * i * (round % 2 ? -1 : 1), 4 * i));
    clickTool(window, idStep);
    clickTool(window, idCapture);
    window->Choose(round % 2 ? idFrames90 : idFrames60);
    testing::leftUp();
    clickTool(window, idStep);
    pump(100);
  }
  EXPECT_TRUE(window.statusText(2).EndsWith(".svg written, picture copied")) << window.statusText(2);
  EXPECT_GT(window->StepCount(), 1000u);
  EXPECT_LT(window.close(), 500.0);
}


bool isBlank(const wxImage& image) {
  const unsigned char* p = image.GetData();
  const long bytes = 3L * image.GetWidth() * image.GetHeight();
  for (long k = 0; k < bytes; ++k) {
    if (p[k] != 255) return false;
  }
  return true;
}

// Everything the process writes to its standard error while this lives, for the
// toolkit's own complaints (GTK and pixman write there, not to the toolkit's log).
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved = dup(2);
    file = std::tmpfile();
    dup2(fileno(file), 2);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::rewind(file);
    std::string all;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
    return all;
  }

 private:
  void restore() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  int saved = -1;
  std::FILE* file = nullptr;
};

// At any window size the box fills the canvas one way, centred the other, with its
// aspect kept, and a press where the picture shows a body picks that body.
TEST_F(MainWindow, PictureFitsTheWindowAndTheMouseFollows) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  Body* ball = bodyNamed(world, "ball 2");
  ASSERT_NE(ball, nullptr);
  const wxSize sizes[] = {{1100, 500}, {620, 860}};
  for (const wxSize& asked : sizes) {
    SCOPED_TRACE(::testing::Message() << asked.x << "x" << asked.y);
    window->SetClientSize(asked);
    // Wide, then tall: the canvas takes the frame's shape.
    const bool wide = asked.x > asked.y;
    ASSERT_TRUE(waitUntil(
        [&] {
          const wxSize s = window->Canvas()->GetClientSize();
          return wide ? s.x > 1.6 * s.y : s.y > 1.2 * s.x;
        },
        3000))
        << window->Canvas()->GetClientSize().x << "x" << window->Canvas()->GetClientSize().y;
    pump(100);
    const wxSize size = window->Canvas()->GetClientSize();
    const wxRect box = window->PictureRect();
    EXPECT_NEAR(box.width * 4.08, box.height * 6.08, 6.0) << "aspect kept, walls included";
    EXPECT_TRUE(box.width == size.x || box.height == size.y) << "fills one way";
    EXPECT_LE(std::abs(box.x - (size.x - box.GetRight() - 1)), 1) << "centred across";
    EXPECT_LE(std::abs(box.y - (size.y - box.GetBottom() - 1)), 1) << "centred down";
    EXPECT_EQ(window->backBuffer.GetSize(), size);
    float x = 0.0f;
    float y = 0.0f;
    // The picture's corners are the walls' outer ones, 0.04 outside the box.
    window->PixelToWorld(box.GetTopLeft(), x, y);
    EXPECT_NEAR(x, -0.04f, 0.02f);
    EXPECT_NEAR(y, 4.04f, 0.02f);
    window->PixelToWorld(box.GetBottomRight() + wxPoint(1, 1), x, y);
    EXPECT_NEAR(x, 6.04f, 0.02f);
    EXPECT_NEAR(y, -0.04f, 0.02f);

    pointerTo(window->Canvas(), pixelOf(window, positionOf(window, ball)));
    testing::leftDown();
    {
      WorldLock::Guard lock = window->thread.worldLock.forInterface();
      EXPECT_EQ(world.pickedBody, ball);
    }
    testing::leftUp();
  }
}

// The rows of `image` that show the message banner's colour.
int bannerRows(const wxImage& image) {
  int rows = 0;
  for (int y = 0; y < image.GetHeight(); ++y) {
    bool banner = false;
    for (int x = 0; x < image.GetWidth() && !banner; ++x)
      banner = image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 250 && image.GetBlue(x, y) == 205;
    rows += banner;
  }
  return rows;
}

// The wheel zooms about the pointer, a middle drag pans, Home fits the box again; the
// mouse goes through the view, and a press a few pixels off a body still grabs it.
TEST_F(MainWindow, ZoomPanAndAForgivingGrab) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  wxWindow* canvas = window->Canvas();
  const wxRect fitted = window->PictureRect();
  const auto worldAt = [&](wxPoint pixel) {
    float x = 0.0f;
    float y = 0.0f;
    window->PixelToWorld(pixel, x, y);
    return Vector2(x, y);
  };
  const wxPoint q(420, 130);
  const Vector2 underQ = worldAt(q);
  pointerTo(canvas, q);
  for (int notch = 0; notch < 2; ++notch) ASSERT_EQ(std::system("xdotool click 4"), 0);
  ASSERT_TRUE(waitUntil([&] { return window->ViewZoom() > 1.4; }, 3000)) << window->ViewZoom();
  EXPECT_NEAR(window->ViewZoom(), 1.44, 1e-9) << "two notches of 1.2";
  EXPECT_NEAR(worldAt(q).x, underQ.x, 0.01) << "the point under the pointer stays";
  EXPECT_NEAR(worldAt(q).y, underQ.y, 0.01);
  EXPECT_GT(window->PictureRect().width, fitted.width * 1.4);

  const float scale = window->painter->scale;
  wxUIActionSimulator().MouseDown(wxMOUSE_BTN_MIDDLE);
  pointerTo(canvas, q + wxPoint(30, 20));
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_MIDDLE);
  pump(60);
  EXPECT_NEAR(worldAt(q).x, underQ.x - 30.0f / scale, 0.01) << "the picture follows the middle button";
  EXPECT_NEAR(worldAt(q).y, underQ.y + 20.0f / scale, 0.01);

  // Zoomed and panned, a press on a ball picks it; so does one just off its edge,
  // and not one well away.
  // A ball the zoomed view still shows.
  Body* ball = nullptr;
  const wxRect inside = wxRect(canvas->GetClientSize()).Deflate(40);
  for (const char* name : {"ball 1", "ball 2", "ball 3", "ball 4"})
    if (Body* b = bodyNamed(world, name); b != nullptr && ball == nullptr && inside.Contains(pixelOf(window, positionOf(window, b))))
      ball = b;
  ASSERT_NE(ball, nullptr);
  const auto picked = [&](wxPoint pixel) {
    pointerTo(canvas, pixel);
    testing::leftDown();
    Body* held = nullptr;
    {
      WorldLock::Guard lock = window->thread.worldLock.forInterface();
      held = world.pickedBody;
    }
    testing::leftUp();
    return held;
  };
  const Vector2 centre = positionOf(window, ball);
  EXPECT_EQ(picked(pixelOf(window, centre)), ball);
  const auto radius = static_cast<int>(std::lround(static_cast<Ball*>(ball)->radius * window->painter->scale));
  const wxPoint edge = pixelOf(window, centre) + wxPoint(radius, 0);
  EXPECT_EQ(picked(edge + wxPoint(3, 0)), ball) << "3 pixels off the edge";
  EXPECT_EQ(picked(edge + wxPoint(9, 0)), nullptr) << "9 pixels off";

  window->Raise();
  canvas->SetFocus();
  pump(100);
  wxUIActionSimulator().Char(WXK_HOME);
  pump(60);
  EXPECT_EQ(window->ViewZoom(), 1.0);
  EXPECT_EQ(window->PictureRect(), fitted) << "Home fits the box again";

  // A pinch (no X server here makes one: its events, as the toolkit sends them) zooms
  // by its change since its last event, about its place; a new pinch starts afresh.
  const auto pinch = [&](double factor, bool start) {
    wxZoomGestureEvent event(canvas->GetId());
    event.SetEventObject(canvas);
    event.SetPosition(q);
    event.SetZoomFactor(factor);
    event.SetGestureStart(start);
    canvas->GetEventHandler()->ProcessEvent(event);
  };
  pinch(1.0, true);
  pinch(1.5, false);
  pinch(2.0, false);
  EXPECT_NEAR(window->ViewZoom(), 2.0, 1e-9);
  EXPECT_NEAR(worldAt(q).x, underQ.x, 0.01) << "the point under the pinch stays";
  EXPECT_NEAR(worldAt(q).y, underQ.y, 0.01);
  pinch(1.0, true);
  pinch(0.5, false);
  EXPECT_NEAR(window->ViewZoom(), 1.0, 1e-9);
}

// However small the user drags it, the window keeps room for the picture, the tools
// and the status bar's fields, a long policy name and a long message included, and the
// toolkit never complains.
TEST_F(MainWindow, MinimumSizeKeepsEverythingUsable) {
  SceneWorld world;
  InTemporaryDirectory directory;
  const std::string longName = "reach_policy_trained_overnight_with_a_name_longer_than_any_window.json";
  std::filesystem::copy_file(PELMORA_EXAMPLES_DIR "/reach_policy.json", directory.file(longName.c_str()));
  std::string complaints;
  {
    CapturedStderr captured;
    {
      OpenWindow window(&world);
      ASSERT_EQ(loadPolicy(window, directory.file(longName.c_str())), "");
      wxStatusBar* status = window->GetStatusBar();
      const wxString message = status->GetStatusText(2);
      EXPECT_TRUE(message.EndsWith(" loaded")) << message;
      const auto width = [&](const char* text) { return status->GetTextExtent(text).x; };
      for (const wxSize& size : {wxSize(121, 67), wxSize(1, 1), wxSize(1200, 800), wxSize(250, 120)}) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        window->SetClientSize(size);
        pump(200);
        const wxSize canvas = window->Canvas()->GetClientSize();
        EXPECT_GE(canvas.x, 300);
        EXPECT_GE(canvas.y, 200);
        EXPECT_TRUE(status->IsShown());
        EXPECT_GT(window->PictureRect().width, 0);
        wxRect fields[4];
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(status->GetFieldRect(i, fields[i]));
        // The step and speed fields hold their texts, the message and the controller
        // keep enough to read, and every field stays on the bar.
        EXPECT_GE(fields[0].width, width("Step: 4294967295"));
        EXPECT_GE(fields[1].width, width("49991 steps/s (x1000), 28 frames/s"));
        EXPECT_GE(fields[2].width, width("MMMMM"));
        EXPECT_GE(fields[3].width, width("random controller"));
        EXPECT_LE(fields[2].GetRight(), fields[3].x) << "the fields do not overlap";
        EXPECT_LE(fields[3].GetRight(), status->GetClientSize().x);
        if (size.x >= 1200) {
          EXPECT_GE(fields[3].width, width(("policy " + longName).c_str())) << "room for the whole name";
          EXPECT_FALSE(status->GetField(3).IsEllipsized());
        }
      }
      EXPECT_EQ(status->GetStatusText(3), wxString::FromUTF8("policy " + longName)) << "the tip has it whole";
      // The message is whole over the picture, in as many lines as the width needs.
      const int lineHeight = window->Canvas()->GetCharHeight();
      window->Choose(idStepByStep);
      pump(100);
      EXPECT_GE(bannerRows(window->backBuffer.ConvertToImage()), 2 * lineHeight);
      window->SetClientSize(wxSize(1600, 900));
      ASSERT_TRUE(waitUntil([&] { return window->Canvas()->GetClientSize().x >= 1500; }, 3000));
      pump(100);
      const int oneLine = bannerRows(window->backBuffer.ConvertToImage());
      EXPECT_GE(oneLine, lineHeight);
      EXPECT_LT(oneLine, 2 * lineHeight);
      status->SetStatusText("", 2);
      pump(100);
      EXPECT_EQ(bannerRows(window->backBuffer.ConvertToImage()), 0) << "gone with the message";
    }
    complaints = captured.text();
  }
  EXPECT_EQ(complaints.find("Gtk-CRITICAL"), std::string::npos) << complaints;
  EXPECT_EQ(complaints.find("Gtk-WARNING"), std::string::npos) << complaints;
  EXPECT_EQ(complaints.find("BUG"), std::string::npos) << complaints;
}

// At full speed the canvas never shows a blank (all white) picture: neither on the
// screen, grabbed again and again, nor in any picture a paint of the canvas puts there.
TEST_F(MainWindow, NeverShowsABlankPictureAtFullSpeed) {
  SceneWorld world;
  OpenWindow window(&world);
  long paints = 0;
  long blankPaints = 0;
  // Bound after the window's own handler, so it runs first and sees what will be shown.
  window->Canvas()->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
    ++paints;
    blankPaints += isBlank(window->backBuffer.ConvertToImage());
    event.Skip();
  });
  window->Choose(idMaximumSpeed);
  window->Choose(idFrames90);
  pump(300);
  int blankGrabs = 0;
  const int grabs = 60;
  for (int i = 0; i < grabs; ++i) {
    blankGrabs += isBlank(grabCanvas(window));
    pump(5 + i % 13);
  }
  EXPECT_GT(paints, 20);
  EXPECT_EQ(blankPaints, 0) << "of " << paints << " paints";
  EXPECT_EQ(blankGrabs, 0) << "of " << grabs << " grabs";
}

// The keys work whatever has the focus, through the X server as a user types them.
TEST_F(MainWindow, KeysStopStepResetAndChangeTheSpeed) {
  SceneWorld world;
  OpenWindow window(&world);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Raise();
  window->Canvas()->SetFocus();
  pump(200);
  const auto press = [](int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator().Char(key, modifiers);
    pump(60);
  };
  press(WXK_SPACE);
  ASSERT_TRUE(window->thread.stepByStep()) << "Space stops";
  pump(100);
  const std::uint32_t stopped = window->StepCount();
  press(WXK_RIGHT);
  EXPECT_EQ(window->StepCount(), stopped + 1) << "Right steps once";
  press('s');
  EXPECT_EQ(window->StepCount(), stopped + 2) << "S steps once";
  press('r');
  EXPECT_EQ(window->StepCount(), 0u) << "R resets";
  EXPECT_NE(window->world, &world);
  press(WXK_SPACE);
  EXPECT_FALSE(window->thread.stepByStep()) << "Space resumes";
  EXPECT_EQ(window->thread.timeFactor(), 1.0f) << "at the speed it had";
  press('+', wxMOD_SHIFT);
  EXPECT_EQ(window->thread.timeFactor(), 3.0f);
  EXPECT_TRUE(window->GetMenuBar()->IsChecked(idTimeFactor3));
  press('-');
  press('-');
  EXPECT_EQ(window->thread.timeFactor(), 0.1f);
  press('t');
  EXPECT_TRUE(window->Overlays().touch);
  press('t');
  EXPECT_FALSE(window->Overlays().touch);
  press(WXK_F1);
  wxWindow* keys = wxWindow::FindWindowByName("keys");
  ASSERT_NE(keys, nullptr) << "F1 lists the keys";
  keys->Close();
  pump(100);
  press('q', wxMOD_CONTROL);
  EXPECT_TRUE(waitUntil([&] { return !window.isOpen(); }, 3000)) << "Ctrl+Q quits";
}

// The rows of `image` that show `colour` anywhere.
int rowsShowing(const wxImage& image, const wxColour& colour) {
  int rows = 0;
  for (int y = 0; y < image.GetHeight(); ++y) {
    bool seen = false;
    for (int x = 0; x < image.GetWidth() && !seen; ++x)
      seen = image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green() &&
             image.GetBlue(x, y) == colour.Blue();
    rows += seen;
  }
  return rows;
}

// Every key works with the left button held on a body, and a drag begun while stopped
// moves the body as the world is stepped. The panels and the interface come and go
// with their keys, and Esc leaves each mode in turn.
TEST_F(MainWindow, KeysWorkWhileABodyIsHeld) {
  SceneWorld world;
  OpenWindow window(&world);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Raise();
  window->Canvas()->SetFocus();
  pump(200);
  const auto press = [](int key) {
    wxUIActionSimulator().Char(key);
    pump(60);
  };
  const auto nextPicture = [&] {
    const long frames = window->FramesDrawn();
    EXPECT_TRUE(waitUntil([&] { return window->FramesDrawn() >= frames + 2; }));
    return window->backBuffer.ConvertToImage();
  };
  const wxColour paused(178, 34, 34);
  EXPECT_EQ(rowsShowing(nextPicture(), paused), 0) << "running: no banner";
  press('p');
  ASSERT_TRUE(window->thread.stepByStep()) << "P stops";
  EXPECT_GT(rowsShowing(nextPicture(), paused), 5) << "stopped: PAUSED over the picture";

  Body* ball = bodyNamed(world, "ball 1");
  const Vector2 start = positionOf(window, ball);
  pointerTo(window->Canvas(), pixelOf(window, start));
  testing::leftDown();
  pump(60);
  ASSERT_TRUE(window->Dragging());
  pointerTo(window->Canvas(), pixelOf(window, start + Vector2(1.0, 0.0)));
  pump(60);
  const std::uint32_t steps = window->StepCount();
  for (int i = 0; i < 10; ++i) press('o');
  EXPECT_EQ(window->StepCount(), steps + 10) << "O steps once, mid-drag";
  EXPECT_GT(positionOf(window, ball).x, start.x + 0.01) << "the held body follows the pointer as it steps";
  press(WXK_RIGHT);
  press('s');
  EXPECT_EQ(window->StepCount(), steps + 12);

  press(WXK_SPACE);
  EXPECT_FALSE(window->thread.stepByStep()) << "Space resumes mid-drag";
  press(WXK_SPACE);
  EXPECT_TRUE(window->thread.stepByStep());
  press('g');
  EXPECT_TRUE(window->StripChartsShown()) << "G mid-drag";
  press('g');
  EXPECT_FALSE(window->StripChartsShown());
  press(WXK_F2);
  press(WXK_F3);
  EXPECT_TRUE(window->InfoShown());
  EXPECT_TRUE(window->ProfilerShown());
  EXPECT_TRUE(window->GetMenuBar()->IsChecked(idInfoPanel));
  EXPECT_TRUE(window->Dragging());

  press(WXK_ESCAPE);
  EXPECT_FALSE(window->Dragging()) << "Esc ends the drag first";
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    EXPECT_EQ(world.pickedBody, nullptr);
  }
  testing::leftUp();
  for (int i = 0; i < 3; ++i) press('o');
  ASSERT_TRUE(waitUntil([&] { return window->InfoLines().size() >= 4; }));
  EXPECT_EQ(window->InfoLines()[0].rfind("step " + std::to_string(window->StepCount()) + ", ", 0), 0u)
      << window->InfoLines()[0];
  EXPECT_EQ(window->InfoLines()[1].rfind("bodies ", 0), 0u) << window->InfoLines()[1];
  press(WXK_ESCAPE);
  EXPECT_FALSE(window->InfoShown()) << "then closes the panels";
  EXPECT_FALSE(window->ProfilerShown());

  const int canvasHeight = window->Canvas()->GetClientSize().y;
  press(WXK_TAB);
  EXPECT_TRUE(window->InterfaceHidden());
  EXPECT_TRUE(waitUntil([&] { return window->Canvas()->GetClientSize().y > canvasHeight; }, 3000))
      << "the picture takes the room";
  EXPECT_FALSE(window->GetStatusBar()->IsShown());
  EXPECT_FALSE(window->GetToolBar()->IsShown());
  EXPECT_FALSE(window->GetMenuBar()->IsShown());
  press(WXK_ESCAPE);
  EXPECT_FALSE(window->InterfaceHidden()) << "then shows the interface";
  EXPECT_TRUE(window->GetStatusBar()->IsShown());
  EXPECT_TRUE(waitUntil([&] { return window->Canvas()->GetClientSize().y == canvasHeight; }, 3000));

  press(WXK_BACK);
  EXPECT_EQ(window->StepCount(), 0u) << "Backspace resets";
  EXPECT_NE(window->world, &world);
}

// "Reset" starts the scene afresh from the same seed, also in the middle of a drag.
TEST_F(MainWindow, ResetStartsTheSceneAgain) {
  SceneWorld world;
  OpenWindow window(&world);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Choose(idMaximumSpeed);
  pump(300);
  Body* ball = bodyNamed(world, "ball 1");
  pointerTo(window->Canvas(), pixelOf(window, positionOf(window, ball)));
  testing::leftDown();
  window->Choose(idReset);
  pointerTo(window->Canvas(), wxPoint(200, 200));
  testing::leftUp();
  window->Choose(idStepByStep);
  pump(100);
  SceneWorld fresh;
  auto* now = static_cast<SceneWorld*>(window->world);
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  EXPECT_LT(now->stepCount, 60000u);
  EXPECT_EQ(now->pickedBody, nullptr);
  // Run to the same step, the fresh scene is where a new one would be.
  while (fresh.stepCount < now->stepCount) fresh.step();
  for (std::size_t i = 0; i < fresh.bodies.size(); ++i) {
    EXPECT_EQ(fresh.bodies[i]->position.x, now->bodies[i]->position.x) << fresh.bodies[i]->name;
  }
}

// Loads a policy as the menu does and waits for the outcome: "" or the refusal.
std::string loadPolicy(OpenWindow& window, const std::string& path) {
  std::optional<std::string> outcome;
  window->LoadPolicy(path, [&](const std::string& error) { outcome = error; });
  EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << path;
  return outcome.value_or("no outcome");
}

// A file that takes long to read, or never ends (a pipe nobody writes to), is read
// while the window goes on: it runs, answers, says what it is doing, and closes at
// once. The next load takes the place of one under way.
TEST_F(MainWindow, ReadsAPolicyWithoutStopping) {
  InTemporaryDirectory directory;
  const std::string pipe = directory.file("endless.json");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  // Held open for writing so that the read waits, as for a program still writing.
  const int writer = open(pipe.c_str(), O_RDWR);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  {
    SceneWorld world;
    OpenWindow window(&world);
    window->Choose(idStepByStep);
    pump(150);  // the steps taken before the stop reach the picture's label
    std::optional<std::string> outcome;
    window->LoadPolicy(pipe, [&](const std::string& error) { outcome = error; });
    EXPECT_TRUE(window->LoadingPolicy());
    EXPECT_EQ(window.statusText(2), wxString::FromUTF8("loading policy " + pipe + "…"));
    const long step = window.shownStep();
    window->Choose(idStep);
    EXPECT_TRUE(waitUntil([&] { return window.shownStep() == step + 1; })) << "the window answers";
    pump(200);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(window.statusText(3), "random controller");

    // Another load replaces it; the first one's outcome never comes.
    EXPECT_EQ(loadPolicy(window, PELMORA_EXAMPLES_DIR "/reach_policy.json"), "");
    EXPECT_FALSE(window->LoadingPolicy());
    EXPECT_EQ(window.statusText(3), "policy reach_policy.json");
    EXPECT_FALSE(outcome.has_value());

    window->LoadPolicy(pipe, [&](const std::string& error) { outcome = error; });
    EXPECT_LT(window.close(), 500.0);
    EXPECT_FALSE(outcome.has_value());
  }
  // The abandoned readers end once the pipe does, with no window to tell.
  ASSERT_EQ(write(writer, "[", 1), 1);
  close(writer);
  pump(200);
}

// The "Controller" menu: a policy file takes over the agent and stays in charge after
// "Reset"; a file that cannot be used changes nothing and the status bar says why;
// "Random" hands the agent back.
TEST_F(MainWindow, ControllerMenuLoadsAPolicyAndRefusesABadOne) {
  SceneWorld world;
  OpenWindow window(&world);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Choose(idStepByStep);
  EXPECT_EQ(window.statusText(3), "random controller");
  EXPECT_FALSE(window->GetMenuBar()->IsEnabled(idPolicyController));
  const auto controller = [&] {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    return static_cast<SceneWorld*>(window->world)->agent->controller;
  };

  // The task's ball is ringed in orange while a policy trained for it drives.
  InTemporaryDirectory pictures;
  const auto capturedRing = [&] {
    clickTool(window, idCapture);
    const std::string written = window.statusText(2).utf8_string();
    return readFile(written.substr(0, written.find(" written"))).find("stroke=\"#ffa500\"") != std::string::npos;
  };
  EXPECT_FALSE(capturedRing());

  std::string error = loadPolicy(window, PELMORA_EXAMPLES_DIR "/reach_policy.json");
  ASSERT_EQ(error, "");
  EXPECT_EQ(window.statusText(3), "policy reach_policy.json");
  EXPECT_TRUE(window->GetMenuBar()->IsChecked(idPolicyController));
  Controller* driving = controller();
  ASSERT_NE(dynamic_cast<PolicyController*>(driving), nullptr);
  EXPECT_TRUE(capturedRing());

  InTemporaryDirectory directory;
  const std::string bad = directory.file("bad.json");
  std::FILE* file = std::fopen(bad.c_str(), "w");
  std::fputs("{\"format\": \"pelmora-policy\", \"version\": 2}", file);
  std::fclose(file);
  error = loadPolicy(window, bad);
  EXPECT_EQ(error, bad + ": version 2 is unknown; this program reads version 1");
  EXPECT_EQ(window.statusText(2), "policy not loaded: " + error);
  EXPECT_EQ(controller(), driving) << "a refused file leaves the controller it had";
  EXPECT_EQ(window.statusText(3), "policy reach_policy.json");

  for (int i = 0; i < 20; ++i) window->Choose(idStep);
  window->Choose(idReset);
  EXPECT_NE(dynamic_cast<PolicyController*>(controller()), nullptr) << "the policy outlives a reset";

  window->Choose(idRandomController);
  EXPECT_NE(dynamic_cast<RandomController*>(controller()), nullptr);
  EXPECT_EQ(window.statusText(3), "random controller");
  window->Choose(idPolicyController);
  EXPECT_NE(dynamic_cast<PolicyController*>(controller()), nullptr);
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    auto* now = static_cast<SceneWorld*>(window->world);
    for (int i = 0; i < 50; ++i) now->step();
    for (float o : now->agent->controller->outputs) EXPECT_TRUE(o >= 0.0f && o <= 1.0f);
  }

  // Push's goal is a filled disc under the bodies, as in every other picture.
  const auto capture = [&] {
    clickTool(window, idCapture);
    const std::string written = window.statusText(2).utf8_string();
    return readFile(written.substr(0, written.find(" written")));
  };
  EXPECT_EQ(capture().find("fill=\"#cceecc\""), std::string::npos) << "reach has no goal";
  ASSERT_EQ(loadPolicy(window, PELMORA_EXAMPLES_DIR "/push_policy.json"), "");
  const std::string pushed = capture();
  const std::size_t disc = pushed.find("fill=\"#cceecc\"");
  ASSERT_NE(disc, std::string::npos);
  EXPECT_LT(disc, pushed.find("stroke=\"#ffa500\"")) << "the goal lies under the ringed ball";
}

// A policy trained for a task runs it in episodes, as the environments do: the info
// panel tells the episode, its return and the successes; N starts the next, and an
// episode that runs out of time is followed by the next at once, in a fresh world.
TEST_F(MainWindow, ATaskRunsInEpisodes) {
  SceneWorld world;
  OpenWindow window(&world);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Choose(idStepByStep);
  ASSERT_EQ(loadPolicy(window, PELMORA_EXAMPLES_DIR "/reach_policy.json"), "");
  window->Choose(idInfoPanel);
  for (int i = 0; i < 5; ++i) window->Choose(idStep);
  const auto infoLine = [&](const std::string& start) {
    std::string found;
    waitUntil([&] {
      for (const std::string& line : window->InfoLines())
        if (line.rfind(start, 0) == 0) found = line;
      return !found.empty();
    });
    return found;
  };
  EXPECT_EQ(infoLine("task "), "task reach: episode 1");
  EXPECT_TRUE(waitUntil([&] { return infoLine("return ").find(" after 5 of 1000 steps") != std::string::npos; }))
      << infoLine("return ");

  window->Raise();
  window->Canvas()->SetFocus();
  pump(100);
  wxUIActionSimulator().Char('n');
  pump(60);
  EXPECT_EQ(window->EpisodeNumber(), 2) << "N";
  EXPECT_EQ(window->StepCount(), 0u) << "a fresh world";
  EXPECT_TRUE(waitUntil([&] { return infoLine("task ") == "task reach: episode 2, 0 of 1 succeeded (last: cut short)"; }))
      << infoLine("task ");

  // At full speed an episode of 1000 steps takes a fiftieth of a second.
  window->Choose(idMaximumSpeed);
  EXPECT_TRUE(waitUntil([&] { return window->EpisodeNumber() >= 5; }, 5000));
  window->Choose(idStepByStep);
  pump(100);
  EXPECT_LE(window->StepCount(), 1000u + 2000u) << "each episode in a world of its own";
  EXPECT_NE(infoLine("task ").find("(last: "), std::string::npos) << infoLine("task ");

  // Reset starts the count again.
  window->Choose(idReset);
  EXPECT_EQ(window->EpisodeNumber(), 1);
}

// Each overlay changes the picture while it is on, and the picture is as before once
// it is off again; the strip charts open below the picture, the window growing for them.
TEST_F(MainWindow, OverlaysChangeThePicture) {
  SceneWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(150);
  const auto picture = [&] {
    const long frames = window->FramesDrawn();
    waitUntil([&] { return window->FramesDrawn() >= frames + 2; });
    const wxImage image = window->backBuffer.ConvertToImage();
    return std::string(reinterpret_cast<const char*>(image.GetData()), 3L * image.GetWidth() * image.GetHeight());
  };
  const std::string plain = picture();
  for (int id : {idTouchOverlay, idEyeOverlay}) {
    window->Choose(id);
    EXPECT_NE(picture(), plain) << id;
    window->Choose(id);
    EXPECT_EQ(picture(), plain) << id;
  }
  const int canvasHeight = window->Canvas()->GetClientSize().y;
  window->Choose(idStripCharts);
  EXPECT_TRUE(window->StripChartsShown());
  pump(200);
  EXPECT_EQ(window->Canvas()->GetClientSize().y, canvasHeight);
  EXPECT_TRUE(window->StripCharts()->IsShown());
  EXPECT_GE(window->StripCharts()->GetPosition().y, canvasHeight);
  window->Choose(idStripCharts);
  EXPECT_FALSE(window->StripChartsShown());
}

// After a capture the toolkit keeps the clipboard's data in hidden windows; a close
// request sent to them must neither slow the window's close nor hang the clean-up.
TEST_F(MainWindow, ClosesPromptlyAfterACapture) {
  for (int speed : {idStepByStep, idMaximumSpeed}) {
    SCOPED_TRACE(speed);
    InTemporaryDirectory directory;
    SceneWorld world;
    OpenWindow window(&world);
    window->Choose(speed);
    pump(200);
    clickTool(window, idCapture);
    pump(100);
    EXPECT_GT(requestCloseOfHiddenWindows(), 0);
    pump(100);
    EXPECT_LT(window.close(), 500.0);
    // What the toolkit does last at exit: give up the clipboard.
    const auto start = std::chrono::steady_clock::now();
    wxTheClipboard->Clear();
    EXPECT_LT(secondsSince(start), 0.5);
  }
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Opens a scene file as the menu does and waits for the outcome: "" or the refusal.
std::string openScene(OpenWindow& window, const std::string& path) {
  std::optional<std::string> outcome;
  window->OpenScene(path, [&](const std::string& error) { outcome = error; });
  EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << path;
  return outcome.value_or("no outcome");
}

SceneWorld& shownScene(OpenWindow& window) { return *static_cast<SceneWorld*>(window->world); }

// Two creatures of different body plans in a 10 × 5 box, and a ball to drag.
constexpr const char* twoCreaturesScene = R"({"format": "pelmora-scene", "version": 1, "name": "two creatures",
  "box": {"width": 10, "height": 5},
  "creatures": [
    {"name": "left", "x": 2, "y": 2.5,
     "limbs": [{"links": [{"name": "arm", "length": 0.3}, {"name": "hand", "shape": "ball", "length": 0.1}]}]},
    {"name": "right", "x": 8, "y": 2.5, "fill": "lightSteelBlue",
     "limbs": [{"angle": 0, "links": [{"name": "a", "length": 0.3}]},
               {"angle": 120, "links": [{"name": "b", "length": 0.3}]},
               {"angle": 240, "links": [{"name": "c", "length": 0.3}]}]}],
  "balls": [{"name": "ball 1", "x": 5, "y": 4, "radius": 0.12, "fill": "salmon"}]})";

bool shows(const wxImage& image, wxPoint pixel, const Colour& colour) {
  return image.GetRed(pixel.x, pixel.y) == colour.red && image.GetGreen(pixel.x, pixel.y) == colour.green &&
         image.GetBlue(pixel.x, pixel.y) == colour.blue;
}

// "Open scene…" shows the file's world in place of the demo, fitted to the canvas with
// its aspect kept, and named in the title; the mouse drags its bodies where the picture
// shows them, a capture is its own picture, and "Reset" builds that scene again.
TEST_F(MainWindow, OpensASceneFileFittedToTheWindowThatResetBuildsAgain) {
  InTemporaryDirectory directory;
  const std::string path = directory.file("two.json");
  writeText(path, twoCreaturesScene);
  SceneWorld demo;
  OpenWindow window(&demo);
  window->SetWorldFactory([] { return std::make_unique<SceneWorld>(); });
  window->Choose(idStepByStep);
  ASSERT_EQ(openScene(window, path), "");
  EXPECT_EQ(window->GetTitle(), wxString::FromUTF8("Pelmora — two creatures"));
  EXPECT_EQ(window.statusText(2), "scene " + path + " opened");
  EXPECT_EQ(window.statusText(3), "random controller");
  ASSERT_NE(window->world, &demo);
  EXPECT_EQ(shownScene(window).creatures.size(), 2u);

  const wxSize size = window->Canvas()->GetClientSize();
  const wxRect box = window->PictureRect();
  // The 10 × 5 box inside walls of 2 pixels at its 60 pixels a unit.
  const float wall = 2.0f / 60.0f;
  EXPECT_NEAR(box.width * (5.0 + 2.0 * wall), box.height * (10.0 + 2.0 * wall), 12.0) << "aspect kept";
  EXPECT_TRUE(box.width == size.x || box.height == size.y) << "fills one way";
  float x = 0.0f;
  float y = 0.0f;
  window->PixelToWorld(box.GetTopLeft(), x, y);
  EXPECT_NEAR(x, -wall, 0.02f);
  EXPECT_NEAR(y, 5.0f + wall, 0.02f);
  window->PixelToWorld(box.GetBottomRight() + wxPoint(1, 1), x, y);
  EXPECT_NEAR(x, 10.0f + wall, 0.02f);
  EXPECT_NEAR(y, -wall, 0.02f);

  // The picture shows each creature and the ball where they stand, the walls at the
  // box's edges. A torso's middle holds its eye's mark: its fill shows beside it.
  const long frames = window->FramesDrawn();
  ASSERT_TRUE(waitUntil([&] { return window->FramesDrawn() >= frames + 2; }));
  const wxImage picture = window->backBuffer.ConvertToImage();
  EXPECT_TRUE(shows(picture, pixelOf(window, {2.0 - 0.12, 2.5}), Colour("wheat")));
  EXPECT_TRUE(shows(picture, pixelOf(window, {8.0 - 0.12, 2.5}), Colour("lightSteelBlue")));
  EXPECT_TRUE(shows(picture, pixelOf(window, {5.0, 4.0}), Colour("salmon")));
  for (const wxPoint& p :
       {wxPoint(box.x + 1, box.y + box.height / 2), wxPoint(box.GetRight() - 1, box.y + box.height / 2),
        wxPoint(box.x + box.width / 2, box.y + 1), wxPoint(box.x + box.width / 2, box.GetBottom() - 1)})
    EXPECT_LT(picture.GetRed(p.x, p.y), 100) << "wall at " << p.x << "," << p.y;

  clickTool(window, idCapture);
  const std::string svg = readFile(directory.file("capture-0001.svg"));
  EXPECT_NE(svg.find("width=\"604\" height=\"304\""), std::string::npos) << svg.substr(0, 200);

  window->Choose(idRealTime);
  Body* ball = bodyNamed(shownScene(window), "ball 1");
  ASSERT_NE(ball, nullptr);
  const Vector2 start = positionOf(window, ball);
  const Vector2 target = start - Vector2(0.6, 0.5);
  pointerTo(window->Canvas(), pixelOf(window, start));
  testing::leftDown();
  for (int i = 1; i <= 10; ++i) pointerTo(window->Canvas(), pixelOf(window, start + (target - start) * (i / 10.0)));
  EXPECT_TRUE(waitUntil([&] { return (positionOf(window, ball) - target).length() < 0.05; }, 5000));
  testing::leftUp();

  window->Choose(idStepByStep);
  for (int i = 0; i < 5; ++i) window->Choose(idStep);
  const Simulation* opened = window->world;
  window->Choose(idReset);
  EXPECT_NE(window->world, opened);
  EXPECT_EQ(window->StepCount(), 0u);
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  ASSERT_EQ(shownScene(window).creatures.size(), 2u) << "the scene again, not the demo";
  EXPECT_EQ(shownScene(window).creatures[1]->position, Vector2(8.0, 2.5));
  EXPECT_EQ(bodyNamed(shownScene(window), "ball 1")->position, Vector2(5.0, 4.0));
}

// A file that cannot be read or is no sound scene leaves the world as it was, and the
// status bar says why in the reader's own line.
TEST_F(MainWindow, RefusesASceneFileThatIsNotSoundAndKeepsItsWorld) {
  InTemporaryDirectory directory;
  const struct {
    const char* file;
    const char* text;  // null: no such file
    std::string says;  // after the file's path
  } cases[] = {
      {"none.json", nullptr, ": cannot read: No such file or directory"},
      {"wide.json", R"({"format": "pelmora-scene", "version": 1, "box": {"width": 200}})",
       ": box.width: 200 is out of range [0.5, 100]"},
      {"overlap.json",
       R"({"format": "pelmora-scene", "version": 1, "balls": [{"x": 1, "y": 1, "radius": 0.3}, {"x": 1.2, "y": 1, "radius": 0.3}]})",
       ": "},
      {"cut.json", R"({"format": "pelmora-scene", "version": 1, "balls": [)", ": "},
  };
  SceneWorld demo;
  OpenWindow window(&demo);
  window->Choose(idStepByStep);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = directory.file(c.file);
    if (c.text != nullptr) writeText(path, c.text);
    const std::string error = openScene(window, path);
    EXPECT_EQ(error.rfind(path + c.says, 0), 0u) << error;
    EXPECT_GT(error.size(), path.size() + 2) << "a reason";
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(window.statusText(2), wxString::FromUTF8("scene not opened: " + error));
    EXPECT_EQ(window->world, &demo);
    EXPECT_EQ(window->GetTitle(), "Pelmora");
    const std::uint32_t steps = window->StepCount();
    window->Choose(idStep);
    EXPECT_EQ(window->StepCount(), steps + 1) << "the world still runs";
  }
}

// A scene without creatures runs with every view on: there is no agent to drive or to
// chart, and a policy is refused for it.
TEST_F(MainWindow, ASceneWithoutCreaturesRunsWithEveryView) {
  InTemporaryDirectory directory;
  const std::string path = directory.file("still life.json");
  writeText(path, R"({"format": "pelmora-scene", "version": 1, "box": {"width": 3, "height": 3},
      "balls": [{"x": 1, "y": 1, "radius": 0.3, "sensors": 8}, {"x": 1.4, "y": 2.5, "radius": 0.2}],
      "capsules": [{"x": 2, "y": 1.8, "angle": 30, "half_length": 0.4, "radius": 0.1, "side_sensors": 4}]})");
  SceneWorld demo;
  OpenWindow window(&demo);
  ASSERT_EQ(openScene(window, path), "");
  EXPECT_EQ(window->GetTitle(), wxString::FromUTF8("Pelmora — still life.json")) << "a scene without a name";
  EXPECT_EQ(window.statusText(3), "no creature");
  for (int id : {idTouchOverlay, idEyeOverlay, idContactOverlay, idDragOverlay, idStripCharts}) window->Choose(id);
  EXPECT_TRUE(window->StripChartsShown());
  window->Choose(idMaximumSpeed);
  pump(500);
  EXPECT_GT(window->StepCount(), 100u);

  EXPECT_EQ(loadPolicy(window, PELMORA_EXAMPLES_DIR "/reach_policy.json"),
            PELMORA_EXAMPLES_DIR "/reach_policy.json: the scene has no creature for the policy to drive");
  window->Choose(idRandomController);
  EXPECT_EQ(window.statusText(3), "no creature");
  window->Choose(idReset);
  pump(200);
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  EXPECT_TRUE(shownScene(window).creatures.empty());
  EXPECT_EQ(shownScene(window).scene.width, 3.0);
}

// A policy drives the scene's learner, the creature its task names (or its first), and
// is refused, in the words of the policy's own check, by one of another body plan.
TEST_F(MainWindow, PolicyDrivesTheScenesLearnerOrIsRefused) {
  const std::string policyPath = PELMORA_EXAMPLES_DIR "/reach_policy.json";
  SceneDef scene = demoScene();
  CreatureDef limbless;  // a torso and an eye: two outputs, where the policy drives sixteen
  limbless.name = "limbless";
  limbless.x = 4.0;
  limbless.y = 3.6;
  scene.creatures.insert(scene.creatures.begin(), limbless);

  SceneWorld demo;
  OpenWindow window(&demo);
  window->Choose(idStepByStep);
  std::string error;
  ASSERT_TRUE(window->ShowScene(scene, "", error)) << error;
  {
    Policy policy;
    ASSERT_TRUE(readPolicyFile(policyPath, policy, error)) << error;
    SceneWorld same(scene);
    std::string why;
    ASSERT_EQ(makePolicyController(policy, same, 1, why), nullptr);
    ASSERT_FALSE(why.empty());
    EXPECT_EQ(loadPolicy(window, policyPath), policyPath + ": " + why);
    EXPECT_EQ(window.statusText(2), wxString::FromUTF8("policy not loaded: " + policyPath + ": " + why));
    EXPECT_EQ(window.statusText(3), "random controller");
  }

  scene.task.creature = "Pelmora";
  ASSERT_TRUE(window->ShowScene(scene, "", error)) << error;
  ASSERT_EQ(loadPolicy(window, policyPath), "");
  EXPECT_EQ(window.statusText(3), "policy reach_policy.json");
  WorldLock::Guard lock = window->thread.worldLock.forInterface();
  SceneWorld& shown = shownScene(window);
  EXPECT_NE(dynamic_cast<PolicyController*>(shown.creature("Pelmora")->controller), nullptr);
  EXPECT_NE(dynamic_cast<RandomController*>(shown.creature("limbless")->controller), nullptr);
}

}  // namespace
}  // namespace pelmora

