// A script's form on a display of its own: zav runs a script that draws a
// frame into a V_Form and runs its event loop; the test finds the window by
// its title, reads the frame back from the screen, drives the mouse and the
// keyboard with synthetic input (XTest) and reads the handler calls the
// script printed, in order. Without Xvfb the test is skipped.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ui/golden_image.h"
#include "tests/ui/xvfb_server.h"

// After gtest, whose names the X headers' macros (None, Bool) would hit.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Bounds for what the server and the script do in their own time: generous,
// so that they hold on a loaded machine; the test fails only past them.
constexpr auto kPatience = std::chrono::seconds(60);

template <typename F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

constexpr const char* kTitle = "zav form end to end";
constexpr int kLeft = 40, kTop = 30, kWidth = 200, kHeight = 150;

constexpr const char* kScript = R"(class MyGM : V_GM {}
class MyGPU : V_GPU {}
class MyForm : V_Form
{
   int OnMouseLDown(int ptr x, int ptr y) { print "down "; print x; print " "; print y; print "\n"; return 0; }
   int OnMouseLUp(int ptr x, int ptr y) { print "up "; print x; print " "; print y; print "\n"; return 0; }
   int OnMouseRDown(int ptr x, int ptr y) { print "right down "; print x; print " "; print y; print "\n"; return 0; }
   int OnKeyDown(int ptr k) { print "key "; print k; print "\n"; return 0; }
   int OnChar(int ptr c, string ptr t) { print "char "; print c; print " " + t + "\n"; return 0; }
   int OnKeyUp(int ptr k)
   {
      print "keyup "; print k; print "\n";
      if (k == 27) EndExclusive();
      return 0;
   }
}
MyForm f = new MyForm;
MyGM g = new MyGM;
MyGPU gpu = new MyGPU;
f.SetWinTitle("zav form end to end");
f.SetSize(200, 150);
f.MoveTo(40, 30);
f.SetGpuTarget();
gpu.Init();
gpu.BeginFrame(0, 0);
g.CheckBuf(200, 150);
g.FillRect(0, 0, 200, 150, 0xFFFF0000);
gpu.EndFrame();
print "shown "; print f.Show(); print "\n";
f.DoEvents();
print "done\n";
)";

// The top-level window whose name is the title, or 0.
Window FindByTitle(Display* d) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == kTitle) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

unsigned long ScreenPixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return p & 0xFFFFFF;
}

// Runs zav on the script with the test's display, calls drive (with this
// side's connection) while it runs, and gives what it printed once it has
// ended; empty when it did not end within the bound.
template <typename Drive>
std::string RunScript(const char* text, Drive drive) {
  const std::string display = zav_test::Server();
  EXPECT_FALSE(display.empty());
  Display* me = nullptr;
  EXPECT_TRUE(Eventually([&] { return (me = XOpenDisplay(display.c_str())) != nullptr; }));
  if (me == nullptr) return "";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zav_form_e2e_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "form.zav").string();
  const std::string out = (dir / "out.txt").string();
  std::ofstream(script) << text;

  const std::string env_display = "DISPLAY=" + display;
  char* envp[] = {const_cast<char*>(env_display.c_str()), nullptr};
  const char* argv[] = {ZAV_TEST_ZAV, "-quiet", script.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  std::string printed;
  if (spawned == 0) {
    drive(me);
    int status = -1;
    const bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the script's event loop did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::stringstream text_out;
    text_out << std::ifstream(out).rdbuf();
    printed = text_out.str();
  }
  XCloseDisplay(me);
  std::filesystem::remove_all(dir);
  return printed;
}

