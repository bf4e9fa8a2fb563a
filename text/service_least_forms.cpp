// Least forms of services that later subsystems own: the print hooks and
// the DisablePrint and header built-ins. Each keeps the results its callers
// here rely on; the owning subsystem replaces it.
#include "text/text.h"

extern "C" {

// Least form: the hook printf calls before formatting (the debugger's); empty.
void PrintHook() {}

// Least form: the print module's line end; writes "\n".
int64_t PrintLineEnd(int64_t) { return PrintfStdout("\n"); }

// Least form: the DisablePrint built-in; stores the flag.
int64_t DisablePrint(int64_t flag) {
  PrintDisabledFlag = flag;
  return flag;
}

// Least form: the script's own header built-in; marks the header sent.
int64_t ScriptHeader(const char* text) {
  CgiHeaderSent = 1;
  return PrintfStdout("%s", text);
}

}  // extern "C"
