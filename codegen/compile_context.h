// The records of one compilation: every word the code generators keep
// between one call and the next (operand and operator state, the emit
// watch, the call fixups, the condition levels, the pending references ...)
// lives in the CompileContext of the compiler object that compiles, never
// in the process. Two compilers, on one thread or on two, share none of it.
//
// The context is a low record: it holds each room's part through a pointer
// to a type it only names here, and the room defines that part beside the
// records it owns (code_buffer/code_buffer.h, operands/operands_context.h
// ...). A file includes this header and the parts it reads, never the
// others. The parts are made with the context, in one block, by the
// compiler's construction (wiring/contexts.cpp), and given back with it.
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

namespace zav {

// The parts of the rooms, each defined beside the records it holds.
struct LoweringContext;     // lowering/backend_records.h: the frame, the native call
struct CodeBufferContext;   // code_buffer/code_buffer.h: the emit watch
struct ImageContext;        // image/image_context.h: references, fixups, tables
struct StatementsContext;   // statements/statements_context.h
struct ModuleContext;       // module/module_context.h
struct OperandsContext;     // operands/operands_context.h
struct OperatorsContext;    // operators/operators_context.h
struct CallsContext;        // calls/calls_context.h
struct ExpressionsContext;  // expressions/expressions_context.h

// The operator tables the construction fills (compiler/compiler.h).
struct OperatorTables;
// A block of further function-record words (compiler/record_words.cpp).
struct ExtraBlock;

struct CompileContext {
  // The parts of the rooms, made and given back with the context.
  LoweringContext* Lowering = nullptr;
  CodeBufferContext* CodeBuffer = nullptr;
  ImageContext* Image = nullptr;
  StatementsContext* Statements = nullptr;
  ModuleContext* Module = nullptr;
  OperandsContext* Operands = nullptr;
  OperatorsContext* Operators = nullptr;
  CallsContext* Calls = nullptr;
  ExpressionsContext* Expressions = nullptr;

  // The words of the compiler object itself.
  zav::OperatorTables* OperatorTables = nullptr;
  // Every block of further function-record words, freed with the compiler.
  ExtraBlock* ExtraBlocks = nullptr;
  // The code may run without the executive (an SBIN, which a stand-alone
  // image's start-up serves): it reaches the executive's records only
  // through the entries of its tables, and nothing of the engine's
  // run-time is there.
  bool OutsideExecutive = false;
  // The line of the last error reported with a statement node (-1: none in
  // this compilation) and the file of that node (null: none): a statement
  // on the same line of another file (an included one) is another place.
  int64_t LastErrorLine = -1;
  const char* LastErrorFile = nullptr;
  // All ones while ReportError hands its callback a finished text (the
  // callback then prints it unchanged), 0 otherwise: the callback reads it
  // from the compiler it is handed (CompilerErrorTextReady).
  int64_t ErrorTextReady = 0;
  // The compilation wrote a trace map: its release hands its next trace
  // number back to the process (HandBackTraceNumber).
  bool TraceNumbersMapped = false;
  // The declarations the parse refused for a type word that names nothing
  // (Circle c = ...), each reported there with the type word: the compile
  // reports neither the variable (in the function that declared it, or
  // anywhere for one of file scope) nor the type word at that line again.
  struct RefusedDeclaration {
    char name[64];
    char type[64];
    const void* function;  // null at file scope
    const char* file;
    int64_t line;
  };
  static constexpr uint64_t kMaxRefusedDeclarations = 64;
  uint64_t RefusedDeclarationCount = 0;
  RefusedDeclaration RefusedDeclarations[kMaxRefusedDeclarations] = {};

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

// A new context with its parts, reached by this thread's code from now on;
// its release gives back what its records hold and lets the thread reach
// the one it hid again (any context may be released, in any order).
CompileContext* NewCompileContext();
void ReleaseCompileContext(CompileContext* cx);

}  // namespace zav
