// V_Form without a display: the records and the class table, the methods
// that work on the record alone, the warnings, the event loop over the UI
// event queue with its routing, every event kind's handler calls (through a
// recording call host and a fixed clock), custom events, the close request,
// and the capture manager.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fd_capture.h"
#include "tests/thread_wait.h"
#include "tests/ui/method_call_fixture.h"
#include "builtins/classes/system_classes.h"
#include "ui/ui.h"

using namespace zav;

namespace {

using FormMethod = int64_t (*)(uint64_t*, uint64_t, uint64_t*);

// ---- A form object as the executive would make it ----------------------------------------

struct TestForm {
  FormObject* native = nullptr;
  uint64_t body[5] = {};  // a script object: word 2 the native record
  TestForm() {
    // The class descriptor keeps its constructor as a plain word, so it is cast to a function that
    // takes nothing and returns the address of the new native object.
    native = reinterpret_cast<FormObject*>(reinterpret_cast<uint64_t (*)()>(FormClassDescriptor()->Constructor)());
    body[0] = 0;
    // FormRecordOfObject starts from the script object and goes through word 2, so this word must
    // be set before ref() is handed to any method.
    body[2] = reinterpret_cast<uint64_t>(native);
  }
  FormRecord* record() const { return native->formRecord; }
  uint64_t ref() const { return reinterpret_cast<uint64_t>(body); }
  // Starts a fresh call on the native object, with the script reference in argument word 2. A test
  // that reads output slots keeps the returned call in a variable, since the slots belong to that
  // one call.
  fx::Call Call() {
    fx::Call c(native);
    c.args[2] = ref();
    return c;
  }
};

// Ids start at 1 and a row of the method table is two words, the second being the function. Id 19,
// Show, is therefore word 2 * 18 + 1 = 37.
FormMethod Method(uint64_t id) {
  return reinterpret_cast<int64_t (*)(uint64_t*, uint64_t, uint64_t*)>(FormClassDescriptor()->Methods[2 * (id - 1) + 1]);
}

// Finds a method id by its whole signature line. The match is exact: "int HideCursor " needs its
// trailing space, and the parameters tell the two SendCustomEvent rows apart, 82 with an int alone
// and 36 with an added variant.
uint64_t IdOf(const std::string& signature) {
  for (uint64_t id = 1; id <= kFormMethodCount; ++id)
    if (signature == FormMethodLine(id)) return id;
  ADD_FAILURE() << signature;
  return 0;
}

// For methods called without arguments. Tests that pass some build the call themselves and add
// them before Run.
int64_t Invoke(TestForm& f, const std::string& signature) { return f.Call().Run(Method(IdOf(signature))); }

// ---- A call host that records the handler calls --------------------------------------------

std::vector<std::string> g_Calls;
// Tests shrink this list to play a class that lacks handlers. A name must also be in kNames to be
// found.
std::vector<std::string> g_Known;  // the methods the test class has
// Counts each lookup, hit or miss, so a test can tell a cached handler from one that is sought
// again.
uint64_t g_Lookups = 0;
// Stands still until a test moves it, which makes click timing exact and independent of the
// machine's speed.
uint64_t g_Now = 1000;
// What the recorded OnCloseRequest answers: 0 lets the loop go on, 1 stops it.
int64_t g_CloseAnswer = 0;

// A handler's position here is its identity: FindMethod returns 0x100 plus the index and Call
// turns that back into the name. OnMouseLDown at index 1 becomes 0x101.
constexpr const char* kNames[] = {"OnKeyDown",     "OnMouseLDown", "OnMouseLUp",  "OnMouseRDown",  "OnMouseRUp",
                                  "OnMouseMove",   "OnMouseOff",   "OnMouseWheel", "OnDblClick",   "OnChar",
                                  "OnKeyUp",       "OnCustomEvent", "OnCloseRequest", "OnPaint",   "OnResize",
                                  "OnMouseBtnDown", "OnMouseBtnUp"};

bool HasExec() { return true; }
// An arbitrary module number; Call checks that the same one comes back with each handler call.
uint64_t CurrentModule() { return 3; }
uint64_t FindMethod(uint64_t, const char* name) {
  // Counted before the search, so a failed lookup counts as well.
  ++g_Lookups;
  for (const std::string& k : g_Known) {
    if (k != name) continue;
    for (uint64_t i = 0; i < std::size(kNames); ++i)
      if (k == kNames[i]) return 0x100 + i;
  }
  // 0 means the class has no such method, which is why the found ones start at 0x100 and not at 0.
  return 0;
}

// Each argument word points at an int, except OnChar's second, a string.
void Call(uint64_t function, uint64_t module, uint64_t object, const uint64_t* args, uint64_t n, int64_t kind,
          uint64_t* result) {
  const std::string name = kNames[function - 0x100];
  std::string s = name + "(";
  for (uint64_t i = 0; i < n; ++i) {
    if (i != 0) s += ",";
    if (name == "OnChar" && i == 1) {
      // The string argument points at two words, first the length and then the address of the
      // bytes. The text is built from the length, so no terminator is needed.
      const auto* slot = reinterpret_cast<const uint64_t*>(args[i]);
      s += "\"" + std::string(reinterpret_cast<const char*>(slot[1]), slot[0]) + "\"";
    } else {
      // Read as signed, so a coordinate of -3 is recorded as "-3" and not as a huge number.
      s += std::to_string(*reinterpret_cast<const int64_t*>(args[i]));
    }
  }
  s += ")";
  EXPECT_EQ(module, 3u);
  EXPECT_NE(object, 0u);
  g_Calls.push_back(s);
  // The result slot is written for this handler alone, and only when the caller asks with kind 2;
  // for other calls it stays as the caller left it.
  if (name == "OnCloseRequest" && kind == 2) result[0] = static_cast<uint64_t>(g_CloseAnswer);
}

uint64_t NowMs() { return g_Now; }

// All fields start at zero, so a test sets just those that its event kind uses.
ui_event Event(int64_t kind) {
  ui_event e{};
  e.kind = kind;
  return e;
}

// Empties the event queue, which outlives a single test, so that leftovers of one test are not
// dispatched in the next.
void Drain() {
  ui_event e;
  while (ui_event_pop(&e) == 1) {
  }
  // Popping by hand goes round the form event loop, so the flag is cleared here too. Otherwise a
  // wake could stay marked as pending while the queue is empty.
  g_UiWakePending = 0;
}

// The call host, the stop flag, the modal form, the click state and the queue are globals, so
// SetUp puts each into a known state and TearDown gives back the real call host.
class Forms : public testing::Test {
 protected:
  void SetUp() override {
    // Keeps Show from finding an X display on a developer's machine; the Show tests expect it to
    // fail.
    unsetenv("DISPLAY");
    g_FormCallHost = {HasExec, CurrentModule, FindMethod, Call, NowMs};
    g_Calls.clear();
    // By default the test class has every handler. A test that wants fewer must change the list
    // before Shown, because that is where handlers are looked up.
    g_Known.assign(std::begin(kNames), std::end(kNames));
    g_Lookups = 0;
    g_Now = 1000;
    g_CloseAnswer = 0;
    StopEvents = 0;
    ModalForm = nullptr;
    ClickState = 0;
    // Warnings are given once per id for the whole process, so without this reset the outcome
    // would depend on which test ran first.
    ResetNativeUiWarningsForTests();
    Drain();
  }
  void TearDown() override {
    g_FormCallHost = kFormExecHost;
    StopEvents = 0;
    ModalForm = nullptr;
    Drain();
  }
  // A form whose handlers are resolved, as after its first Show.
  FormRecord* Shown(TestForm& f) {
    FormRecord* r = f.record();
    // Handler calls pass the script object along, and the recording host expects it to be nonzero,
    // so it is set here in place of Show.
    r->scriptObject = f.ref();
    ResolveFormHandlers(r);
    return r;
  }
};

// ---- Records and the class --------------------------------------------------------------------

TEST_F(Forms, ANewFormIsHiddenWithItsDefaultSize) {
  TestForm f;
  const FormRecord* r = f.record();
  EXPECT_EQ(r->width, 600);
  EXPECT_EQ(r->height, 800);
  EXPECT_EQ(r->created, 0);
  EXPECT_EQ(Invoke(f, "int IsHidden"), 1);
  EXPECT_EQ(f.native->self, f.native);
  EXPECT_EQ(f.native->tree.root.marker, HierNodeMarker);
  EXPECT_EQ(f.native->tree.methods->GetClassDesc(&f.native->tree), FormClassDescriptor());
  EXPECT_EQ(FormRecordOfObject(f.ref()), r);
  EXPECT_EQ(FormRecordOfObject(0), nullptr);
  // Word 2, where the native object belongs, is zero here, and that must give no record instead of
  // a read through null.
  uint64_t other[3] = {0, 0, 0};
  EXPECT_EQ(FormRecordOfObject(reinterpret_cast<uint64_t>(other)), nullptr) << "no native object";
}

TEST_F(Forms, TheClassHasItsHundredRowsAndTheTreeHooks) {
  const BinaryClassDesc* d = FormClassDescriptor();
  EXPECT_STREQ(d->Name, "V_Form");
  EXPECT_NE(d->Words3[kHierReadHookWord], 0u);
  EXPECT_NE(d->Words3[kHierWrittenHookWord], 0u);
  // The table ends with a zero word after its last row. With 100 rows the words 0 to 199 are in
  // use, 199 is the last function and 200 is the end mark.
  EXPECT_EQ(d->Methods[2 * kFormMethodCount], 0u);
  EXPECT_NE(d->Methods[2 * kFormMethodCount - 1], 0u);
  EXPECT_STREQ(FormMethodLine(19), "int Show");
  EXPECT_STREQ(FormMethodLine(53), "int HideCursor ");
  EXPECT_STREQ(FormMethodLine(82), "int SendCustomEvent int ptr");
  EXPECT_STREQ(FormMethodLine(36), "int SendCustomEvent int ptr variant ptr");
  // Word 2 * 92 + 1 is the function of id 93; the ids after it share that one function.
  for (uint64_t id = 94; id <= 100; ++id) EXPECT_EQ(d->Methods[2 * (id - 1) + 1], d->Methods[2 * 92 + 1]);
  // The tree rows are B_Hier's own entries, but for H_Add, H_Remove and H_Clear.
  const uint64_t* hier = HierClassDescriptor()->Methods;
  for (uint64_t row = 0; row < 17; ++row) {
    // Rows count from 0 here, so 6 to 8 are ids 7 to 9. The check works both ways: these three
    // must differ from the base class, and the other rows must be identical to it.
    const bool own = row >= 6 && row <= 8;
    EXPECT_EQ(d->Methods[2 * row + 1] == hier[2 * row + 1], !own) << row;
  }
}

// ---- Show without a display ----------------------------------------------------------------------

TEST_F(Forms, ShowWithoutADisplayFailsAndLeavesTheFormConstructed) {
  TestForm f;
  // Descriptor 2 is standard error. Only text naming V_Form is ruled out, since the display layer
  // may print messages of its own.
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Invoke(f, "int Show"), 0); });
  EXPECT_EQ(err.find("V_Form"), std::string::npos) << err;
  const FormRecord* r = f.record();
  EXPECT_EQ(r->created, 0);
  EXPECT_EQ(r->hidden, 1);
  EXPECT_EQ(r->renderStarted, 0);
  // A failed Show must leave no trace in the shared state: no table entry, no main form and no
  // clipboard hook.
  EXPECT_EQ(FormTable.count, 0u);
  EXPECT_EQ(MainForm, nullptr);
  EXPECT_EQ(ClipboardReadHook, nullptr);
  EXPECT_EQ(MainFormStatus(0), 0xFFFFu);
  // The handlers were looked up all the same, once.
  EXPECT_EQ(r->handlersResolved, 1);
  // Handlers are resolved before the window is tried, so even a failed Show looks each one up. The
  // second Show finds handlersResolved set and adds no lookups, which the same count after it
  // proves.
  EXPECT_EQ(g_Lookups, kFormHandlerCount);
  (void)zav_test::Capture(2, [&] { (void)Invoke(f, "int Show"); });
  EXPECT_EQ(g_Lookups, kFormHandlerCount);
}

