// The records of one compilation: every word the code generators keep
// between one call and the next (operand and operator state, the emit
// watch, the call fixups, the condition levels, the pending references ...)
// lives in the CompileContext of the compiler object that compiles, never
// in the process. Two compilers, on one thread or on two, share none of it.
//
// The compiler object makes its context in its construction and gives it
// back in its release (ReleaseCompiler). A routine handed the compiler reads
// the context from it (c->Context). While the compiler lives, its context
// is also the one its thread's code reaches through Cx(), which the few
// routines handed neither compiler nor context use (a few setting reads,
// the function-record words, the back ends' frame and call words); the
// resets of a compilation's start are handed the context they reset. A
// compiler made while another lives on the same
// thread hides the other's until it is released. Code that runs with no
// compiler on its thread (unit tests of single routines) reaches a context
// of that thread's own.
//
// What stays process-wide is set before compilations start and only read
// by them: the target words (g_CompilerState), the macro-function table
// (const). The process's next trace number is read when a compiler is made
// and handed back when a compiler that wrote a trace map is released.
#pragma once

#include <cstdint>

#include "codegen/calls/members.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compiler/compiler.h"
#include "codegen/calls/call_forms.h"
#include "codegen/code_buffer/emitters.h"
#include "codegen/expressions/binary_expr.h"
#include "codegen/expressions/unary.h"
#include "codegen/functions/functions.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "codegen/module/module.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/operators/operator_groups.h"
#include "codegen/operators/operators_binary.h"
#include "codegen/statements/statements.h"

namespace zav {

// A block of further function-record words (record_words.cpp): the chain
// link, then the words.
struct ExtraBlock {
  ExtraBlock* next;
  uint64_t words[kFuncExtraWordCount];
};

// The string pool of an initialiser list (expressions_initializers.cpp):
// texts already placed, newest first, for the life of the compiler object
// that placed them.
struct PoolEntry {
  uint64_t offset;
  PoolEntry* next;
};
struct StringPool {
  const TYantCompiler* owner;
  PoolEntry* head;
};

struct CompileContext {
  // The words of the rooms, each described beside its type.
  OperandProcessState OperandState{};
  OperandServiceState OperandServices{};
  BinaryOperatorState BinaryState{};
  zav::OperatorTables OperatorTables{};
  CondLevelStack CondLevels{};
  LogicalTestState LogicalTests = {0, -1, {}, 0};
  OrJumpSiteList OrJumpSites{};
  ModuleProcessState ModuleState = {{0, 0, 0, 0}, nullptr, 0, -1, 0, nullptr};
  // The switch of the by-value stub starts unread.
  zav::FunctionState FunctionState = [] {
    zav::FunctionState s{};
    s.NoByValIncSetting = -1;
    return s;
  }();
  zav::EmitState EmitState{};
  CallFixupTable CallFixups{};
  PendingRefLists PendingRefs{};
  zav::ModuleTables ModuleTables{};
  MemberAccessState MemberState{};
  CallTransferState CallTransfer{};
  CallObjectState CallObject{};
  zav::PendingIndirectCall PendingIndirectCall{};
  // The frame offset of the struct-result area the lowering reserved for
  // the current call (0 none).
  int64_t StructRetTemp = 0;
  // The inline atomic switch: -1 unread, 1 ZAV_NO_ATOMINLINE is set, 0 not.
  int64_t InlineAtomicSetting = -1;
  // The code may run without the executive (an SBIN, which a stand-alone
  // image's start-up serves): it reaches the executive's records only
  // through the entries of its tables.
  bool OutsideExecutive = false;
  UntypedPointeeTempSet UntypedPointeeTemps{};
  StringPool Pool{};
  zav::StatementWords StatementWords{};
  // What a return statement's value holds until its releases are emitted
  // (statements.cpp), and the context word its value sits in.
  ConditionHold ReturnHold{};
  int64_t ReturnHoldWord = 0;
  // Every block of further function-record words, freed with the compiler.
  ExtraBlock* ExtraBlocks = nullptr;
  // The line of the last error reported with a statement node (-1: none in
  // this compilation).
  int64_t LastErrorLine = -1;
  // All ones while ReportError hands its callback a finished text (the
  // callback then prints it unchanged), 0 otherwise: the callback reads it
  // from the compiler it is handed (CompilerErrorTextReady).
  int64_t ErrorTextReady = 0;
  // The compilation wrote a trace map: its release hands its next trace
  // number back to the process (HandBackTraceNumber).
  bool TraceNumbersMapped = false;
  // The statement the emitters name between statements once the tree of
  // the function compiled last has gone: a copy without items or levels.
  BlockNode LastStatement{};

  // The context its thread reached before this one was made.
  CompileContext* outer = nullptr;
};

// The context of the compilation on this thread.
extern constinit thread_local CompileContext* t_CompileContext;
CompileContext& ThreadOwnCompileContext();
inline CompileContext& Cx() {
  CompileContext* cx = t_CompileContext;
  return cx != nullptr ? *cx : ThreadOwnCompileContext();
}

// A new context, reached by this thread's code from now on; its release
// gives back what its records hold and lets the thread reach the one it
// hid again (any context may be released, in any order).
CompileContext* NewCompileContext();
void ReleaseCompileContext(CompileContext* cx);

}  // namespace zav
