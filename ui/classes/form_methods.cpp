// The form methods beyond the record and the tree: the exclusive and modal
// shows, geometry, mouse positions, cursor and icon, text width, the
// capture manager, the script entries of the event loop, the four screen
// built-ins, the DoEvents built-in and the operations native code reaches.
//
// Methods that need the native window do nothing to it before the first
// Show; MoveTo, SetSize and CenterOnScreen still change the record, whose
// geometry the first Show uses.
#include "platform/platform.h"
#include "ui/detail/form_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

namespace {

// Bounds the walk in CaptureListCount, so that a list whose links run in a circle still gives an
// answer, 1000 at the most.
constexpr uint64_t kCaptureCountLimit = 1000;
constexpr double kStandardDpi = 96.0;
// The most events one Form_DoEventsStep call handles. With 40 events queued, a call takes 32 and
// leaves 8 for the next one, so a steady stream of events cannot hold the script inside a single
// step.
constexpr int64_t kDoEventsStepBudget = 32;

struct CursorShape {
  int64_t kind;
  int64_t shape;  // of the X11 cursor font
};
// Kind 1, for example, selects shape 152. The kinds are distinct, so the search in
// Form_SetEmbeddedCursor sets at most one shape, and a kind outside 0 to 5 leaves the cursor as it
// is.
constexpr CursorShape kCursorShapes[] = {{0, 2}, {1, 152}, {2, 108}, {3, 116}, {4, 14}, {5, 12}};

// The object an "object ptr" argument names.
uint64_t ObjectArg(uint64_t* args, int i) {
  // The call's script arguments begin at word 4 of args, so argument 1 is word 5. That word holds
  // an address, hence the cast to a pointer.
  return BuiltinObjectArg(reinterpret_cast<const uint64_t*>(args[4 + i]));
}

// Compares record addresses along the captureNext links. A null member counts as absent, so
// callers may pass the result of FormRecordOfObject untested; manager is read at once and must not
// be null.
bool InCaptureList(const FormRecord* manager, const FormRecord* member) {
  if (member == nullptr) return false;
  for (const FormRecord* m = manager->captureList; m != nullptr; m = m->captureNext) {
    if (m == member) return true;
  }
  return false;
}

void MouseLocation(int64_t* x, int64_t* y) {
  *x = 0;
  *y = 0;
  ui_cocoa_mouse_location(x, y);
}

// Works as a toggle on windowState, where 2 means maximized. A form at 100,50 of 800 by 600 has
// those four numbers saved and takes the work area; the next call finds state 2, puts them back
// and returns to state 0. Before the window exists the call changes nothing.
void Maximize(FormRecord* r) {
  if (r->created == 0) return;
  if (r->windowState == 2) {
    r->windowState = 0;
    r->x = r->savedX;
    r->y = r->savedY;
    r->width = r->savedWidth;
    r->height = r->savedHeight;
    ui_cocoa_set_frame(r->nativeWindow, r->x, r->y, r->width, r->height);
    RequestFormFrame(r);
    return;
  }
  r->windowState = 2;
  // The saved copy has to be taken before x, y, width and height receive the work area below, or
  // the restore branch would have nothing to go back to.
  r->savedX = r->x;
  r->savedY = r->y;
  r->savedWidth = r->width;
  r->savedHeight = r->height;
  int64_t ax = 0, ay = 0, aw = 0, ah = 0;
  (void)ui_cocoa_work_area(&ax, &ay, &aw, &ah);
  // Without a usable work area the state goes back to 0, so the next call tries to maximize again
  // instead of restoring. The record's geometry has not been touched at this point.
  if (aw <= 0 || ah <= 0) {
    r->windowState = 0;
    return;
  }
  r->x = ax;
  r->y = ay;
  r->width = aw;
  r->height = ah;
  ui_cocoa_set_frame(r->nativeWindow, ax, ay, aw, ah);
  RequestFormFrame(r);
}

}  // namespace

