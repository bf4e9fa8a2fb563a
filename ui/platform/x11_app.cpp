// The UI thread over X11: the set-up of the display connection, the
// synchronous handoff, the event pump with its wake, the clock and the
// cursor shapes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "ui/detail/settings.h"
#include "ui/platform/x11_state.h"

namespace zav {

namespace x11 {
Display* g_Display = nullptr;
Atoms g_Atoms{};
Window g_SelectionWindow = 0;
}  // namespace x11

volatile double g_UiDefaultScale = 1.0;

namespace {

using x11::g_Display;

struct Job {
  ui_main_call call;
  bool done;
};

// The calls handed to the UI thread, under their lock, and the condition
// their callers wait on. They are never destroyed: a form's render thread
// may hand a call over while the process's end runs the destructors of
// static objects, and it must find them as they were, not freed.
struct Handoff {
  std::mutex lock;
  std::condition_variable done;
  std::deque<Job*> jobs;
};
alignas(Handoff) unsigned char g_HandoffBytes[sizeof(Handoff)];
Handoff& g_Handoff = *::new (g_HandoffBytes) Handoff;
std::mutex& g_JobLock = g_Handoff.lock;
std::condition_variable& g_JobDone = g_Handoff.done;
std::deque<Job*>& g_Jobs = g_Handoff.jobs;
int g_WakeFd = -1;                      // wakes the UI thread's wait
std::atomic<int32_t> g_UiTid{0};        // the UI thread's id, 0 before one runs
std::once_flag g_UiThreadOnce;
volatile uint64_t g_PumpActive = 0;
std::atomic<int32_t> g_NoDisplay{0};    // 1 after a set-up that found no display
std::atomic<int32_t> g_SaidNoDisplay{0};

// X reports errors of single requests (a focus on an unmapped window, a
// property on a window just gone) asynchronously; none of them ends the
// program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void RunJobs() {
  for (;;) {
    Job* job = nullptr;
    {
      std::lock_guard<std::mutex> hold(g_JobLock);
      if (g_Jobs.empty()) return;
      job = g_Jobs.front();
      g_Jobs.pop_front();
    }
    const ui_main_call& c = job->call;
    const uint64_t r = dl_native_call6(reinterpret_cast<const void*>(c.fn), 6, c.args[0], c.args[1],
                                       c.args[2], c.args[3], c.args[4], c.args[5]);
    std::lock_guard<std::mutex> hold(g_JobLock);
    job->call.result = r;
    job->done = true;
    g_JobDone.notify_all();
  }
}

void WakeUiThread() {
  if (g_WakeFd >= 0) (void)platform_eventfd_write(g_WakeFd, 1);
}

[[noreturn]] void UiThreadLoop() {
  for (;;) x11::Service(-1);
}

void StartUiThread() {
  std::call_once(g_UiThreadOnce, [] {
    if (g_WakeFd < 0) g_WakeFd = platform_eventfd(0, PLATFORM_EPOLL_CLOEXEC);
    if (g_UiTid.load() != 0) return;  // the process main thread took the part
    std::thread([] {
      g_UiTid.store(platform_gettid());
      UiThreadLoop();
    }).detach();
  });
}

bool HasDark(const char* text) { return text != nullptr && std::strstr(text, "Dark") != nullptr; }

}  // namespace

namespace x11 {

void DrainEvents() {
  if (g_Display == nullptr) return;
  while (XPending(g_Display) > 0) {
    XEvent ev;
    XNextEvent(g_Display, &ev);
    HandleEvent(&ev);
  }
}

void Service(int64_t timeout_ms) {
  RunJobs();
  DrainEvents();
  pollfd fds[2];
  int n = 0;
  fds[n++] = pollfd{g_WakeFd, POLLIN, 0};
  if (g_Display != nullptr) fds[n++] = pollfd{ConnectionNumber(g_Display), POLLIN, 0};
  const int wait = timeout_ms < 0 ? -1 : static_cast<int>(timeout_ms > 1000000 ? 1000000 : timeout_ms);
  if (poll(fds, static_cast<nfds_t>(n), wait) > 0 && (fds[0].revents & POLLIN) != 0) {
    uint64_t value = 0;
    (void)platform_eventfd_read(g_WakeFd, &value);
  }
  RunJobs();
  DrainEvents();
}

}  // namespace x11

int64_t ui_cocoa_is_main_thread() {
  const int32_t tid = g_UiTid.load();
  return tid != 0 && tid == platform_gettid() ? 1 : 0;
}

uint64_t ui_cocoa_run_on_main(const void* fn, uint64_t argc, uint64_t a1, uint64_t a2, uint64_t a3,
                              uint64_t a4, uint64_t a5, uint64_t a6) {
  StartUiThread();
  Job job{ui_main_call{reinterpret_cast<uint64_t>(fn), argc, {a1, a2, a3, a4, a5, a6}, 0}, false};
  {
    std::lock_guard<std::mutex> hold(g_JobLock);
    g_Jobs.push_back(&job);
  }
  WakeUiThread();
  std::unique_lock<std::mutex> hold(g_JobLock);
  g_JobDone.wait(hold, [&] { return job.done; });
  return job.call.result;
}

const char* ui_cocoa_appearance_for(const char* name) { return HasDark(name) ? "dark" : "light"; }

