#include "viewer/main_frame.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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

#include "viewer/menu_column.h"
#include "picture/picture.h"
#include "bodies/body.h"
#include "scene/demo_world.h"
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

// A fresh directory as the current one, so that "capture.svg" lands there.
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

Body* bodyNamed(World& world, const std::string& name) {
  for (Body* body : world.bodies) {
    if (body->name == name) return body;
  }
  return nullptr;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { forgetToolkitMessages(); }
  void TearDown() override {
    for (const std::string& message : toolkitMessages()) ADD_FAILURE() << "toolkit said: " << message;
  }
};

TEST_F(MainWindow, TitleMenusToolbarAndStatusBar) {
  DemoWorld world;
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
      {109, "30 Frames Per Second", "", true}, {110, "60 FPS", "", false}, {111, "90 FPS", "", false}};
  wxMenuBar* bar = window->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 2u);
  EXPECT_EQ(bar->GetMenuLabelText(0), "Speed");
  EXPECT_EQ(bar->GetMenuLabelText(1), "Display");
  const auto check = [&](wxMenu* menu, const Item* items, std::size_t count) {
    ASSERT_EQ(menu->GetMenuItemCount(), count);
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
  check(bar->GetMenu(0), speed, std::size(speed));
  check(bar->GetMenu(1), display, std::size(display));

  wxToolBar* tools = window->GetToolBar();
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(tools->HasFlag(wxTB_TEXT) && tools->HasFlag(wxTB_NOICONS));
  ASSERT_EQ(tools->GetToolsCount(), 2u);
  EXPECT_EQ(tools->GetToolByPos(0)->GetId(), idStep);
  EXPECT_EQ(tools->GetToolByPos(0)->GetLabel(), "Step");
  EXPECT_EQ(tools->GetToolByPos(1)->GetId(), idCapture);
  EXPECT_EQ(tools->GetToolByPos(1)->GetLabel(), "Capture");

  EXPECT_EQ(window->GetStatusBar()->GetFieldsCount(), 3);
  EXPECT_EQ(window->Canvas()->GetClientSize(), wxSize(600, 405));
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
  DemoWorld world;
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
  EXPECT_TRUE(speed.Contains(" steps/s, x")) << speed;
}

TEST_F(MainWindow, StepByStepFreezesTheCounterAndStepAddsOne) {
  DemoWorld world;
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
  DemoWorld world;
  OpenWindow window(&world);
  window->Choose(idMaximumSpeed);
  pump(300);
  const std::uint32_t fast = window->StepCount();
  pump(500);
  EXPECT_GT(window->StepCount() - fast, 500u) << "far faster than real time";
  window->Choose(idSlowTime);
  pump(200);
  const std::uint32_t slow = window->StepCount();
  const auto start = std::chrono::steady_clock::now();
  pump(1200);
  EXPECT_LE(window->StepCount() - slow, static_cast<std::uint32_t>(secondsSince(start) * 5.0) + 2);
}

// The canvas shows the frame's picture at its top-left corner, the origin of the
// pointer's coordinates too.
TEST_F(MainWindow, CanvasShowsThePictureAtItsOrigin) {
  DemoWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(300);
  wxBitmap screen(600, 400, 24);
  {
    wxScreenDC dc;
    wxMemoryDC copy(screen);
    const wxPoint origin = window->Canvas()->ClientToScreen(wxPoint(0, 0));
    copy.Blit(0, 0, 600, 400, &dc, origin.x, origin.y);
  }
  const wxImage shown = screen.ConvertToImage();
  const wxImage picture = window->backBuffer.ConvertToImage();
  int differing = 0;
  int dark = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 600; ++x) {
      differing += shown.GetRed(x, y) != picture.GetRed(x, y) || shown.GetGreen(x, y) != picture.GetGreen(x, y) ||
                   shown.GetBlue(x, y) != picture.GetBlue(x, y);
      dark += picture.GetRed(x, y) < 128;
    }
  }
  EXPECT_GT(dark, 500) << "the picture shows the scene";
  EXPECT_EQ(differing, 0);
}