void CenterFormOnScreen(FormRecord* record) {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  ui_cocoa_screen_frame(&left, &top, &right, &bottom);
  const int64_t W = right - left;
  const int64_t H = bottom - top;
  // Half of the space left over goes before the form: on a 1920 by 1080 screen a form of 800 by
  // 600 gets x 560 and y 240. A form as large as the screen or larger starts at 0, since the
  // division would otherwise give a negative position.
  record->x = record->width >= W ? 0 : (W - record->width) / 2;
  record->y = record->height >= H ? 0 : (H - record->height) / 2;
  if (record->created == 1) ui_cocoa_move_window(record->nativeWindow, record->x, record->y);
}

// Blocks the caller: the form is shown, then an event loop of its own runs here until StopEvents
// is set or the loop finds no display. When ShowForm returns 0, neither the loop nor the shared
// state is touched. A width or height below 1 leaves the form's own size in force.
void ShowFormExclusive(FormRecord* record, uint64_t scriptObject, int64_t w, int64_t h, int64_t useSize) {
  if (ShowForm(record, scriptObject) == 0) return;
  CenterFormOnScreen(record);
  if (useSize != 0 && w >= 1 && h >= 1) {
    record->width = w;
    record->height = h;
    ui_cocoa_set_frame(record->nativeWindow, record->x, record->y, w, h);
  }
  // Exclusive shows can nest, as when a handler of form A shows form B. The local keeps A while
  // ModalForm is B, and A becomes modal again once B's loop ends. While ModalForm is set,
  // RunFormEvents passes on that form's window events and the wakes, and drops the rest.
  FormRecord* saved = ModalForm;
  ModalForm = record;
  (void)RunFormEvents(record, -1, 0);
  ModalForm = saved;
  // The request to stop was meant for the loop that has just ended. Left at 1, it would also end
  // the enclosing loop, which tests it straight after the handler returns.
  StopEvents = 0;
  // A handler may have hidden the form during the loop; the native window is then not hidden a
  // second time.
  if (record->hidden == 0) ui_cocoa_hide_window(record->nativeWindow);
  __atomic_store_n(&record->hidden, 1, __ATOMIC_RELEASE);
}

// Runs the loop without a fallback form, so an event whose window belongs to no form is dropped.
// The negative wait with no event limit also makes the calling thread the one Form_IsEventThread
// compares with. The result is 0 however the loop ended.
int64_t RunAllFormEvents() {
  (void)RunFormEvents(nullptr, -1, 0);
  return 0;
}

// Gives 1 when StopEvents ended the loop and 0 when a wait brought no event or maxEvents was
// reached. waitMs applies to each wait, not to the whole call, and a maxEvents of 0 sets no limit.
int64_t RunNativeFormEvents(uint64_t formObject, int64_t waitMs, int64_t maxEvents) {
  return RunFormEvents(FormRecordOfObject(formObject), waitMs, maxEvents);
}

int64_t NativeFormWindow(uint64_t formObject) {
  const FormRecord* r = FormRecordOfObject(formObject);
  return r != nullptr ? r->nativeWindow : 0;
}

// 0xFFFF stands for no main form. Any selector outside 0 to 3 reads the hidden flag.
uint64_t MainFormStatus(int64_t selector) {
  const FormRecord* m = MainForm;
  if (m == nullptr) return 0xFFFF;
  switch (selector) {
    case 0:
      return static_cast<uint64_t>(m->renderStarted);
    case 1:
      return static_cast<uint64_t>(m->renderReady);
    case 2:
      return static_cast<uint64_t>(m->framePending);
    case 3:
      return m->renderWake;
    default:
      return static_cast<uint64_t>(m->hidden);
  }
}

uint64_t CaptureListCount(uint64_t formObject) {
  const FormRecord* r = FormRecordOfObject(formObject);
  if (r == nullptr) return 0;
  uint64_t count = 0;
  for (const FormRecord* m = r->captureList; m != nullptr && count < kCaptureCountLimit; m = m->captureNext)
    ++count;
  return count;
}

