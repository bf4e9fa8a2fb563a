// Private to codegen/: what the default form's call sequences share (the
// argument block, the argument passing, the pushed arguments, the built-in
// and library-binding calls): the callee's words as these sequences read
// them, the per-argument classification, and the emission of one request
// at the caller's pending count.
#pragma once

#include <cstdint>
#include <cstring>

#include "codegen/calls/call_binding.h"
#include "codegen/classes/classify.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operands.h"
#include "codegen/records.h"
#include "codegen/shared_layout.h"

namespace zav::callseq {

// Call kinds (FuncRecord::kind) the sequences tell apart.
namespace CallKind {
enum : int64_t {
  ScriptFunction = 0,
  ByValueKind = 1,     // takes by-value parameters as values
  LibraryBound = 2,
  Builtin = 3,
  SharedMethod = 4,    // a method: takes by-value parameters as values, its object at byte 16
  RunTimeLookup = 5,   // resolved at run time by name
  PushedPairs = 6,
  PushedPairs8 = 8,
  CFunction = 1284,
};
}  // namespace CallKind
inline bool TakesPushedPairs(int64_t kind) {
  return kind == CallKind::RunTimeLookup || kind == CallKind::PushedPairs ||
         kind == CallKind::PushedPairs8;
}
// The callees whose block is the thread's external-call area.
inline bool UsesExtCallArea(int64_t kind) {
  return kind == CallKind::Builtin || kind == CallKind::LibraryBound || kind == CallKind::CFunction;
}

// The callee's words by the sequences' names. The slot of a built-in in
// the executive's table, or of a library-bound function's names in the
// module data, is the record's id (-1: no patch site is wanted, as for a
// class-header method); the 1-based entry of a method in its class's
// method table is its virtual number; the object of an inherited method
// is adjusted by the offset of the base it came through.
inline int64_t CalleeCallSlot(const FuncRecord* f) { return f->id; }
inline const BaseEntry* CalleeThisAdjust(const FuncRecord* f) {
  const BaseEntry* link = FuncParentLink(f);
  return IsRecord(link) ? link : nullptr;
}
// Where the call of an inherited method runs: on the part its copies'
// parent links lead to, at the sum of their offsets; a later parent's
// part (the second and after, at any depth) keeps that parent's numbering
// in its method table, so the slot is that of the record the last such
// link leads to (null where the links meet no later parent).
struct CalleePart {
  int64_t offset = 0;
  const FuncRecord* numbering = nullptr;
};
inline CalleePart CalleeLaterPart(const FuncRecord* f) {
  constexpr int kCopyWalkLimit = 64;  // far deeper than any real hierarchy
  CalleePart part;
  const FuncRecord* g = f;
  for (int steps = 0; steps < kCopyWalkLimit && IsRecord(g) && FuncWordOf(g, FuncWord::InheritedCopy) == 1; ++steps) {
    const BaseEntry* link = FuncParentLink(g);
    const FuncRecord* from = FuncOverrides(g);
    if (!IsRecord(link) || !IsRecord(from)) break;
    if (link->offset > 0) {
      part.offset += link->offset;
      part.numbering = from;
    }
    g = from;
  }
  return part;
}
// The slot of the table of the object the call runs on.
inline int64_t CalleeFuncIndex(const FuncRecord* f) {
  const FuncRecord* from = CalleeLaterPart(f).numbering;
  return from != nullptr ? from->virtualNumber : f->virtualNumber;
}
// A method whose body another module supplies (operand access then
// reaches the caller's variables through the new frame's link).
bool CalleeIsImportedMethod(const FuncRecord* f);
// The call record that receives the patch sites of every call of the
// function, when it has one (else null).
CallRecord* FuncSharedCallRecord(const FuncRecord* f);

// The bytes a value of the type takes in an argument block.
inline int64_t TypeSlotSize(int64_t type) {
  return static_cast<int64_t>(PreludeTypeSize(static_cast<uint64_t>(type - 1)));
}

// The operand kinds whose value word is a VarRecord (shared variables
// included) and the forms of a member or temporary record.
inline bool IsArgVariableKind(int64_t kind) {
  return kind == OperandKind::Global || kind == OperandKind::Local ||
         kind == OperandKind::LookupLocal || kind == OperandKind::Param ||
         kind == OperandKind::RefParam || kind == OperandKind::External ||
         kind == OperandKind::Shared;
}
// The kinds whose storage holds the address a by-reference argument
// passes. Kind 18 is not among them: it names a shared global, whose
// operand load already follows its slot to the variable; loading through
// it again would pass the value as an address.
inline bool IsRefLoadKind(int64_t kind) {
  return kind == OperandKind::RefParam ||
         kind == OperandKind::StaticMemberTemp || kind == OperandKind::FrameMemberTemp;
}
// The record in the operand's value word, or null below the record floor
// or all ones.
template <typename T>
T* ValueRecord(const ExprOperand* op) {
  const uint64_t v = op->valueWords[0];
  if (v == ~uint64_t{0} || v <= kRecordFloor) return nullptr;
  return reinterpret_cast<T*>(v);
}

// The classification of one argument.
struct HighArgClass {
  int64_t valueSize = -1;
  bool byValue = false;
  bool isVariant = false;
  bool isString = false;
  bool structParam = false;
  bool loadThrough = false;
  bool releaseAfter = false;
  bool isValueExpr = false;
  bool wholeArray = false;
};
// The temporaries kept for release after the last argument.
constexpr uint64_t kKeptTempLimit = 64;
struct KeptTemps {
  TempVarRecord* records[kKeptTempLimit];
  uint64_t count = 0;
  void Keep(TYantCompiler* c, TempVarRecord* t);
  void ReleaseAll(TYantCompiler* c);
};

// The parameter's storage as the call sequences read it, and whether a
// declared parameter takes a value (storage neither 18 nor 19). The
// callees that take by-value parameters as values (kinds 1 and 4, the
// functions and methods of the script) keep the front end's storage 0
// (-1 in a class header) for such a parameter: its slot in the callee's
// frame holds the value itself, as wide as its type, so the call copies
// the value there. For every other callee the binding's reading holds
// (BindingParamStorage, where storage 0 counts as 18).
inline int64_t ParamStorage(const FuncRecord* callee, const VarRecord* p) {
  if (callee->kind == CallKind::ByValueKind || callee->kind == CallKind::SharedMethod) {
    return p->storage == -1 ? 0 : p->storage;
  }
  return BindingParamStorage(callee, p);
}
inline bool ParamTakesAddress(const FuncRecord* callee, const VarRecord* p) {
  const int64_t s = ParamStorage(callee, p);
  return s == BindStorage::ByValue || s == BindStorage::ByRef;
}

// Registers (the assembler's numbers).
using namespace ::zav::AsmReg;
// The first four C argument registers of the target.
struct CArgRegs {
  int64_t a[4];
};
CArgRegs TargetArgRegs();
// The target needs 32 bytes of shadow space around a run-time call.
inline bool ShadowSpace() { return TargetKind() == TargetConv::Windows; }
// The guarded frame pair's common case goes in line at a call of the
// default form (the allocation where the frame size is known at the site):
// x86-64 System V code that runs under the executive.
bool FramePairInLine(TYantCompiler* c);
// After the last argument of a call to callee the argument pointer (r14)
// is written before anything reads it: the call goes on to the engine's
// call sequence, whose set-up makes r14 the method's object, the module
// word or the new frame first (FrameRegisterSetLater, calls_engine.cpp).
// The step of r14 that ends the last argument is then left out.
bool ArgumentPointerDeadAfterArgs(const TYantCompiler* c, const FuncRecord* callee);


// The ExecFuncTable cell of the variant assignment (word 40).
constexpr int64_t kEftVariantAssign = 320;

}  // namespace zav::callseq
