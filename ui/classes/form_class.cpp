// The class V_Form: its records, the form table, Show with the native
// window and the render thread, the frame request, the methods that work on
// the record alone (hiding, titles, the paint word and the output lock),
// the warning of methods this engine does not provide, and the class
// descriptor with its 100-row method table.
//
// The render thread of a form sleeps on the record's wake word; a frame
// request sets framePending before it wakes the thread, and the thread
// clears it before it draws, so a request during a frame gives one more
// frame and several requests before the thread runs give one.
#include <atomic>

#include "builtins/classes/system_classes.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "ui/detail/form_internal.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

// ShowForm fills the entries in order and raises the count only after the new entry is stored, so
// a reader that loads the count first finds the entries below it filled. Nothing here takes an
// entry out again.
FormTableState FormTable;
// Set once, under the form table's lock, by the first form whose window is created. Forms shown
// after it get its window as their parent.
FormRecord* volatile MainForm = nullptr;

namespace {

// Method ids below this warn once each. An id at or above it has no flag and would print at every
// call.
constexpr uint64_t kWarnedIds = 256;
constexpr uint64_t kBinaryWidgetMark = 4;
constexpr int64_t kInitialWidth = 600;
constexpr int64_t kInitialHeight = 800;
constexpr uint64_t kRenderStackBytes = 1024 * 1024;
// Used only while no title was set. A title set to an empty string still counts as set and
// replaces this one.
constexpr const char* kDefaultTitle = "Corvane";

// Every form's native record, so that an object is taken for a form only
// when it is one: an open-addressing set of addresses (never removed, as
// forms are never freed) under a spin lock.
struct FormRegistry {
  // Guards the three fields below: growing the set frees the old slot array, so a search without
  // the lock could read freed memory.
  volatile uint32_t lock;
  // A slot value of 0 means empty, so address 0 can never be a member.
  uint64_t* slots;
  uint64_t capacity;  // a power of two, or 0
  uint64_t count;
};
FormRegistry g_Forms;
// Forms' show steps that read and append to the form table, one at a time.
volatile uint32_t g_FormTableLock = 0;

// The low four address bits are dropped, and the mask works as a remainder only because the
// capacity is a power of two. With capacity 64, address 0x10 gives slot 21 and 0x20 gives slot 42.
// The factor is odd, so addresses whose shifted low bits differ start at different slots.
uint64_t SlotOf(uint64_t address, uint64_t capacity) { return (address >> 4) * 0x9E3779B97F4A7C15ull & (capacity - 1); }

// Linear probing from the address's start slot, wrapping at the end: true when the address was
// added, false when it was already there. The loop ends only at a match or an empty slot, so the
// array must have a free slot. RegisterForm sees to that by growing first.
bool InsertInto(uint64_t* slots, uint64_t capacity, uint64_t address) {
  for (uint64_t i = SlotOf(address, capacity);; i = (i + 1) & (capacity - 1)) {
    if (slots[i] == address) return false;
    if (slots[i] == 0) {
      slots[i] = address;
      return true;
    }
  }
}

// false when the memory for a larger set could not be had.
bool RegisterForm(const FormObject* object) {
  const auto address = reinterpret_cast<uint64_t>(object);
  FormSpinLock(&g_Forms.lock);
  bool ok = true;
  // Keeps the set at most half full, counting the address about to be added. The first form takes
  // the capacity from 0 to 64; with 32 forms stored, the 33rd gives 66 > 64 and the capacity
  // becomes 128.
  if (2 * (g_Forms.count + 1) > g_Forms.capacity) {
    const uint64_t capacity = g_Forms.capacity == 0 ? 64 : 2 * g_Forms.capacity;
    auto* slots = static_cast<uint64_t*>(platform_malloc(capacity * sizeof(uint64_t)));
    if (slots == nullptr) {
      // The old array stays in use and unchanged, so the forms registered before are still found;
      // only the new one is refused.
      ok = false;
    } else {
      platform_memset(slots, 0, capacity * sizeof(uint64_t));
      // The start slot depends on the capacity, so the addresses are placed anew instead of copied
      // slot by slot.
      for (uint64_t i = 0; i < g_Forms.capacity; ++i)
        if (g_Forms.slots[i] != 0) (void)InsertInto(slots, capacity, g_Forms.slots[i]);
      platform_free(g_Forms.slots);
      g_Forms.slots = slots;
      g_Forms.capacity = capacity;
    }
  }
  // The count rises only for an address that was new, so registering one twice does not distort
  // the growth test.
  if (ok && InsertInto(g_Forms.slots, g_Forms.capacity, address)) ++g_Forms.count;
  FormSpinUnlock(&g_Forms.lock);
  return ok;
}

bool IsForm(uint64_t address) {
  FormSpinLock(&g_Forms.lock);
  bool found = false;
  if (g_Forms.capacity != 0) {
    // An empty slot ends the search. This holds because addresses are never removed: a cleared
    // slot in the middle of a probe run would hide the members stored behind it.
    for (uint64_t i = SlotOf(address, g_Forms.capacity); g_Forms.slots[i] != 0; i = (i + 1) & (g_Forms.capacity - 1)) {
      if (g_Forms.slots[i] == address) {
        found = true;
        break;
      }
    }
  }
  FormSpinUnlock(&g_Forms.lock);
  return found;
}

// The test and the set are separate relaxed steps: two threads warning
// for one id at the same moment may both print.
std::atomic<uint8_t> g_WarnedMethods[kWarnedIds];

// Waits on an auto-reset word: takes its value, and while that was 0 waits
// for a change and takes it again.
void WaitAutoReset(volatile uint32_t* word) {
  while (platform_xchg32(word, 0) == 0) (void)platform_futex_wait(word, 0);
}

// The value is stored before the wake, so a set that comes while nobody waits is kept and the next
// wait returns at once. Several sets before one wait count as one, and at most one waiter is
// woken.
void SetAutoReset(volatile uint32_t* word) {
  (void)platform_xchg32(word, 1);
  (void)platform_futex_wake(word, 1);
}

// Body of a form's own thread, started once by ShowForm after the window exists. It sets up GL
// here because a GL context is current per thread, and the same thread draws and presents.
void FormRenderThread(void* argument) {
  auto* record = static_cast<FormRecord*>(argument);
  (void)ExecEnsureThreadContext();  // null: the thread draws without one
  const uint64_t view = ui_cocoa_native_view(static_cast<uint64_t>(record->nativeWindow));
  if (ui_egl_init(ui_cocoa_native_display(), view, ui_cocoa_native_config()) != 0) {
    (void)platform_write_cstr(2, "V_Form: no GL context: nothing is drawn\n");
    // The thread ends with renderReady still 0. Later frame requests only set the record's words,
    // and no one draws for them.
    return;
  }
  __atomic_store_n(&record->renderReady, 1, __ATOMIC_RELEASE);
  for (;;) {
    WaitAutoReset(&record->renderWake);
    // A wake alone draws nothing. While the form is hidden or has no target, framePending is left
    // at 1, so the request is not lost, but it takes another wake to be looked at again. ShowForm
    // gives that wake after it clears hidden.
    if (__atomic_load_n(&record->framePending, __ATOMIC_ACQUIRE) != 1 ||
        __atomic_load_n(&record->hidden, __ATOMIC_ACQUIRE) != 0 || record->gpuTarget == nullptr) {
      continue;
    }
    // Must come before the drawing: cleared afterwards, it would wipe out a request made during
    // the frame, and that change would stay undrawn.
    __atomic_store_n(&record->framePending, 0, __ATOMIC_RELEASE);
    int64_t x = 0, y = 0, w = 0, h = 0;
    ui_cocoa_client_rect(record->nativeWindow, &x, &y, &w, &h);
    int64_t dw = 0, dh = 0;
    if (w > 0 && h > 0) {
      ui_egl_drawable_size(&dw, &dh);
      if (dw <= 0 || dh <= 0) {
        // Without a usable drawable size, the surface is taken to reach to the far edge of the
        // client rectangle. With x = 10 and w = 600 that gives 610, so the offset rectangle still
        // fits.
        dw = x + w;
        dh = y + h;
      }
    } else {
      // The window gave no client area, so the size in the record is used for both the frame and
      // the surface, at offset 0.
      x = 0;
      y = 0;
      w = record->width;
      h = record->height;
      dw = w;
      dh = h;
    }
    // Presents only when the frame call answers 1; with another answer the picture already on
    // screen stays.
    if (ui_frame_exec(record->gpuTarget, w, h, x, y, dw, dh) == 1) (void)ui_egl_present();
  }
}

// Makes the native object and its record, and returns the object's address or 0. The record is
// attached before the object is registered, so whoever finds a form in the registry also finds its
// record. Each failure releases what was allocated up to then.
uint64_t FormConstruct() {
  auto* object = static_cast<FormObject*>(AllocSFill(sizeof(FormObject), 0));
  if (object == nullptr) return 0;
  FormWidgetNodeInit(object);
  object->tree.root.marker = HierNodeMarker;
  object->self = object;
  auto* record = static_cast<FormRecord*>(platform_malloc(sizeof(FormRecord)));
  if (record == nullptr) {
    (void)FreeS(object);  // a release: nothing to act on
    return 0;
  }
  platform_memset(record, 0, sizeof(FormRecord));
  record->width = kInitialWidth;
  record->height = kInitialHeight;
  // A new form counts as hidden, which makes the first ShowForm take the branch that shows and
  // activates the window.
  record->hidden = 1;
  object->formRecord = record;
  if (!RegisterForm(object)) {
    platform_free(record);
    (void)FreeS(object);  // a release: nothing to act on
    return 0;
  }
  return reinterpret_cast<uint64_t>(object);
}

// Whether the object's class is V_GM or derives from it (by the
// executive's object table; false without an executive).
bool IsDrawingObject(uint64_t body) {
  TScriptExec* exec = GetCurExec();
  const uint64_t number = reinterpret_cast<const uint64_t*>(body)[0];
  if (exec == nullptr || number == 0) return false;
  exec->WaitForSemaphore();
  // The object's first word is its number counted from 1, with 0 for none, hence the minus 1. The
  // body is compared with the table entry because the class may be used only if that entry really
  // describes this object. The semaphore is held until the answer has been worked out.
  const ObjEntry* entry = exec->GetObject(number - 1);
  const auto* c = entry->Body == body ? reinterpret_cast<const ModuleClassRecord*>(entry->Class) : nullptr;
  const bool drawing = c != nullptr && c->binaryDesc == VgmClassDescriptor();
  (void)exec->SetSemaphore();
  return drawing;
}

// Copies the title into the record, cut to kFormTitleBytes - 1 bytes plus the closing zero. Before
// the window exists the text just waits there for ShowForm; afterwards it is also passed to the
// window at once.
void SetFormTitle(uint64_t* args) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return;
  const ScriptString s = ArgString(args, 0);
  // A null string is taken as length 0 and gives an empty title.
  uint64_t n = s.bytes != nullptr ? s.length : 0;
  if (n > kFormTitleBytes - 1) n = kFormTitleBytes - 1;
  if (n != 0) std::memcpy(record->title, s.bytes, n);
  record->title[n] = 0;
  record->titleSet = 1;
  if (record->nativeWindow != 0) ui_cocoa_set_title(record->nativeWindow, record->title);
}

}  // namespace

