// Array element access: from the address of an array variable (or member)
// in the result register to the address of one element.
//
// Variant elements are the executive's: the subscripts go on the machine
// stack as (tag, address) pairs, the first subscript's tag lowest, and
// ArrayGet or ArraySet of the service table returns the element's
// variant. The registers the argument setup takes are saved around the
// call (only the second where the caller sets the others again after the
// access: the destination of a typed operation), and the stack comes back
// to where it was. Each pushed word is the
// address of the subscript's value (an int, a string slot, a variant),
// which is what the executive reads through.
//
// A number assigned to an element of one plain subscript calls the typed
// store instead (System V): the source's address in r8 and its type in r9
// with the same pushes; it answers 0 once it stored the number, else the
// cell, and the caller's assignment runs only then. Its common case, and
// that of the read of one cell through a plain subscript, run in line
// ahead of the whole call sequence, the index read straight into a
// register, and jump past it (System V x86-64); every other case goes on
// into the call sequence with the registers as they came.
//
// C elements are addressed inline (operands_arrays_inline.cpp).
//
// Arena pointers: the default form resolves an arena pointer before it is
// indexed in the two inline forms that can; ArenaIndexState carries the
// need from the start of an access to its end, where a need that nothing
// met is refused.
#include <climits>
#include <cstring>

#include "codegen/compile_context.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands_context.h"
#include "codegen/operands/operand_forms.h"
#include "codegen/detail/requests.h"
#include "codegen/target.h"
#include "codegen/operands/operands.h"
#include "codegen/shared_layout.h"
#include "codegen/image/relocations.h"

#include "codegen/classes/class_layout.h"
#include "codegen/classes/classify.h"
namespace zav {

using namespace operand_forms;

namespace {

constexpr int64_t kScratchBytes = 2048;    // reserved below the saved registers
constexpr int64_t kShadowBytes = 32;       // the Windows convention's shadow space
constexpr int64_t kOneAddReach = 4095;     // an ARM64 add's unshifted immediate

// Tags of the subscript pairs.
constexpr int64_t kTagInt = 0;
constexpr int64_t kTagString = 1;
constexpr int64_t kTagOther = 3;

bool IsConstantKind(int64_t kind) {
  return (kind >= TypeCode::Int64x3 && kind <= TypeCode::String) || kind == TypeCode::CFloat;
}

// The type whose tag a subscript's pair carries.
int64_t TagType(const ExprOperand* sub) {
  const int64_t kind = OperandKindOf(sub);
  const uint64_t value = OperandValue(sub);
  int64_t type;
  if (IsVarKind(kind) && IsRecord(reinterpret_cast<const void*>(value))) {
    type = reinterpret_cast<const VarRecord*>(value)->type;
  } else if (IsTempKind(kind) && IsRecord(reinterpret_cast<const void*>(value))) {
    type = reinterpret_cast<const TempVarRecord*>(value)->type;
  } else {
    return kind;
  }
  if (type == TypeCode::Object && HasMember(sub) &&
      IsRecord(reinterpret_cast<const void*>(sub->MmbrVar))) {
    type = reinterpret_cast<const VarRecord*>(sub->MmbrVar)->type;
  }
  return type;
}

int64_t TagOf(int64_t type) {
  if (type == TypeCode::Int) return kTagInt;
  if (type == TypeCode::String) return kTagString;
  return kTagOther;
}

int64_t CurrentLine(const TYantCompiler* c) {
  if (c->CurrentNode != nullptr) return static_cast<int64_t>(c->CurrentNode->line);
  const BlockNode* statement = c->Context->CodeBuffer->EmitState.CurStatement;
  if (statement != nullptr) return static_cast<int64_t>(statement->line);
  return 0;
}

// rbx / x19 = the frame that frame-relative storage is reached through.
void ContextFrameBase(TYantCompiler* c, uint64_t* count) { FrameViaContext(c, count, AsmReg::Rbx); }

// Subscripts whose pushes load only the result register: int constants and
// int variables of the frame or the module data (a script's own variables,
// reached as parameters through the data block, too), without subscripts
// or members of their own.
bool PlainSubscripts(uint64_t n, const ExprOperand* subs) {
  for (uint64_t k = 0; k < n; ++k) {
    const ExprOperand* sub = &subs[k];
    const int64_t kind = OperandKindOf(sub);
    if (sub->IdxCnt != 0 || sub->MmbrIdxCnt != 0 || sub->MmbrVar != 0) return false;
    if (kind == TypeCode::Int) continue;
    if (kind != OperandKind::Local && kind != OperandKind::Global && kind != OperandKind::Param) return false;
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(sub));
    if (!IsRecord(v) || v->type != TypeCode::Int || v->level != 0 || v->dimList != nullptr || v->dims != 0) {
      return false;
    }
  }
  return true;
}

// Whether the bytes written in [from, to) are exactly the frame-register
// address of a local variable's slot (rax = frame register + the
// variable's offset) and nothing else, its displacement into *disp. The
// form that would be written is put down past `to` to compare, in the
// buffer's room beyond what is in use, which the caller writes over.
bool FrameSlotAddressOnly(TYantCompiler* c, const ExprOperand* sub, uint64_t from, uint64_t to,
                          int64_t* disp) {
  if (IsNativeCode(c) || OperandKindOf(sub) != OperandKind::Local || to <= from) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(sub));
  if (!IsRecord(v)) return false;
  const uint64_t size = to - from;
  if (to > kInstrBufRoom) return false;  // no room for the probe, and nothing reported
  uint64_t probe = to;
  if (!Lea(c, &probe, AsmReg::Rax, FrameReg(c), v->offset)) return false;
  if (probe - to != size || std::memcmp(c->InstrBuf + from, c->InstrBuf + to, size) != 0) return false;
  *disp = v->offset;
  return true;
}

