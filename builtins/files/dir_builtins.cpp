// The file and directory built-ins: ProcessDir walks a folder tree and
// calls script functions by handle before a folder is entered, for each
// file and after a folder has been read; DeleteFile removes a file;
// GetScFHandle and ExecFunc make and call script-function handles;
// CancelOperation sets the calling thread's cancel request, which the
// walks and the file operations look at; CreateDir makes one folder.
// DeleteDir, MoveDir, CopyDir, RemoveDir, MoveFile, CopyFile and
// ClearAttribute change nothing and answer failure (5), so that a script
// never takes them for done; GetWinStrError changes nothing. The folder
// calls that act on a tree are CreateDirectory, RenameDirectory and
// DeleteDirectory.
//
// A script function called from a walk gets one argument, the address of
// a string holding the path; only the folder-enter function's result
// steers the walk (exactly 1 enters the folder).
#include "builtins/files/file_builtins.h"

#include "exec/builtin_frame.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

char* const* g_MainScriptFolder = nullptr;

namespace {

// Result codes.
constexpr int64_t kDone = 0;
constexpr int64_t kWalked = 1;
constexpr int64_t kCancelled = 4;
constexpr int64_t kFailed = 5;
constexpr int64_t kSecondSuccess = 6;

// Operation kinds of a walk: only ProcessDir's walk calls script functions.
constexpr uint64_t kKindProcess = 4;

constinit thread_local uint64_t t_CancelRequest = 0;

// The process-wide block that handles are carved from, and the lock that
// serialises their making.
StrBlok* g_HandleBlock = nullptr;
PlatformMutex g_HandleLock{};  // zero-filled: an unlocked plain mutex

const StringSlot* StrArg(uint64_t* const* args, int64_t count, int64_t i) {
  return i < count ? reinterpret_cast<const StringSlot*>(args[i]) : nullptr;
}
bool StrEmpty(const StringSlot* s) { return s == nullptr || SlotLength(s) == 0 || StrNoBuffer(SlotBuffer(s)); }
const char* StrText(const StringSlot* s) { return reinterpret_cast<const char*>(SlotBuffer(s)); }
uint64_t WordArg(uint64_t* const* args, int64_t count, int64_t i) {
  return i < count && args[i] != nullptr ? LoadWordAt(args[i]) : 0;
}
void SetResult(uint64_t* result, int64_t value) {
  if (result != nullptr) result[kBuiltinScalar] = static_cast<uint64_t>(value);
}

// The executive of the calling code: the result record's entry word, else
// the thread's current one.
TScriptExec* CallerExec(const uint64_t* result) {
  if (result != nullptr) {
    const auto* tc = reinterpret_cast<const ThreadContext*>(result);
    if (tc->EntryExec != 0) return reinterpret_cast<TScriptExec*>(tc->EntryExec);
  }
  return GetCurExec();
}

// One walk of the folder built-ins: the argument list from the path on,
// the built-in's result record, the string that carries a path to a
// script function, and the operation kind.
struct DirOpContext {
  uint64_t* const* args;
  int64_t argCount;
  uint64_t* result;
  StringSlot path;
  uint64_t kind;
  TScriptExec* exec;
};

// The handle of argument i after the path, for ProcessDir's walk only.
ScriptFuncHandle* HandleAfterPath(const DirOpContext* c, int64_t i) {
  if (c->kind != kKindProcess) return nullptr;
  return FindScriptFuncHandle(c->exec, WordArg(c->args, c->argCount, i));
}

// The walk hands its callback a pointer to the string that holds the path
// (string ptr p). A callback that takes its string by value reads that
// pointer as a string of its own and gets a text that is no path, without
// a word: the first walk that calls such a handle says so, once.
constexpr uint64_t kWarnedHandleRoom = 64;
const ScriptFuncHandle* g_WarnedHandles[kWarnedHandleRoom] = {};
uint64_t g_WarnedHandleCount = 0;
constexpr uint64_t kStringType = 7;
// The storage words of a parameter taken by value.
constexpr uint64_t kValueParamStorage = 0;
constexpr uint64_t kValueParamStorageToo = ~uint64_t{0};

void WarnStringByValue(const ScriptFuncHandle* h) {
  const auto func = reinterpret_cast<uint64_t>(h->func);
  if (func == 0 || ReadFuncDescriptor(func).PairWords < 2) return;
  const FuncDescriptorPair first = ReadFuncDescriptorPair(func, 0);
  if (first.Type != kStringType ||
      (first.Storage != kValueParamStorage && first.Storage != kValueParamStorageToo)) {
    return;
  }
  bool seen = false;
  (void)platform_pthread_mutex_lock(&g_HandleLock);
  for (uint64_t i = 0; i < g_WarnedHandleCount && !seen; ++i) seen = g_WarnedHandles[i] == h;
  if (!seen && g_WarnedHandleCount < kWarnedHandleRoom) g_WarnedHandles[g_WarnedHandleCount++] = h;
  (void)platform_pthread_mutex_unlock(&g_HandleLock);
  if (seen) return;
  (void)PrintfStdout(
      "Warning: a folder walk's callback takes its path as a string by value and does not receive it\n"
      "Hint: declare the callback's parameter as string ptr p (the walk hands it a pointer to the path)\n");
}

// Puts the text into the context's string and calls the function with it.
int64_t CallWithPath(DirOpContext* c, const ScriptFuncHandle* h, const char* folder, const char* name) {
  const uint64_t n = g_StrUtil.StrLen(folder);
  const uint64_t m = name != nullptr ? g_StrUtil.StrLen(name) : 0;
  BuiltinStoreString(&c->path, folder, n);
  if (m != 0) {
    if (StrNoBuffer(c->path.buffer) || ReallocCh(&c->path.buffer, static_cast<int64_t>(n + m + 1)) != 0 ||
        StrNoBuffer(c->path.buffer)) {
      return 0;
    }
    char* text = reinterpret_cast<char*>(c->path.buffer);
    CopyBytes(text + n, name, m);
    text[n + m] = 0;
    c->path.length = n + m;
  }
  const uint64_t words[1] = {reinterpret_cast<uint64_t>(&c->path)};
  WarnStringByValue(h);
  const int64_t value = RunScriptFuncHandle(h, words, 1);
  SetResult(c->result, value);
  return value;
}

int64_t DirOpFolderEnter(const char* folder, DirEntry*, void* user) {
  auto* c = static_cast<DirOpContext*>(user);
  if (t_CancelRequest != 0) {
    SetResult(c->result, kCancelled);
    return 2;
  }
  const ScriptFuncHandle* h = HandleAfterPath(c, 1);
  if (h == nullptr) return 1;
  return CallWithPath(c, h, folder, nullptr) == 1 ? 1 : 0;
}

int64_t DirOpFile(const char* folder, DirEntry* entry, void* user) {
  auto* c = static_cast<DirOpContext*>(user);
  if (entry != nullptr && entry->attributes == 1) return 0;
  if (t_CancelRequest != 0) {
    SetResult(c->result, kCancelled);
    return 2;
  }
  const ScriptFuncHandle* h = HandleAfterPath(c, 3);
  if (h == nullptr) return 0;
  (void)CallWithPath(c, h, folder, entry != nullptr ? entry->name : nullptr);
  return 0;
}

int64_t DirOpFolderExit(const char* folder, void* user) {
  auto* c = static_cast<DirOpContext*>(user);
  const ScriptFuncHandle* h = HandleAfterPath(c, 2);
  if (h == nullptr) return 0;
  return CallWithPath(c, h, folder, nullptr);
}

void ReleasePath(DirOpContext* c) {
  if (!StrNoBuffer(c->path.buffer)) (void)FreeCh(&c->path.buffer);
  c->path = StringSlot{0, 0};
}

// The answer of a call that changes nothing: failure, or the empty-path
// answer 0 when one of the paths it needs is empty.
int64_t AnswerUnchanged(uint64_t* const* args, int64_t count, uint64_t* result, int64_t firstPath,
                        int64_t secondPath) {
  const bool empty = StrEmpty(StrArg(args, count, firstPath)) ||
                     (secondPath >= 0 && StrEmpty(StrArg(args, count, secondPath)));
  SetResult(result, empty ? kDone : kFailed);
  return 0;
}

}  // namespace

