// Small services of the executive: the error report by code (service 80),
// the allocation into a slot (service 160) and the alternate signal stack
// that a thread entering script code from native code gets, so that the
// fault handler can run even when the thread's own stack is exhausted.
#include "exec/detail/exec_internal.h"
#include "exec/detail/late_binding_internal.h"

namespace zav {

// The harmless value handed back for a variable that holds no object: an
// int 0, shared by every user and never freed.
Variant ExecStaticEmptyValue = {kTypeInt, 0, 0};

namespace {
constexpr uint64_t kAltStackBytes = 0x80000;

// On a line of its own, what went wrong where the report's text alone does
// not say (null: nothing) and the file the statement was read from.
void ReportCauseLine(const char* why) {
  if (CgiMode == 1) return;
  const char* source = exec::ScriptRunningSource();
  if (why != nullptr && source != nullptr)
    PrintfStdout("(%s; %s)\n", why, source);
  else if (source != nullptr)
    PrintfStdout("(%s)\n", source);
  else if (why != nullptr)
    PrintfStdout("(%s)\n", why);
}

// The error's report: its line as it stands, ended, since the script goes
// on; then the line of its cause.
void ReportServiceText(const char* text, const char* why, uint64_t line) {
  ReportHaltErrorLine(text, static_cast<int64_t>(line));
  ReportCauseLine(why);
}
}  // namespace

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t ReportServiceError(uint64_t code, uint64_t line) {
  switch (code) {
    case 1:
      ReportServiceText("Variable is not an object", nullptr, line);
      return reinterpret_cast<uint64_t>(&ExecStaticEmptyValue);
    case 2: {
      // A call the declaration check refused was reported with its reason:
      // one line says it in the script's terms, with the file. Otherwise the
      // value before the dot held no object.
      const char* note = nullptr;
      if (exec::TakeReportedRefusal(line, &note)) {
        ReportCauseLine(note);
        return 0;
      }
      ReportServiceText("Incorrect function call", "the value before the dot holds no object", line);
      return 0;
    }
    case 3:
      ReportServiceText("Incorrect cell content", nullptr, line);
      return 0;
    default:
      return 0;
  }
}

ZAV_ENTRY uint64_t AllocIntoSlot(uint64_t* slot, uint64_t size) {
  void* block = AllocSFill(static_cast<int64_t>(size), 0);
  *slot = reinterpret_cast<uint64_t>(block);
  return reinterpret_cast<uint64_t>(block);
}

int64_t EnsureSigAltStack() {
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->AltStackFlag != 0) return 0;
  g->AltStackFlag = 1;
  void* base = nullptr;
  uint64_t size = 0;
  int32_t flags = 0;
  if (platform_sigaltstack_get(&base, &size, &flags) == 0 && (flags & PLATFORM_SS_DISABLE) == 0 &&
      base != nullptr)
    return 0;
  // The thread keeps the block as long as it runs; its end frees it.
  const int installed = platform_sigaltstack_owned(kAltStackBytes);
  return installed > 0 ? 0 : installed;  // no block: nothing was done
}

}  // extern "C"