TEST_F(Forms, AFullFormTableRefusesTheNextWindow) {
  TestForm f;
  // Only the count is raised, with no entries behind it, which is enough for Show to refuse.
  FormTable.count = kFormTableMax;
  const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(Invoke(f, "int Show"), 0); });
  // Put back before the checks, because the table is global and SetUp does not reset it; a stale
  // count would make later Show calls fail.
  FormTable.count = 0;
  EXPECT_EQ(err, "V_Form.Show: more than 64 native windows\n");
  EXPECT_EQ(f.record()->created, 0);
  EXPECT_EQ(f.record()->hidden, 1);
}

TEST_F(Forms, AnExclusiveShowThatCannotShowReturnsAtOnce) {
  TestForm f;
  StopEvents = 0;
  fx::Call c = f.Call();
  // The size wanted for the exclusive window. The record must still say 600 afterwards, because
  // the size is not applied when no window could be made.
  c.Int(300).Int(200);
  (void)zav_test::Capture(2, [&] { (void)c.Run(Method(IdOf("int ShowExclusive int ptr int ptr"))); });
  // With no window there is nothing to end a modal loop, so the call must return without entering
  // one and leave neither a modal form nor a stop flag behind.
  EXPECT_EQ(ModalForm, nullptr);
  EXPECT_EQ(StopEvents, 0);
  EXPECT_EQ(f.record()->hidden, 1);
  EXPECT_EQ(f.record()->width, 600) << "no size change without a window";
}