uint64_t CancelRequested() { return t_CancelRequest; }

ScriptFuncHandle* FindScriptFuncHandle(TScriptExec* exec, uint64_t word) {
  if (word == 0) return nullptr;
  if (exec == nullptr) exec = GetCurExec();
  if (exec == nullptr) return nullptr;
  (void)platform_pthread_mutex_lock(&g_HandleLock);
  auto* h = reinterpret_cast<ScriptFuncHandle*>(exec->FuncHandles);
  while (h != nullptr && reinterpret_cast<uint64_t>(h) != word) h = h->previous;
  (void)platform_pthread_mutex_unlock(&g_HandleLock);
  return h;
}

int64_t RunScriptFuncHandle(const ScriptFuncHandle* handle, const uint64_t* args, uint64_t count) {
  if (handle == nullptr || handle->exec == nullptr || handle->func == nullptr) return 0;
  const FuncDescriptor d = ReadFuncDescriptor(handle->func);
  const uint64_t declared = d.PairWords / 2;
  // Arguments the function declares but is not given point at zeroed
  // cells of their own (room for any value), so that it reads an empty
  // value instead of a stray word.
  constexpr uint64_t kCellWords = 4;
  constexpr uint64_t kMaxPadded = 64;
  const uint64_t* words = args;
  uint64_t* padded = nullptr;
  uint64_t n = count;
  if (declared > count && declared <= kMaxPadded) {
    padded = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(8 * (declared + kCellWords * declared)), 0));
    g_StrUtil.ZeroMem(padded, 8 * (declared + kCellWords * declared));
    for (uint64_t i = 0; i < count; ++i) padded[i] = args[i];
    for (uint64_t i = count; i < declared; ++i)
      padded[i] = reinterpret_cast<uint64_t>(padded + declared + kCellWords * i);
    words = padded;
    n = declared;
  }
  // The callee's result lands in a record laid out like a context's head.
  uint64_t record[kExecContextBytes / 8] = {};
  handle->exec->CallFunc(handle->func, words, n, record, handle->module);
  if (d.RetSize == 0 && !StrNoBuffer(record[kBuiltinStringBuffer])) (void)FreeCh(&record[kBuiltinStringBuffer]);
  if (padded != nullptr) FreeS(padded);
  return d.RetSize == 0 || d.RetSize == -1 ? 0 : static_cast<int64_t>(record[kBuiltinScalar]);
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY int64_t Bi_CreateDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  const StringSlot* path = StrArg(args, count, 1);
  if (StrEmpty(path)) return 0;
  const int64_t made = MakeDirectory(StrText(path));
  SetResult(result, made == 1 ? kDone : made == 2 ? kSecondSuccess : kFailed);
  return 0;
}

