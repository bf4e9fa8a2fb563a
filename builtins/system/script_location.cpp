// The desktop's message boxes, which this engine has not got (each call
// prints a notice on standard output and goes on), the path and folder of
// the running module's source, and the calling thread's identity.
#include "builtins/string_args.h"
#include "builtins/system/system_builtins.h"
#include "exec/executive.h"
#include "exec/threads.h"
#include "platform/platform.h"
#include "text/printf.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// The text of a string argument, the empty text without a buffer.
const char* NoticeText(uint64_t* const* args, int64_t count, int i) {
  if (i >= count) return "";
  const StringSlot* s = StrArg(args, i);
  if (s == nullptr || StrNoBuffer(SlotBuffer(s))) return "";
  return StrText(s);
}

// The notice has no line break: notices in a row share one line.
void PrintNotice(uint64_t* const* args, int64_t count) {
  const int first = count >= 3 ? 1 : 0;  // the owner object of the WP forms
  (void)PrintfStdout("MessageBox is not supported: %s %s", NoticeText(args, count, first),
                     NoticeText(args, count, first + 1));
}

// The source path of the module the thread runs, or null.
const char* CurrentSourcePath() {
  TScriptExec* exec = GetCurExec();
  const uint64_t fi = ExecThreadGlobals()->CurModuleFI;
  if (exec == nullptr || exec->ModuleTable == nullptr || fi >= exec->ModuleCount) return nullptr;
  return exec->ModuleTable[fi].name;
}

}  // namespace

namespace zav {

int64_t ScriptDirLength(const char* path) {
  if (path == nullptr) return -1;
  const uint64_t n = g_StrUtil.StrLen(path);
  for (uint64_t i = n; i > 0; --i)
    if (path[i - 1] == '/' || path[i - 1] == '\\') return static_cast<int64_t>(i - 1);
  return -1;
}

}  // namespace zav

extern "C" {

ZAV_ENTRY int64_t Bi_MessageBox(uint64_t* const* args, int64_t count, uint64_t*) {
  PrintNotice(args, count);
  return 0;
}

// Asks nothing, so nobody answered yes: the result is 0, never what an
// earlier call left in the record.
ZAV_ENTRY int64_t Bi_MessageBoxYes(uint64_t* const* args, int64_t count, uint64_t* result) {
  PrintNotice(args, count);
  if (result != nullptr) result[kBuiltinScalar] = 0;
  return 0;
}

ZAV_ENTRY int64_t Bi_GetCurScriptFile(uint64_t* const*, int64_t, uint64_t* result) {
  const char* path = CurrentSourcePath();
  if (path != nullptr) StoreResult(result, path, g_StrUtil.StrLen(path));
  return 0;
}

ZAV_ENTRY int64_t Bi_GetCurScriptDir(uint64_t* const*, int64_t, uint64_t* result) {
  const char* path = CurrentSourcePath();
  const int64_t n = ScriptDirLength(path);
  if (n >= 0) StoreResult(result, path, static_cast<uint64_t>(n));
  return 0;
}

ZAV_ENTRY int64_t Bi_GetCurThreadId(uint64_t* const*, int64_t, uint64_t* result) {
  SetResultInt(result, static_cast<int64_t>(CurThreadId()));
  return 0;
}

}  // extern "C"