TEST_F(Forms, HideBeforeShowOnlyMarksTheRecord) {
  TestForm f;
  // A new form is already hidden, so the mark is cleared first to make the effect of Hide visible.
  f.record()->hidden = 0;
  EXPECT_EQ(Invoke(f, "int Hide"), 0) << "no result of its own: 0";
  EXPECT_EQ(f.record()->hidden, 1);
}

// ---- Titles, frames, words -------------------------------------------------------------------

TEST_F(Forms, ATitleKeepsAtMost255Bytes) {
  TestForm f;
  fx::Call c = f.Call();
  // 300 bytes go in and 255 are kept. Comparing the title as a C string also proves that a
  // terminator follows the last kept byte.
  c.Str(std::string(300, 'q'));
  EXPECT_EQ(c.Run(Method(IdOf("int SetWinTitle string ptr"))), 0);
  EXPECT_EQ(f.record()->titleSet, 1);
  EXPECT_EQ(std::string(f.record()->title), std::string(255, 'q'));
  fx::Call d = f.Call();
  // The other title method writes the same field. A shorter title must end where it ends, with
  // none of the earlier q's showing after it.
  d.Str("short");
  (void)d.Run(Method(IdOf("int SetWindowTitle string ptr")));
  EXPECT_STREQ(f.record()->title, "short");
}

TEST_F(Forms, RefreshRequestsAFrameAndWakesTheRenderer) {
  TestForm f;
  EXPECT_EQ(Invoke(f, "int Refresh"), 0);
  EXPECT_EQ(f.record()->framePending, 1);
  // The wake word goes from 0 to 1, so a renderer waiting for it to change sees the request
  // besides the pending frame mark.
  EXPECT_EQ(f.record()->renderWake, 1u);
}

TEST_F(Forms, SetGpuTargetMakesOneTargetAndMakesItCurrent) {
  TestForm f;
  EXPECT_EQ(Invoke(f, "int SetGpuTarget"), 1);
  ui_gpu_target* t = f.record()->gpuTarget;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ui_gpu_target_current(), t);
  EXPECT_EQ(Invoke(f, "int SetGpuTarget"), 1);
  // The second call must reuse the target: same address, and the answer is still 1.
  EXPECT_EQ(f.record()->gpuTarget, t);
  // The current target is not part of the form, so it is cleared here to keep it from reaching the
  // next test.
  ui_gpu_target_set_current(nullptr);
}

TEST_F(Forms, PaintWordIsAnAutoResetEvent) {
  TestForm f;
  const FormMethod wake = Method(IdOf("int PaintFutexWake"));
  const FormMethod wait = Method(IdOf("int PaintFutexWait"));
  (void)f.Call().Run(wake);
  (void)f.Call().Run(wait);  // returns at once
  // The wait took the earlier wake and set the word back to 0. A wake that comes first is thus
  // remembered, not lost.
  EXPECT_EQ(f.record()->paintWord, 0u);
  (void)f.Call().Run(wake);
  (void)f.Call().Run(wake);
  (void)f.Call().Run(wait);
  EXPECT_EQ(f.record()->paintWord, 0u) << "two wakes let one wait through";
  // A waiter blocks until the next wake.
  std::atomic<int> through{0};
  std::thread waiter([&] {
    (void)f.Call().Run(wait);
    through = 1;
  });
  // This holds however the threads are scheduled: the word is 0, so the waiter is either not
  // started yet or blocked. The wake below works in both cases, because it is kept until a wait
  // takes it.
  EXPECT_EQ(through.load(), 0);
  (void)f.Call().Run(wake);
  waiter.join();
  EXPECT_EQ(through.load(), 1);
}

