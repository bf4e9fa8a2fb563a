// The emission of asm statements: a node's operand state comes back into
// the assembler object with the current frame offsets of its locals, the
// instruction is encoded for the build target, a branch to a code label
// becomes a jump that the function's labels resolve, and an x86-64
// instruction that reaches a global is rewritten: in native code into a
// relocated RIP-relative or fs: access, in the High form through the
// static-data base of the thread context.
#include <cstddef>
#include <cstring>

#include "codegen/detail/requests.h"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/operands/operands.h"
#include "codegen/inline_asm/inline_asm.h"
#include "codegen/shared_layout.h"
#include "codegen/target.h"

#include "codegen/image/relocations.h"
#include "codegen/statements/labels.h"
namespace zav {
namespace {

constexpr size_t kX86StateStart = offsetof(TAsmBinZAV, bAddr67);

// The ARM64 operand slot kinds the emission reads and writes.
constexpr int64_t kArmSlotRegister = 20;
constexpr int64_t kArmSlotLocal = 21;
constexpr int64_t kArmSlotGlobal = 22;
constexpr int64_t kArmSlotLabel = 23;
constexpr int64_t kArmScratch = 16;                 // x16
constexpr int64_t kArmFrame = 29;                   // x29
constexpr int64_t kArmScratchRequest = 64 + 16;     // x16 as a generator register number

constexpr const char* kMsgAsmGlobalOperand =
    "asm: a global is reached only as the whole memory operand of its instruction: [Name] or "
    "[Name + number]";
constexpr const char* kMsgAsmArmLeave =
    "asm(ARM64): leave without operands ends a function of native code; it stands nowhere else";
constexpr const char* kMsgAsmArmThreadLocal =
    "asm(ARM64): a thread-local global cannot be an operand of an asm instruction";

TYantCompiler* Owner(const TAsmBinZAV* a) { return static_cast<TYantCompiler*>(a->compiler); }

bool SameLetters(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if ((*a | 0x20) != (*b | 0x20)) return false;
  }
  return *a == 0 && *b == 0;
}

// The row of the operation table of the mnemonic (from 1), 0 for none.
int64_t OperationRow(const char* name) {
  if (name == nullptr) return 0;
  for (int64_t i = 0; i < kAsmOpCount; ++i) {
    if (SameLetters(name, AsmOpTable[i].Mnemonic)) return i + 1;
  }
  return 0;
}

bool IsRelativeBranch(const AsmMnemonic* record) {
  for (const AsmCmd* f = record->FirstForm.X86; f != nullptr; f = f->NextForm) {
    if (f->Op1Kind == KindRel) return true;
  }
  return false;
}

// The size in bits that the encoder matches an operand against: a
// register its own, memory its size word, an SSE register 128.
int64_t OperandBits(const TAsmBinZAV* a, int64_t kind, int64_t regSize) {
  if (kind == KindReg) return regSize;
  if (kind == KindRegMem) return a->bWP != 0 ? a->PtrSz : 0;
  if (kind == KindXmm) return 128;
  return 0;
}

GotoEntry** JumpList(TYantCompiler* c) { return InFunction(c) ? FuncGotosHead(c->currentFunction) : &c->GotoList; }


// Native code: the RIP-relative operand of a global gets its relocation,
// or the thread-local form; the target rewrites the instruction and names
// the relocation of its field. false: the instruction has no such operand.
bool RelocateNativeGlobal(TYantCompiler* c, uint8_t* out, uint64_t* count, const VarRecord* v) {
  uint64_t field = 0;
  const AsmGlobalReloc reloc = CodeTarget(c).AsmNativeGlobal(out, count, v, &field);
  if (reloc == AsmGlobalReloc::None) return false;
  if (c->MeasurePass != 0) return true;
  switch (reloc) {
    case AsmGlobalReloc::Data:
      AddDataReloc(c, field, v);
      break;
    case AsmGlobalReloc::ThreadLocal:
      (void)QueueTlsReloc(c, field);
      break;
    case AsmGlobalReloc::ModuleData:
      (void)QueueArmDataReloc(c, field);
      break;
    case AsmGlobalReloc::None:
      break;
  }
  return true;
}


// x86-64: the operand state of the node, the current frame offsets, the
// encoding and the label reference. 1, or 0 after a refusal.
int64_t EncodeX86Node(TYantCompiler* c, TAsmBinZAV* a, AsmStatementNode* node, uint64_t* count) {
  std::memcpy(reinterpret_cast<uint8_t*>(a) + kX86StateStart, node->x86State, kAsmNodeX86StateBytes);
  a->bWP = node->x86Request[0];
  a->bFar = node->x86Request[1];
  a->repLock = node->x86Request[2];
  a->PtrSz = static_cast<uint8_t>(node->x86Request[3]);
  a->wide1 = node->x86Request[4];
  a->wide2 = node->x86Request[5];
  a->wideIndex = node->x86Further[0];
  a->curSize = node->x86Further[1];
  a->prevSize = node->x86Further[2];
  a->numOper = static_cast<int64_t>(node->asmOperandCount);
  if (node->operand1Var != nullptr) a->valA += node->operand1Var->offset;
  if (node->operand2Var != nullptr) a->valB += node->operand2Var->offset;
  a->outPtr = c->InstrBuf;
  a->bAsm64 = 1;
  a->bDisp32 = c->nativeMode == kNativeForm ? 1 : 0;
  a->szA = OperandBits(a, a->opA, a->regSzA);
  a->szB = OperandBits(a, a->opB, a->regSzB);
  auto* record = const_cast<AsmMnemonic*>(static_cast<const AsmMnemonic*>(node->asmInstruction));
  const int64_t row = OperationRow(record->Name);
  const int64_t r = row == OpInt ? EncodeX86Direct(a, OpInt)
                                 : EncodeX86(a, record, row != 0 ? AsmOpTable[row - 1].Class : 0);
  a->bAsm64 = 0;
  if (r != 1) {
    c->errorSeen = 1;  // the encoder reported why
    return 0;
  }
  *count = static_cast<uint64_t>(a->byteCount);
  if (IsRelativeBranch(record) && c->MeasurePass == 0 && *count > 1 && node->branchTarget != nullptr) {
    const int64_t form = *count == 2 ? GotoForm::Short : *count == 6 ? GotoForm::NearCond : GotoForm::Near;
    AddGotoEntry(c, JumpList(c), node->branchTarget, c->CodePos, form);
  }
  const VarRecord* g = node->globalVar;
  if (g == nullptr) return 1;
  if (c->nativeMode == kNativeForm) {
    if (*count < 5 || !RelocateNativeGlobal(c, c->InstrBuf, count, g)) {
      c->ReportError(kMsgAsmGlobalImmediate);
      return 0;
    }
    return 1;
  }
  if (*count < 5 || !CodeTarget(c).AsmHighGlobal(c->InstrBuf, count, g)) {
    c->ReportError(kMsgAsmGlobalOperand);
    return 0;
  }
  return 1;
}

// ARM64: the variables of the slots are put into x16 first, then the
// instruction is encoded after those words.
int64_t EncodeArm64Node(TYantCompiler* c, TAsmBinZAV* a, AsmStatementNode* node, uint64_t* count) {
  uint8_t* out = c->InstrBuf;
  a->outPtr = out;
  a->byteCount = 0;
  a->numOper = static_cast<int64_t>(node->asmOperandCount);
  bool label = false;
  for (int i = 0; i < 6; ++i) {
    a->armKind[i] = node->armOperandKinds[i];
    a->armValue[i] = static_cast<int64_t>(node->armOperandValues[i]);
  }
  uint64_t produced = 0;
  for (int i = 0; i < 6; ++i) {
    const int64_t kind = a->armKind[i];
    if (kind == kArmSlotLabel) label = true;
    if (kind != kArmSlotLocal && kind != kArmSlotGlobal) continue;
    const auto* v = reinterpret_cast<const VarRecord*>(static_cast<uint64_t>(a->armValue[i]));
    if (kind == kArmSlotLocal) {
      a->outPtr = out;
      a->byteCount = static_cast<int64_t>(produced);
      const int64_t offset = v->offset;
      ArmEmitAddSubImm(a, kArmScratch, kArmFrame, static_cast<uint64_t>(offset < 0 ? -offset : offset),
                       offset < 0 ? 1 : 0, 1);
      produced = static_cast<uint64_t>(a->byteCount);
    } else {
      if (v->threadLocal != 0) {
        c->ReportError(kMsgAsmArmThreadLocal);
        return 0;
      }
      produced += EmitArmDataRef(c, kArmScratchRequest, out, produced, static_cast<uint64_t>(v->offset), nullptr);
    }
    a->armKind[i] = kArmSlotRegister;
    a->armValue[i] = kArmScratch;
  }
  a->outPtr = out + produced;
  a->byteCount = 0;
  auto* record = const_cast<AsmMnemonic*>(static_cast<const AsmMnemonic*>(node->asmInstruction));
  if (*reinterpret_cast<const int64_t*>(record) != -1 && record->Name != nullptr &&
      SameLetters(record->Name, "leave")) {
    c->ReportError(kMsgAsmArmLeave);
    return 0;
  }
  const int64_t r = EncodeArm64(a, record);
  a->outPtr = out;
  if (r != 1) {
    c->errorSeen = 1;
    return 0;
  }
  if (label && node->branchTarget != nullptr && c->MeasurePass == 0) {
    AddGotoEntry(c, JumpList(c), node->branchTarget, c->CodePos + produced, GotoForm::Near);
  }
  *count = produced + static_cast<uint64_t>(a->byteCount);
  return 1;
}

}  // namespace

