// The defaults of the executive's service slots, and the reporter of halted
// script errors. A slot's default returns 0 at once until the subsystem
// that owns it installs its own; the defaults are distinct routines, so a
// table can be checked slot by slot (this file is built without identical
// code folding for that reason).
#include "exec/detail/exec_internal.h"
#include "text/text.h"

extern "C" {

// EmptyIncludeScript, EmptyQueryBlockEntry, EmptyBindLibraryImports and
// EmptyReIncludeScript are the defaults of an executive that runs without
// the driver (the driver installs the run-time include, the store's query
// entry, re-include and library binding at its start).
#define ZAV_EMPTY_SERVICE(name) \
  uint64_t name(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
ZAV_UPPER_EMPTY_ROUTINES(ZAV_EMPTY_SERVICE)
#undef ZAV_EMPTY_SERVICE

// The reporter of halted script errors: "Error: %s, Halted" (line 0) or
// "Error: %s, string %d, Halted" on standard output, no line end; the error
// is counted and the script goes on. The report begins a line of its own
// (after a line end where the script's output left its line open). A CGI
// response gets no such line: it would land in the page the client reads.
void ReportHaltError(const char* text, int64_t line) {
  if (CgiMode != 1) {
    if (StdoutLineOpen()) PrintfStdout("\n");
    if (line == 0)
      PrintfStdout("Error: %s, Halted", text);
    else
      PrintfStdout("Error: %s, string %d, Halted", text, line);
  }
  // Counted in a CGI run too, so that the run still ends as a failed one.
  __atomic_add_fetch(&zav::HaltErrorCount, 1, __ATOMIC_RELAXED);
}

// The same report of an error after which the script goes on: the line is
// ended, so that what the script prints next starts a line of its own.
void ReportHaltErrorLine(const char* text, int64_t line) {
  ReportHaltError(text, line);
  if (CgiMode != 1) PrintfStdout("\n");
}

}  // extern "C"