int64_t ui_cocoa_app_init() {
  if (ui_cocoa_is_main_thread() == 0) {
    return static_cast<int64_t>(
        ui_cocoa_run_on_main(reinterpret_cast<const void*>(&ui_cocoa_app_init), 0, 0, 0, 0, 0, 0, 0));
  }
  if (g_Display != nullptr) return 0;
  const char* name = UiDisplayName();
  Display* d = name != nullptr ? XOpenDisplay(name) : nullptr;
  if (d == nullptr) {
    platform_write_cstr(2, "ui_cocoa: no NSApplication (no window server session?)\n");
    g_NoDisplay.store(1);
    return -1;
  }
  g_NoDisplay.store(0);
  XSetErrorHandler(IgnoreXError);
  x11::Atoms& a = x11::g_Atoms;
  a.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  a.wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  a.clipboard = XInternAtom(d, "CLIPBOARD", False);
  a.utf8 = XInternAtom(d, "UTF8_STRING", False);
  a.targets = XInternAtom(d, "TARGETS", False);
  a.text_plain = XInternAtom(d, "text/plain;charset=utf-8", False);
  a.transfer = XInternAtom(d, "ZAV_SELECTION", False);
  a.net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
  a.net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  a.net_workarea = XInternAtom(d, "_NET_WORKAREA", False);
  a.motif_hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  x11::g_SelectionWindow = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                                         CopyFromParent, CWEventMask, &attrs);
  // The desktop theme: GTK's setting names a dark theme by its name.
  setenv("ZAV_SYSTEM_APPEARANCE", ui_cocoa_appearance_for(UiDesktopTheme()), 1);
  g_UiDefaultScale = 1.0;  // X11 reports whole pixels
  g_UiHeldShift = 0;
  g_UiHeldControl = 0;
  g_UiHeldOption = 0;
  XFlush(d);
  g_Display = d;
  return 0;
}

// Without a DISPLAY name the set-up never opens one, so that is known
// before any form was shown (a never-shown form's event loop asks too).
int64_t ui_cocoa_no_display() { return g_NoDisplay.load() == 1 || UiDisplayName() == nullptr ? 1 : 0; }

void ui_cocoa_say_no_display() {
  if (g_SaidNoDisplay.exchange(1) != 0) return;
  const char* name = UiDisplayName();
  if (name == nullptr) {
    platform_write_cstr(2,
                        "ui: no display (DISPLAY is empty or not set): no window can be shown, the event loop "
                        "ends\n");
    return;
  }
  char line[512];
  (void)platform_snprintf(line, sizeof line,
                          "ui: no display at DISPLAY=%.400s: no window can be shown, the event loop ends\n", name);
  platform_write_cstr(2, line);
}

int64_t ui_cocoa_main_run() {
  int32_t none = 0;
  const int32_t self = platform_gettid();
  if (self != static_cast<int32_t>(getpid()) || !g_UiTid.compare_exchange_strong(none, self)) {
    platform_write_cstr(2, "ui_cocoa_main_run: not the main thread\n");
    return 0;
  }
  if (g_WakeFd < 0) g_WakeFd = platform_eventfd(0, PLATFORM_EPOLL_CLOEXEC);
  if (ui_cocoa_app_init() != 0) {
    g_UiTid.store(0);  // give the part back: a later operation starts a UI thread
    return -1;
  }
  UiThreadLoop();
}

int64_t ui_cocoa_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ui_cocoa_wake_loop() {
  if (platform_xchg32(&g_UiWakePending, 1) != 0) return;
  ui_event_push(0, kUiWake, 0, 0, 0, 0, 0, 0, 0, 0);
  if (g_PumpActive != 0) WakeUiThread();
}

int64_t ui_cocoa_pump(ui_event* event, int64_t timeout) {
  if (ui_event_pop(event) != 0) return 1;
  if (ui_cocoa_is_main_thread() == 0) {
    const int64_t deadline = ui_cocoa_clock_ms() + timeout;
    for (;;) {
      const uint32_t seq = g_UiEventQueue.seq;
      if (ui_event_pop(event) != 0) return 1;
      int64_t wait = -1;
      if (timeout >= 0) {
        const int64_t remaining = deadline - ui_cocoa_clock_ms();
        if (remaining <= 0) return 0;
        wait = remaining;
      }
      (void)platform_futex_wait_ms(&g_UiEventQueue.seq, seq, wait);
    }
  }
  if (g_Display == nullptr) return 0;
  const int64_t deadline = ui_cocoa_clock_ms() + timeout;
  int64_t got = 0;
  g_PumpActive = 1;
  for (;;) {
    if (ui_event_pop(event) != 0) {
      got = 1;
      break;
    }
    int64_t wait = -1;
    if (timeout >= 0) {
      wait = deadline - ui_cocoa_clock_ms();
      if (wait < 0) wait = 0;
    }
    x11::Service(wait);
    if (wait == 0 || (timeout >= 0 && ui_cocoa_clock_ms() >= deadline)) {
      got = ui_event_pop(event);
      break;
    }
  }
  g_PumpActive = 0;
  return got;
}

int64_t ui_cocoa_cursor_for_shape(int64_t shape) {
  switch (shape) {
    case 152:  // xterm
    case 58:   // hand1
    case 60:   // hand2
    case 34:   // crosshair
    case 130:  // tcross
    case 108:  // sb_h_double_arrow
    case 116:  // sb_v_double_arrow
    case 52:   // fleur
    case 88:   // pirate
      return shape;
    default:
      return 68;  // left_ptr, the arrow
  }
}

uint64_t ui_cocoa_window_layer(uint64_t handle) {
  if (handle == 0) return 0;
  const int64_t count = __atomic_load_n(&g_UiWindows.count, __ATOMIC_ACQUIRE);
  for (int64_t i = 0; i < count; ++i) {
    if (static_cast<uint64_t>(g_UiWindows.slots[i].handle) == handle) {
      return static_cast<uint64_t>(g_UiWindows.slots[i].layer);
    }
  }
  return 0;
}

}  // namespace zav