// The common case of a cell's number store (type: the number's, the
// source's address in the second argument register) or value read (type
// 0) in line, ahead of the call sequence, the array's variant in the
// result register: the plain subscript's value into r10 (an int constant
// as an immediate; a variable through the address its push would take,
// which only the result register carries, the variant kept in r11, or,
// where that address is only a local's slot off the frame register and
// the target loads such a subscript straight, from the slot itself), then
// the target's sequence, which falls through into the call sequence with
// the variant where it was. The
// position of its last jump's rel32, to be pointed past the whole call
// sequence; 0 (nothing emitted) where the target has no such sequence.
// deferred: the store's source is the deferred one, which the sequence
// writes itself.
uint64_t CellInLine(TYantCompiler* c, uint64_t* count, ExprOperand* sub, int64_t type, bool deferred) {
  const TargetOps& target = CodeTarget(c);
  // The sequence is asked for once, into a scratch room, to know whether
  // there is one before the index is loaded for it; it is copied into the
  // buffer after the load.
  uint8_t sequence[1152];
  uint64_t doneAt = 0;
  uint64_t reloadAt = 0;
  OperandProcessState& st = c->Context->Operands->OperandState;
  deferred = deferred && type != 0 && st.SourceDeferred && target.TypedStoreSourceInline != nullptr;
  const bool tested = type == 0 && st.ReadTestedAtOnce && target.ElementTestReadInline != nullptr;
  st.ReadTestedAtOnce = false;
  const bool intoSlot = type == 0 && !tested && st.ObjectSlotReadArmed && target.ElementObjectReadInline != nullptr;
  st.ObjectSlotReadArmed = false;
  uint64_t pastAt = 0;
  const bool run = st.CellRunArmed && deferred && !st.SourceFromSlot && type == TypeCode::Int &&
                   target.TypedStoreRunInline != nullptr;
  const CellRun wanted = st.CellRunWanted;
  st.CellRunArmed = false;
  uint64_t size = deferred ? target.TypedStoreSourceInline(sequence, type, st.SourceFromSlot, st.SourceValue,
                                                                 st.SourceReload, st.SourceReloadSize, &reloadAt,
                                                                 &doneAt)
                        : type != 0 ? target.TypedStoreInline(sequence, type, &doneAt)
                        : tested    ? target.ElementTestReadInline(sequence, &doneAt)
                        : intoSlot  ? target.ElementObjectReadInline(sequence, st.ObjectSlotReadSlot, &doneAt, &pastAt)
                                    : target.ElementReadInline(sequence, &doneAt);
  if (size == 0) return 0;
  // A variable whose loads print the site line is loaded once, by the call
  // sequence, so that the line is printed once.
  if (OperandKindOf(sub) != TypeCode::Int && TraceSiteWindow(reinterpret_cast<const VarRecord*>(OperandValue(sub)))) {
    return 0;
  }
  if (OperandKindOf(sub) == TypeCode::Int) {
    (void)MovImm(c, count, AsmReg::R10, static_cast<int64_t>(sub->valueWords[0]));
  } else {
    // Where the subscript may be read straight from its slot, the bytes
    // up to the choice are listed only once it is made, so that the
    // listing holds none that are taken back.
    const bool straight = target.cellSubscriptsLoadStraight;
    const int64_t listing = c->ListingFile;
    if (straight) c->ListingFile = 0;
    const uint64_t start = *count;
    (void)MovReg(c, count, AsmReg::R11, AsmReg::Rax);
    const uint64_t prepared = *count;
    const uint64_t argLoad = c->bArgLoad;
    const uint64_t move = c->bMove;
    c->bArgLoad = 1;
    c->bMove = 0;  // the value's address, as the pair holds it
    PrepareOperand(c, sub, count, LoadMode::Address, 0, 0);
    c->bMove = move;
    c->bArgLoad = argLoad;
    int64_t disp = 0;
    const bool slotOnly = straight && FrameSlotAddressOnly(c, sub, prepared, *count, &disp);
    c->ListingFile = listing;
    if (straight && !slotOnly) {
      ListKeptBytes(c, start, prepared);
      ListKeptBytes(c, prepared, *count);
    }
    if (slotOnly) {
      // The preparation only took the slot's address: the value is read
      // from the slot itself, and the variant never leaves rax.
      *count = start;
      (void)Load(c, count, AsmReg::R10, FrameReg(c), disp);
      // The loop's variable as the subscript of the store that is its
      // body: the store goes on with the loop's rounds (CellRun).
      if (run && disp == wanted.index && FrameReg(c) == AsmReg::R14) {
        const uint64_t runSize = target.TypedStoreRunInline(sequence, type, st.SourceValue, st.SourceReload,
                                                            st.SourceReloadSize, wanted, &reloadAt, &doneAt);
        if (runSize != 0) size = runSize;
      }
    } else {
      (void)Load(c, count, AsmReg::R10, AsmReg::Rax, 0);
      (void)MovReg(c, count, AsmReg::Rax, AsmReg::R11);
    }
  }
  // The buffer keeps room past kInstrBufRoom for one run of bytes of up
  // to that room's size; the store's sequence is longer, and needs what it
  // takes beyond it.
  constexpr uint64_t kRunRoom = kInstrBufBytes - kInstrBufRoom;
  if (!InstrFits(c, *count + (size > kRunRoom ? size - kRunRoom : 0))) return 0;
  std::memcpy(c->InstrBuf + *count, sequence, size);
  if (deferred && !st.SourceFromSlot) (void)QueueDataReloc(c, *count + reloadAt + st.SourceReloadDisp);
  const uint64_t at = *count + doneAt;
  if (intoSlot) st.ObjectSlotReadPastAt = c->CodePos + *count + pastAt;  // a module code position
  *count += size;
  return at;
}