namespace {

// While a line is encoded, long after the scan passed it, the scanner
// record stands where the line was linked (its file and line, at the line's
// end), so that an encoder's refusal names the instruction's own line and
// not the end of the source. The scan's own position comes back after.
class AsmLinePosition {
 public:
  AsmLinePosition(TSyntax* s, const BlockNode& node) : s_(s) {
    if (s_ == nullptr) return;
    file_ = s_->fileName;
    line_ = s_->line;
    offset_ = s_->offset;
    lineStart_ = s_->lineStart;
    if (node.sourceFile != nullptr) s_->fileName = node.sourceFile;
    s_->line = node.line;
    s_->lineStart = s_->offset;
  }
  ~AsmLinePosition() {
    if (s_ == nullptr) return;
    s_->fileName = file_;
    s_->line = line_;
    s_->offset = offset_;
    s_->lineStart = lineStart_;
  }
  AsmLinePosition(const AsmLinePosition&) = delete;
  AsmLinePosition& operator=(const AsmLinePosition&) = delete;

 private:
  TSyntax* s_;
  const char* file_ = nullptr;
  uint64_t line_ = 0;
  uint64_t offset_ = 0;
  uint64_t lineStart_ = 0;
};

// The encoder of a node, by the tag of the asm blocks the code's target
// assembles (the table's asmArch).
using NodeEncoder = int64_t (*)(TYantCompiler* c, TAsmBinZAV* a, AsmStatementNode* node, uint64_t* count);
constexpr NodeEncoder kNodeEncoders[] = {EncodeX86Node, EncodeArm64Node};
static_assert(kAsmArchX64 == 0 && kAsmArchArm64 == 1);

}  // namespace