TEST_F(Forms, OutputLockIsTakenAndGivenBack) {
  TestForm f;
  (void)Invoke(f, "int LockOutput");
  EXPECT_EQ(f.record()->outputLock, 1u);
  std::atomic<int> held{0};
  // Takes the lock from a second thread while this one holds it, so it can set held only after the
  // unlock below.
  std::thread other([&] {
    (void)Invoke(f, "int LockOutput");
    held = 1;
    (void)Invoke(f, "int UnlockOutput");
  });
  // No sleep is needed: whether the other thread has reached the lock or not, it cannot have
  // passed it.
  EXPECT_EQ(held.load(), 0);
  (void)Invoke(f, "int UnlockOutput");
  other.join();
  EXPECT_EQ(held.load(), 1);
  // The word must be back at 0 even after two threads competed for the lock.
  EXPECT_EQ(f.record()->outputLock, 0u);
}

// ---- Warnings and empty methods ---------------------------------------------------------------

TEST_F(Forms, WarningMethodsWarnOncePerIdAndYieldZero) {
  const char* const kWarning[] = {"RecalcWidget", "ShowCombo",  "HideCombo",       "AddCustomEvent",
                                  "GetWidgetCoor", "H_GetNodeByCoor", "SetFocusOrder", "MoveWithStick",
                                  "SetFpsMode",  "SetFps",     "AddPeriodicRect", "RemovePeriodicRect",
                                  "GetPeriodicRect"};
  // Runs parallel to kWarning: the entry at each index is the id of the name at the same index, so
  // both lists must be changed together.
  const uint64_t kIds[] = {18, 25, 26, 35, 39, 40, 41, 45, 69, 70, 87, 88, 89};
  TestForm f;
  for (uint64_t i = 0; i < std::size(kIds); ++i) {
    const std::string name = kWarning[i];
    const std::string line = FormMethodLine(kIds[i]);
    // Skips the four characters of "int " and takes one more than the name, which must be a space
    // if parameters follow. This stops "SetFps" from passing for the row of "SetFpsMode".
    ASSERT_EQ(line.substr(4, name.size() + 1), name + (line.size() > name.size() + 4 ? " " : "")) << line;
    // Both calls run inside one capture, so a single line in the output shows that the second call
    // was silent.
    const std::string err = zav_test::Capture(2, [&] {
      EXPECT_EQ(f.Call().Run(Method(kIds[i])), 0);
      EXPECT_EQ(f.Call().Run(Method(kIds[i])), 0);
    });
    EXPECT_EQ(err, "V_Form." + name + ": not in the native UI engine yet\n");
  }
}

TEST_F(Forms, TheWarningFlagsBelongToIdsAcrossClasses) {
  // The flag depends on the id alone: V_ImgOp uses up 70, so V_Form.SetFps with the same id prints
  // nothing. 255 is the last id with a flag and warns once, while 256 has none and warns both
  // times. That makes four lines from six calls.
  const std::string err = zav_test::Capture(2, [] {
    WarnNotInNativeUi("V_ImgOp", "Sepia", 70);
    WarnNotInNativeUi("V_Form", "SetFps", 70);
    WarnNotInNativeUi("V_Form", "X", 256);
    WarnNotInNativeUi("V_Form", "X", 256);
    WarnNotInNativeUi("V_Form", "Y", 255);
    WarnNotInNativeUi("V_Form", "Y", 255);
  });
  EXPECT_EQ(err,
            "V_ImgOp.Sepia: not in the native UI engine yet\n"
            "V_Form.X: not in the native UI engine yet\n"
            "V_Form.X: not in the native UI engine yet\n"
            "V_Form.Y: not in the native UI engine yet\n");
}

// Methods without a result of their own answer 0 (they left the result
// slot as it was, so a script read whatever it held).
TEST_F(Forms, ReservedRowsYieldMinusOneAndEmptyMethodsAnswerZero) {
  TestForm f;
  for (uint64_t id = 93; id <= 100; ++id) EXPECT_EQ(f.Call().Run(Method(id)), -1) << id;
  for (const char* s : {"int ScreenToForm int ptr int ptr", "int FormToScreen int ptr int ptr", "int SetFocus",
                        "int SetOnTop int ptr", "int SendCustomEvent int ptr variant ptr",
                        "int SetCursorPos int ptr int ptr", "int HideCursor ", "int ShowCursor ",
                        "int ApplySize int ptr int ptr", "int Update", "int Repaint", "int SetCapture",
                        "int ReleaseCapture", "int NewSys"}) {
    fx::Call c = f.Call();
    // Two integers are passed whether or not the method takes them. The first must still be 1
    // afterwards, so ScreenToForm, for one, leaves its coordinates as they were.
    c.Int(1).Int(2);
    const std::string err = zav_test::Capture(2, [&] { EXPECT_EQ(c.Run(Method(IdOf(s))), 0) << s; });
    EXPECT_EQ(err, "") << s;
    EXPECT_EQ(c.Out(0), 1u);
  }
}

// ---- Geometry before Show -----------------------------------------------------------------------