// Real pointer input: the press lands on the ball where the picture shows it, and the
// spring pulls the ball to where the pointer is dragged.
TEST_F(MainWindow, LeftDragMovesABall) {
  DemoWorld world;
  OpenWindow window(&world);
  Body* ball = bodyNamed(world, "ball 1");
  ASSERT_NE(ball, nullptr);
  Vector2 start;
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    start = ball->position;
  }
  const auto pixel = [](Vector2 p) {
    return wxPoint(static_cast<int>(p.x * 100.0), static_cast<int>(400.0 - p.y * 100.0));
  };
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
  for (int x = 100; x <= 500; x += 100) pointerTo(canvas, wxPoint(x, 200));
  pointerTo(canvas, wxPoint(300, 100));
  testing::rightDown();
  for (int x = 300; x <= 500; x += 50) pointerTo(canvas, wxPoint(x, 150));
  testing::rightUp();
  ASSERT_EQ(world.calls.size(), 2u);
  EXPECT_EQ(world.calls[0].op, "mouseRightDown");
  EXPECT_FLOAT_EQ(world.calls[0].x, 3.0f);
  EXPECT_FLOAT_EQ(world.calls[0].y, 3.0f);
  EXPECT_EQ(world.calls[1].op, "mouseRightUp");
  EXPECT_FLOAT_EQ(world.calls[1].x, 5.0f);
  EXPECT_FLOAT_EQ(world.calls[1].y, 2.5f);

  world.calls.clear();
  pointerTo(canvas, wxPoint(0, 0));
  testing::leftDown();
  pointerTo(canvas, wxPoint(150, 175));
  pointerTo(canvas, wxPoint(600, 400));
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
  pointerTo(canvas, wxPoint(200, 100));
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
  pointerTo(canvas, wxPoint(200, 100));
  testing::leftDown();
  EXPECT_TRUE(canvas->HasCapture());
  pointerTo(canvas, wxPoint(300, 150));
  world.calls.clear();

  wxMouseCaptureLostEvent lost(canvas->GetId());
  lost.SetEventObject(canvas);
  canvas->GetEventHandler()->ProcessEvent(lost);
  ASSERT_EQ(world.calls.size(), 1u);
  EXPECT_EQ(world.calls[0].op, "mouseLeftUp");
  EXPECT_FLOAT_EQ(world.calls[0].x, 3.0f);
  EXPECT_FLOAT_EQ(world.calls[0].y, 2.5f);

  testing::leftUp();
  EXPECT_FALSE(canvas->HasCapture());
}

// The capture is the picture of the state the world was in, the same document that
// the runner's --picture writes; it goes to the clipboard as SVG and as a bitmap.
TEST_F(MainWindow, CaptureWritesTheSvgAndFillsTheClipboard) {
  InTemporaryDirectory directory;
  DemoWorld world;
  OpenWindow window(&world);
  window->Choose(idStepByStep);
  pump(150);
  clickTool(window, idCapture);

  const std::string svg = readFile(directory.file("capture.svg"));
  {
    WorldLock::Guard lock = window->thread.worldLock.forInterface();
    EXPECT_EQ(svg, pictureSvg(world));
  }
  wxStringInputStream in(wxString::FromUTF8(svg));
  wxXmlDocument document;
  ASSERT_TRUE(document.Load(in)) << "well-formed XML";
  const wxXmlNode* root = document.GetRoot();
  EXPECT_EQ(root->GetName(), "svg");
  EXPECT_EQ(root->GetAttribute("width"), "600");
  EXPECT_EQ(root->GetAttribute("height"), "400");
  EXPECT_EQ(window.statusText(2), "capture.svg written, picture copied");

  ASSERT_TRUE(wxTheClipboard->Open());
  EXPECT_TRUE(wxTheClipboard->IsSupported(wxDataFormat("image/svg+xml")));
  EXPECT_TRUE(wxTheClipboard->IsSupported(wxDataFormat(wxDF_BITMAP)));
  wxCustomDataObject vector(wxDataFormat("image/svg+xml"));
  EXPECT_TRUE(wxTheClipboard->GetData(vector));
  EXPECT_EQ(std::string(static_cast<const char*>(vector.GetData()), vector.GetSize()), svg);
  wxBitmapDataObject bitmap;
  EXPECT_TRUE(wxTheClipboard->GetData(bitmap));
  EXPECT_EQ(bitmap.GetBitmap().GetSize(), wxSize(600, 400));
  wxTheClipboard->Close();

  // The simulation is not held up by a capture.
  window->Choose(idRealTime);
  const std::uint32_t before = window->StepCount();
  clickTool(window, idCapture);
  pump(500);
  EXPECT_GT(window->StepCount(), before + 10);
}

