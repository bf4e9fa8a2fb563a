// Once-per-site logs of legal but often unintended script behaviour: the
// conversion of an array or object to an integer ([ZAV-OBJ2INT]), integer
// division or remainder with a negative operand ([ZAV-DIVNEG]) and the
// conversion of a negative number to text ([ZAV-NEGTEXT]); and the setting
// that chooses signed or unsigned integer text.
//
// Each log has a switch among the executive's settings (any value of its
// variable, the empty one included, means off) and a table of 4096 site keys under a spin lock of its own. A site is
// the pair (source-name text, line); its key mixes the address of the name
// text, not its content. Once 4096 sites are known a log prints no more.
#include <initializer_list>
#include <thread>

#include "exec/detail/exec_internal.h"
#include "exec/detail/values_internal.h"

using namespace zav;

namespace {

constexpr uint64_t kSiteSlots = 4096;
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15;
constexpr uint64_t kMaxLine = 1000000;

struct SiteLog {
  int64_t ExecSettings::*off;  // the switch that silences the log
  volatile uint64_t lock;
  uint64_t keys[kSiteSlots];
};

SiteLog g_Obj2Int = {&ExecSettings::noObj2IntLog, 0, {}};
SiteLog g_DivNeg = {&ExecSettings::noDivNegLog, 0, {}};
SiteLog g_NegText = {&ExecSettings::noNegTextLog, 0, {}};

bool Off(const SiteLog& log) { return ExecSwitches().*log.off == 1; }

// The line word of a context, when the context is plausible, else 0.
uint64_t LineWordOf(const ThreadContext* tc) {
  const uint64_t a = reinterpret_cast<uint64_t>(tc);
  if (a == 0 || (a & 7) != 0 || a <= kPlausibleAddressMin) return 0;
  return tc->SourceLine;
}

// The line a context's line word holds, of the script or of an included
// file; a plain line above 1000000 counts as 0.
uint64_t LineOf(const ThreadContext* tc) {
  const uint64_t word = LineWordOf(tc);
  if (word <= kMaxLine) return word;
  return LineWordSourceFile(GetCurExec(), ExecThreadGlobals()->SiteFI, word) != nullptr ? LineWordLine(word) : 0;
}

// The line of the calling script: the current line of the context the
// innermost native entry was made from. When that entry was the driver's
// (its context runs no script lines, so it reads 0) the script calls the
// service directly on the context the entry made current, whose line is
// the statement running.
const ThreadContext* CallerLineContext() {
  const ThreadContext* caller = GetEntryCallerContext();
  if (LineOf(caller) != 0) return caller;
  const ThreadContext* own = platform_current_tc();
  return own != caller ? own : caller;
}

uint64_t CallerLine() { return LineOf(CallerLineContext()); }

// The file the calling statement was read from when the script's compile
// took it in with #include, else the thread's current source name, else
// the name of the current module of the executive, else the empty text.
const char* SiteName() {
  const ExecTableBlock* g = ExecThreadGlobals();
  const TScriptExec* exec = GetCurExec();
  const char* included = LineWordSourceFile(exec, g->SiteFI, LineWordOf(CallerLineContext()));
  if (included != nullptr) return included;
  const char* name = g->SiteSource != 0 ? reinterpret_cast<const char*>(g->SiteSource) : "";
  if (name[0] != 0) return name;
  if (exec != nullptr && exec->ModuleTable != nullptr && exec->ModuleCount > 0 &&
      g->SiteFI < exec->ModuleCount && exec->ModuleTable[g->SiteFI].name != nullptr) {
    return exec->ModuleTable[g->SiteFI].name;
  }
  return name;
}

uint64_t SiteKey(const char* name, uint64_t line) {
  const uint64_t key = reinterpret_cast<uint64_t>(name) * 31 ^ line * kGolden;
  return key != 0 ? key : 1;
}

// True when the key was not in the table and has been entered now; false
// for a known key and for a full table.
bool EnterSite(SiteLog& log, uint64_t key) {
  while (__atomic_exchange_n(&log.lock, uint64_t{1}, __ATOMIC_ACQUIRE) != 0)
    std::this_thread::yield();
  bool added = false;
  uint64_t slot = key % kSiteSlots;
  for (uint64_t probe = 0; probe < kSiteSlots; ++probe) {
    if (log.keys[slot] == key) break;
    if (log.keys[slot] == 0) {
      log.keys[slot] = key;
      added = true;
      break;
    }
    slot = (slot + 1) % kSiteSlots;
  }
  __atomic_store_n(&log.lock, uint64_t{0}, __ATOMIC_RELEASE);
  return added;
}

}  // namespace