extern "C" {

// ---- Showing ----------------------------------------------------------------------------

ZAV_ENTRY int64_t Form_NPShow(uint64_t* args, uint64_t, uint64_t*) {
  (void)ShowForm(GetFormRecord(args), CallObject(args));
  return 0;
}

// Adds only the centring to the show. ModalForm is not set and no loop is started here, so other
// forms keep receiving their events, unlike with Form_ShowExclusive.
ZAV_ENTRY int64_t Form_ShowModal(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (ShowForm(record, CallObject(args)) == 1) CenterFormOnScreen(record);
  return 0;
}

ZAV_ENTRY int64_t Form_ShowExclusive(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) ShowFormExclusive(record, CallObject(args), ArgInt32(args, 0), ArgInt32(args, 1), 1);
  return 0;
}

ZAV_ENTRY int64_t Form_ShowExclusiveWP(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  // The zeros are placeholders: with useSize 0 they are not looked at, and the form keeps its
  // size.
  if (record != nullptr) ShowFormExclusive(record, CallObject(args), 0, 0, 0);
  return 0;
}

// The flag is set before the wake, because a loop may be blocked in an unbounded wait and tests
// StopEvents once the wake has been handled. The flag is shared and names no form: it ends
// whichever loop tests it next.
ZAV_ENTRY int64_t Form_EndExclusive(uint64_t*, uint64_t, uint64_t*) {
  StopEvents = 1;
  ui_cocoa_wake_loop();
  return 0;
}

ZAV_ENTRY int64_t Form_NoActivate(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) record->noActivate = 1;
  return 0;
}

// ---- Geometry ---------------------------------------------------------------------------

ZAV_ENTRY int64_t Form_CenterOnScreen(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) CenterFormOnScreen(record);
  return 0;
}

ZAV_ENTRY int64_t Form_GetScreenSize(uint64_t* args, uint64_t, uint64_t*) {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  ui_cocoa_screen_frame(&left, &top, &right, &bottom);
  SetArgWord(args, 0, static_cast<uint64_t>(right - left));
  SetArgWord(args, 1, static_cast<uint64_t>(bottom - top));
  return 0;
}

ZAV_ENTRY int64_t Form_SetSize(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  const int64_t w = ArgInt32(args, 0);
  const int64_t h = ArgInt32(args, 1);
  // With a window, only the native size is requested here. The record takes its width and height
  // from the kUiResize event, so Form_GetRect can still give the old size until the loop has
  // handled that event.
  if (record->created == 1) {
    ui_cocoa_resize_window(record->nativeWindow, w, h);
  } else {
    record->width = w;
    record->height = h;
  }
  return 0;
}

ZAV_ENTRY int64_t Form_MoveTo(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  // Position is written to the record at once, in contrast to Form_SetSize: DispatchFormEvent
  // copies width and height from events, but no x or y.
  record->x = ArgInt32(args, 0);
  record->y = ArgInt32(args, 1);
  if (record->created == 1) ui_cocoa_move_window(record->nativeWindow, record->x, record->y);
  return 0;
}

ZAV_ENTRY int64_t Form_GetRect(uint64_t* args, uint64_t, uint64_t*) {
  const FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  SetArgWord(args, 0, static_cast<uint64_t>(record->x));
  SetArgWord(args, 1, static_cast<uint64_t>(record->y));
  SetArgWord(args, 2, static_cast<uint64_t>(record->width));
  SetArgWord(args, 3, static_cast<uint64_t>(record->height));
  return 0;
}

ZAV_ENTRY int64_t Form_GetWindowPos(uint64_t* args, uint64_t, uint64_t*) {
  const FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  SetArgWord(args, 0, static_cast<uint64_t>(record->x));
  SetArgWord(args, 1, static_cast<uint64_t>(record->y));
  return 0;
}

ZAV_ENTRY int64_t Form_Maximize(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) Maximize(record);
  return 0;
}

