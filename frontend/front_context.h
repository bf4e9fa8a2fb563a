// The records of one parse: the words the front end keeps between one
// handler and the next (declaration and punctuation words, the native
// block tables, the typedef tables, the preprocessor's include state, the
// expansions of symbols, the class semantics queues, the arena rewriting
// ...) live in the FrontEndContext of the parser object, never in the
// process. Two parsers, on one thread or on two, share none of it.
//
// The parser makes its context in its construction (frontContext) and
// gives it back in its release (ReleaseParser); its expression words are
// the context's Expr, which the parser's exprWords names for the scanner
// and the evaluator (parse/expressions/expr_parser.h). Every routine of the
// front end is handed the parser (or a record that names it, or the
// context itself) and reads the context from there.
//
// Fx() and Ex() are what remains for code that is handed no parser: they
// reach the context of the parser made last on the thread (a parser made
// while another lives hides the other's until it is released), or, with
// none, a context of that thread's own. Only the code generator's last
// reads and tests that set a choice before any parser exists use them.
//
// What stays process-wide is built once or set before parses start and
// only read by them: the fold tables (g_FrontEnd, built once under the
// guard of a static), the target words (g_TargetSettings) and the
// command-line defines (g_Symbols), the counters of generated type names
// (g_TypeNameCounters, atomic: a name is made once in the process), the keyword and context tables
// (const), the hooks the driver and the compiler install, and the labels
// of define texts (kept once for the process, pushed without a lock). The
// word step check (g_WordStepCheck) is a test switch, off in every run.
#pragma once

#include <cstdint>

#include "frontend/classes/class_semantics.h"
#include "frontend/declarations/decl_helpers.h"
#include "frontend/declarations/decl_words.h"
#include "frontend/declarations/declarations.h"
#include "frontend/inclusion/arena_rewrite.h"
#include "frontend/preprocessor/preprocessor.h"
#include "frontend/statements/punctuation.h"
#include "frontend/types/declarators.h"
#include "parse/expressions/expr_parser.h"

namespace zav {

// The value cells of the parser's own folds and statement interpreter
// (fold_operators.cpp): every cell in a block of its own, so the table may
// grow while items hold cells; the table of pointers doubles when full.
struct CellEntry;
struct CellTable {
  CellEntry** entries;
  uint64_t count;
  uint64_t room;
};

// A growing text on the platform heap (arena_rewrite.cpp); a refusal marks
// the text failed and keeps what was held.
struct GrowText {
  char* text = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
  bool failed = false;

  bool Append(const char* bytes, uint64_t count);
  bool Append(const char* s);
  void Release();
};

struct FrontEndContext {
  // The words of the handler families, each described beside its type.
  zav::DeclWords DeclWords{};
  ForceAlignTable ForceAlignList{};
  WeakNameTable WeakNameList{};
  TypedefRegistryTable TypedefRegistry{};
  ArrayTypedefTableRecord ArrayTypedefTable{};
  GlobalScopeState GlobalScope{};
  PunctuationWords Punctuation{};
  DeclGlobals Decl = {0, 0, nullptr};
  NativeScopeTables NativeScopes{};
  SymbolExpansion Symbols{};
  PreprocessorGlobals Preprocessor = {nullptr, 0};
  DeclaratorGlobals Declarators{};
  PlaceholderArrayTable PlaceholderArrayList{};
  PendingCtorQueue PendingCtorClasses{};
  zav::DeferredInits DeferredInits{};
  zav::ShadowWarnings ShadowWarnings{};
  SizeofLocalTable SizeofLocals{};
  ArenaRewriteState ArenaRewrite{};
  GrowText Out{};  // the output of the arena rewriting in progress
  CellTable Cells = {nullptr, 0, 0};
  // The records of the built-in declarations (declarations.h).
  BuiltinRecordBlocks BuiltinBlocks{};
  // Round brackets open in the current bound evaluation (bound_expr.cpp).
  int64_t BracketNest = 0;
  // The expression words of the scanner and the evaluator.
  ExprGlobals Expr = {0, 0, 0, 0, 0, 0, 0};

  // The context its thread reached before this one was made.
  FrontEndContext* outer = nullptr;
};

inline bool InBuiltinBlock(const TPardex* parser, const void* p) {
  const FrontEndContext* fx = parser->frontContext;
  if (fx == nullptr) return false;
  const BuiltinRecordBlocks& b = fx->BuiltinBlocks;
  const auto* at = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i < b.count; ++i) {
    if (at >= b.spans[i].start && at < b.spans[i].at) return true;
  }
  return false;
}

// The context of the parse on this thread.
extern constinit thread_local FrontEndContext* t_FrontEndContext;
FrontEndContext& ThreadOwnFrontEndContext();
inline FrontEndContext& Fx() {
  FrontEndContext* fx = t_FrontEndContext;
  return fx != nullptr ? *fx : ThreadOwnFrontEndContext();
}

// A new context, reached by this thread's code from now on; its release
// gives back what its records hold and lets the thread reach the one it
// hid again (any context may be released, in any order).
FrontEndContext* NewFrontEndContext();
void ReleaseFrontEndContext(FrontEndContext* fx);

}  // namespace zav