namespace ui_detail {

// Not recursive: a thread that takes the lock again before releasing it spins forever. Waiters
// yield their time slice and do not sleep, so the lock suits short sections.
void FormSpinLock(volatile uint32_t* word) {
  while (platform_xchg32(word, 1) != 0) (void)platform_sched_yield();
}

void FormSpinUnlock(volatile uint32_t* word) { (void)platform_xchg32(word, 0); }

// The third argument word is the address of the script object, and that object's third word is the
// address of the native form. Null when the call has no object.
FormObject* FormObjectOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<FormObject*>(object[2]) : nullptr;
}

}  // namespace ui_detail

void WarnNotInNativeUi(const char* className, const char* methodName, uint64_t methodId) {
  if (methodId < kWarnedIds) {
    if (g_WarnedMethods[methodId].load(std::memory_order_relaxed) != 0) return;
    g_WarnedMethods[methodId].store(1, std::memory_order_relaxed);
  }
  (void)platform_write_cstr(2, className);
  (void)platform_write_cstr(2, ".");
  (void)platform_write_cstr(2, methodName);
  (void)platform_write_cstr(2, ": not in the native UI engine yet\n");
}

// Clears the flags, so each method warns again at its next call.
void ResetNativeUiWarningsForTests() {
  for (auto& flag : g_WarnedMethods) flag.store(0, std::memory_order_relaxed);
}