// secondOnly: the caller needs only the second argument register kept
// (the others it sets again after the access); that one register is saved,
// with 8 bytes more below it on x86-64 so that the stack stays as aligned
// as with the four.
// ownsSource: the deferred constant source (if any) is this access's
// store's.
void RunTimeForm(TYantCompiler* c, uint64_t* count, int64_t via, uint64_t n, ExprOperand* subs,
                 bool secondOnly, bool ownsSource) {
  // Code that runs without the executive (an object for an image) finds no
  // array services there: the access would read wrong values or crash.
  if (c->Context->OutsideExecutive) c->ReportError(kMsgArrayOutsideExecutive);
  const int64_t conv = TargetKind();
  const bool windows = conv == TargetConv::Windows;
  const TargetOps& target = CompileTarget();
  const CallRegs r = target.CallRegsOf(windows);
  const bool inFunction = c->currentFunction != nullptr;
  const bool store = c->bMaterialize == 1 && c->bReadOperand == 0;
  // One push instead of four leaves the stack off by three pushes' bytes
  // modulo 16.
  const int64_t pad = secondOnly ? (3 * target.pushBytes) % 16 : 0;
  const int64_t below = (windows ? 0 : kScratchBytes) + pad;
  // A number assigned through one plain subscript on System V goes to the
  // typed store, the source's address moved from the second argument
  // register (which the plain subscripts leave alone) into r8.
  const int64_t typedType = c->Context->Operands->OperandState.TypedStoreType;
  c->Context->Operands->OperandState.TypedStoreType = 0;
  const bool typed = typedType != 0 && store && secondOnly && conv == TargetConv::SystemV && via == 0 && n == 1 &&
                     PlainSubscripts(n, subs);
  // A read that makes a missing cell hands out the cell itself, never a copy.
  const bool make = !store && c->MakeMissingCell != 0;
  const bool readFirst = !make && ArrayCountFlag(c->Context->Operands->OperandState.CurOperatorClass,
                                                 static_cast<int64_t>(c->bMaterialize),
                                                 static_cast<int64_t>(c->bReadOperand));
  // The common case of the typed store, or of the read of one cell through
  // a plain subscript, in line ahead of the call sequence (default-form
  // code, which keeps the thread context in r13); it jumps past the whole
  // sequence, whose end is patched in below.
  const bool readInLine = !store && readFirst && n == 1 && target.pushesKeepArgRegs && via == 0 &&
                          conv == TargetConv::SystemV && !IsNativeCode(c) && PlainSubscripts(n, subs);
  const bool takeSource = typed && ownsSource && c->Context->Operands->OperandState.SourceDeferred;
  const uint64_t fastDone =
      (typed || readInLine) ? CellInLine(c, count, &subs[0], typed ? typedType : 0, takeSource) : 0;
  // A deferred constant source is set here, where the call sequence (and
  // every way out of the sequence in line but its own store) begins.
  if (takeSource) EmitDeferredSource(c, count);
  if (typed) (void)MovReg(c, count, AsmReg::R8, r.arg[1]);

  if (secondOnly) {
    (void)Push(c, count, r.arg[1]);
  } else {
    for (int64_t reg : r.saved) (void)Push(c, count, reg);
  }
  if (below != 0) (void)SubImm(c, count, AsmReg::Rsp, below);
  // Pushes of plain subscripts leave the second argument register alone on
  // x86-64: the array's address waits there instead of in a temporary.
  const bool inRegister = target.pushesKeepArgRegs && via == 0 && PlainSubscripts(n, subs);
  TempVarRecord* temp = nullptr;
  int64_t base = AsmReg::None;
  int64_t tempOffset = 0;
  if (inRegister) {
    (void)MovReg(c, count, r.arg[1], AsmReg::Rax);
  } else {
    temp = inFunction ? GetLocalTemp(c, TypeCode::Int) : GetStaticTemp(c, TypeCode::Int);
    tempOffset = temp != nullptr ? temp->offset : 0;
    if (via == 1) ContextFrameBase(c, count);
    if (!inFunction) (void)Load(c, count, AsmReg::Rcx, AsmReg::R13, kCtxModuleData);
    base = !inFunction ? AsmReg::Rcx : (via == 1 ? AsmReg::Rbx : FrameReg(c));
    (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = base, .mem1 = 1, .imm1 = tempOffset,
                                 .reg2 = AsmReg::Rax, .size = 32});
  }

  for (uint64_t k = n; k-- > 0;) {
    ExprOperand* sub = &subs[k];
    const int64_t kind = OperandKindOf(sub);
    const int64_t storage = IsConstantKind(kind) ? int64_t{StorageCode::Constant} : int64_t{0};
    const uint64_t argLoad = c->bArgLoad;
    const uint64_t move = c->bMove;
    c->bArgLoad = 1;
    c->bMove = 0;  // the pair holds the value's address
    const uint64_t before = *count;
    PrepareOperand(c, sub, count, LoadMode::Push, storage, via);
    c->bMove = move;
    c->bArgLoad = argLoad;
    if (*count == before) {
      // Nothing pushed: the pairs would not match the count the routine
      // is given, and the stack would not come back.
      c->ReportError(kMsgSubscriptNotCompiled);
    }
    (void)EmitRequest(c, count, {.op = OpPush, .operands = 1, .imm1 = TagOf(TagType(sub))});
  }
  if (target.SubscriptPairsArg != nullptr) {
    if (InstrFits(c, *count)) *count += target.SubscriptPairsArg(c->InstrBuf + *count);
  } else if (windows) {
    (void)MovReg(c, count, AsmReg::Rdi, AsmReg::Rsp);
  }
  const bool read = !make && ArrayCountFlag(c->Context->Operands->OperandState.CurOperatorClass,
                                            static_cast<int64_t>(c->bMaterialize),
                                            static_cast<int64_t>(c->bReadOperand));
  if (store) (void)MovImm(c, count, r.arg[3], c->TempMode);
  (void)MovImm(c, count, r.arg[2], CurrentLine(c));
  if (via == 1) ContextFrameBase(c, count);
  if (!inRegister) {
    if (!inFunction) (void)Load(c, count, r.arg[1], AsmReg::R13, kCtxModuleData);
    const int64_t reloadBase = inFunction ? base : r.arg[1];
    (void)EmitRequest(c, count, {.op = OpMov, .operands = 2, .reg1 = r.arg[1], .reg2 = reloadBase,
                                 .mem2 = 1, .imm2 = tempOffset, .size = 32});
  }
  // A cell bound to a callee's & parameter: the store's bind flag, or a
  // making read's read flag beside its make flag.
  const bool binds = c->BindsCell != 0 && (store || make);
  (void)MovImm(c, count, r.arg[0],
               static_cast<int64_t>(n | (read ? kArrayReadFlag : 0) | (make ? kArrayMakeFlag : 0) |
                                    (binds ? (store ? kArrayStoreBindFlag : kArrayReadFlag) : 0)));
  if (temp != nullptr) ReleaseTemporary(c, temp);
  if (typed) (void)MovImm(c, count, AsmReg::R9, typedType);
  (void)Load(c, count, AsmReg::Rbx, AsmReg::R12, kEftServiceTable);
  const int64_t entryByte = typed ? kSvcArrayStoreTyped : store ? kSvcArraySet : kSvcArrayGet;
  c->Context->Operands->OperandState.TypedStoreMade = typed;
  c->Context->Operands->OperandState.TypedStoreInlineDone = typed ? fastDone : 0;
  // A call takes the table's word as its memory operand where the target
  // has one; elsewhere the word is loaded into a register first.
  if (!target.memoryOperands) (void)Load(c, count, AsmReg::R11, AsmReg::Rbx, entryByte);
  if (windows) (void)SubImm(c, count, AsmReg::Rsp, kShadowBytes);
  (void)c->OnRuntimeRoutine(typed ? "ArrayStoreTyped" : store ? "ArraySet" : "ArrayGet", c->CodePos + *count, 1);
  if (!target.memoryOperands) {
    (void)EmitRequest(c, count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::R11});
  } else {
    (void)EmitRequest(c, count, {.op = OpCall, .operands = 1, .reg1 = AsmReg::Rbx, .mem1 = 1, .imm1 = entryByte});
  }
  // The pairs, the shadow space and the room below the saved registers go
  // in one add where the immediate fits every target's add.
  const int64_t pairs = static_cast<int64_t>(n) * 2 * target.pushBytes + (windows ? kShadowBytes : 0);
  if (pairs + below <= kOneAddReach) {
    (void)AddImm(c, count, AsmReg::Rsp, pairs + below);
  } else {
    (void)AddImm(c, count, AsmReg::Rsp, pairs);
    if (below != 0) (void)AddImm(c, count, AsmReg::Rsp, below);
  }
  if (secondOnly) {
    (void)Pop(c, count, r.arg[1]);
  } else {
    for (int i = 3; i >= 0; --i) (void)Pop(c, count, r.saved[i]);
  }
  if (fastDone != 0) StoreLe32(c->InstrBuf + fastDone, static_cast<uint32_t>(*count - (fastDone + 4)));
}

}  // namespace