ZAV_ENTRY int64_t Form_Minimize(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr || record->created != 1) return 0;
  record->windowState = 1;
  ui_cocoa_minimize_window(record->nativeWindow);
  return 0;
}

// ---- Cursor, icon, mouse, text ------------------------------------------------------------

ZAV_ENTRY int64_t Form_SetEmbeddedCursor(uint64_t* args, uint64_t, uint64_t*) {
  const FormRecord* record = GetFormRecord(args);
  // The choice is not kept in the record, so a call made before the window exists has no later
  // effect and must be repeated after the Show.
  if (record == nullptr || record->created != 1) return 0;
  const auto kind = static_cast<int64_t>(ArgWord(args, 0));
  for (const CursorShape& c : kCursorShapes) {
    if (c.kind == kind) ui_cocoa_set_cursor(record->nativeWindow, c.shape);
  }
  return 0;
}

ZAV_ENTRY int64_t Form_SetMainIcon(uint64_t* args, uint64_t, uint64_t*) {
  const FormRecord* record = GetFormRecord(args);
  if (record == nullptr || record->created != 1) return 0;
  ui_cocoa_set_icon(record->nativeWindow, reinterpret_cast<const uint32_t*>(ArgWord(args, 0)), ArgInt32(args, 1),
                    ArgInt32(args, 2));
  return 0;
}

ZAV_ENTRY int64_t Form_GetMouseState(uint64_t* args, uint64_t, uint64_t* result) {
  const FormRecord* record = GetFormRecord(args);
  // Covers the left button alone, as last set by ButtonDown and ButtonUp, so it changes while
  // events are being dispatched. The acquire load pairs with their release stores, which lets
  // another thread poll it. Without a record the answer is 0.
  SetResult(result, record != nullptr ? __atomic_load_n(&record->leftButtonDown, __ATOMIC_ACQUIRE) : 0);
  return 0;
}

ZAV_ENTRY int64_t Form_AbsGetMouseXY(uint64_t* args, uint64_t, uint64_t*) {
  int64_t x = 0, y = 0;
  MouseLocation(&x, &y);
  SetArgWord(args, 0, static_cast<uint64_t>(x));
  SetArgWord(args, 1, static_cast<uint64_t>(y));
  return 0;
}

ZAV_ENTRY int64_t Form_AbsGetMouseX(uint64_t*, uint64_t, uint64_t* result) {
  int64_t x = 0, y = 0;
  MouseLocation(&x, &y);
  SetResult(result, x);
  return 0;
}

ZAV_ENTRY int64_t Form_AbsGetMouseY(uint64_t*, uint64_t, uint64_t* result) {
  int64_t x = 0, y = 0;
  MouseLocation(&x, &y);
  SetResult(result, y);
  return 0;
}

ZAV_ENTRY int64_t Form_GetMouseX(uint64_t* args, uint64_t, uint64_t* result) {
  const FormRecord* record = GetFormRecord(args);
  int64_t x = 0, y = 0;
  MouseLocation(&x, &y);
  // Turns a screen position into one relative to the form: a pointer at 500 with the form at 120
  // gives 380, and a pointer left of the form gives a negative number. Without a record the screen
  // position itself is returned.
  SetResult(result, x - (record != nullptr ? record->x : 0));
  return 0;
}

ZAV_ENTRY int64_t Form_GetMouseY(uint64_t* args, uint64_t, uint64_t* result) {
  const FormRecord* record = GetFormRecord(args);
  int64_t x = 0, y = 0;
  MouseLocation(&x, &y);
  SetResult(result, y - (record != nullptr ? record->y : 0));
  return 0;
}