ZAV_ENTRY int64_t Bi_CopyFile(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 1, 3);
}

ZAV_ENTRY int64_t Bi_MoveFile(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 1, 3);
}

ZAV_ENTRY int64_t Bi_DeleteFile(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResult(result, kDone);
  const StringSlot* path = StrArg(args, count, 1);
  if (StrEmpty(path)) return 0;
  if (UnlinkFile(StrText(path)) != 0) {
    SetResult(result, kFailed);
    return 0;
  }
  SetResult(result, t_CancelRequest != 0 ? kCancelled : kDone);
  return 0;
}

ZAV_ENTRY int64_t Bi_CopyDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 0, 1);
}

ZAV_ENTRY int64_t Bi_MoveDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 0, 1);
}

ZAV_ENTRY int64_t Bi_DeleteDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 0, -1);
}

ZAV_ENTRY int64_t Bi_RemoveDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 1, -1);
}

// The start folder gets the folder-enter and folder-exit calls of its own
// around the walk, whatever they answer and whether it can be opened.
ZAV_ENTRY int64_t Bi_ProcessDir(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResult(result, kDone);
  if (StrEmpty(StrArg(args, count, 1))) return 0;
  DirOpContext c{args + 1, count - 1, result, StringSlot{0, 0}, kKindProcess, CallerExec(result)};
  char* joined = CombinePath(ExeDirText(), StrText(StrArg(args, count, 1)));
  const uint64_t n = g_StrUtil.StrLen(joined);
  if (n == 0 || (joined[n - 1] != '/' && joined[n - 1] != '\\')) {
    joined[n] = '/';  // the block holds twice the joined text's room
    joined[n + 1] = 0;
  }
  TDirSearch search;
  search.recursion = static_cast<uint8_t>(WordArg(args, count, 5) & 0xFF);
  search.startPath = joined;
  search.onFile = &DirOpFile;
  search.onFolderEnter = &DirOpFolderEnter;
  search.onFolderExit = &DirOpFolderExit;
  search.userData = &c;
  (void)DirOpFolderEnter(joined, &search.curEntry, &c);
  (void)search.base.methods->Walk(&search.base);
  (void)DirOpFolderExit(joined, &c);
  ReleasePath(&c);
  PgFreeSized(joined);
  SetResult(result, kWalked);
  return kWalked;
}