void operand_forms::ListKeptBytes(TYantCompiler* c, uint64_t from, uint64_t to) {
  TAsmBinZAV* a = c->AsmBin;
  if (to <= from || a == nullptr || a->listing == 0 || a->listCallback == nullptr) return;
  a->listCallback(c->InstrBuf + from, static_cast<int64_t>(to - from), c);
}

bool operand_forms::DeferStoreSource(TYantCompiler* c, const ExprOperand* destination, const ExprOperand* source,
                                     int64_t type, uint64_t from, uint64_t to) {
  static_assert(sizeof(OperandProcessState::SourceReload) >= kSourceReloadMax);
  const TargetOps& target = CodeTarget(c);
  OperandProcessState& st = c->Context->Operands->OperandState;
  if (st.SourceDeferred || target.StoreSourceReload == nullptr || target.TypedStoreSourceInline == nullptr ||
      IsNativeCode(c) || to <= from) {
    return false;
  }
  uint64_t disp = 0;
  bool fromSlot = false;
  int32_t slot = 0;
  const uint64_t n = target.StoreSourceReload(c->InstrBuf + from, to - from, st.SourceReload, &disp, &fromSlot, &slot);
  if (n == 0 || n > kSourceReloadMax) return false;
  int32_t value = slot;
  if (!fromSlot) {
    // Only an int constant is written as an immediate, and only one that
    // a sign-extended 32-bit word holds.
    if (OperandKindOf(source) != TypeCode::Int || type != TypeCode::Int) return false;
    const auto v = static_cast<int64_t>(source->valueWords[0]);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
  }
  // The preparation's own data relocation goes with its bytes.
  while (c->RipRelocCount > 0 && c->RipRelocQueue[c->RipRelocCount - 1] >= from) --c->RipRelocCount;
  st.SourceDeferred = true;
  st.SourceFromSlot = fromSlot;
  st.SourceOwner = destination;
  st.SourceValue = value;
  st.SourceReloadSize = n;
  st.SourceReloadDisp = disp;
  return true;
}