TEST_F(Forms, GeometryMethodsChangeOnlyTheRecordBeforeShow) {
  TestForm f;
  fx::Call size = f.Call();
  size.Int(100).Int(50);
  (void)size.Run(Method(IdOf("int SetSize int ptr int ptr")));
  fx::Call move = f.Call();
  // Positions are signed; the word is cast back when read, so -7 must survive the trip through the
  // record.
  move.Int(static_cast<uint64_t>(-7)).Int(9);
  (void)move.Run(Method(IdOf("int MoveTo int ptr int ptr")));
  fx::Call rect = f.Call();
  // Four slots for GetRect to fill, in the order x, y, width, height.
  rect.Int(0).Int(0).Int(0).Int(0);
  (void)rect.Run(Method(IdOf("int GetRect int ptr int ptr int ptr int ptr")));
  EXPECT_EQ(static_cast<int64_t>(rect.Out(0)), -7);
  EXPECT_EQ(rect.Out(1), 9u);
  EXPECT_EQ(rect.Out(2), 100u);
  EXPECT_EQ(rect.Out(3), 50u);
  (void)Invoke(f, "int Maximize");
  (void)Invoke(f, "int Minimize");
  EXPECT_EQ(f.record()->windowState, 0) << "no window yet";
  // The desktop without a display is 320 by 200.
  (void)Invoke(f, "int CenterOnScreen");
  // Half of what the form leaves free: (320 - 100) / 2 = 110 across and (200 - 50) / 2 = 75 down.
  EXPECT_EQ(f.record()->x, 110);
  EXPECT_EQ(f.record()->y, 75);
  fx::Call wide = f.Call();
  // Larger than the desktop both ways, so centring would give negative positions. They are held at
  // 0, which keeps the top left corner in view.
  wide.Int(601).Int(900);
  (void)wide.Run(Method(IdOf("int SetSize int ptr int ptr")));
  (void)Invoke(f, "int CenterOnScreen");
  EXPECT_EQ(f.record()->x, 0);
  EXPECT_EQ(f.record()->y, 0);
  fx::Call pos = f.Call();
  // Starts from 5 so that a 0 read back must have been written by the method.
  pos.Int(5).Int(5);
  (void)pos.Run(Method(IdOf("int GetWindowPos int ptr int ptr")));
  EXPECT_EQ(pos.Out(0), 0u);
  fx::Call input = f.Call();
  input.Int(1).Int(2).Int(3).Int(4).Int(5);
  EXPECT_EQ(input.Run(Method(IdOf("int SetTextInput int ptr int ptr int ptr int ptr int ptr"))), 0);
  fx::Call text = f.Call();
  text.Str("abc");
  EXPECT_EQ(text.Run(Method(IdOf("int GetTextWidth string ptr"))), 0) << "no drawing object";
}

// ---- The event loop ---------------------------------------------------------------------------

TEST_F(Forms, AnEmptyQueueEndsAStepAtOnce) {
  TestForm f;
  fx::Call c = f.Call();
  // Even a negative argument must not make a step wait when the queue is empty.
  c.Int(static_cast<uint64_t>(-5));
  EXPECT_EQ(c.Run(Method(IdOf("int DoEventsStep int ptr"))), 0);
  EXPECT_EQ(RunFormEvents(nullptr, 0, 0), 0);
}

TEST_F(Forms, AStepHandlesAtMostItsBudget) {
  TestForm f;
  FormRecord* r = Shown(f);
  // These events name window 0, so they go to the form given to RunFormEvents. The x value numbers
  // them, which lets the calls show where a step stopped.
  for (int i = 0; i < 40; ++i) ui_event_push(0, kUiPointerMove, i, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(RunFormEvents(r, 0, 32), 0);
  EXPECT_EQ(g_Calls.size(), 32u);
  // The first 32 events are x = 0 to 31. The other 8 stay queued in order, and the second step
  // delivers them for a total of 40.
  EXPECT_EQ(g_Calls.back(), "OnMouseMove(31,0)");
  EXPECT_EQ(RunFormEvents(r, 0, 32), 0);
  EXPECT_EQ(g_Calls.size(), 40u);
}

TEST_F(Forms, EventsOfNoFormGoNowhereWithoutAForm) {
  TestForm f;
  (void)Shown(f);
  ui_event_push(0, kUiPointerMove, 1, 2, 0, 0, 0, 0, 0, 0);
  // With window 0 and no form to fall back on, the event is taken off the queue and dropped.
  EXPECT_EQ(RunFormEvents(nullptr, 0, 0), 0);
  EXPECT_TRUE(g_Calls.empty());
}

TEST_F(Forms, AModalFormTakesOnlyItsOwnEventsAndTheWakes) {
  TestForm modal, other;
  FormRecord* m = Shown(modal);
  FormRecord* o = Shown(other);
  ModalForm = m;
  SendFormCustomEvent(o, 1);
  SendFormCustomEvent(m, 2);
  ui_event_push(0, kUiPointerMove, 1, 2, 0, 0, 0, 0, 0, 0);
  // Although the other form is passed in, the modal one gets its value. The pointer move is
  // dropped for good, as it does not show up after the modal form is gone.
  EXPECT_EQ(RunFormEvents(o, 0, 0), 0);
  EXPECT_EQ(g_Calls, std::vector<std::string>{"OnCustomEvent(2)"});
  ModalForm = nullptr;
  g_Calls.clear();
  // The earlier wake was used up while the modal form held the loop. A wake carries no value
  // itself; it makes the loop look into the rings, where the 1 is still waiting.
  ui_cocoa_wake_loop();
  EXPECT_EQ(RunFormEvents(o, 0, 0), 0);
  EXPECT_EQ(g_Calls, std::vector<std::string>{"OnCustomEvent(1)"}) << "the ring kept the value";
}

TEST_F(Forms, TheUnboundedLoopMarksItsThread) {
  // With the stop flag already set the loop returns at once, yet its thread must still be marked
  // as the event thread.
  StopEvents = 1;
  EXPECT_EQ(RunAllFormEvents(), 0);
  TestForm f;
  EXPECT_EQ(Invoke(f, "int IsEventThread"), 1);
  // Starts at -1, so the 0 expected below must come from the method.
  int64_t elsewhere = -1;
  std::thread t([&] { elsewhere = Invoke(f, "int IsEventThread"); });
  t.join();
  EXPECT_EQ(elsewhere, 0);
  // A step never takes the mark.
  std::thread step([&] {
    (void)RunFormEvents(nullptr, 0, 32);
    elsewhere = Invoke(f, "int IsEventThread");
  });
  step.join();
  EXPECT_EQ(elsewhere, 0);
}

TEST_F(Forms, EndExclusiveOutsideAnExclusiveShowStopsEveryLoop) {
  TestForm f;
  (void)Invoke(f, "int EndExclusive");
  EXPECT_EQ(StopEvents, 1);
  // The result 1 tells the caller that the loop was stopped; an empty queue or a spent budget
  // gives 0.
  EXPECT_EQ(RunFormEvents(f.record(), -1, 0), 1);
  fx::Call c = f.Call();
  c.Int(0);
  EXPECT_EQ(c.Run(Method(IdOf("int DoEventsStep int ptr"))), 1);
}

// ---- Handlers by event kind ------------------------------------------------------------------

struct Press {
  int64_t kind;
  // The value the fixed clock shows while this event is dispatched.
  uint64_t now;
};

TEST_F(Forms, ThreeQuickClicksGiveOneDoubleClick) {
  TestForm f;
  FormRecord* r = Shown(f);
  const Press kPresses[] = {{kUiButtonDown, 1000}, {kUiButtonUp, 1100}, {kUiButtonDown, 1200},
                            {kUiButtonUp, 1300},   {kUiButtonDown, 1400}, {kUiButtonUp, 1450}};
  for (const Press& p : kPresses) {
    // Set before the dispatch, because the click logic reads the time while it handles the event.
    g_Now = p.now;
    ui_event e = Event(p.kind);
    e.button = 1;
    e.x = 4;
    e.y = 5;
    DispatchFormEvent(r, &e);
  }
  // The second press comes soon after a quick click, so OnDblClick replaces its OnMouseLDown while
  // its release is still reported. The double click uses up the state, so the third press is an
  // ordinary one again.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnMouseLDown(4,5)", "OnMouseLUp(4,5)", "OnDblClick(4,5)",
                                                 "OnMouseLUp(4,5)", "OnMouseLDown(4,5)", "OnMouseLUp(4,5)"}));
  EXPECT_EQ(r->leftButtonDown, 0);
}

