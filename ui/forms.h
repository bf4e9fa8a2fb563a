// Forms: the script class V_Form, a top-level window whose object is at
// the same time a B_Hier tree (its widget tree).
//
// Every V_Form object owns a FormRecord (never freed). Show creates the
// native window on the UI thread (the platform layer's operations), adds
// the record to the process-wide form table and starts the form's render
// thread, which sleeps on its wake word and draws the form's GPU target
// into the window only when a frame is requested. The thread that runs the
// event loop (DoEvents, DoEventsStep, an exclusive show or the DoEvents
// built-in) pops the UI events, routes each to a form and calls the
// script's handler methods by name under the executive's fault guard, with
// the form's script object as their object.
//
// Handlers receive their arguments by address, one word each: a point is
// two arguments (x, then y, pixels from the top-left of the view), the text
// of OnChar a script string; so a handler declares `int ptr` parameters
// (`string ptr` for the text).
//
// Without a display the native window cannot be made: Show answers 0, and
// the event loop still runs over the UI event queue (custom events, wakes)
// for the form given to it.
//
// Messages go to standard error and begin with "V_Form" (the warnings of
// methods that this engine does not provide are written by
// WarnNotInNativeUi, once per method id below 256).
#pragma once

#include <cstddef>
#include <cstdint>

#include "builtins/classes/hier.h"
#include "exec/exec.h"
#include "ui/renderer.h"
#include "ui/ui_platform.h"