int64_t EmitAsmStatement(TAsmBinZAV* a, AsmStatementNode* node) {
  TYantCompiler* c = Owner(a);
  const AsmLinePosition position(a->syntax, node->node);
  a->outPtr = c->InstrBuf;
  if (node->asmInstruction == nullptr) {
    const uint64_t n = node->dataByteCount;
    if (n == 0) return 1;
    a->byteCount = static_cast<int64_t>(n);
    if (a->listing != 0 && a->listCallback != nullptr) a->listCallback(node->dataBytes, static_cast<int64_t>(n), c);
    (void)EmitCodeHere(c, node->dataBytes, n);
    c->CodePos += n;
    return 1;
  }
  uint64_t count = 0;
  const int64_t r = kNodeEncoders[CodeTarget(c).asmArch](c, a, node, &count);
  a->wide1 = a->wide2 = a->wideIndex = 0;
  a->bAsm64 = 0;
  if (r != 1) {
    (void)AsmResetOperands(a);
    return 0;
  }
  if (a->listing != 0 && a->listCallback != nullptr) a->listCallback(c->InstrBuf, static_cast<int64_t>(count), c);
  AppendInstr(c, count);
  (void)AsmResetOperands(a);
  return 1;
}

int64_t EmitAsmGetStatement(TAsmBinZAV* a, AsmGetNode* node) {
  TYantCompiler* c = Owner(a);
  int64_t kind = 0;
  VarRecord* v = DeclareOrFindVariable(c, node->name, &kind, 0);
  if (v == nullptr) {
    c->ReportError("Couldn't find variable");
    return 0;
  }
  ExprOperand op{};
  op.base.kind = kOperandBound;
  // A shared global is reached through its slot.
  op.operandKind = kind == 13 && v->storage == 18 ? v->storage : kind;
  op.valueKind = op.operandKind;
  ItemRecord(&op) = reinterpret_cast<uint64_t>(v);
  op.valueWords[0] = reinterpret_cast<uint64_t>(v);
  uint64_t n = 0;
  GetIOpr(c, &op, &n, 0, 1);
  AppendInstr(c, n);
  return 1;
}

}  // namespace zav
