// Child processes and native libraries for scripts: starting programs with
// an argument vector, output redirection, an output pipe, a working folder
// and a trace request; waiting for them, tracing, signalling, forking; a
// text file written at once; the host loader's libraries and the host's
// last error number. Each Bi_<name> is the entry of the built-in <name>
// (the built-in call frame, exec/builtin_frame.h); failures show only in
// the results, as each says.
#pragma once

#include "exec/library_builtins.h"

extern "C" {

// CreateProcess (program, arguments) and CreateProcessF (with options):
// the child's id, -1 when the fork failed, 0 when an option's pipe could
// not be made or the options are no array.
ZAV_BUILTIN_ENTRY(Bi_CreateProcess);
// The wait status word of the child (1 exited with 0, c << 32 | 1 with
// code c, 2 ended by a signal, 3 stopped), waiting until it changes state;
// for -1 the id of any child that did (its status into the argument), -1
// when none did.
ZAV_BUILTIN_ENTRY(Bi_WaitForProcessExit);
// Continue (1), single step (2), registers (3) and one word (4) of a
// traced child.
ZAV_BUILTIN_ENTRY(Bi_ProcessTrace);
ZAV_BUILTIN_ENTRY(Bi_Fork);
// 1 when the signal was sent, else 0.
ZAV_BUILTIN_ENTRY(Bi_TerminateProcess);
// 1 when the file was written and closed, 0 when it could not be opened.
ZAV_BUILTIN_ENTRY(Bi_CreateTextFile);
// Does nothing; the result stays.
ZAV_BUILTIN_ENTRY(Bi_ShellExecute);
// The host loader's handle of a library (0 on failure), a symbol's address
// in it (0 when not found), the thread's host error number.
ZAV_BUILTIN_ENTRY(Bi_DLL_Load);
ZAV_BUILTIN_ENTRY(Bi_DLL_GetAdr);
ZAV_BUILTIN_ENTRY(Bi_GetLastError);
// The registered switches of memory accounting that do nothing here.
ZAV_BUILTIN_ENTRY(Bi_NoEffect);

}  // extern "C"
