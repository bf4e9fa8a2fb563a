// The script class V_System (system_classes.h): the clipboard through the
// hooks the forms layer fills, and the desktop, cursor and Windows-only
// methods as they stand on a host without those services. The methods that
// compute no result (the cursor setters, the clipboard and the Windows-only
// methods) leave the script's result record as the caller prepared it.
#include "builtins/classes/system_classes.h"
#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "text/text.h"

extern "C" {
void* volatile ClipboardReadHook = nullptr;
void* volatile ClipboardWriteHook = nullptr;
}

namespace zav {
namespace {

// The engine object behind a V_System object. It has no state here; its
// queries give 0 and leave their outputs as they are.
struct TSystemObj {
  uint64_t unused;

  int64_t GetNumOfMonitors() const { return 0; }
  int64_t GetMonResolution(int64_t, int64_t*, int64_t*) const { return 0; }
  int64_t GetDesktopSize(int64_t*, int64_t*) const { return 0; }
  int64_t GetActiveProcessFileName(StringSlot*) const { return 0; }
};

TSystemObj* SystemOf(uint64_t* args) {
  const auto* object = reinterpret_cast<const uint64_t*>(args[2]);
  return object != nullptr ? reinterpret_cast<TSystemObj*>(object[2]) : nullptr;
}

int64_t* ArgIntAt(uint64_t* args, int i) { return reinterpret_cast<int64_t*>(args[4 + i]); }
int64_t ArgInt(uint64_t* args, int i) {
  const int64_t* at = ArgIntAt(args, i);
  return at != nullptr ? static_cast<int64_t>(LoadWordAt(at)) : 0;
}

int64_t Answer(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
  return value;
}

ZAV_ENTRY int64_t Sys_GetNumOfMonitors(uint64_t* args, uint64_t, uint64_t* result) {
  const TSystemObj* sys = SystemOf(args);
  return Answer(result, sys != nullptr ? sys->GetNumOfMonitors() : 0);
}

ZAV_ENTRY int64_t Sys_GetMonResolution(uint64_t* args, uint64_t, uint64_t* result) {
  const TSystemObj* sys = SystemOf(args);
  if (sys != nullptr) (void)sys->GetMonResolution(ArgInt(args, 0), ArgIntAt(args, 1), ArgIntAt(args, 2));
  return Answer(result, 0);
}

ZAV_ENTRY int64_t Sys_GetDesktopSize(uint64_t* args, uint64_t, uint64_t* result) {
  const TSystemObj* sys = SystemOf(args);
  if (sys != nullptr) (void)sys->GetDesktopSize(ArgIntAt(args, 0), ArgIntAt(args, 1));
  return Answer(result, 0);
}

ZAV_ENTRY int64_t Sys_GetActiveProcessFileName(uint64_t* args, uint64_t, uint64_t* result) {
  const TSystemObj* sys = SystemOf(args);
  if (sys != nullptr) (void)sys->GetActiveProcessFileName(reinterpret_cast<StringSlot*>(args[4]));
  return Answer(result, 0);
}

// The Windows-only methods and the cursor setters.
ZAV_ENTRY int64_t Sys_NoEffect(uint64_t*, uint64_t, uint64_t*) { return 0; }

// Only a string variant in the plain-text format, and only while the write
// hook is set. A string without a buffer goes as the empty text.
ZAV_ENTRY int64_t Sys_CopyToClipboard(uint64_t* args, uint64_t, uint64_t*) {
  const auto* v = reinterpret_cast<const Variant*>(args[4]);
  void* hook = ClipboardWriteHook;
  if (ArgInt(args, 1) != kClipboardPlainText || v == nullptr || VariantTypeCode(v) != kTypeString ||
      hook == nullptr) {
    return 0;
  }
  const bool text = !StrNoBuffer(v->value2);
  const uint64_t address = text ? v->value2 : reinterpret_cast<uint64_t>("");
  (void)dl_native_call6(hook, 2, address, text ? v->value : 0, 0, 0, 0, 0);  // its result is not used
  return 0;
}

// The clipboard's text into the variant, as a string of its own chunk;
// what the variant held is given back first. An empty clipboard, another
// format or no read hook leave the variant as it was.
ZAV_ENTRY int64_t Sys_GetFromClipboard(uint64_t* args, uint64_t, uint64_t*) {
  auto* v = reinterpret_cast<Variant*>(args[4]);
  void* hook = ClipboardReadHook;
  if (ArgInt(args, 1) != kClipboardPlainText || v == nullptr || hook == nullptr) return 0;
  uint64_t length = 0;  // the hook's own count; the text's is taken below
  auto* text = reinterpret_cast<char*>(dl_native_call6(hook, 1, reinterpret_cast<uint64_t>(&length), 0, 0, 0, 0, 0));
  if (text == nullptr) return 0;
  const Variant empty{0, 0, 0};
  (void)ExecEq_Variant(v, &empty);
  const auto n = static_cast<uint64_t>(g_StrUtil.StrLen(text));
  *v = Variant{0, 0, 0};
  char* chunk = AllocCh(&v->value2, static_cast<int64_t>(n + 1));
  if (chunk != nullptr) {
    CopyBytes(chunk, text, n);
    chunk[n] = 0;
    *v = Variant{kTypeString, n, v->value2};
  }
  platform_free(text);
  return 0;
}

// "default" and "edit" (whole and case-sensitive) are the font cursors;
// any other name is looked up by the windowing layer. An empty name is not
// read and gives 0.
ZAV_ENTRY int64_t Sys_GetCursor(uint64_t* args, uint64_t, uint64_t* result) {
  const auto* name = reinterpret_cast<const StringSlot*>(args[4]);
  if (name == nullptr || SlotLength(name) == 0 || StrNoBuffer(SlotBuffer(name))) return Answer(result, 0);
  const auto* text = reinterpret_cast<const char*>(SlotBuffer(name));
  const char* cursor = text;
  if (g_StrUtil.MatchWord(&cursor, "default", nullptr) == 1)
    return Answer(result, static_cast<int64_t>(CreateFontCursor(0, kCursorArrow)));
  cursor = text;
  if (g_StrUtil.MatchWord(&cursor, "edit", nullptr) == 1)
    return Answer(result, static_cast<int64_t>(CreateFontCursor(0, kCursorText)));
  return Answer(result, static_cast<int64_t>(LoadCursorByName(WindowDisplayHandle, text)));
}

#define SYS_METHOD(line, entry) reinterpret_cast<uint64_t>(line), reinterpret_cast<uint64_t>(&entry)
const uint64_t kSystemMethods[] = {
    SYS_METHOD("int GetNumOfMonitors", Sys_GetNumOfMonitors),
    SYS_METHOD("int GetMonResolution int ptr int ptr int ptr", Sys_GetMonResolution),
    SYS_METHOD("int GetDesktopSize int ptr int ptr", Sys_GetDesktopSize),
    SYS_METHOD("int GetActiveProcessFileName string ptr", Sys_GetActiveProcessFileName),
    SYS_METHOD("int WinRegCreateKey string ptr", Sys_NoEffect),
    SYS_METHOD("int WinRegCloseKey int ptr", Sys_NoEffect),
    SYS_METHOD("int WinRegSetKeyValue int ptr string ptr variant ptr", Sys_NoEffect),
    SYS_METHOD("int WinCreateLink string ptr string ptr", Sys_NoEffect),
    SYS_METHOD("int WinBrowse int ptr string ptr string ptr", Sys_NoEffect),
    SYS_METHOD("int WinSHGetFolderPath string ptr string ptr", Sys_NoEffect),
    SYS_METHOD("int WinCreateService string ptr", Sys_NoEffect),
    SYS_METHOD("int WinStartService int ptr", Sys_NoEffect),
    SYS_METHOD("int WinStopService int ptr", Sys_NoEffect),
    SYS_METHOD("int WinSetServiceAutoStart int ptr string ptr", Sys_NoEffect),
    SYS_METHOD("int WinCloseService int ptr", Sys_NoEffect),
    SYS_METHOD("int CopyToClipboard variant ptr int ptr", Sys_CopyToClipboard),
    SYS_METHOD("int GetFromClipboard variant ptr int ptr", Sys_GetFromClipboard),
    SYS_METHOD("int SetCursorPos int ptr int ptr", Sys_NoEffect),
    SYS_METHOD("int GetCursor string ptr", Sys_GetCursor),
    SYS_METHOD("int SetCursor int ptr", Sys_NoEffect),
    0,
    0,
};
#undef SYS_METHOD

uint64_t SystemConstruct() { return reinterpret_cast<uint64_t>(AllocS(sizeof(TSystemObj))); }

}  // namespace

const BinaryClassDesc* SystemClassDescriptor() {
  static const BinaryClassDesc desc = [] {
    BinaryClassDesc d{};
    d.Name = "V_System";
    d.Constructor = reinterpret_cast<uint64_t>(&SystemConstruct);
    d.Methods = kSystemMethods;
    return d;
  }();
  return &desc;
}

}  // namespace zav