FormRecord* GetFormRecord(uint64_t* call) {
  const FormObject* object = FormObjectOf(call);
  return object != nullptr ? object->formRecord : nullptr;
}

// Takes a script object reference of unknown class, unlike GetFormRecord, which starts from a
// method's own call. The native address is looked up in the registry before it is read through.
FormRecord* FormRecordOfObject(uint64_t reference) {
  if (reference == 0) return nullptr;
  const uint64_t native = reinterpret_cast<const uint64_t*>(reference)[2];
  // Another class's native record is no form: it is not read as one.
  if (native == 0 || !IsForm(native)) return nullptr;
  return reinterpret_cast<const FormObject*>(native)->formRecord;
}

// Wakes the thread without asking for a frame: unless framePending is already 1, it goes back to
// sleep.
void WakeFormRenderer(FormRecord* record) { SetAutoReset(&record->renderWake); }

// The flag must be set before the wake. In the other order the thread could wake, see no request
// and sleep again with the frame left undrawn.
void RequestFormFrame(FormRecord* record) {
  __atomic_store_n(&record->framePending, 1, __ATOMIC_RELEASE);
  WakeFormRenderer(record);
}

// Reads without the table lock: the acquire load of the count pairs with the release store in
// ShowForm. Stored windows are never 0, so handle 0 finds no form.
FormRecord* FindFormByWindow(int64_t handle) {
  const uint64_t n = __atomic_load_n(&FormTable.count, __ATOMIC_ACQUIRE);
  for (uint64_t i = 0; i < n && i < kFormTableMax; ++i) {
    FormRecord* r = FormTable.entries[i];
    if (r != nullptr && r->nativeWindow == handle) return r;
  }
  return nullptr;
}

