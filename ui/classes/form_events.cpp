// Form events and handlers: the event loop behind DoEvents, DoEventsStep,
// the exclusive shows and the DoEvents built-in; the routing of each UI
// event to a form; the handler calls by name with their arguments; the
// double-click detector; the custom-event ring; the close request; and the
// modifier getters.
//
// Indexed handlers are looked up once per form (at its first Show or first
// close request) on the thread that shows it; the named ones (OnPaint,
// OnResize, OnMouseBtnDown, OnMouseBtnUp) at each call until found. Every
// handler runs under the executive's fault guard on the thread of the loop,
// with the form's script object as its object.
#include "memory/memory.h"
#include "platform/platform.h"
#include "ui/detail/form_internal.h"
#include "text/text.h"
#include "ui/ui.h"

namespace zav {

using namespace ui_detail;

FormRecord* volatile ModalForm = nullptr;
volatile int64_t StopEvents = 0;
volatile uint64_t EventThread = 0;
volatile int64_t ClickState = 0;
volatile int64_t ClickTime = 0;

namespace {

constexpr uint64_t kResultAreaWords = 16;  // 128 bytes
constexpr int64_t kWheelStep = 15;
constexpr int64_t kWheelKind = 2;
constexpr uint64_t kFunctionMember = 1;

enum : uint64_t {
  kOnKeyDown = 1,
  kOnMouseLDown = 2,
  kOnMouseLUp = 3,
  kOnMouseRDown = 4,
  kOnMouseRUp = 5,
  kOnMouseMove = 6,
  kOnMouseWheel = 8,
  kOnDblClick = 9,
  kOnChar = 10,
  kOnKeyUp = 11,
  kOnCustomEvent = 12,
  kOnCloseRequest = 13,
};

constexpr const char* kFormHandlerNames[kFormHandlerCount] = {
    "OnKeyDown",  "OnMouseLDown", "OnMouseLUp",  "OnMouseRDown",  "OnMouseRUp",
    "OnMouseMove", "OnMouseOff",  "OnMouseWheel", "OnDblClick",   "OnChar",
    "OnKeyUp",    "OnCustomEvent", "OnCloseRequest",
};

bool ExecHasExec() { return GetCurExec() != nullptr; }

uint64_t ExecCurrentModule() { return ExecThreadGlobals()->CurModuleFI; }

uint64_t ExecFindMethod(uint64_t object, const char* name) {
  Variant v = {kTypeObject, object, 0};
  uint64_t cell[2] = {~uint64_t{0}, 0};
  (void)GetObjMemberByName(&v, reinterpret_cast<uint64_t>(name), nullptr, cell, kFunctionMember);
  return cell[1] == ~uint64_t{0} ? 0 : cell[1];
}

void ExecCall(uint64_t function, uint64_t module, uint64_t object, const uint64_t* args, uint64_t n,
              int64_t kind, uint64_t* result) {
  TScriptExec* exec = GetCurExec();
  if (exec == nullptr) return;
  (void)ExecProtectedCall(exec, reinterpret_cast<const FuncDescriptor*>(function), args, n, result, kind, module,
                          object);  // a caught fault: the loop goes on
}

uint64_t ClockMs() { return MonotonicMs(); }

// The text argument of OnChar: a script string of its own chunk.
struct HandlerText {
  StringSlot slot{0, 0};
  HandlerText(const char* text, uint64_t n) {
    char* chunk = AllocCh(&slot.buffer, static_cast<int64_t>(n + 1));
    if (chunk == nullptr) {
      slot = StringSlot{0, 0};
      return;
    }
    std::memcpy(chunk, text, n);
    chunk[n] = 0;
    slot.length = n;
  }
  ~HandlerText() {
    if (!StrNoBuffer(slot.buffer)) (void)FreeCh(&slot.buffer);
  }
  HandlerText(const HandlerText&) = delete;
  HandlerText& operator=(const HandlerText&) = delete;
};

uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A handler with a point: its x and y as the first two arguments.
void CallWithPoint(FormRecord* record, uint64_t index, const int64_t* point) {
  const uint64_t args[2] = {Address(&point[0]), Address(&point[1])};
  (void)CallFormHandler(record, index, 2, args);
}

void CallNamedWithPoint(FormRecord* record, const char* name, uint64_t* cache, const int64_t* point,
                        const int64_t* button) {
  const uint64_t args[3] = {Address(&point[0]), Address(&point[1]), Address(button)};
  CallNamedFormHandler(record, name, cache, 3, args);
}

// chr as UTF-8 with a NUL; its byte count.
uint64_t EncodeUtf8(int64_t chr, char* out) {
  const auto c = static_cast<uint32_t>(chr);
  uint64_t n = 0;
  if (c < 0x80) {
    out[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (c >> 6));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (c >> 12));
    out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  out[n] = 0;
  return n;
}

void KeyDown(FormRecord* record, const ui_event* e) {
  if (e->vkey != 0) {
    const int64_t vkey = e->vkey;
    const uint64_t args[1] = {Address(&vkey)};
    (void)CallFormHandler(record, kOnKeyDown, 1, args);
  }
  if (e->chr == 0) return;
  char text[8];
  const uint64_t n = EncodeUtf8(e->chr, text);
  if (n == 1 && (text[0] == 9 || text[0] == 8 || text[0] == 13 || text[0] == 27)) return;
  const int64_t code = e->raw_chr != 0 ? e->raw_chr : e->vkey != 0 ? e->vkey : e->chr;
  HandlerText string(text, n);
  const uint64_t args[2] = {Address(&code), Address(&string.slot)};
  (void)CallFormHandler(record, kOnChar, 2, args);
}

void ButtonDown(FormRecord* record, const ui_event* e, const int64_t* point) {
  if (e->button == 1) {
    __atomic_store_n(&record->leftButtonDown, 1, __ATOMIC_RELEASE);
    const auto now = static_cast<int64_t>(g_FormCallHost.NowMs());
    if (ClickState == 2 && now < ClickTime + g_UiDoubleClickMs) {
      ClickState = 0;
      CallWithPoint(record, kOnDblClick, point);
      return;
    }
    ClickState = 1;
    ClickTime = now;
    CallWithPoint(record, kOnMouseLDown, point);
  } else if (e->button == 3) {
    CallWithPoint(record, kOnMouseRDown, point);
  } else {
    CallNamedWithPoint(record, "OnMouseBtnDown", &record->onMouseBtnDownFn, point, &e->button);
  }
}

void ButtonUp(FormRecord* record, const ui_event* e, const int64_t* point) {
  if (e->button == 1) {
    __atomic_store_n(&record->leftButtonDown, 0, __ATOMIC_RELEASE);
    if (ClickState == 1 && static_cast<int64_t>(g_FormCallHost.NowMs()) < ClickTime + g_UiDoubleClickMs) {
      ClickState = 2;
      ClickTime = static_cast<int64_t>(g_FormCallHost.NowMs());
    }
    CallWithPoint(record, kOnMouseLUp, point);
  } else if (e->button == 3) {
    CallWithPoint(record, kOnMouseRUp, point);
  } else {
    CallNamedWithPoint(record, "OnMouseBtnUp", &record->onMouseBtnUpFn, point, &e->button);
  }
}

void CloseRequest(FormRecord* record) {
  ResolveFormHandlers(record);
  if (record->handlerCache[kOnCloseRequest - 1].functionOffset == 0) return;
  const uint64_t r = CallFormHandler(record, kOnCloseRequest, 0, nullptr);
  if (static_cast<uint32_t>(r) == 1) {
    StopEvents = 1;
    ui_cocoa_wake_loop();
  }
}

// Takes the custom events out of the ring one at a time, calling the
// handler with the lock given back.
void CustomEvents(FormRecord* record) {
  for (;;) {
    FormSpinLock(&record->eventLock);
    bool taken = false;
    int64_t value = 0;
    if (record->eventRead != record->eventWrite) {
      value = record->eventRing[record->eventRead % kFormEventRing];
      ++record->eventRead;
      taken = true;
    }
    FormSpinUnlock(&record->eventLock);
    if (!taken) return;
    const uint64_t args[1] = {Address(&value)};
    (void)CallFormHandler(record, kOnCustomEvent, 1, args);
  }
}

}  // namespace

const FormCallHost kFormExecHost = {ExecHasExec, ExecCurrentModule, ExecFindMethod, ExecCall, ClockMs};
FormCallHost g_FormCallHost = kFormExecHost;

uint64_t FindScriptMethod(uint64_t objectReference, const char* name) {
  if (objectReference == 0) return 0;
  return g_FormCallHost.FindMethod(objectReference, name);
}

namespace {

// Every argument a form hands its handlers is a pointer (int ptr x, and
// string ptr for OnChar's text): a parameter taken by value reads the
// address as its value, without a word. The form warns once, as it
// resolves its handlers, for each such handler of a script's method.
constexpr uint64_t kParamByValue = 0;
constexpr uint64_t kParamByValueToo = ~uint64_t{0};
void WarnHandlerByValue(const char* name, uint64_t function) {
  const FuncDescriptor d = ReadFuncDescriptor(function);
  for (uint64_t k = 0; k < d.PairWords / 2; ++k) {
    const FuncDescriptorPair pair = ReadFuncDescriptorPair(function, k);
    if (pair.Storage != kParamByValue && pair.Storage != kParamByValueToo) continue;
    (void)PrintfStdout(
        "Warning: the form handler %s takes its parameter %d by value: the form hands it a pointer, which it "
        "reads as its value\nHint: declare the handler's parameters as pointers, as in int ptr x\n",
        name, static_cast<int64_t>(k + 1));
    return;
  }
}

}  // namespace

void ResolveFormHandlers(FormRecord* record) {
  if (record->handlersResolved != 0 || record->scriptObject == 0 || !g_FormCallHost.HasExec()) return;
  // The descriptors are read only where the engine's executive gave them.
  const bool scriptMethods = g_FormCallHost.FindMethod == kFormExecHost.FindMethod;
  for (uint64_t i = 0; i < kFormHandlerCount; ++i) {
    record->handlerCache[i].moduleIndex = g_FormCallHost.CurrentModule();
    record->handlerCache[i].functionOffset = FindScriptMethod(record->scriptObject, kFormHandlerNames[i]);
    if (scriptMethods && record->handlerCache[i].functionOffset != 0) {
      WarnHandlerByValue(kFormHandlerNames[i], record->handlerCache[i].functionOffset);
    }
  }
  record->handlersResolved = 1;
}

uint64_t CallFormHandler(FormRecord* record, uint64_t index, uint64_t n, const uint64_t* args) {
  if (index < 1 || index > kFormHandlerCount) return 0;
  const FormHandlerEntry& entry = record->handlerCache[index - 1];
  if (entry.functionOffset == 0 || !g_FormCallHost.HasExec()) return 0;
  uint64_t result[kResultAreaWords] = {};
  g_FormCallHost.Call(entry.functionOffset, entry.moduleIndex, record->scriptObject, args, n, 2, result);
  return result[0];
}

void CallNamedFormHandler(FormRecord* record, const char* name, uint64_t* cacheField, uint64_t n,
                          const uint64_t* args) {
  if (record->scriptObject == 0 || !g_FormCallHost.HasExec()) return;
  if (*cacheField == 0) {
    *cacheField = FindScriptMethod(record->scriptObject, name);
    if (*cacheField != 0) {
      record->namedHandlerModule = g_FormCallHost.CurrentModule();
      if (g_FormCallHost.FindMethod == kFormExecHost.FindMethod) WarnHandlerByValue(name, *cacheField);
    }
  }
  if (*cacheField == 0) return;
  uint64_t result[kResultAreaWords] = {};
  g_FormCallHost.Call(*cacheField, record->namedHandlerModule, record->scriptObject, args, n, 0, result);
}

void DispatchFormEvent(FormRecord* record, const ui_event* e) {
  (void)ui_cocoa_set_event_modifiers(e->mods);
  const int64_t point[2] = {e->x, e->y};
  switch (e->kind) {
    case kUiKeyDown:
      KeyDown(record, e);
      break;
    case kUiKeyUp:
      if (e->vkey != 0) {
        const int64_t vkey = e->vkey;
        const uint64_t args[1] = {Address(&vkey)};
        (void)CallFormHandler(record, kOnKeyUp, 1, args);
      }
      break;
    case kUiButtonDown:
      ButtonDown(record, e, point);
      break;
    case kUiButtonUp:
      ButtonUp(record, e, point);
      break;
    case kUiPointerMove:
      CallWithPoint(record, kOnMouseMove, point);
      break;
    case kUiWheel: {
      const int64_t kind = kWheelKind;
      const int64_t step = e->button > 0 ? kWheelStep : -kWheelStep;
      const uint64_t args[4] = {Address(&point[0]), Address(&point[1]), Address(&kind), Address(&step)};
      (void)CallFormHandler(record, kOnMouseWheel, 4, args);
      break;
    }
    case kUiResize: {
      record->width = e->width;
      record->height = e->height;
      const int64_t size[2] = {record->width, record->height};
      const uint64_t args[2] = {Address(&size[0]), Address(&size[1])};
      CallNamedFormHandler(record, "OnResize", &record->onResizeFn, 2, args);
      RequestFormFrame(record);
      break;
    }
    case kUiPaint:
      CallNamedFormHandler(record, "OnPaint", &record->onPaintFn, 0, nullptr);
      RequestFormFrame(record);
      break;
    case kUiCloseRequest:
      CloseRequest(record);
      break;
    case kUiWake:
      CustomEvents(record);
      break;
    default:  // focus gained and lost, and any other kind
      break;
  }
}

int64_t RunFormEvents(FormRecord* form, int64_t timeoutMs, int64_t maxEvents) {
  if (timeoutMs < 0 && maxEvents == 0) EventThread = static_cast<uint64_t>(platform_pthread_self());
  int64_t count = 0;
  for (;;) {
    if (StopEvents == 1) return 1;
    ui_event e{};
    // Without a display no window could be made, and a wait without a
    // bound would never end: what is queued is handled, then the loop ends.
    const bool blind = timeoutMs < 0 && ui_cocoa_no_display() == 1;
    if (ui_cocoa_pump(&e, blind ? 0 : timeoutMs) == 0) {
      if (blind) ui_cocoa_say_no_display();
      return 0;
    }
    ++count;
    FormRecord* modal = ModalForm;
    if (modal != nullptr) {
      if (e.kind == kUiWake || FindFormByWindow(e.window) == modal) DispatchFormEvent(modal, &e);
    } else if (e.kind == kUiWake) {
      const uint64_t n = __atomic_load_n(&FormTable.count, __ATOMIC_ACQUIRE);
      for (uint64_t i = 0; i < n && i < kFormTableMax; ++i) DispatchFormEvent(FormTable.entries[i], &e);
      if (n == 0 && form != nullptr) DispatchFormEvent(form, &e);
    } else {
      FormRecord* target = FindFormByWindow(e.window);
      if (target == nullptr) target = form;
      if (target != nullptr) DispatchFormEvent(target, &e);
    }
    if (StopEvents == 1) return 1;
    if (maxEvents != 0 && count >= maxEvents) return 0;
  }
}

void SendFormCustomEvent(FormRecord* record, int64_t value) {
  FormSpinLock(&record->eventLock);
  if (record->eventWrite - record->eventRead < kFormEventRing) {
    record->eventRing[record->eventWrite % kFormEventRing] = value;
    ++record->eventWrite;
  }
  FormSpinUnlock(&record->eventLock);
  ui_cocoa_wake_loop();
}

extern "C" {

ZAV_ENTRY int64_t Form_SendCustomEvent(uint64_t* args, uint64_t, uint64_t*) {
  FormRecord* record = GetFormRecord(args);
  if (record != nullptr) SendFormCustomEvent(record, static_cast<int64_t>(ArgWord(args, 0)));
  return 0;
}

ZAV_ENTRY int64_t Form_GetCtrl(uint64_t*, uint64_t, uint64_t* result) {
  SetResult(result, ui_cocoa_ctrl_down() != 0 ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Form_GetShift(uint64_t*, uint64_t, uint64_t* result) {
  SetResult(result, ui_cocoa_shift_down() != 0 ? 1 : 0);
  return 0;
}

ZAV_ENTRY int64_t Form_GetAlt(uint64_t*, uint64_t, uint64_t* result) {
  SetResult(result, ui_cocoa_alt_down() != 0 ? 1 : 0);
  return 0;
}

}  // extern "C"

}  // namespace zav