ZAV_ENTRY int64_t Form_GetTextWidth(uint64_t* args, uint64_t, uint64_t* result) {
  const FormRecord* record = GetFormRecord(args);
  int64_t width = 0;
  // Each link from the form to its current font may be absent: the gm object, the state in its
  // word 2, the face, or the text. Any gap leaves the width at 0. The width depends on the font
  // current at the time of the call.
  if (record != nullptr && record->gm != 0) {
    const auto* state = reinterpret_cast<const vgm_state*>(reinterpret_cast<const uint64_t*>(record->gm)[2]);
    ui_font_face* face = state != nullptr ? vgm_current_font(state) : nullptr;
    const ScriptString s = ArgString(args, 0);
    if (face != nullptr && s.bytes != nullptr) width = ui_font_text_width(face, s.bytes, s.length);
  }
  SetResult(result, width);
  return 0;
}

ZAV_ENTRY int64_t Form_SetTextInput(uint64_t* args, uint64_t, uint64_t* result) {
  const FormRecord* record = GetFormRecord(args);
  // The result tells the script whether the request was passed on: 0 without a native window, 1
  // otherwise.
  if (record == nullptr || record->nativeWindow == 0) {
    SetResult(result, 0);
    return 0;
  }
  ui_cocoa_set_text_input(record->nativeWindow, ArgInt32(args, 0), ArgInt32(args, 1), ArgInt32(args, 2),
                          ArgInt32(args, 3), ArgInt32(args, 4));
  SetResult(result, 1);
  return 0;
}

// ---- Capture manager --------------------------------------------------------------------

ZAV_ENTRY int64_t Form_SetAsCaptureManager(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  // The list is left alone, so forms already added stay members when the owner is set again.
  record->isCaptureManager = 1;
  record->captureOwner = ArgWord(args, 0);
  return 0;
}

ZAV_ENTRY int64_t Form_AddToCaptureManager(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* manager = GetFormRecord(args);
  FormRecord* member = FormRecordOfObject(ObjectArg(args, 0));
  // Refusing a duplicate keeps the list finite. Adding the sole member A again would make A its
  // own successor, and the walk in InCaptureList would not end for a form that is not in the list.
  if (manager == nullptr || member == nullptr || InCaptureList(manager, member)) return 0;
  // New members go to the front: adding A and then B gives the order B, A. The links run through
  // the members' own records, so nothing is allocated.
  member->captureNext = manager->captureList;
  manager->captureList = member;
  member->captureWidget = 0;
  return 0;
}

ZAV_ENTRY int64_t Form_RemoveFromCaptureManager(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* manager = GetFormRecord(args);
  FormRecord* member = FormRecordOfObject(ObjectArg(args, 0));
  if (manager == nullptr || member == nullptr) return 0;
  FormRecord* previous = nullptr;
  // previous trails m by one step, because taking a member out means changing the link before it,
  // or the head when the member comes first. In the list B, A, removing A sets B's link to null. A
  // form that is not in the list changes nothing.
  for (FormRecord* m = manager->captureList; m != nullptr; previous = m, m = m->captureNext) {
    if (m != member) continue;
    if (previous != nullptr) {
      previous->captureNext = m->captureNext;
    } else {
      manager->captureList = m->captureNext;
    }
    m->captureWidget = 0;
    return 0;
  }
  return 0;
}

ZAV_ENTRY int64_t Form_ReleaseCaptureManager(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  record->isCaptureManager = 0;
  // Only the head is dropped. The former members keep their captureNext and captureWidget, and
  // Form_AddToCaptureManager overwrites both when a form is added again.
  record->captureList = nullptr;
  record->captureOwner = 0;
  return 0;
}

ZAV_ENTRY int64_t Form_SetSingleCaptureWidget(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* manager = GetFormRecord(args);
  FormRecord* member = FormRecordOfObject(ObjectArg(args, 0));
  const uint64_t widget = ObjectArg(args, 1);
  // The order of the tests matters: InCaptureList reads manager, so the null test comes first. Its
  // false answer for a null member is what protects the write below.
  if (manager == nullptr || !InCaptureList(manager, member) || widget == 0) return 0;
  member->captureWidget = reinterpret_cast<const uint64_t*>(widget)[2];
  return 0;
}