// Returns the first mark of the binary widget kind whose owner is this very node. Marks in the
// list that name another owner are passed over.
const THierMark* FindBinaryWidgetMark(const THierNode* node) {
  if (node == nullptr) return nullptr;
  for (const THierMark* m = node->marks; m != nullptr; m = m->next) {
    if (m->kind == kBinaryWidgetMark && m->owner == node) return m;
  }
  return nullptr;
}

// Creates the window and the render thread at the first call; later calls show the window again if
// it was hidden and request a frame. Returns 1 on success. When the table is full or the window
// cannot be made it returns 0 with created still 0, so the next call tries again.
int64_t ShowForm(FormRecord* record, uint64_t scriptObject) {
  if (record == nullptr) return 0;
  // The form's handlers are called on its script object for as long as the
  // process runs (forms are never destroyed): the form keeps it alive by a
  // reference of its own, taken once.
  if (record->scriptObject == 0 && scriptObject != 0 && GetCurExec() != nullptr) (void)IncObjRef(scriptObject);
  record->scriptObject = scriptObject;
  ResolveFormHandlers(record);
  if (record->created == 0) {
    // Two threads showing forms at once must not take one table slot.
    FormSpinLock(&g_FormTableLock);
    // Read under the lock, which is held until the new count is stored, so n stays this form's
    // slot while the window is being created.
    const uint64_t n = __atomic_load_n(&FormTable.count, __ATOMIC_ACQUIRE);
    if (n >= kFormTableMax) {
      FormSpinUnlock(&g_FormTableLock);
      (void)platform_write_cstr(2, "V_Form.Show: more than 64 native windows\n");
      return 0;
    }
    const char* title = record->titleSet == 1 ? record->title : kDefaultTitle;
    const int64_t window = ui_cocoa_create_window(record->x, record->y, record->width, record->height, title);
    if (window == 0) {
      FormSpinUnlock(&g_FormTableLock);
      return 0;
    }
    record->nativeWindow = window;
    FormTable.entries[n] = record;
    // Stored last, with release order, so that FindFormByWindow cannot count an entry before its
    // pointer and window handle are in place.
    __atomic_store_n(&FormTable.count, n + 1, __ATOMIC_RELEASE);
    if (MainForm == nullptr) MainForm = record;
    FormSpinUnlock(&g_FormTableLock);
    // Only the write hook is tested, and it stands for both: if it is set already, neither hook is
    // replaced.
    if (ClipboardWriteHook == nullptr) {
      ClipboardReadHook =
          const_cast<void*>(dl_native_thunk_m(reinterpret_cast<const void*>(&ui_cocoa_clipboard_get), 0));
      ClipboardWriteHook =
          const_cast<void*>(dl_native_thunk_m(reinterpret_cast<const void*>(&ui_cocoa_clipboard_set), 0));
    }
    record->created = 1;
  }
  // A form that is already visible skips this, so calling Show on it again does not activate its
  // window and take the focus.
  if (record->hidden == 1) {
    FormRecord* main = MainForm;
    if (main != nullptr && main != record) ui_cocoa_set_parent(record->nativeWindow, main->nativeWindow);
    ui_cocoa_show_window(record->nativeWindow);
    if (record->noActivate == 0) ui_cocoa_activate_window(record->nativeWindow);
  }
  // Cleared before the frame request below, as the render thread skips forms that are still
  // hidden.
  __atomic_store_n(&record->hidden, 0, __ATOMIC_RELEASE);
  if (record->renderStarted == 0) {
    // Marked before the start, so later shows do not start a second thread for this form.
    record->renderStarted = 1;
    if (platform_thread_start_detached(&FormRenderThread, record, kRenderStackBytes) != 0)
      (void)platform_write_cstr(2, "V_Form: no render thread: nothing is drawn\n");
  }
  RequestFormFrame(record);
  return 1;
}

