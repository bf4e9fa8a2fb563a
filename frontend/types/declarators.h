// The type words and the number intake: what a declaration records before
// its name is read, and where its numbers go.
//
// The contract: a type word declares nothing. It checks that it stands
// where a type may stand, closes the modifier contexts before it and
// records the pending declaration in the parser (pendingType and
// savedType, the pointer mark byRefMark, the const mark constMark, the
// section mark numberedDecl, the access memberAccess, castDepth); the word
// handler declares the name from it, and ",", ";", "(" and ")" consume and
// reset it. Every number the parser meets (literals, true, false, NULL,
// constant-file names, folded bracket expressions) goes through
// ParseDeclaratorBounds: inside a declarator's brackets it is the next
// array bound of the declared variable, anywhere else a constant operand.
//
// Type codes recorded (TypeCode): 2 color, 3 vector, normal and point, 4
// float, 5 int64, 6 int and bool, 7 string, 8 variant, function and the
// function form of void, 10 object; the machine words 257 to 262 and 513
// to 516; with cpp_mode int and bool 515, int64 516, after unsigned 259 and
// 260.
//
// Dimension forms of a VarRecord (dims, dimList):
//   dims 0            no dimensions
//   dims -1           declared with empty brackets, size still open
//   (b1, b2, ...)     a plain array, outermost bound first
//   (0, b2, ...)      a pointer to an array of (b2, ...); (0) alone: of no size
//   (1, b2, ...)      native code: a placeholder array (an extern or import
//                     declaration whose first brackets stayed empty), listed
//                     in the parse's PlaceholderArrayList until a declaration gives it
//                     real bounds
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"

namespace zav {

// ---------------------------------------------------------------------------
// Words of the type words and the bound reading (the parse's context)
// ---------------------------------------------------------------------------

// All start at 0 (null) when a compilation starts (ResetDeclarators, run by
// the parser's constructor).
struct DeclaratorGlobals {
  uint64_t voidReturnPending;  // a declaration began with void
  uint64_t boolWordPending;    // the last type word was bool (stored as int)
  const char* typeWordMark;    // native: the scan buffer at a void right after a header's "("
  uint64_t typeWordMarkOffset; // ... and the scan offset there
  int64_t boundIndex;          // bounds of the current declarator compared with an earlier one
  int64_t boundsRedeclared;    // 1: boundsVar had real bounds at its first bound here
};

// The variables that carry a placeholder dimension list. Removed entries
// become null and are never reused; a full list takes no more.
constexpr uint64_t kPlaceholderCapacity = 512;
struct PlaceholderArrayTable {
  uint64_t count;
  VarRecord* entries[kPlaceholderCapacity];
};

void ResetDeclarators(FrontEndContext& fx);
// One more bound at the end of the variable's dimension list (a count of
// -1 counts as 0).
void AppendDimension(VarRecord* var, int64_t bound);
// Lists the variable as a placeholder array; 0 when the list is full.
int64_t ListPlaceholderArray(TPardex* p, VarRecord* var);
// 1 when the variable's first bound is 1 and it is listed.
int64_t IsPlaceholderArray(TPardex* p, const VarRecord* var);

// ---------------------------------------------------------------------------
// Type words
// ---------------------------------------------------------------------------

// Where a type word may stand, as a set of these bits:
enum TypeWordPosition : uint32_t {
  kAtStatementStart = 1,   // the statement level with nothing gathered yet
  kAfterOpenBracket = 2,   // directly after "(" (a parameter list, a cast)
  kInClassBody = 4,        // a class-like declaration is open (classKind)
  kClassPending = 8,       // a class declaration is pending (pendingState 19)
  kInDllBraces = 16,       // inside the braces of DLL_LoadFunctions
  kAfterUnsigned = 32,     // after unsigned
};
constexpr int64_t kClassDeclPending = 19;  // pendingState of a class declaration
constexpr uint64_t kDllBlockBraces = 2;    // dllState inside the DLL_LoadFunctions braces
// 1 when the current position is one of the set.
int64_t TypeWordAccepted(TSyntax* record, uint32_t positions);

// Records an accepted type word's code as the pending declaration's type
// and, but for a cast's word inside an initializer's bracket, as the type
// of the list's next declarator. Answers ScanDone.
int64_t RecordTypeWord(TSyntax* record, int64_t code);

// The prologue of every type word: keepModifiers 0 pops a "," context, or
// else a const and then a uniform context; then, either way, an access
// context gives its level to memberAccess and goes.
void CloseTypeModifiers(TSyntax* record, int64_t keepModifiers);
// 1 when the word stands directly inside the brackets of sizeof.
int64_t IsSizeofOperand(TSyntax* record);
// The common body of the machine type words and of void as a type: the
// type-name operand of a compile-time built-in's first argument (native),
// a dropped define of the word, or the type recorded where a type may
// stand ("Unexpected the machine type word" elsewhere).
int64_t OnMachineType(TSyntax* record, IrpNode* node, int64_t code);

// ---------------------------------------------------------------------------
// The number intake
// ---------------------------------------------------------------------------

// A number as if it stood at the current position (kind 2: the bits of a
// double; any other kind an integer). In a declarator's brackets it is a
// bound (ScanDone, or ScanError after "Internal error" or "Conflicting
// array bounds in a redeclaration"); elsewhere a constant operand of type
// 4 or 6, stored into *out when out is set, with the operand intake's
// result.
int64_t ParseDeclaratorBounds(TSyntax* record, IrpNode* node, int64_t kind, uint64_t value,
                              ExprOperand** out);

// ---------------------------------------------------------------------------
// Routines of later families
// ---------------------------------------------------------------------------

// Native code, a function's parameter list: the bound applied to its last
// parameter; 1 taken, 0 when no parameter takes it.
int64_t ApplyDeclaratorBracket(TPardex* parser, int64_t bound);
// The default form's parameter list: a bound in the brackets of its last
// parameter. An array of script values stays open (it carries its shape
// with it); an array of a C type gets the bound as its next dimension, a
// first one left open by empty brackets taking 0. 1 taken, 0 when no
// parameter takes it.
int64_t ApplyDefaultHeaderBound(TPardex* parser, int64_t bound);

}  // namespace zav