TEST_F(Forms, ASlowReleaseGivesNoDoubleClick) {
  TestForm f;
  FormRecord* r = Shown(f);
  // The first button is held for 600 ms. That is too long for a click, so the press at 1700 is a
  // plain one although it comes only 100 ms after the release.
  const Press kPresses[] = {{kUiButtonDown, 1000}, {kUiButtonUp, 1600}, {kUiButtonDown, 1700}};
  for (const Press& p : kPresses) {
    g_Now = p.now;
    ui_event e = Event(p.kind);
    e.button = 1;
    DispatchFormEvent(r, &e);
  }
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnMouseLDown(0,0)", "OnMouseLUp(0,0)", "OnMouseLDown(0,0)"}));
  EXPECT_EQ(r->leftButtonDown, 1);
  // The button state is kept per form: this one was never pressed and answers 0, while f still has
  // its button down and answers 1.
  TestForm g;
  EXPECT_EQ(g.Call().Run(Method(IdOf("int GetMouseState int ptr"))), 0);
  fx::Call state = f.Call();
  state.Int(0);
  EXPECT_EQ(state.Run(Method(IdOf("int GetMouseState int ptr"))), 1);
}

// One key press and the calls it must cause. The string given to OnChar is chr in UTF-8; the
// number is raw, or chr when raw is 0. So 'A' with raw 'a' gives 97 and "A", and 0x20AC with raw 0
// gives 8364 and its three bytes.
struct KeyCase {
  int64_t vkey, chr, raw;
  std::vector<std::string> calls;
};

TEST_F(Forms, KeysCallKeyDownThenCharButNotForControlKeys) {
  const KeyCase kCases[] = {
      {65, 'a', 'a', {"OnKeyDown(65)", "OnChar(97,\"a\")"}},
      {65, 'A', 'a', {"OnKeyDown(65)", "OnChar(97,\"A\")"}},
      {9, 9, 0, {"OnKeyDown(9)"}},
      {8, 8, 0, {"OnKeyDown(8)"}},
      {13, 13, 0, {"OnKeyDown(13)"}},
      {27, 27, 0, {"OnKeyDown(27)"}},
      {0, 0xE9, 0, {"OnChar(233,\"\xC3\xA9\")"}},
      {0, 0x20AC, 0, {"OnChar(8364,\"\xE2\x82\xAC\")"}},
      {69, 0, 0, {"OnKeyDown(69)"}},
  };
  TestForm f;
  FormRecord* r = Shown(f);
  // A zero vkey leaves out OnKeyDown and a zero chr leaves out OnChar. Tab, backspace, return and
  // escape do carry a chr, but as control characters they cause no OnChar.
  for (const KeyCase& k : kCases) {
    g_Calls.clear();
    ui_event e = Event(kUiKeyDown);
    e.vkey = k.vkey;
    e.chr = k.chr;
    e.raw_chr = k.raw;
    DispatchFormEvent(r, &e);
    EXPECT_EQ(g_Calls, k.calls) << k.vkey << " " << k.chr;
  }
  g_Calls.clear();
  ui_event up = Event(kUiKeyUp);
  up.vkey = 65;
  DispatchFormEvent(r, &up);
  // A release without a key code is skipped, just as on the way down.
  up.vkey = 0;
  DispatchFormEvent(r, &up);
  EXPECT_EQ(g_Calls, std::vector<std::string>{"OnKeyUp(65)"});
}