extern "C" {

ZAV_ENTRY int64_t Form_Show(uint64_t* args, uint64_t, uint64_t* result) {
  SetResult(result, ShowForm(GetFormRecord(args), CallObject(args)));
  return 0;
}

// The native window is touched only if it exists and is visible, but the flag is set in any case.
// The render thread then leaves frame requests pending until the form is shown.
ZAV_ENTRY int64_t Form_Hide(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) return 0;
  if (record->created == 1 && record->hidden == 0) ui_cocoa_hide_window(record->nativeWindow);
  __atomic_store_n(&record->hidden, 1, __ATOMIC_RELEASE);
  return 0;
}

// Answers 1 when there is no record, the same as for a form that was never shown.
ZAV_ENTRY int64_t Form_IsHidden(uint64_t* args, uint64_t, uint64_t* result) {
  FormRecord* record = GetFormRecord(args);
  SetResult(result, record != nullptr ? record->hidden : 1);
  return 0;
}

ZAV_ENTRY int64_t Form_Refresh(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) RequestFormFrame(record);
  return 0;
}

// The target is created at the first call, then kept and made current again at each later one. The
// render thread draws nothing for the form until it exists. Answers 1, or 0 without a record.
ZAV_ENTRY int64_t Form_SetGpuTarget(uint64_t* args, uint64_t, uint64_t* result) {
  FormRecord* record = GetFormRecord(args);
  if (record == nullptr) {
    SetResult(result, 0);
    return 0;
  }
  if (record->gpuTarget == nullptr) record->gpuTarget = ui_gpu_target_new();
  ui_gpu_target_set_current(record->gpuTarget);
  SetResult(result, 1);
  return 0;
}

// A drawing object given to SetGM is read as a V_GM record later (text
// widths): an object of another class is taken as none.
ZAV_ENTRY int64_t Form_SetGM(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  // No object, or one of another class, leaves the gm set earlier in place; it does not clear it.
  const uint64_t object = BuiltinObjectArg(reinterpret_cast<const uint64_t*>(args[4]));
  if (record != nullptr && object != 0 && IsDrawingObject(object)) record->gm = object;
  return 0;
}