// ---- The event loop ---------------------------------------------------------------------

ZAV_ENTRY int64_t Form_DoEventsMethod(uint64_t* args, uint64_t, uint64_t*) {
  (void)RunFormEvents(GetFormRecord(args), -1, 0);
  return 0;
}

ZAV_ENTRY int64_t Form_DoEventsStep(uint64_t* args, uint64_t, uint64_t* result) {
  int64_t wait = ArgInt32(args, 0);
  // RunFormEvents takes a negative wait as one without a bound, and a step has to return to its
  // script. Clamping to 0 also means that a step does not change EventThread.
  if (wait < 0) wait = 0;
  SetResult(result, RunFormEvents(GetFormRecord(args), wait, kDoEventsStepBudget));
  return 0;
}

ZAV_ENTRY int64_t Form_IsEventThread(uint64_t*, uint64_t, uint64_t* result) {
  // Read once into a local, since another thread may change it between the two comparisons. 0
  // means that no unbounded loop has started yet, and then every thread gets 1.
  const uint64_t owner = EventThread;
  SetResult(result, owner == 0 || owner == platform_pthread_self() ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Form_Reserved(uint64_t*, uint64_t, uint64_t* result) {
  SetResult(result, -1);
  return 0;
}

}  // extern "C"

// ---- Built-ins ----------------------------------------------------------------------------

ZAV_ENTRY int64_t Form_GetScreen(uint64_t* const* args, int64_t, uint64_t* cell) {
  int64_t w = 0, h = 0;
  uint32_t* pixels = ui_cocoa_capture_screen(&w, &h);
  // After a failed capture the sizes are cleared as well, so the script sees 0 by 0 together with
  // the null address.
  if (pixels == nullptr) w = h = 0;
  // A constant's word in the call's argument area may sit at any byte.
  if (args[0] != nullptr) StoreWordAt(args[0], static_cast<uint64_t>(w));
  if (args[1] != nullptr) StoreWordAt(args[1], static_cast<uint64_t>(h));
  // The script receives the buffer's address as a plain integer, both in the cell and as the
  // return value. The buffer is not released here.
  const auto value = reinterpret_cast<int64_t>(pixels);
  if (cell != nullptr) cell[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

namespace {
int64_t StoreDouble(uint64_t* cell, double value) {
  uint64_t bits = 0;
  // The cell and the return value are integer words, so the double travels as its bit pattern. A
  // plain cast would turn 1.5 into 1, while the copy gives 0x3FF8000000000000.
  std::memcpy(&bits, &value, sizeof bits);
  if (cell != nullptr) cell[kBuiltinScalar] = bits;
  return static_cast<int64_t>(bits);
}
}  // namespace

ZAV_ENTRY int64_t Form_GetCurScreenScale(uint64_t* const*, int64_t, uint64_t* cell) {
  // 96 dots per inch count as scale 1, so a screen of 144 gives 1.5.
  return StoreDouble(cell, ui_cocoa_screen_dpi() / kStandardDpi);
}

ZAV_ENTRY int64_t Form_GetCurScreenDPI(uint64_t* const*, int64_t, uint64_t* cell) {
  return StoreDouble(cell, ui_cocoa_screen_dpi());
}

ZAV_ENTRY int64_t Form_SetDisplayAdr(uint64_t* const* args, int64_t, uint64_t*) {
  const uint64_t* slot = args[0];
  const uint64_t text = slot != nullptr ? slot[1] : 0;
  // The text address is in word 1 of the string's slot. Both 0 and all ones mean that there is no
  // text, and the display setting then stays as it is.
  if (text != 0 && text != ~uint64_t{0}) (void)ui_cocoa_set_display(reinterpret_cast<const char*>(text));
  return 0;
}

ZAV_ENTRY int64_t Form_DoEvents(uint64_t* const*, int64_t, uint64_t*) { return RunAllFormEvents(); }

}  // namespace zav