TEST(FormEndToEnd, TitleFrameAndHandlersInOrder) {
  if (!zav_test::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string printed = RunScript(kScript, [](Display* me) {
    // The window carries the script's title; the frame's red reaches the screen.
    Window win = 0;
    EXPECT_TRUE(Eventually([&] { return (win = FindByTitle(me)) != 0; })) << "no window named " << kTitle;
    const int cx = kLeft + kWidth / 2, cy = kTop + kHeight / 2;
    EXPECT_TRUE(Eventually([&] { return ScreenPixel(me, cx, cy) == 0xFF0000; }))
        << std::hex << ScreenPixel(me, cx, cy);
    if (win == 0) return;
    // Input goes to the window under the pointer, which has the focus.
    XSetInputFocus(me, win, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(me, DefaultScreen(me), cx, cy, CurrentTime);
    XTestFakeButtonEvent(me, 1, True, CurrentTime);
    XTestFakeButtonEvent(me, 1, False, CurrentTime);
    XTestFakeButtonEvent(me, 3, True, CurrentTime);
    XTestFakeButtonEvent(me, 3, False, CurrentTime);
    for (KeySym k : {static_cast<KeySym>(XK_a), static_cast<KeySym>(XK_Escape)}) {
      const KeyCode code = XKeysymToKeycode(me, k);
      XTestFakeKeyEvent(me, code, True, CurrentTime);
      XTestFakeKeyEvent(me, code, False, CurrentTime);
    }
    XFlush(me);
  });
  const std::string expected =
      "shown 1\n"
      "down 100 75\n"
      "up 100 75\n"
      "right down 100 75\n"
      "key 65\n"
      "char 97 a\n"
      "keyup 65\n"
      "key 27\n"
      "keyup 27\n"
      "done\n";
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

// A shown form keeps its script object: the handlers of a form whose last
// variable went away still run on the object, which is not released. The
// clipboard methods of V_System act once the first form is shown.
TEST(FormEndToEnd, AShownFormKeepsItsScriptObject) {
  if (!zav_test::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string printed = RunScript(R"(class MyForm : V_Form
{
   string name;
   int OnCustomEvent(int ptr v)
   {
      print "custom "; print v; print " " + name + "\n";
      EndExclusive();
      return 0;
   }
}
class MySystem : V_System {}
MyForm::~MyForm() { print "released\n"; }
MySystem sys = new MySystem;
variant text = "clip text";
variant got = "none";
void open()
{
   MyForm f = new MyForm;
   f.name = "kept";
   sys.CopyToClipboard(text, 1);
   sys.GetFromClipboard(got, 1);
   print "before "; print got; print "\n";
   print "shown "; print f.Show(); print "\n";
   f.SendCustomEvent(4);
}
open();
sys.CopyToClipboard(text, 1);
sys.GetFromClipboard(got, 1);
print "after "; print got; print "\n";
DoEvents();
print "done\n";
)", [](Display*) {});
  EXPECT_EQ(printed.substr(printed.find("before")), "before none\nshown 1\nafter clip text\ncustom 4 kept\ndone\n")
      << printed;
}

// The window's pixels, 0xFF000000 | RGB, row by row; empty when the
// server gave none.
std::vector<uint32_t> ScreenPixels(Display* d, int x, int y, int w, int h) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            AllPlanes, ZPixmap);
  std::vector<uint32_t> out;
  if (image == nullptr) return out;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) out.push_back(0xFF000000u | (XGetPixel(image, col, row) & 0xFFFFFF));
  }
  XDestroyImage(image);
  return out;
}

// An outlined rectangle and a text with descenders, drawn by a script's
// form and read back from the screen: the outline is whole and inside its
// rectangle, the tails of g, j, p and q reach below Z, and the window
// matches its stored image.
TEST(FormEndToEnd, AnOutlineAndATextWithDescendersReachTheScreen) {
  if (!zav_test::HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
  constexpr int kW = 300, kH = 100;
  std::vector<uint32_t> pixels;
  const std::string printed = RunScript(R"(class MyGM : V_GM {}
class MyGPU : V_GPU {}
class MyForm : V_Form
{
   int OnKeyUp(int ptr k)
   {
      if (k == 27) EndExclusive();
      return 0;
   }
}
MyForm f = new MyForm;
MyGM g = new MyGM;
MyGPU gpu = new MyGPU;
f.SetWinTitle("zav form end to end");
f.SetSize(300, 100);
f.MoveTo(40, 30);
f.SetGpuTarget();
gpu.Init();
gpu.BeginFrame(0, 0);
g.CheckBuf(300, 100);
g.FillRect(0, 0, 300, 100, 0xFF000000);
g.PaintRect(140, 20, 280, 80, 0xFFFFFFFF);
g.DrawText(10, 20, 130, 90, 0xFFFFFFFF, "Zgjpq2");
gpu.EndFrame();
print "shown "; print f.Show(); print "\n";
f.DoEvents();
print "done\n";
)", [&](Display* me) {
    Window win = 0;
    EXPECT_TRUE(Eventually([&] { return (win = FindByTitle(me)) != 0; })) << "no window named " << kTitle;
    // The far corner of the outline is lit once the frame is shown.
    EXPECT_TRUE(Eventually([&] { return ScreenPixel(me, kLeft + 279, kTop + 79) == 0xFFFFFF; }));
    pixels = ScreenPixels(me, kLeft, kTop, kW, kH);
    if (win == 0) return;
    XSetInputFocus(me, win, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(me, DefaultScreen(me), kLeft + 10, kTop + 10, CurrentTime);
    const KeyCode escape = XKeysymToKeycode(me, XK_Escape);
    XTestFakeKeyEvent(me, escape, True, CurrentTime);
    XTestFakeKeyEvent(me, escape, False, CurrentTime);
    XFlush(me);
  });
  EXPECT_NE(printed.find("shown 1\ndone\n"), std::string::npos) << printed;
  ASSERT_EQ(pixels.size(), static_cast<size_t>(kW * kH));
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * kW + x)] & 0xFFFFFF; };
  // The outline: every pixel from (140, 20) to (279, 79) on its edges, and
  // nothing around it.
  int wrong = 0;
  for (int y = 10; y < 90; ++y) {
    for (int x = 135; x < kW; ++x) {
      const bool on = (x >= 140 && x <= 279 && (y == 20 || y == 79)) || (y >= 20 && y <= 79 && (x == 140 || x == 279));
      if (at(x, y) != (on ? 0xFFFFFFu : 0u)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The lowest inked row of each glyph's columns: Z's first, then the rest.
  int lowest_z = -1, lowest_rest = -1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < 135; ++x) {
      if (at(x, y) == 0) continue;
      if (x < 10 + 8) lowest_z = y;  // Z takes the first columns of the text
      lowest_rest = y;
    }
  }
  EXPECT_GT(lowest_z, 0);
  EXPECT_GT(lowest_rest, lowest_z + 2) << "the tails of g, j, p and q";
  fx::ExpectGoldenPixels(pixels, kW, kH, "form_outline_text.png");
}

}  // namespace