TEST_F(Forms, ButtonsWheelAndMovesCallTheirHandlers) {
  TestForm f;
  FormRecord* r = Shown(f);
  auto send = [&](int64_t kind, int64_t button) {
    ui_event e = Event(kind);
    e.button = button;
    e.x = 7;
    e.y = -3;
    DispatchFormEvent(r, &e);
  };
  // Button 3 has right-button handlers of its own, while button 2 goes to the general pair, which
  // takes the button number as a third argument.
  send(kUiButtonDown, 2);
  send(kUiButtonUp, 2);
  send(kUiButtonDown, 3);
  send(kUiButtonUp, 3);
  // For the wheel, button holds the direction. 1 gives a step of 15, and both -1 and 0 give -15.
  send(kUiWheel, 1);
  send(kUiWheel, -1);
  send(kUiWheel, 0);
  send(kUiPointerMove, 0);
  // Focus changes reach the form but call no handler, so the expected list ends with the move.
  send(kUiFocusGained, 0);
  send(kUiFocusLost, 0);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnMouseBtnDown(7,-3,2)", "OnMouseBtnUp(7,-3,2)", "OnMouseRDown(7,-3)",
                                                 "OnMouseRUp(7,-3)", "OnMouseWheel(7,-3,2,15)", "OnMouseWheel(7,-3,2,-15)",
                                                 "OnMouseWheel(7,-3,2,-15)", "OnMouseMove(7,-3)"}));
}

TEST_F(Forms, AResizeSetsTheSizeBeforeItsHandlerAndRequestsAFrame) {
  TestForm f;
  FormRecord* r = Shown(f);
  ui_event e = Event(kUiResize);
  e.width = 321;
  e.height = 123;
  DispatchFormEvent(r, &e);
  EXPECT_EQ(r->width, 321);
  EXPECT_EQ(r->height, 123);
  EXPECT_EQ(r->framePending, 1);
  // Cleared so that the frame asked for by the paint event is not mistaken for the one from the
  // resize.
  r->framePending = 0;
  ui_event paint = Event(kUiPaint);
  DispatchFormEvent(r, &paint);
  EXPECT_EQ(r->framePending, 1);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnResize(321,123)", "OnPaint()"}));
}

TEST_F(Forms, MissingHandlersAreSkippedAndNamedOnesAreSoughtUntilFound) {
  // Must come before Shown, so that resolving the handlers finds none of them.
  g_Known.clear();
  TestForm f;
  FormRecord* r = Shown(f);
  ui_event paint = Event(kUiPaint);
  ui_event down = Event(kUiButtonDown);
  down.button = 1;
  DispatchFormEvent(r, &down);
  DispatchFormEvent(r, &paint);
  DispatchFormEvent(r, &paint);
  EXPECT_TRUE(g_Calls.empty());
  const uint64_t before = g_Lookups;
  // The class gains two handlers after resolving. OnPaint is looked up by name while it is
  // missing, so it is found at the next paint and then kept, which costs one lookup. OnMouseLDown
  // was settled when the form was resolved and stays missing.
  g_Known = {"OnPaint", "OnMouseLDown"};
  DispatchFormEvent(r, &paint);
  DispatchFormEvent(r, &paint);
  DispatchFormEvent(r, &down);
  EXPECT_EQ(g_Lookups, before + 1) << "OnPaint found once, the indexed ones never again";
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnPaint()", "OnPaint()"}));
}

TEST_F(Forms, CustomEventsBeyondTheRingAreDropped) {
  TestForm f;
  FormRecord* r = Shown(f);
  // The ring holds 64 values. The 65th send finds it full and is the one lost, so the first 64
  // arrive in the order they were sent.
  for (int i = 1; i <= 65; ++i) SendFormCustomEvent(r, i);
  EXPECT_EQ(RunFormEvents(r, 0, 0), 0);
  ASSERT_EQ(g_Calls.size(), 64u);
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(g_Calls[i - 1], "OnCustomEvent(" + std::to_string(i) + ")");
}

TEST_F(Forms, CustomEventsComeFromAnyThread) {
  TestForm f;
  FormRecord* r = Shown(f);
  std::thread sender([&] {
    fx::Call c = f.Call();
    c.Int(42);
    (void)c.Run(Method(IdOf("int SendCustomEvent int ptr")));
  });
  // The sender is finished before the loop runs, so the value has to be waiting in the form's
  // ring.
  sender.join();
  EXPECT_EQ(RunFormEvents(r, 0, 0), 0);
  EXPECT_EQ(g_Calls, std::vector<std::string>{"OnCustomEvent(42)"});
}

TEST_F(Forms, ACloseRequestAcceptedStopsTheLoopForGood) {
  TestForm f;
  FormRecord* r = Shown(f);
  // The handler answers 0, so the request is refused and the loop ends normally on the empty
  // queue.
  g_CloseAnswer = 0;
  ui_event_push(0, kUiCloseRequest, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(RunFormEvents(r, 0, 0), 0);
  EXPECT_EQ(StopEvents, 0);
  g_CloseAnswer = 1;
  ui_event_push(0, kUiCloseRequest, 0, 0, 0, 0, 0, 0, 0, 0);
  // Queued behind the accepted close, this move must not be dispatched: the loop stops first, and
  // OnMouseMove is missing from the calls.
  ui_event_push(0, kUiPointerMove, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(RunFormEvents(r, -1, 0), 1);
  EXPECT_EQ(StopEvents, 1);
  // The stop flag stays set, so a later loop returns 1 at once without touching the queue.
  EXPECT_EQ(RunFormEvents(r, -1, 0), 1);
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"OnCloseRequest()", "OnCloseRequest()"}));
}

TEST_F(Forms, ACloseRequestWithoutAHandlerChangesNothing) {
  g_Known.clear();
  TestForm f;
  FormRecord* r = Shown(f);
  ui_event e = Event(kUiCloseRequest);
  DispatchFormEvent(r, &e);
  // Without a handler there is no one to accept the request, so it counts as refused.
  EXPECT_EQ(StopEvents, 0);
  EXPECT_TRUE(g_Calls.empty());
}

