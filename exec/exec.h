// The executive: the run-time machine of compiled script code.
//
// This umbrella only includes the executive's topic headers; a caller may
// include it or the one topic it needs:
//
//   exec/values.h        type codes, the typed-operation grid, Variant,
//                        string slots, conversion, stripe locks, site logs
//   exec/arrays.h        dynamic arrays: header, table, locks, services
//   exec/modules/module_image.h  the compiled image's layout and its one reader
//   exec/modules.h       ExecFuncTable, ExecServiceTable, ModuleRecord,
//                        class records, executable copies, the code map
//   exec/threads.h       ExecTableBlock, the native entry frame, stack data,
//                        the enter routine, the thread call stack, try
//                        records, protected calls, native calls into script
//   exec/objects.h       the object table, creation, assignment, release,
//                        late binding, reflection
//   exec/executive.h     TScriptExec, the executive's settings and state,
//                        start-up, the print service and the log
//   exec/plugins.h       the plug-in registry and ZavPluginApi
//   exec/executive/math_ids.h      the math ids of the built-in function table
//   exec/executive/correct_math.h  correctly rounded sin, cos, tan, asin, acos,
//                        atan, atan2 and hypot
//   exec/builtin_frame.h the call frame of the global built-ins
//
// Registers of generated x86-64 code: r13 the ThreadContext, r12 the
// module's ExecFuncTable, rbx the module's data base, rbp the frame. Every
// engine routine that generated code calls is declared ZAV_ENTRY: it may be
// entered with the stack 8 bytes off 16-byte alignment and realigns it.
//
// Routines that generated code calls have C linkage, so that their names are
// also the symbols the native image writers look up. Errors are the results
// and reports each routine's comment names; broken invariants of the
// executive print their diagnostic and then raise a memory fault
// (ExecRaiseFault), which the fault handler treats like a fault of script
// code: recovery into the innermost try block, or the crash report.
#pragma once

#include "exec/values.h"
#include "exec/arrays.h"
#include "exec/modules/module_image.h"
#include "exec/modules.h"
#include "exec/threads.h"
#include "exec/objects.h"
#include "exec/executive.h"
#include "exec/plugins.h"
#include "exec/executive/math_ids.h"
#include "exec/executive/correct_math.h"
#include "exec/builtin_frame.h"
#include "exec/library_builtins.h"