namespace zav {

constexpr uint64_t kFormHandlerCount = 13;
constexpr uint64_t kFormEventRing = 64;
constexpr uint64_t kFormTableMax = 64;
constexpr uint64_t kFormTitleBytes = 256;

struct FormHandlerEntry {
  uint64_t moduleIndex;
  uint64_t functionOffset;  // the method's descriptor; 0 when the class has none
};

// One per V_Form object, zero-filled at construction, never freed.
struct FormRecord {
  int64_t width;   // 600 at construction
  int64_t height;  // 800 at construction
  int64_t x;
  int64_t y;
  int64_t hidden;  // 1 while not shown
  int64_t created; // 1 once the native window exists
  volatile uint32_t outputLock;  // LockOutput / UnlockOutput
  uint32_t pad0;
  volatile uint32_t paintWord;   // PaintFutexWait / PaintFutexWake
  uint32_t pad1;
  volatile int64_t framePending;
  ui_gpu_target* gpuTarget;
  uint64_t gm;            // the V_GM object given to SetGM
  uint64_t scriptObject;  // stored by Show; every handler call passes it
  uint64_t onPaintFn;
  uint64_t onResizeFn;
  uint64_t namedHandlerModule;
  uint64_t onMouseBtnDownFn;
  uint64_t onMouseBtnUpFn;
  volatile uint32_t eventLock;
  uint32_t pad2;
  int64_t eventRing[kFormEventRing];
  uint64_t eventRead;
  uint64_t eventWrite;
  volatile int64_t renderStarted;
  volatile int64_t renderReady;
  int64_t isCaptureManager;
  uint64_t captureOwner;
  FormRecord* captureList;
  FormRecord* captureNext;
  uint64_t captureWidget;
  volatile int64_t leftButtonDown;
  int64_t windowState;  // 0 normal, 1 minimized, 2 maximized
  int64_t savedX, savedY, savedWidth, savedHeight;
  volatile int64_t nativeWindow;
  volatile uint32_t renderWake;
  uint32_t pad3;
  FormHandlerEntry handlerCache[kFormHandlerCount];
  int64_t handlersResolved;
  int64_t noActivate;
  int64_t titleSet;
  char title[kFormTitleBytes];
};
static_assert(offsetof(FormRecord, outputLock) == 48 && offsetof(FormRecord, paintWord) == 56 &&
              offsetof(FormRecord, framePending) == 64 && offsetof(FormRecord, eventLock) == 136 &&
              offsetof(FormRecord, eventRing) == 144 && offsetof(FormRecord, eventRead) == 656 &&
              offsetof(FormRecord, renderStarted) == 672 && offsetof(FormRecord, nativeWindow) == 776 &&
              offsetof(FormRecord, renderWake) == 784 && offsetof(FormRecord, handlerCache) == 792 &&
              offsetof(FormRecord, title) == 1024 && sizeof(FormRecord) == 1280,
              "FormRecord keeps the order and widths of its fields");

// The native record of a V_Form object: the B_Hier tree, then three words.
struct FormObject {
  THier tree;
  FormRecord* formRecord;
  uint64_t ownerRef;  // the script object through which H_Add was last called
  FormObject* self;
};
static_assert(offsetof(FormObject, formRecord) == sizeof(THier) && sizeof(FormObject) == sizeof(THier) + 24);

// ---- Process-wide state ------------------------------------------------------------------

struct FormTableState {
  FormRecord* volatile entries[kFormTableMax];  // in the order their windows were made
  volatile uint64_t count;
};
extern FormTableState FormTable;
extern FormRecord* volatile MainForm;   // the first form that got a window
extern FormRecord* volatile ModalForm;  // the form an exclusive show runs, else null
extern volatile int64_t StopEvents;     // 1 ends every event loop
extern volatile uint64_t EventThread;   // the thread that ran the last unbounded loop, 0 none
extern volatile int64_t ClickState;     // 0 idle, 1 pressed once, 2 released in time
extern volatile int64_t ClickTime;

// ---- The class -----------------------------------------------------------------------------

constexpr uint64_t kFormMethodCount = 100;
// The descriptor of V_Form: name, constructor, the member read and write
// hooks of Left, Top, Width and Height, and the 100-row method table.
const BinaryClassDesc* FormClassDescriptor();
// The signature of method id (1 to 100), or null.
const char* FormMethodLine(uint64_t id);

// The warning of methods that the native UI engine does not provide, for
// every class: className "." methodName ": not in the native UI engine
// yet\n" on standard error, once per id below 256 (one flag per id, shared
// by all classes), on every call for larger ids.
void WarnNotInNativeUi(const char* className, const char* methodName, uint64_t methodId);
void ResetNativeUiWarningsForTests();

// ---- Records and windows -----------------------------------------------------------------

// The FormRecord of the object a method is called on, or null.
FormRecord* GetFormRecord(uint64_t* call);
// The FormRecord of a V_Form object reference (null for none).
FormRecord* FormRecordOfObject(uint64_t reference);
// Shows the form (window, table, render thread, frame); 1 shown, 0 failed.
int64_t ShowForm(FormRecord* record, uint64_t scriptObject);
void RequestFormFrame(FormRecord* record);
void WakeFormRenderer(FormRecord* record);
FormRecord* FindFormByWindow(int64_t handle);
// The first mark of kind 4 that the node owns itself, else null.
const THierMark* FindBinaryWidgetMark(const THierNode* node);

// ---- Events and handlers -----------------------------------------------------------------

// Runs the event loop: 1 when StopEvents ended it, 0 when the pump timed
// out (timeoutMs below 0 waits without limit) or maxEvents (0: no budget)
// events were handled.
int64_t RunFormEvents(FormRecord* form, int64_t timeoutMs, int64_t maxEvents);
void DispatchFormEvent(FormRecord* record, const ui_event* event);
void ResolveFormHandlers(FormRecord* record);
// Indexed handler index (1 to 13) with n argument addresses; its integer
// result, 0 when missing or without an executive.
uint64_t CallFormHandler(FormRecord* record, uint64_t index, uint64_t n, const uint64_t* args);
void CallNamedFormHandler(FormRecord* record, const char* name, uint64_t* cacheField, uint64_t n,
                          const uint64_t* args);
uint64_t FindScriptMethod(uint64_t objectReference, const char* name);
// Queues a custom event for the form (any thread) and wakes the loop.
void SendFormCustomEvent(FormRecord* record, int64_t value);

// What the event layer asks of the executive and the clock, replaceable
// for tests.
struct FormCallHost {
  // Whether the calling thread has a current executive.
  bool (*HasExec)();
  // The calling thread's current module index.
  uint64_t (*CurrentModule)();
  // The descriptor of the object's named method, 0 when it has none.
  uint64_t (*FindMethod)(uint64_t object, const char* name);
  // Runs a method under the fault guard; result kind 2 stores its integer
  // result into *result.
  void (*Call)(uint64_t function, uint64_t module, uint64_t object, const uint64_t* args, uint64_t n,
               int64_t kind, uint64_t* result);
  // Milliseconds of the monotonic clock (the double-click detector).
  uint64_t (*NowMs)();
};
extern FormCallHost g_FormCallHost;
extern const FormCallHost kFormExecHost;

// ---- Operations for native code ------------------------------------------------------------

int64_t RunAllFormEvents();
int64_t RunNativeFormEvents(uint64_t formObject, int64_t waitMs, int64_t maxEvents);
int64_t NativeFormWindow(uint64_t formObject);
uint64_t MainFormStatus(int64_t selector);
uint64_t CaptureListCount(uint64_t formObject);
void CenterFormOnScreen(FormRecord* record);
void ShowFormExclusive(FormRecord* record, uint64_t scriptObject, int64_t w, int64_t h, int64_t useSize);

// The built-ins of the form module, in the built-in convention (argument
// addresses, their count, the result cell).
ZAV_ENTRY int64_t Form_GetScreen(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t Form_GetCurScreenScale(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t Form_GetCurScreenDPI(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t Form_SetDisplayAdr(uint64_t* const* args, int64_t count, uint64_t* cell);
ZAV_ENTRY int64_t Form_DoEvents(uint64_t* const* args, int64_t count, uint64_t* cell);

}  // namespace zav