TEST_F(Forms, TheModifiersFollowTheDispatchedEvent) {
  TestForm f;
  FormRecord* r = Shown(f);
  // An event that calls no handler is enough: the modifiers are taken over at dispatch, before any
  // script code could ask for them.
  ui_event e = Event(kUiFocusGained);
  e.mods = kUiModShift | kUiModOption | kUiModHeldValid | kUiModHeldShift | kUiModHeldOption;
  DispatchFormEvent(r, &e);
  EXPECT_EQ(Invoke(f, "int GetShift"), 1);
  EXPECT_EQ(Invoke(f, "int GetAlt"), 1);
  EXPECT_EQ(Invoke(f, "int GetCtrl"), 0);
  // The new event replaces the held keys instead of adding to them, so Shift is up again although
  // no key release was sent.
  e.mods = kUiModControl | kUiModHeldValid | kUiModHeldControl;
  DispatchFormEvent(r, &e);
  EXPECT_EQ(Invoke(f, "int GetShift"), 0);
  EXPECT_EQ(Invoke(f, "int GetCtrl"), 1);
  (void)ui_cocoa_set_event_modifiers(0);
}

// ---- The capture manager -------------------------------------------------------------------

// An object of another class is no form, however small its native record:
// here one of 16 bytes that ends where an inaccessible page begins.
TEST_F(Forms, AnObjectOfAnotherClassIsNoForm) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  // The second page is made unreadable, so a read past the small record ends the test with a fault
  // instead of passing unnoticed.
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(area) + page, page, PROT_NONE), 0);
  // Starts 16 bytes before the page boundary, which leaves two readable words, both zero in a
  // fresh anonymous mapping.
  auto* small = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(area) + page - 16);
  uint64_t body[5] = {0, 0, reinterpret_cast<uint64_t>(small), 0, 0};
  EXPECT_EQ(FormRecordOfObject(reinterpret_cast<uint64_t>(body)), nullptr);
  TestForm manager;
  fx::Call c = manager.Call();
  c.Int(reinterpret_cast<uint64_t>(body));
  (void)c.Run(Method(IdOf("int AddToCaptureManager object ptr")));
  // Each way in that takes an object must turn this one away: adding it as a member, counting its
  // members and asking for its window.
  EXPECT_EQ(manager.record()->captureList, nullptr);
  EXPECT_EQ(CaptureListCount(reinterpret_cast<uint64_t>(body)), 0u);
  EXPECT_EQ(NativeFormWindow(reinterpret_cast<uint64_t>(body)), 0);
  munmap(area, 2 * page);
}

// SetGM takes only a drawing object: one of another class, here with a
// 16-byte native record ending where an inaccessible page begins, is taken
// as none, so GetTextWidth never reads it.
TEST_F(Forms, SetGMTakesOnlyADrawingObject) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(area) + page, page, PROT_NONE), 0);
  auto* small = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(area) + page - 16);
  uint64_t body[5] = {0, 0, reinterpret_cast<uint64_t>(small), 0, 0};
  TestForm f;
  fx::Call set = f.Call();
  set.Int(reinterpret_cast<uint64_t>(body));
  (void)set.Run(Method(IdOf("int SetGM object ptr")));
  // The refused object leaves the field at 0, so GetTextWidth below takes the path for a form with
  // no drawing object and answers 0.
  EXPECT_EQ(f.record()->gm, 0u);
  fx::Call text = f.Call();
  text.Str("abc");
  EXPECT_EQ(text.Run(Method(IdOf("int GetTextWidth string ptr"))), 0);
  munmap(area, 2 * page);
}

TEST_F(Forms, CaptureMembersComeNewestFirstAndOnlyOnce) {
  TestForm manager, a, b, outsider;
  auto call = [&](const char* signature, std::vector<uint64_t> refs) {
    fx::Call c = manager.Call();
    for (uint64_t ref : refs) c.Int(ref);
    (void)c.Run(Method(IdOf(signature)));
  };
  // The owner is stored as the word given and not looked into, so any number will do here.
  call("int SetAsCaptureManager object ptr", {77});
  EXPECT_EQ(manager.record()->isCaptureManager, 1);
  EXPECT_EQ(manager.record()->captureOwner, 77u);
  call("int AddToCaptureManager object ptr", {a.ref()});
  call("int AddToCaptureManager object ptr", {b.ref()});
  // Adding a member again neither repeats it nor moves it to the front, and the zero reference
  // after it is ignored. The count stays at 2 with b still first.
  call("int AddToCaptureManager object ptr", {a.ref()});
  call("int AddToCaptureManager object ptr", {0});
  EXPECT_EQ(CaptureListCount(manager.ref()), 2u);
  // New members go in at the head: a was added first, so the list runs from b to a.
  EXPECT_EQ(manager.record()->captureList, b.record());
  EXPECT_EQ(b.record()->captureNext, a.record());
  TestForm widget;
  // The outsider was not added to this manager, so its widget must stay unset.
  call("int SetSingleCaptureWidget object ptr object ptr", {outsider.ref(), widget.ref()});
  EXPECT_EQ(outsider.record()->captureWidget, 0u);
  call("int SetSingleCaptureWidget object ptr object ptr", {a.ref(), widget.ref()});
  // The widget is kept as its native object's address, not as the script reference that was
  // passed.
  EXPECT_EQ(a.record()->captureWidget, reinterpret_cast<uint64_t>(widget.native));
  // Removing a form that is not in the list changes nothing.
  call("int RemoveFromCaptureManager object ptr", {outsider.ref()});
  EXPECT_EQ(CaptureListCount(manager.ref()), 2u);
  // b is the head, so the manager's own list pointer must move on to a.
  call("int RemoveFromCaptureManager object ptr", {b.ref()});
  EXPECT_EQ(manager.record()->captureList, a.record());
  EXPECT_EQ(CaptureListCount(manager.ref()), 1u);
  call("int ReleaseCaptureManager", {});
  EXPECT_EQ(CaptureListCount(manager.ref()), 0u);
  EXPECT_EQ(manager.record()->isCaptureManager, 0);
  // Releasing the manager empties the list and clears its mark, but does not reset the widget
  // stored in a former member.
  EXPECT_EQ(a.record()->captureWidget, reinterpret_cast<uint64_t>(widget.native)) << "members keep theirs";
}

}  // namespace