void operand_forms::EmitDeferredSource(TYantCompiler* c, uint64_t* count) {
  OperandProcessState& st = c->Context->Operands->OperandState;
  if (!st.SourceDeferred) return;
  st.SourceDeferred = false;
  st.SourceOwner = nullptr;
  if (!InstrFits(c, *count + st.SourceReloadSize)) return;
  std::memcpy(c->InstrBuf + *count, st.SourceReload, st.SourceReloadSize);
  if (!st.SourceFromSlot) (void)QueueDataReloc(c, *count + st.SourceReloadDisp);
  ListKeptBytes(c, *count, *count + st.SourceReloadSize);
  *count += st.SourceReloadSize;
}

void operand_forms::FinishArenaIndex(TYantCompiler* c) {
  if (c->Context->Operands->OperandState.ArenaIndexState == ArenaIndex::None) return;
  c->Context->Operands->OperandState.ArenaIndexState = ArenaIndex::None;
  c->ReportError(kMsgArenaPhaseC);
}

void CompileArrayAccess(TYantCompiler* c, ExprOperand* op, uint64_t* count, int64_t elementType,
                        int64_t viaContextFrame, int64_t memberFlag, int64_t level) {
  // 1. Arena pointers indexed by the operand's own subscripts.
  c->Context->Operands->OperandState.ArenaIndexState = ArenaIndex::None;
  if (op != nullptr && op->IdxCnt > 0 && IsVarKind(OperandKindOf(op))) {
    const auto* v = reinterpret_cast<const VarRecord*>(OperandValue(op));
    if (IsRecord(v) && v->level >= 1 && ArenaPtrLevelMask(v) != 0) {
      if (IsNativeCode(c)) {
        c->ReportError(kMsgArenaNative);
      } else {
        bool constants = op->Idx != nullptr;
        for (uint64_t i = 0; constants && i < op->IdxCnt; ++i) {
          constants = OperandKindOf(&op->Idx[i]) == TypeCode::Int;
        }
        c->Context->Operands->OperandState.ArenaIndexState = constants ? ArenaIndex::Constants : ArenaIndex::Computed;
      }
    }
  }
  if (op == nullptr) return;
  // 2. The subscripts of this access.
  const uint64_t n = level == 1 ? op->MmbrIdxCnt : op->IdxCnt;
  ExprOperand* subs = level == 1 ? op->MmbrIdx : op->Idx;
  c->LastSubCount = n;
  // 3. The form.
  if (elementType == ElementForm::Variant || static_cast<uint64_t>(elementType) <= 34) {
    if (n > 0 && subs == nullptr) {
      c->ReportError(kMsgSubscriptNotCompiled);
    } else {
      // Only the destination's own access: the subscripts' accesses run
      // while the argument registers hold nothing yet.
      const bool secondOnly = level == 0 && c->Context->Operands->OperandState.SecondArgOnlyLive == op;
      c->Context->Operands->OperandState.SecondArgOnlyLive = nullptr;
      if (!secondOnly) c->Context->Operands->OperandState.TypedStoreType = 0;
      const bool ownsSource = secondOnly && c->Context->Operands->OperandState.SourceOwner == op;
      RunTimeForm(c, count, viaContextFrame, n, subs, secondOnly, ownsSource);
    }
  } else {
    CompileInlineElement(c, op, count, elementType, memberFlag, level, n, subs);
  }
  // 5. A need that no form met.
  FinishArenaIndex(c);
}

}  // namespace zav