// A capture that cannot be written says why, keeps whatever lay at capture.svg (an
// earlier capture, say) as it was, leaves no partial file beside it, and puts nothing
// on the clipboard.
TEST_F(MainWindow, CaptureThatCannotBeWrittenSaysWhyAndKeepsTheEarlierFile) {
  enum class Fault { targetIsADirectory, writeFailsPartWay };
  const struct {
    Fault fault;
    std::string status;
  } cases[] = {
      {Fault::targetIsADirectory, std::string("cannot write 'capture.svg': ") + std::strerror(EISDIR)},
      {Fault::writeFailsPartWay, std::string("writing 'capture.svg' failed: ") + std::strerror(EFBIG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    InTemporaryDirectory directory;
    DemoWorld world;
    OpenWindow window(&world);
    window->Choose(idStepByStep);
    pump(150);
    if (c.fault == Fault::targetIsADirectory) {
      ASSERT_TRUE(wxMkdir(directory.file("capture.svg")));
    } else {
      clickTool(window, idCapture);
      ASSERT_EQ(window.statusText(2), "capture.svg written, picture copied");
      clickTool(window, idStep);  // the next picture differs from the one kept
    }
    const auto before = entries(directory.path());
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("before"));
    wxTheClipboard->Close();
    pump(50);

    {
      std::optional<FileSizeLimit> limit;
      if (c.fault == Fault::writeFailsPartWay) limit.emplace(100);  // room for the start of the picture only
      clickTool(window, idCapture);
    }
    EXPECT_EQ(window.statusText(2), c.status);
    EXPECT_EQ(entries(directory.path()), before) << "the earlier file as it was, and nothing beside it";
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_FALSE(wxTheClipboard->IsSupported(wxDataFormat("image/svg+xml"))) << "nothing put on the clipboard";
    wxTheClipboard->Close();
  }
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
    DemoWorld world;
    OpenWindow window(&world);
    window->Choose(c.speed);
    pump(400);
    if (c.during == During::drag) {
      Body* ball = bodyNamed(world, "ball 5");
      Vector2 at;
      {
        WorldLock::Guard lock = window->thread.worldLock.forInterface();
        at = ball->position;
      }
      pointerTo(window->Canvas(), wxPoint(static_cast<int>(at.x * 100.0), static_cast<int>(400.0 - at.y * 100.0)));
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
  wxWeakRef<VantroMainFrame> frame = new VantroMainFrame("Pelmora", &world, 600, 400, 100);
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
  DemoWorld world;
  OpenWindow window(&world);
  window->Choose(idMaximumSpeed);
  Body* ball = bodyNamed(world, "ball 3");
  ASSERT_NE(ball, nullptr);
  for (int round = 0; round < 4; ++round) {
    Vector2 at;
    {
      WorldLock::Guard lock = window->thread.worldLock.forInterface();
      at = ball->position;
    }
    const wxPoint from(static_cast<int>(at.x * 100.0), static_cast<int>(400.0 - at.y * 100.0));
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
  EXPECT_EQ(window.statusText(2), "capture.svg written, picture copied");
  EXPECT_GT(window->StepCount(), 1000u);
  EXPECT_LT(window.close(), 500.0);
}

}  // namespace
}  // namespace pelmora
