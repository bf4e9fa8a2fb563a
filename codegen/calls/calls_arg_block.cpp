// The argument block of a call in the default form: the code before the
// arguments that saves r14 and r12, sets up the block the callee's kind
// asks for and leaves r14 at its first argument slot.
//
// Built-ins, library-bound and C functions take their arguments in the
// thread's external-call area, cleared 24 bytes per argument; a script
// function gets a new frame from the executive's stack-data allocator,
// linked to the caller's frame and made the current one. Where the
// callee's frame is not final yet, the block size and the argument offset
// are placeholders of a fixed form (a mov of an 8-byte immediate, an add
// of a 4-byte one; movz/movk on ARM64) that the module compilation
// completes from the call record.
#include "codegen/calls/call_args.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/detail/requests.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/shared_layout.h"
#include "codegen/operands/operand_services.h"
#include "codegen/operands/operands.h"
#include "codegen/target.h"
#include "codegen/code_buffer/emitters.h"
#include "exec/exec.h"
#include "text/text.h"

namespace zav {

using namespace callseq;

namespace {

constexpr int64_t kSlotBytes = 24;         // an argument's share of the external-call area
constexpr int64_t kTableEntryBytes = 24;   // an entry of an object's function table
constexpr int64_t kEntryFrameSize = 8;
constexpr int64_t kEntryLocVarSize = 16;
constexpr int64_t kObjectTableWord = 8;    // an object's function table
constexpr int64_t kFrameObject = 16;       // a frame's object word
constexpr int64_t kFrameCallerLink = 24;   // a frame's link to the caller's frame
constexpr int64_t kAdjustLink = 32;        // an object's word towards its adjusted image
constexpr int64_t kShadowBytes = 32;

// Modes of the operand resolver while the index or the object operand is
// loaded: its value, through the frame one level out.
struct ResolverModes {
  TYantCompiler* c;
  int64_t frameState;
  uint64_t move;
  ResolverModes(TYantCompiler* compiler, int64_t state, uint64_t m)
      : c(compiler), frameState(compiler->CallFrameState), move(compiler->bMove) {
    c->CallFrameState = state;
    c->bMove = m;
  }
  ~ResolverModes() {
    c->CallFrameState = frameState;
    c->bMove = move;
  }
  ResolverModes(const ResolverModes&) = delete;
  ResolverModes& operator=(const ResolverModes&) = delete;
};

// The clearing loop of the external-call area.
void EmitExtAreaClear(Seq& q, uint64_t argCount) {
  TYantCompiler* c = q.c();
  if (c->ExtLocDataSize < argCount * kSlotBytes) c->ExtLocDataSize = argCount * kSlotBytes;
  q.RegMem(OpMov, R14, R13, kCtxExtLocPtr);
  q.RegImm(OpMov, R15, static_cast<int64_t>(argCount * 3));
  const uint64_t loop = *q.pending();
  q.RegImm(OpCmp, R15, 0);
  const uint64_t exitJump = *q.pending();
  *q.pending() += EmitCondJumpShort(c, exitJump, ShortJump::Je);
  q.MemImm(OpMov, R14, 0, 0, 32);
  q.RegImm(OpAdd, R14, 8);
  q.Reg(OpDec, R15);
  const uint64_t back = *q.pending();
  *q.pending() += EmitCondJumpShort(c, back, ShortJump::Jmp);
  PatchJumpTarget(c, back, loop);
  PatchJumpTarget(c, exitJump, *q.pending());
  q.RegMem(OpMov, R14, R13, kCtxExtLocPtr);
  q.RegReg(OpMov, R15, R14);
}

// The result register = a placeholder the completion rewrites, or the
// allocation's size argument where intoRsi says so (System V); returns the
// site's module code offset.
uint64_t EmitSizePlaceholder(Seq& q, bool intoRsi) {
  callseq::Flush(q);
  const TargetOps& t = CodeTarget(q.c());
  const uint64_t site = q.c()->CodePos + t.sizePlaceholderAt;
  q.Fixed(intoRsi ? t.SizePlaceholderRsi : t.SizePlaceholder);
  return site;
}

// The frame register += a 4-byte placeholder; returns the site's module
// code offset.
uint64_t EmitOffsetPlaceholder(Seq& q) {
  callseq::Flush(q);
  const TargetOps& t = CodeTarget(q.c());
  const uint64_t site = q.c()->CodePos + t.frameOffsetPlaceholderAt;
  q.Fixed(t.FrameOffsetPlaceholder);
  return site;
}

// rax = rax * 24, with rcx (the index of an entry into its byte offset).
void EmitTimes24(Seq& q) {
  q.RegReg(OpMov, Rcx, Rax);
  q.RegImm(OpShl, Rax, 4);
  q.RegImm(OpShl, Rcx, 3);
  q.RegReg(OpAdd, Rax, Rcx);
}

// The object operand of a method call: the callee operand's member word.
ExprOperand* ObjectOperand(const ExprOperand* calleeOperand) {
  if (calleeOperand == nullptr) return nullptr;
  const uint64_t m = calleeOperand->MmbrVar;
  if (m == ~uint64_t{0} || m <= kRecordFloor) return nullptr;
  return reinterpret_cast<ExprOperand*>(m);
}

// The address of the object operand's storage into rax.
void LoadObjectOperand(Seq& q, const ExprOperand* calleeOperand) {
  ExprOperand* object = ObjectOperand(calleeOperand);
  if (object == nullptr) {
    q.c()->ReportError("internal: a method call without its object operand");
    return;
  }
  GetIOpr(q.c(), object, q.pending(), 0, 1);
}

// The object operand's bytes from at (none of them in the module yet) in
// their short form (the target's ShortenLateObjectLoad or
// ShortenLinkedObjectLoad), where the target shortens them.
template <class Shorten>
void ShortenObjectLoad(Seq& q, uint64_t at, uint64_t codePos, Shorten shorten) {
  TYantCompiler* c = q.c();
  if (!CodeTarget(c).shortCallSetUp || c->CodePos != codePos || *q.pending() < at || c->errorSeen != 0) return;
  *q.pending() = at + shorten(c->InstrBuf + at, *q.pending() - at);
}

// A virtual method runs the code the object's table names, so its frame
// sizes are read from the same entry (an override's frame is its own).
bool IsVirtualBlock(const FuncRecord* callee, int64_t selfChainCall) {
  return FuncIsVirtual(callee) && callee->kind == CallKind::SharedMethod && CalleeFuncIndex(callee) >= 1 &&
         selfChainCall == 0;
}

// The block's size is read at run time from the object's table.
bool LateBlock(const FuncRecord* callee, int64_t selfChainCall) {
  return ((callee->lateBound == 1 && CalleeCallSlot(callee) != -1) || IsVirtualBlock(callee, selfChainCall)) &&
         selfChainCall == 0;
}

// The object of a block whose size its table gives is read before the
// allocation through the context's frame link (the method's own object, or
// a plain local of the frame): no r15 (x86-64). The index of an indexed
// call, a subscript or a member on the way may read anything.
bool LateObjectReadsNoR15(const CallRecord* record, const ExprOperand* calleeOperand) {
  if (record != nullptr && record->VcallFlag == 1) return false;
  if (record != nullptr && record->NoExplicitObject == 1) return true;
  const ExprOperand* object = ObjectOperand(calleeOperand);
  return object != nullptr && object->valueKind == OperandKind::Local && object->IdxCnt == 0 &&
         object->MmbrVar == 0 && object->memberChain == nullptr && object->CastClass == nullptr;
}

// The script function's block: its size, the allocation, the object of a
// method and the argument pointer.
void EmitScriptBlock(Seq& q, FuncRecord* callee, uint64_t blockSize, CallRecord* callRecord,
                     ExprOperand* calleeOperand, int64_t selfChainCall) {
  TYantCompiler* c = q.c();
  const bool virtualCall = IsVirtualBlock(callee, selfChainCall);
  const bool late = LateBlock(callee, selfChainCall);
  CallRecord* shared = FuncSharedCallRecord(callee);
  const bool patching =
      !late && ((callRecord != nullptr && CalleeCallSlot(callee) != -1) || shared != nullptr);
  CallRecord* record = callRecord;
  auto onThis = [&] { return record != nullptr && record->NoExplicitObject == 1; };
  auto indexed = [&] { return record != nullptr && record->VcallFlag == 1; };
  const int64_t funcIndex = CalleeFuncIndex(callee);
  const CArgRegs a = TargetArgRegs();
  const TargetOps& t = CodeTarget(c);

  // The block size into rax (a placeholder straight into the size
  // argument on System V).
  const bool sizeInRsi =
      !late && patching && t.SizePlaceholderRsi != nullptr && TargetKind() == TargetConv::SystemV;
  // A size read from the object's table goes straight into the size
  // argument there too: nothing between its load and the take reads rax.
  const bool lateInRsi = late && t.shortCallSetUp && TargetKind() == TargetConv::SystemV;
  const int64_t lateSize = lateInRsi ? a.a[1] : Rax;
  if (late) {
    if (indexed()) {
      {
        ResolverModes modes(c, 0, 1);
        GetIOpr(c, record->Selector, q.pending(), 0, 1);
      }
      q.Fixed(t.ResultPlusOne);  // the index, 1-based
      q.MemReg(OpMov, R13, kCtxPendingVirtualSlot, Rax);
      q.Fixed(t.ResultMinusOne);  // and back
      EmitTimes24(q);
      q.MemReg(OpMov, R13, kCtxVirtualSlotBytes, Rax);
    }
    const uint64_t linkAt = *q.pending();
    const uint64_t linkCodePos = c->CodePos;
    q.RegMem(OpMov, Rax, R13, kCtxFrameLink);
    if (onThis()) {
      q.RegMem(OpMov, Rcx, Rax, kFrameObject);
    } else {
      LoadObjectOperand(q, calleeOperand);
      c->CallFrameState = 0;
      q.RegMem(OpMov, Rcx, Rax, 0);
      // rax is written next (the object's table).
      ShortenObjectLoad(q, linkAt, linkCodePos,
                        [&](uint8_t* code, uint64_t n) { return t.ShortenLateObjectLoad(code, n); });
    }
    q.RegMem(OpMov, Rax, Rcx, kObjectTableWord);
    if (indexed()) {
      q.Op({.op = OpAdd, .operands = 2, .reg1 = Rax, .reg2 = R13, .mem2 = 1, .imm2 = kCtxVirtualSlotBytes});
    }
    q.RegMem(OpMov, lateSize, Rax,
             indexed() ? kEntryFrameSize : (funcIndex - 1) * kTableEntryBytes + kEntryFrameSize);
    // The arguments beyond the frame (the callee's surplus ones).
    const int64_t beyond = static_cast<int64_t>(blockSize) - FuncFrameSize(callee);
    if (virtualCall && beyond > 0) q.RegImm(OpAdd, lateSize, beyond);
    if (virtualCall && record != nullptr) record->StackSizeAddend = beyond > 0 ? beyond : 0;
  } else if (patching) {
    if (shared != nullptr) record = shared;
    const uint64_t site = EmitSizePlaceholder(q, sizeInRsi);
    record->StackSizeSite = static_cast<int64_t>(site);
    // The completion adds the callee's final frame size.
    record->StackSizeAddend = static_cast<int64_t>(blockSize) - FuncFrameSize(callee);
  } else {
    q.RegImm(OpMov, Rax, static_cast<int64_t>(blockSize));
  }

  // The allocation; the block becomes the current frame.
  if (indexed()) {
    q.RegMem(OpMov, a.a[2], R13, kCtxPendingVirtualSlot);
  } else {
    q.RegImm(OpMov, a.a[2], funcIndex);
  }
  if (!sizeInRsi && !lateInRsi) q.RegReg(OpMov, a.a[1], Rax);
  q.RegMem(OpMov, a.a[0], R13, kCtxStackDataRec);
  if (ShadowSpace()) q.RegImm(OpSub, Rsp, kShadowBytes);
  // The common case of a block the thread owns runs in line (System V),
  // the size read from the object's table at run time included: its checks
  // are the entry's, without the entry's call and return.
  uint64_t takeEnd = 0;
  if (FramePairInLine(c) && InstrFits(c, *q.pending())) {
    // A virtual method's take is noted in its record, for the completion
    // that makes it for the frame size every override shares
    // (CompleteVirtualTakes); no offset placeholder marks it as such.
    if (virtualCall && !indexed() && record != nullptr && t.GuardedFrameTake != nullptr) {
      record->StackSizeSite = static_cast<int64_t>(c->CodePos + *q.pending());
      record->LocVarSizeSite = -1;
    }
    *q.pending() += t.FrameTakeInline(c->InstrBuf + *q.pending(), funcIndex != 0);
    takeEnd = *q.pending();
  }
  q.Note("AllocStack");
  q.Mem(OpCall, R12, kEftAllocStackData);
  if (takeEnd != 0) t.LandFrameTakeInline(c->InstrBuf + takeEnd, *q.pending() - takeEnd);
  if (ShadowSpace()) q.RegImm(OpAdd, Rsp, kShadowBytes);
  // The block is the current frame (one run of constant requests, kept
  // apart for a site in a function and one outside).
  const bool inFunction = InFunction(c);
  q.Kept(&c->KeptCallRuns[inFunction ? TYantCompiler::kKeptFrameLink : TYantCompiler::kKeptFrameLinkAtTop],
         {OpMov}, [&] {
    q.RegReg(OpMov, R15, Rax);
    q.RegReg(OpMov, R14, Rax);
    q.RegMem(OpMov, Rax, R13, kCtxFrameLink);
    if (inFunction) q.MemReg(OpMov, R15, kFrameCallerLink, Rax);
    q.MemReg(OpMov, R13, kCtxFrameLink, R15);
  });

  // A method's object at byte 16 of the block.
  if (callee->kind == CallKind::SharedMethod) {
    if (onThis()) {
      q.RegMem(OpMov, Rax, Rax, kFrameObject);
    } else {
      // The new block is the current frame already: the caller's object
      // is reached through its link (a frame word read now would be the
      // callee's own, still empty).
      if (InFunction(c)) c->CallFrameState = 2;
      const uint64_t objectAt = *q.pending();
      const uint64_t objectCodePos = c->CodePos;
      LoadObjectOperand(q, calleeOperand);
      c->CallFrameState = 0;
      q.RegMem(OpMov, Rax, Rax, 0);
      // Right after the frame was made current in the same bytes, rax may
      // hold the caller's frame.
      const bool frameInRax = t.shortCallSetUp && t.CallerFrameInRax(c->InstrBuf, objectAt);
      // Where the argument pointer is read from the object's table next,
      // its first instruction writes rcx: the caller's frame need not stay
      // there.
      const bool rcxWrittenNext = late && !indexed();
      ShortenObjectLoad(q, objectAt, objectCodePos, [&](uint8_t* code, uint64_t n) {
        return t.ShortenLinkedObjectLoad(code, n, frameInRax, rcxWrittenNext);
      });
    }
    if (const BaseEntry* adjust = CalleeThisAdjust(callee)) {
      q.MemImm(OpCmp, Rax, kAdjustLink, 0, 32);
      const uint64_t over = *q.pending();
      *q.pending() += EmitCondJumpShort(c, over, ShortJump::Je);
      q.RegMem(OpMov, Rax, Rax, kAdjustLink, 32);
      q.RegMem(OpMov, Rax, Rax, 0, 32);
      // The part the copies' links lead to (the link's own offset where
      // they meet no later parent).
      const CalleePart part = CalleeLaterPart(callee);
      const int64_t at = part.numbering != nullptr ? part.offset : adjust->offset;
      if (at != 0) q.RegImm(OpAdd, Rax, at);
      PatchJumpTarget(c, over, *q.pending());
    }
    q.MemReg(OpMov, R15, kFrameObject, Rax);
  }

  // The argument pointer.
  if (late) {
    if (indexed()) {
      {
        ResolverModes modes(c, 2, 1);
        GetIOpr(c, record->Selector, q.pending(), 0, 1);
      }
      EmitTimes24(q);
      q.RegMem(OpMov, Rcx, R15, kFrameObject);
      q.RegMem(OpMov, Rcx, Rcx, kObjectTableWord);
      q.RegReg(OpAdd, Rcx, Rax);
      q.RegMem(OpMov, Rcx, Rcx, kEntryLocVarSize);
    } else if (lateInRsi) {
      // The entry's offset added straight from the table (x86-64).
      q.RegMem(OpMov, Rcx, Rax, kObjectTableWord);
      q.Op({.op = OpAdd,
            .operands = 2,
            .reg1 = R14,
            .reg2 = Rcx,
            .mem2 = 1,
            .imm2 = (funcIndex - 1) * kTableEntryBytes + kEntryLocVarSize});
    } else {
      q.RegMem(OpMov, Rcx, Rax, kObjectTableWord);
      q.RegMem(OpMov, Rcx, Rcx, (funcIndex - 1) * kTableEntryBytes + kEntryLocVarSize);
    }
    if (indexed() || !lateInRsi) q.RegReg(OpAdd, R14, Rcx);
  } else if (patching) {
    record->LocVarSizeSite = static_cast<int64_t>(EmitOffsetPlaceholder(q));
  } else if (FuncLocVarSize(callee) != 0) {
    q.RegImm(OpAdd, R14, FuncLocVarSize(callee));
  }
}

}  // namespace

CArgRegs callseq::TargetArgRegs() {
  switch (TargetKind()) {
    case TargetConv::Windows:
      return {{Rcx, Rdx, R8, R9}};
    case TargetConv::SystemV:
      return {{Rdi, Rsi, Rdx, Rcx}};
    default:
      return {{Rax, Rcx, Rdx, Rsi}};  // AAPCS64: x0, x1, x2, x3
  }
}

bool callseq::CalleeIsImportedMethod(const FuncRecord* f) {
  if (FuncWordOf(f, FuncWord::Imported) == 1) return true;
  const ClassRecord* owner = f->ownerClass;
  return IsRecord(owner) && IsImportedClassChain(owner);
}

void KeptTemps::Keep(TYantCompiler* c, TempVarRecord* t) {
  if (count < kKeptTempLimit) {
    records[count++] = t;
    return;
  }
  ReleaseTemporary(c, t);
}

void KeptTemps::ReleaseAll(TYantCompiler* c) {
  for (uint64_t i = 0; i < count; ++i) ReleaseTemporary(c, records[i]);
  count = 0;
}

int64_t EmitAllocStack(TYantCompiler* compiler, FuncRecord* callee, uint64_t blockSize,
                       uint64_t* pending, uint64_t argCount, CallRecord* callRecord,
                       ExprOperand* calleeOperand, int64_t selfChainCall) {
  if (IsNativeCode(compiler)) return 0;
  Seq q(compiler, pending);
  const int64_t kind = callee->kind;
  // A script block whose size is known at the site reads no r15 before the
  // allocation replaces it (x86-64; ARM64 keeps its sequence).
  const bool scriptBlock = !UsesExtCallArea(kind) && !TakesPushedPairs(kind);
  // The root in line reads the one argument word only: the area is not
  // cleared, and r15 is the area at once.
  const bool sqrtInLine = SqrtInLine(compiler, callee, argCount);
  // Nor does one whose size its object's table gives, where the object's
  // load reads none (LateObjectReadsNoR15; System V).
  const bool lateReadsR15 = LateBlock(callee, selfChainCall) &&
                            !(TargetKind() == TargetConv::SystemV && LateObjectReadsNoR15(callRecord, calleeOperand));
  if (!sqrtInLine && (!scriptBlock || !CodeTarget(compiler).shortCallSetUp || lateReadsR15)) {
    q.RegMem(OpMov, R15, R13, kCtxConstBase);
  }
  // The same two pushes at every site: a kept run (no ModRM byte in either).
  q.Kept(&compiler->KeptCallRuns[TYantCompiler::kKeptBlockPushes], {OpPush}, [&] {
    q.Reg(OpPush, R14);
    q.Reg(OpPush, R12);
  }, false);
  // From here to the end of the call's sequence r14 is the block's, not
  // the frame: the call's stages put the depth back (CallNode).
  compiler->ArgBlockDepth += 1;
  if (sqrtInLine) {
    if (compiler->ExtLocDataSize < kSlotBytes) compiler->ExtLocDataSize = kSlotBytes;
    q.RegMem(OpMov, R14, R13, kCtxExtLocPtr);
    q.RegReg(OpMov, R15, R14);
    return 0;
  }
  if (UsesExtCallArea(kind)) {
    if (argCount != 0) EmitExtAreaClear(q, argCount);
    return 0;
  }
  if (TakesPushedPairs(kind)) return 0;
  EmitScriptBlock(q, callee, blockSize, callRecord, calleeOperand, selfChainCall);
  return 0;
}

}  // namespace zav