namespace zav::exec {

uint64_t ScriptCallerLine() { return CallerLine(); }
const char* ScriptSiteName() { return SiteName(); }
uint64_t ScriptLineOfWord(uint64_t fi, uint64_t lineWord) {
  return LineWordSourceFile(GetCurExec(), fi, lineWord) != nullptr ? LineWordLine(lineWord) : lineWord;
}
const char* ScriptSourceIn(uint64_t fi, const char* moduleName) {
  const char* included = LineWordSourceFile(GetCurExec(), fi, LineWordOf(CallerLineContext()));
  return included != nullptr ? included : moduleName;
}
const char* ScriptRunningSource() {
  const TScriptExec* exec = GetCurExec();
  const ExecTableBlock* g = ExecThreadGlobals();
  if (exec == nullptr || exec->ModuleTable == nullptr || g->CurModuleFI >= exec->ModuleCount) return nullptr;
  const char* name = exec->ModuleTable[g->CurModuleFI].name;
  if (name == nullptr || name[0] == 0) return nullptr;
  return ScriptSourceIn(g->CurModuleFI, name);
}

}  // namespace zav::exec

extern "C" {

int64_t Obj2IntLog(uint64_t kind) {
  if (Off(g_Obj2Int)) return 0;
  const uint64_t line = CallerLine();
  const char* name = SiteName();
  if (!EnterSite(g_Obj2Int, SiteKey(name, line))) return 0;
  platform_fprintf(platform_stderr, "[ZAV-OBJ2INT] %s:%lu %s\n", name, line,
                   kind == kTypeArray ? "array" : "object");
  platform_fflush(platform_stderr);
  return 1;
}

int64_t DivNegLog(uint64_t line) {
  if (Off(g_DivNeg)) return 0;
  if (line == 0) line = CallerLine();
  const char* name = SiteName();
  if (!EnterSite(g_DivNeg, SiteKey(name, line))) return 0;
  platform_fprintf(platform_stderr, "[ZAV-DIVNEG] %s:%lu\n", name, line);
  platform_fflush(platform_stderr);
  return 0;
}

int64_t NegTextLog(const char* site, int64_t value) {
  if (Off(g_NegText)) return 0;
  if (site == nullptr) {
    const uint64_t line = CallerLine();
    const char* name = SiteName();
    if (!EnterSite(g_NegText, SiteKey(name, line))) return 0;
    platform_fprintf(platform_stderr, "[ZAV-NEGTEXT] %s:%lu\n", name, line);
  } else {
    uint64_t key = static_cast<uint64_t>(value) * kGolden + 7;
    if (key == 0) key = 1;
    if (!EnterSite(g_NegText, key)) return 0;
    platform_fprintf(platform_stderr, "[ZAV-NEGTEXT] %s %ld (compile-time fold)\n", site,
                     static_cast<long>(value));
  }
  platform_fflush(platform_stderr);
  return 0;
}

// Unset: 1. Set: 1 when its text reads (as atoi reads) as a non-zero number.
int64_t SignedIntText() { return ExecSwitches().signedIntText; }

}  // extern "C"

namespace zav::exec {

void SiteLogsResetForTest() {
  for (SiteLog* log : {&g_Obj2Int, &g_DivNeg, &g_NegText}) {
    for (uint64_t& k : log->keys) k = 0;
  }
  ExecForgetSwitches();
}

}  // namespace zav::exec
