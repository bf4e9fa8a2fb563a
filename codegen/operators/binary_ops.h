// Private to codegen/: what the cases of GenBinaryOp share. One BinaryGen
// lives for one call: the operands, the form and target, the marks of the
// early cases, the values the generic set-up works out, and the byte count
// in InstrBuf. An Instr is one x86-style request as the generic path
// builds it up before it is emitted.
#pragma once

#include <cstdint>

#include "codegen/classes/classify.h"
#include "codegen/compiler/compiler.h"
#include "codegen/detail/requests.h"
#include "codegen/operands/operand_services.h"
#include "codegen/target.h"

namespace zav {

// ExprOp codes the binary operators name.
namespace BinOp {
enum : int64_t {
  MinusEq = 5, PlusEq = 6, Assign = 7, LogOr = 8, Bior = 10, Beor = 11, And = 12,
  NotEq = 13, EqEq = 14, MoreEq = 15, More = 17, LessEq = 18, Less = 20,
  RShift = 21, LShift = 22, Minus = 23, Plus = 24,
};
}  // namespace BinOp

// Condition words of the statement compiler's protocol (CondMode).
constexpr int64_t kCondDirect = 2;  // the comparison is the whole condition
constexpr int64_t kCondJumped = 3;  // its branch to the false label is emitted
// The thread context's scratch slot that parks a right value.
constexpr int64_t kScratchSlot = 536;
// LastCallType of a call that returned a pointer in the result register.
constexpr int64_t kCallPointer = 1285;

struct Instr {
  int64_t n = 0;
  int64_t r1 = 0, m1 = 0, imm1 = 0;
  int64_t r2 = 0, m2 = 0, imm2 = 0;
  uint8_t ptrSz = 0;
  int64_t bWP = 0;
  int64_t force32 = 0;
  int64_t countBits = 0;  // 8: an x86-64 shift count in CL or an imm8
  int64_t bImm = 0;
};

struct BinaryGen {
  TYantCompiler* c;
  int64_t op;
  ExprOperand* left;
  ExprOperand* right;
  int64_t rightClass;
  bool native;
  const TargetOps* target;  // the assembler object's (CodeTarget)
  bool immediate;      // rightClass 2 and not a string: the value is the right operand's
  bool stringToPtr;    // native: a string constant given to a pointer
  // The element analysis of the destination.
  int64_t elemWidth = 8;
  int64_t elemType = 0;
  bool oneByte = false;
  // The generic set-up.
  uint64_t len = 0;    // bytes in InstrBuf
  bool rightInReg = false;
  bool op32 = false;
  bool scaledPtr = false;
  int64_t opWidth = 8;
  int64_t derefWidth = 0;
  int64_t derefType = 0;
  int64_t leftStride = 0;  // the left operand's pointer step, read once the operands are loaded
  bool callPtrInR15 = false;
  bool failed = false;  // a request was refused (and reported)
  uint8_t errorsBefore = 0;  // the compiler's error mark when the operation began
  // Where the generic path's operation may be rewritten shorter
  // (ShortenOperation): from a kept right address, or from the placement
  // of an immediate; ~0 none. The code position each was taken at.
  uint64_t shortRightAt = ~uint64_t{0};
  uint64_t shortRightCodePos = 0;
  uint64_t shortPlacedAt = ~uint64_t{0};
  uint64_t shortPlacedCodePos = 0;
  // Where the generic path's set-up began in InstrBuf, and the code
  // position then: a comparison whose bytes from there are all still in
  // InstrBuf may have its left slot's address folded into it
  // (FoldComparedSlot).
  uint64_t setUpAt = ~uint64_t{0};
  uint64_t setUpCodePos = 0;
};

// x86-64, default form: the generic path's operation, just emitted as the
// last bytes of InstrBuf, in its short form where nothing of it has gone
// into the module yet: the right operand's value read straight from its
// slot, an immediate of 32 bits in the instruction
// (the target's ShortenSlotCopy, ShortenImmediateOperation). Called before
// anything follows the operation (a comparison's jump records its site).
void ShortenOperation(BinaryGen& g);

// x86-64, default form: a comparison in the branch form, just shortened,
// whose left operand is a frame or context slot read through rax
// (lea rax, [slot]; cmp [rax], ...) compares the slot itself
// (the target's FoldSlotCompare). Nothing reads rax after the branch: its
// fall-through and its false label both begin code that loads its own
// operands. Called before the branch is written.
void FoldComparedSlot(BinaryGen& g);

// x86-64, default form: an operation just shortened that is its
// statement's only one (the compiler's ValueUnused), whose left operand is
// a frame or context slot reached through rax, works on the slot itself
// (the target's FoldSlotOperation). Nothing reads rax after it: the
// statement's end emits nothing for a plain int operation, and the next
// statement, or a for loop's head, loads its own operands. So does a
// return's store into the scalar result word (ValueUnused too: the caller
// reads the word, the return sequence loads its own), and the store of an
// int into the temporary it is materialized in (TempStoreAddressUnused:
// the operand then names the temporary, whose readers take its address).
void FoldUnusedResult(BinaryGen& g);

// Emits the instruction at InstrBuf + g.len with the operation; the count
// grows by its bytes. A refusal is reported (RefuseInstr, out of the line
// of the requests taken) and marks g.failed. Inline: every case hands its
// requests through here, a handful per operation.
[[gnu::noinline, gnu::cold]] void RefuseInstr(BinaryGen& g, int64_t operation, int64_t operands);
[[gnu::always_inline]] inline bool EmitInstr(BinaryGen& g, int64_t operation, const Instr& i) {
  const auto fill = [&i](AsmRequestWords& w) {
    w.numOper = i.n;
    w.reg1 = i.r1;
    w.mem1 = i.m1;
    w.imm1 = i.imm1;
    w.reg2 = i.r2;
    w.mem2 = i.m2;
    w.imm2 = i.imm2;
    w.bImm = i.bImm;
    w.bWP = i.bWP;
    w.PtrSz = i.ptrSz;
    w.b32Op = i.force32;
    w.szB = i.countBits;
  };
  if (EncodeWords(g.c, &g.len, operation, fill)) return true;
  RefuseInstr(g, operation, i.n);
  return false;
}
// The shorthand forms.
inline bool EmitRegReg(BinaryGen& g, int64_t operation, int64_t r1, int64_t r2) {
  Instr i;
  i.n = 2;
  i.r1 = r1;
  i.r2 = r2;
  return EmitInstr(g, operation, i);
}
[[gnu::always_inline]] inline bool EmitRegMem(BinaryGen& g, int64_t operation, int64_t r1,
                                              int64_t base, int64_t disp) {
  Instr i;
  i.n = 2;
  i.r1 = r1;
  i.r2 = base;
  i.m2 = 1;
  i.imm2 = disp;
  return EmitInstr(g, operation, i);
}
inline bool EmitMemReg(BinaryGen& g, int64_t operation, int64_t base, int64_t disp, int64_t r2) {
  Instr i;
  i.n = 2;
  i.r1 = base;
  i.m1 = 1;
  i.imm1 = disp;
  i.r2 = r2;
  return EmitInstr(g, operation, i);
}
inline bool EmitRegImm(BinaryGen& g, int64_t operation, int64_t r1, int64_t imm) {
  Instr i;
  i.n = 2;
  i.r1 = r1;
  i.imm2 = imm;
  return EmitInstr(g, operation, i);
}
inline bool EmitReg(BinaryGen& g, int64_t operation, int64_t r1) {
  Instr i;
  i.n = 1;
  i.r1 = r1;
  return EmitInstr(g, operation, i);
}
// A request was refused, or a service the case called reported the
// compilation's first error: the operation appends nothing.
inline bool Failing(const BinaryGen& g) { return g.failed || (g.errorsBefore == 0 && g.c->errorSeen != 0); }
// Hands InstrBuf[0, g.len) to EmitCode and advances CodePos; 1. Nothing
// (and 0) when a request was refused, here or in a service the case
// called (whose report is the first error of the compilation).
int64_t FinishCase(BinaryGen& g);

// Whether v is one of the codes: a chain of compares the compiler folds
// (a list walked at run time costs a store per entry on every call).
template <int64_t... Codes>
constexpr bool OneOf(int64_t v) {
  return ((v == Codes) || ...);
}

// Operand words by the generators' names.
inline int64_t KindOf(const ExprOperand* op) { return op->valueKind; }
inline const VarRecord* VarOf(const ExprOperand* op) {
  const auto* v = reinterpret_cast<const VarRecord*>(op->valueWords[0]);
  return IsRecord(v) ? v : nullptr;
}
inline const TempVarRecord* TempOf(const ExprOperand* op) {
  const auto* t = reinterpret_cast<const TempVarRecord*>(op->valueWords[0]);
  return IsRecord(t) ? t : nullptr;
}
// The member the operand reaches (MmbrVar neither 0 nor all ones, a record).
inline const VarRecord* MemberOf(const ExprOperand* op) {
  if (op->MmbrVar == 0 || op->MmbrVar == ~uint64_t{0}) return nullptr;
  const auto* m = reinterpret_cast<const VarRecord*>(op->MmbrVar);
  return IsRecord(m) ? m : nullptr;
}
inline bool HasMemberWord(const ExprOperand* op) {
  return op->MmbrVar != 0 && op->MmbrVar != ~uint64_t{0};
}
inline bool HasDims(const VarRecord* v) { return v->dimList != nullptr; }
inline bool IsNarrowCType(int64_t t) { return IsNarrowInteger(t); }
inline bool IsSignedIntType(int64_t t) { return IsSignedInteger(t); }
// 1, 2 or 4 for the narrow C integers, else 8.
inline int64_t WidthByType(int64_t t) { return IsNarrowInteger(t) ? TypeFactsOf(t).width : 8; }
// The byte size of a value of the type code.
uint64_t SizeOfType(int64_t type);

// The cases.
int64_t GenStructAssign(BinaryGen& g);          // case 1
void AnalyseElementStore(BinaryGen& g);         // case 3
int64_t GenElementStores(BinaryGen& g);         // case 4 (-1: no path took it)
int64_t GenVariableStore(BinaryGen& g);         // case 5 (-1: not taken)
int64_t GenInPlaceAddSub(BinaryGen& g);         // case 6 (-1: not taken)
int64_t GenInPlaceCompare(BinaryGen& g);        // case 7 (-1: not taken)
// The generic path's truth values (ExprOp 8 and the comparisons): the
// instruction i as placed, then the value or branch form; the common
// epilogue follows in the caller.
void GenCompareOrLogOr(BinaryGen& g, Instr& i);
// The branch form's end of a comparison just written as the last bytes of
// InstrBuf: the branch to the condition's false label on the relation's
// negation (unsign: the unsigned conditions), its jump record, and the
// condition marked as jumped.
void BranchToFalseLabel(BinaryGen& g, bool unsign);

}  // namespace zav