// Entry for rows that accept the call and do nothing, without the warning that WarnOnly prints. It
// does not write the result itself.
ZAV_ENTRY int64_t Form_Nothing(uint64_t*, uint64_t, uint64_t*) { return 0; }

ZAV_ENTRY int64_t Form_SetWinTitle(uint64_t* args, uint64_t, uint64_t*) {
  SetFormTitle(args);
  return 0;
}

// Blocks the calling thread until PaintFutexWake sets the word, or returns at once if it was set
// before. This word is separate from renderWake, so it neither wakes nor holds up the render
// thread.
ZAV_ENTRY int64_t Form_PaintFutexWait(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) WaitAutoReset(&record->paintWord);
  return 0;
}

ZAV_ENTRY int64_t Form_PaintFutexWake(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) SetAutoReset(&record->paintWord);
  return 0;
}

// The lock stays held after the method returns, until UnlockOutput is called. Calling it twice on
// one thread without the unlock between them never returns.
ZAV_ENTRY int64_t Form_LockOutput(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) FormSpinLock(&record->outputLock);
  return 0;
}

// Does not check who holds the lock: a call from another thread releases it just the same.
ZAV_ENTRY int64_t Form_UnlockOutput(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) FormSpinUnlock(&record->outputLock);
  return 0;
}

}  // extern "C"

// ---- The method table ----------------------------------------------------------------------

