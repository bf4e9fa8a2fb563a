// Member access, late binding through variants, function-pointer and
// object assignment, the run-time lookup of a callee by name and vector
// literals: what the binary-expression compiler and the call compiler hand
// over to resolve a member, store a function's address or an object
// reference, and what the pointer-operation entry dispatches.
//
// Every routine writes into the compiler's InstrBuf behind its own pending
// count (from 0) and appends its bytes with EmitCode before it returns,
// unless it says otherwise; 0 after an error was reported.
#pragma once

#include <cstdint>

#include "codegen/compiler/compiler.h"
#include "codegen/operands/operand_services.h"

namespace zav {

struct CallRecord;
struct TempVarRecord;

// ---------------------------------------------------------------------------
// Per-compilation words
// ---------------------------------------------------------------------------

// One member or callee name placed in the module data: its data offset.
struct MemberNameNode {
  uint64_t DataOffset;
  MemberNameNode* Next;
};
static_assert(sizeof(MemberNameNode) == 16);

// One temporary taken for the current statement (member access).
struct StatementTempNode {
  TempVarRecord* Temp;
  StatementTempNode* Next;
};
static_assert(sizeof(StatementTempNode) == 16);

// The error path of a late-bound method call, whose jump the call compiler
// moves behind the call once it is emitted.
struct LateCallSkip {
  const FuncRecord* Callee;  // the callee record the access made
  uint64_t Site;             // module code offset of the jump
  LateCallSkip* Next;
};
static_assert(sizeof(LateCallSkip) == 24);

// The words of member access and object assignment that belong to one
// compiler object. They are kept beside the compiler (one compilation at a
// time); MemberStateOf starts them afresh when another compiler asks.
struct MemberAccessState {
  const TYantCompiler* Owner;
  MemberNameNode* Names;          // names placed once per module, newest first
  StatementTempNode* StmtTemps;   // temporaries of the statement, newest first
  uint64_t MemberNameEval;        // 1 while a member name or right operand is being loaded
  int64_t ObjAssignMode;          // the object-assignment mode the expression compiler sets
  uint64_t NoEmitBookkeeping;     // 1: no reference record is linked for function addresses
  LateCallSkip* Skips;            // late-bound method calls whose call is not emitted yet
};
MemberAccessState& MemberStateOf(const TYantCompiler* compiler);
// Frees the words of the last compilation (the start of every compilation
// calls it, so a compiler made where an earlier one lay starts afresh).
void ResetMemberState(CompileContext& cx);
// Frees the statement's temporary nodes (the end of a statement).
void EndStatementTemps(const TYantCompiler* compiler);

// Appends InstrBuf[0, *pending) to the module code, advances the code
// position and sets the count to 0.
void FlushMemberCode(TYantCompiler* compiler, uint64_t* pending);

// Two texts equal character for character (false when either is no text).
bool MemberTextsEqual(const char* a, const char* b);

// The data offset of the name's text in the module data, placed (with its
// zero byte) on first use and shared by every later use in the module.
uint64_t InternMemberName(TYantCompiler* compiler, const char* name);

// ---------------------------------------------------------------------------
// The generators
// ---------------------------------------------------------------------------

// The member-access operator: resolves right (the member named by its Sym
// text; base.kind 2 a method call) inside the object that left denotes and
// rewrites right to designate it. cls: the class the caller found, or 0.
// A variant without a class is bound at run time. 1, or 0 after a report.
int64_t CompileMemberAccess(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                            ClassRecord* cls);
// The late-bound member access through a variant (CompileMemberAccess
// hands it over in the default form). 1.
int64_t CompileLateBoundMember(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right);
// The end of a call whose callee a late-bound member access made: the
// error path of that access (a variant without an object) is pointed
// behind the call, so that no call goes through the cache the error path
// invalidated. Nothing for any other callee.
void FinishLateBoundCall(TYantCompiler* compiler, const FuncRecord* callee);
// The store of a named function's address (right's Sym: the FuncRecord)
// into left. 1, or 0 after a report.
int64_t CompileFunctionPointer(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right);
// left = right for object references (and a variant receiving one). 1.
int64_t CompileObjectAssignment(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                                uint64_t castClass);
// The object of item assigned, as `P p = item;` would, into a new object
// temporary of class cls: the assignment finds the part (or reports when
// the object has none) and counts the reference, the statement gives it
// back at its end. The item names the temporary afterwards. 1, or 0 after
// a report.
int64_t AssignObjectIntoClassTemp(TYantCompiler* compiler, ExprOperand* item, const ClassRecord* cls);


// ---- Routines of other rooms these call ----
// A zero-filled block of the module's static data; its offset.
uint64_t ReserveBssSpace(TYantCompiler* compiler, uint64_t size);
// A new heap block with a flat copy of count index operands (the records'
// own pointers still reach what they reached); null, and no block, when
// there are none.
ExprOperand* CloneOperandArray(const ExprOperand* source, uint64_t count);
// The call type a function was declared with, and the one a function
// pointer variable was declared with (0: none).
uint64_t FuncCallSignature(const FuncRecord* f);
uint64_t VarCallSignature(const VarRecord* v);

// ---------------------------------------------------------------------------
// The binary expression's object assignment, the call compiled last
// ---------------------------------------------------------------------------

// The binary-expression compiler's object assignment
// (calls_object_assign.cpp): the mode the executive receives is where the
// left operand lives (leftLocation: the binary state's LeftLocation); a
// class argument names the left side's class when the two classes differ.
int64_t CompileObjectEquality(TYantCompiler* compiler, ExprOperand* left, ExprOperand* right,
                              int64_t classArgument, int64_t leftLocation);
// Around the load of a variant on the right of an object assignment
// (on, then off): where the left operand is a plain object slot of the
// frame and the right one an element that reads one cell, the read in
// line of that cell may finish the assignment itself; the assignment then
// points its jump past the call.
void ArmObjectSlotRead(TYantCompiler* compiler, const ExprOperand* left, const ExprOperand* right, bool on);
// The declared return of the call compiled last: indirection level,
// pointee type and class record.
int64_t LastCallLevel(const TYantCompiler* compiler);
int64_t LastCallPointee(const TYantCompiler* compiler);
ClassRecord* LastCallClass(const TYantCompiler* compiler);
// The operand is the result of the call compiled last, and its callee is
// a function of the default form declared void: its call gives no value
// to assign, compute with, print or pass on. Reports it, naming the
// function, and answers true; false for any other operand.
bool ReportVoidCallValue(TYantCompiler* compiler, const ExprOperand* operand);

}  // namespace zav