ZAV_ENTRY int64_t Bi_GetScFHandle(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResult(result, 0);
  const StringSlot* name = StrArg(args, count, 0);
  if (StrEmpty(name)) return 0;
  TScriptExec* exec = CallerExec(result);
  if (exec == nullptr) return 0;
  uint64_t module = 0;
  const uint64_t func = exec->FindFuncByName(StrText(name), &module);
  if (func == 0 || func == ~uint64_t{0}) return 0;
  (void)platform_pthread_mutex_lock(&g_HandleLock);
  if (g_HandleBlock == nullptr) g_HandleBlock = StrBlokAlloc();
  auto* h = g_HandleBlock != nullptr
                ? static_cast<ScriptFuncHandle*>(StrBlokAdd(g_HandleBlock, sizeof(ScriptFuncHandle)))
                : nullptr;
  if (h != nullptr) {
    h->exec = exec;
    h->func = reinterpret_cast<const FuncDescriptor*>(func);
    h->module = module;
    h->previous = reinterpret_cast<ScriptFuncHandle*>(exec->FuncHandles);
    exec->FuncHandles = reinterpret_cast<uint64_t>(h);
  }
  (void)platform_pthread_mutex_unlock(&g_HandleLock);
  SetResult(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(h)));
  return 0;
}

// The arguments after the handle are passed on as they are, each the
// address of a variable; the result is 1 over whatever the function gave.
ZAV_ENTRY int64_t Bi_ExecFunc(uint64_t* const* args, int64_t count, uint64_t* result) {
  SetResult(result, 0);
  const ScriptFuncHandle* h = FindScriptFuncHandle(CallerExec(result), WordArg(args, count, 0));
  if (h == nullptr || h->exec == nullptr) return 0;
  const uint64_t n = count > 1 ? static_cast<uint64_t>(count - 1) : 0;
  (void)RunScriptFuncHandle(h, reinterpret_cast<const uint64_t*>(args + 1), n);
  SetResult(result, kWalked);
  return kWalked;
}

ZAV_ENTRY int64_t Bi_ClearAttribute(uint64_t* const* args, int64_t count, uint64_t* result) {
  return AnswerUnchanged(args, count, result, 1, -1);
}

ZAV_ENTRY int64_t Bi_CancelOperation(uint64_t* const*, int64_t, uint64_t*) {
  t_CancelRequest = 1;
  return 0;
}

ZAV_ENTRY int64_t Bi_GetWinStrError(uint64_t* const*, int64_t, uint64_t*) { return 0; }

}  // extern "C"