namespace {

struct FormRow {
  const char* signature;
  FormMethod entry;  // null: B_Hier's own method of the same row
};

// The methods that only warn: the id is the row; the name is the
// signature's second word.
template <uint64_t Id>
ZAV_ENTRY int64_t WarnOnly(uint64_t*, uint64_t, uint64_t* result);

// The position is the method's id minus 1, so the order is fixed. A row put in or moved would
// shift the ids given to WarnOnly and pair the null rows with the wrong methods of the base class.
// RecalcWidget, for example, stands at index 17 and therefore has WarnOnly<18>.
constexpr FormRow kFormRows[kFormMethodCount] = {
    {"int H_Get string ptr", nullptr},
    {"int H_AddValue int variant ptr", nullptr},
    {"string H_GetNodeName int int", nullptr},
    {"int H_GetCurNodeName int string ptr", nullptr},
    {"int H_SetCurNodeName int string ptr", nullptr},
    {"int H_GetCurNodeType int string ptr", nullptr},
    {"int H_Add variant ptr ... ptr", Form_H_Add},
    {"int H_Remove variant ptr", AnswerZero<Form_H_Remove>},
    {"int H_Clear variant ptr", AnswerZero<Form_H_Clear>},
    {"int H_Set variant ptr ... ptr", nullptr},
    {"int H_IsValue int int", nullptr},
    {"int H_GetParent int", nullptr},
    {"int H_GetNode int int", nullptr},
    {"int H_GetValueCount variant ptr", nullptr},
    {"int H_GetValue int int variant ptr", nullptr},
    {"int H_GetValue variant ptr string ptr variant ptr", nullptr},
    {"int H_SetValue variant ptr string ptr variant ptr", nullptr},
    {"int RecalcWidget int ptr", WarnOnly<18>},
    {"int Show", Form_Show},
    {"int ShowModal variant ptr", AnswerZero<Form_ShowModal>},
    {"int NPShow", AnswerZero<Form_NPShow>},
    {"int ShowExclusive int ptr int ptr", AnswerZero<Form_ShowExclusive>},
    {"int ShowExclusiveWP variant ptr", AnswerZero<Form_ShowExclusiveWP>},
    {"int EndExclusive", AnswerZero<Form_EndExclusive>},
    {"int ShowCombo variant ptr", WarnOnly<25>},
    {"int HideCombo", WarnOnly<26>},
    {"int Hide", AnswerZero<Form_Hide>},
    {"int IsHidden", Form_IsHidden},
    {"int Repaint", AnswerZero<Form_Nothing>},
    {"int GetMouseX", Form_GetMouseX},
    {"int GetMouseY", Form_GetMouseY},
    {"int AbsGetMouseX", Form_AbsGetMouseX},
    {"int AbsGetMouseY", Form_AbsGetMouseY},
    {"int AbsGetMouseXY int ptr int ptr", AnswerZero<Form_AbsGetMouseXY>},
    {"int AddCustomEvent int ptr", WarnOnly<35>},
    {"int SendCustomEvent int ptr variant ptr", AnswerZero<Form_Nothing>},
    {"int SetFocus", AnswerZero<Form_Nothing>},
    {"int SetOnTop int ptr", AnswerZero<Form_Nothing>},
    {"int GetWidgetCoor int ptr int ptr int ptr int ptr int ptr", WarnOnly<39>},
    {"int H_GetNodeByCoor int ptr int ptr", WarnOnly<40>},
    {"int SetFocusOrder int ptr", WarnOnly<41>},
    {"int NoActivate", AnswerZero<Form_NoActivate>},
    {"int GetWindowPos int ptr int ptr", AnswerZero<Form_GetWindowPos>},
    {"int GetRect int ptr int ptr int ptr int ptr", AnswerZero<Form_GetRect>},
    {"int MoveWithStick int ptr int ptr int ptr", WarnOnly<45>},
    {"int MoveTo int ptr int ptr", AnswerZero<Form_MoveTo>},
    {"int SetSize int ptr int ptr", AnswerZero<Form_SetSize>},
    {"int Maximize", AnswerZero<Form_Maximize>},
    {"int Minimize", AnswerZero<Form_Minimize>},
    {"int FormToScreen int ptr int ptr", AnswerZero<Form_Nothing>},
    {"int ScreenToForm int ptr int ptr", AnswerZero<Form_Nothing>},
    {"int SetCursorPos int ptr int ptr", AnswerZero<Form_Nothing>},
    {"int HideCursor ", AnswerZero<Form_Nothing>},
    {"int ShowCursor ", AnswerZero<Form_Nothing>},
    {"int Update", AnswerZero<Form_Nothing>},
    {"int SetCapture", AnswerZero<Form_Nothing>},
    {"int ReleaseCapture", AnswerZero<Form_Nothing>},
    {"int SetAsCaptureManager object ptr", AnswerZero<Form_SetAsCaptureManager>},
    {"int AddToCaptureManager object ptr", AnswerZero<Form_AddToCaptureManager>},
    {"int RemoveFromCaptureManager object ptr", AnswerZero<Form_RemoveFromCaptureManager>},
    {"int ReleaseCaptureManager", AnswerZero<Form_ReleaseCaptureManager>},
    {"int SetSingleCaptureWidget object ptr object ptr", AnswerZero<Form_SetSingleCaptureWidget>},
    {"int GetTextWidth string ptr", Form_GetTextWidth},
    {"int GetMouseState int ptr", Form_GetMouseState},
    {"int GetCtrl", Form_GetCtrl},
    {"int GetShift", Form_GetShift},
    {"int GetAlt", Form_GetAlt},
    {"int SetWinTitle string ptr", AnswerZero<Form_SetWinTitle>},
    {"int SetFpsMode float ptr", WarnOnly<69>},
    {"int SetFps int ptr", WarnOnly<70>},
    {"int CenterOnScreen", AnswerZero<Form_CenterOnScreen>},
    {"int GetScreenSize int ptr int ptr", AnswerZero<Form_GetScreenSize>},
    {"int SetGM object ptr", AnswerZero<Form_SetGM>},
    {"int SetEmbeddedCursor int ptr", AnswerZero<Form_SetEmbeddedCursor>},
    {"int NewSys", AnswerZero<Form_Nothing>},
    {"int Refresh", AnswerZero<Form_Refresh>},
    {"int PaintFutexWake", AnswerZero<Form_PaintFutexWake>},
    {"int PaintFutexWait", AnswerZero<Form_PaintFutexWait>},
    {"int LockOutput", AnswerZero<Form_LockOutput>},
    {"int UnlockOutput", AnswerZero<Form_UnlockOutput>},
    {"int SetMainIcon m_ptr ptr int ptr int ptr", AnswerZero<Form_SetMainIcon>},
    {"int SendCustomEvent int ptr", AnswerZero<Form_SendCustomEvent>},
    {"int DoEvents", AnswerZero<Form_DoEventsMethod>},
    {"int SetWindowTitle string ptr", AnswerZero<Form_SetWinTitle>},
    {"int ApplySize int ptr int ptr", AnswerZero<Form_Nothing>},
    {"int SetGpuTarget", Form_SetGpuTarget},
    {"int AddPeriodicRect int ptr int ptr int ptr int ptr int ptr", WarnOnly<87>},
    {"int RemovePeriodicRect int ptr", WarnOnly<88>},
    {"int GetPeriodicRect int ptr int ptr int ptr int ptr int ptr", WarnOnly<89>},
    {"int DoEventsStep int ptr", Form_DoEventsStep},
    {"int IsEventThread", Form_IsEventThread},
    {"int SetTextInput int ptr int ptr int ptr int ptr int ptr", Form_SetTextInput},
    {"int Reserved1", Form_Reserved},
    {"int Reserved2", Form_Reserved},
    {"int Reserved3", Form_Reserved},
    {"int Reserved4", Form_Reserved},
    {"int Reserved5", Form_Reserved},
    {"int Reserved6", Form_Reserved},
    {"int Reserved7", Form_Reserved},
    {"int Reserved8", Form_Reserved},
};

constexpr uint64_t kNameBytes = 64;

// Declared before the table, which takes its address, and defined after it, because it reads its
// own row from there. It prints the warning and answers 0.
template <uint64_t Id>
ZAV_ENTRY int64_t WarnOnly(uint64_t*, uint64_t, uint64_t* result) {
  static_assert(Id >= 1 && Id <= kFormMethodCount);
  // Skips the return type up to the first space, then copies up to the next space or the end. "int
  // RecalcWidget int ptr" gives "RecalcWidget", and "int HideCombo" ends at its closing zero. At
  // most 63 characters are kept.
  const char* line = kFormRows[Id - 1].signature;
  while (*line != ' ') ++line;
  ++line;
  char name[kNameBytes];
  uint64_t n = 0;
  while (line[n] != 0 && line[n] != ' ' && n + 1 < kNameBytes) {
    name[n] = line[n];
    ++n;
  }
  name[n] = 0;
  WarnNotInNativeUi("V_Form", name, Id);
  SetResult(result, 0);
  return 0;
}

}  // namespace

// Ids count from 1: id 1 is the first row, while 0 and ids above kFormMethodCount give null.
const char* FormMethodLine(uint64_t id) {
  return id >= 1 && id <= kFormMethodCount ? kFormRows[id - 1].signature : nullptr;
}

// Built at the first call by the initializer of a static local, which C++ runs once even when
// threads call together. Every caller gets the same address, so descriptors can be compared by
// pointer.
const BinaryClassDesc* FormClassDescriptor() {
  // Two words per method, signature then entry: index 0 uses words 0 and 1, index 17 uses words 34
  // and 35. The array has one pair more than there are methods, and it stays zero because the
  // array is static.
  static uint64_t methods[2 * (kFormMethodCount + 1)];
  static const BinaryClassDesc desc = [] {
    const uint64_t* hier = HierClassDescriptor()->Methods;
    for (uint64_t i = 0; i < kFormMethodCount; ++i) {
      methods[2 * i] = reinterpret_cast<uint64_t>(kFormRows[i].signature);
      // A null entry takes the address from the same row of B_Hier's table, so for those rows both
      // tables must keep the same order.
      methods[2 * i + 1] = kFormRows[i].entry != nullptr ? reinterpret_cast<uint64_t>(kFormRows[i].entry)
                                                        : hier[2 * i + 1];
    }
    BinaryClassDesc d{};
    d.Name = "V_Form";
    d.Constructor = reinterpret_cast<uint64_t>(&FormConstruct);
    // These two words send member reads and writes to the form's own functions, in the hook places
    // that the hierarchy class defines.
    d.Words3[kHierReadHookWord] = reinterpret_cast<uint64_t>(&FormGetMember);
    d.Words3[kHierWrittenHookWord] = reinterpret_cast<uint64_t>(&FormSetMember);
    d.Methods = methods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
