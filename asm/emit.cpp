// The code generator's emit entry and the operation table, the reset of
// the per-instruction state, the entry that assembles a parsed instruction
// by its mnemonic record, and the table loading of the target.
#include "asm/detail/x64.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

const AsmOpRow AsmOpTable[kAsmOpCount] = {
    {"mov", 1},      {"xor", 3},        {"and", 3},       {"neg", 3},      {"add", 3},
    {"sub", 3},      {"div", 3},        {"imul", 3},      {"idiv", 3},     {"shl", 3},
    {"shr", 3},      {"sal", 3},        {"sar", 3},       {"cdq", 0},      {"call", 3},
    {"lea", 5},      {"push", 0},       {"pop", 0},       {"cmp", 3},      {"or", 3},
    {"test", 3},     {"fld", 0},        {"fcomp", 0},     {"fnstsw", 0},   {"movsb", 0},
    {"movsd", 0},    {"mul", 3},        {"pushad", 0},    {"popad", 0},    {"stosd", 0},
    {"movzx", 0},    {"dec", 3},        {"inc", 3},       {"fstp", 0},     {"fsub", 0},
    {"not", 3},      {"fadd", 0},       {"fmul", 0},      {"fdiv", 0},     {"fucompp", 0},
    {"jmp", 3},      {"ret", 0},        {"nop", 0},       {"movsx", 0},    {"je", 0},
    {"jne", 0},      {"jl", 0},         {"jge", 0},       {"jle", 0},      {"jg", 0},
    {"ja", 0},       {"jb", 0},         {"jae", 0},       {"jbe", 0},      {"xchg", 3},
    {"cmove", 3},    {"cmovne", 3},     {"cmovl", 3},     {"cmovge", 3},   {"movsd_sse", 0},
    {"addsd", 0},    {"subsd", 0},      {"mulsd", 0},     {"divsd", 0},    {"ucomisd", 0},
    {"cvtsi2sd", 0}, {"cvttsd2si", 0},  {"int", 0},
};

int64_t g_ArmAsmFailCount = 0;

namespace {

// Letters A to Z compared as lower case, both texts ending together.
bool SameMnemonic(const char* a, const char* b) {
  for (;; ++a, ++b) {
    uint8_t x = static_cast<uint8_t>(*a), y = static_cast<uint8_t>(*b);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// The operation's record: the first of the list with the row's mnemonic
// (letter case ignored), found on first use and kept by the object.
AsmMnemonic* OperationRecord(TAsmBinZAV* a, int64_t op) {
  AsmMnemonic*& slot = a->opRecords[op - 1];
  if (slot == nullptr) {
    for (AsmMnemonic* m = a->cmdList; m != nullptr; m = m->Next) {
      if (x64::SameNameFold(m->Name, AsmOpTable[op - 1].Mnemonic)) {
        slot = m;
        break;
      }
    }
  }
  return slot;
}

}  // namespace

// ARM64 native code goes to the lowering (its first 50 failures of the
// process are traced); otherwise the operation's record must exist in the
// loaded table: the ARM encoder takes it with an ARM table, operations 41 to
// 68 are encoded directly and the others through the request reader.
int64_t AsmEmit(TAsmBinZAV* a, int64_t op) {
  if (a->arm64Code != 0) {
    int64_t result = LowerArm64Op(a, op);
    if (result == 2 && g_ArmAsmFailCount < 50) {
      ++g_ArmAsmFailCount;
      platform_fprintf(platform_stderr,
                       "[ARM-ASM-FAIL] op=%d n=%d r1=%d m1=%d r2=%d r2b=%d m2=%d imm1=%lx imm2=%lx\n",
                       static_cast<int>(op), static_cast<int>(a->numOper), static_cast<int>(a->reg1),
                       static_cast<int>(a->mem1), static_cast<int>(a->reg2), static_cast<int>(a->r2b),
                       static_cast<int>(a->mem2), static_cast<unsigned long>(a->imm1),
                       static_cast<unsigned long>(a->imm2));
    }
    return result;
  }
  if (op < 1 || op > kAsmOpCount) {
    a->byteCount = 0;
    return 2;
  }
  AsmMnemonic* record = OperationRecord(a, op);
  if (record == nullptr) {
    a->byteCount = 0;
    return 2;
  }
  if (a->target != 0) return EncodeArm64(a, record);
  if (op >= OpJmp) {
    int64_t result = EncodeX86Direct(a, op);
    x64::ClearRequest(a);
    return result;
  }
  return EncodeX86Op(a, record, AsmOpTable[op - 1].Class);
}

int64_t AsmResetOperands(TAsmBinZAV* a) {
  a->numOper = 0;
  a->clearedWordB = 0;
  if (a->target == 0) {
    a->bWP = a->bFar = 0;
    a->PtrSz = 0;
    a->opA = a->opB = a->opSize = a->szA = a->szB = 0;
    a->dispSize = 0;
    a->bAddr67 = a->bOp66 = a->bSeg = a->bModRM = a->bSIB = 0;
    a->bValA = a->bImm = a->valA = a->valB = 0;
    a->modReg = a->modRm = 0;
    a->b32Op = a->bAsm64 = a->regSzA = a->regSzB = a->rexSize = a->repLock = 0;
    a->scale = -1;
    a->x86Marker = -1;
    a->baseCode = a->indexCode = a->regA = a->regB = -1;
    a->bVar = a->clearedWordA = a->bRel = 0;
    a->rexMemB = a->rexMemX = 0;
    a->curSize = a->prevSize = a->valueRef = a->floatFlag = 0;
    a->segOverride = 0xFF;
    if (a->formIndex != nullptr) a->formIndex->operandsReset = true;
  } else {
    for (int i = 0; i < 6; ++i) a->armKind[i] = a->armValue[i] = -1;
    a->bVar = 0;
  }
  a->memoryFlag = a->bracketOpen = 0;
  a->jumpTarget = nullptr;
  return 0;
}

// Looks the record's mnemonic up in the operation table for its class;
// int goes to the direct encoder, everything else through the request
// reader in 64-bit assembler mode (class 0 for a mnemonic not in the table).
int64_t AsmEncodeRecord(TAsmBinZAV* a, AsmMnemonic* record) {
  if (a->target != 0) return EncodeArm64(a, record);
  int64_t op = 0, cls = 0;
  if (record != nullptr && record->Name != nullptr) {
    for (int64_t i = 0; i < kAsmOpCount; ++i) {
      if (SameMnemonic(record->Name, AsmOpTable[i].Mnemonic)) {
        op = i + 1;
        cls = AsmOpTable[i].Class;
        break;
      }
    }
  }
  if (op == OpInt) return EncodeX86Direct(a, OpInt);
  x64::MarkOperandsWritten(a);
  a->bAsm64 = 1;
  return EncodeX86Op(a, record, cls);
}

int64_t LoadInstructionTables(TAsmBinZAV* a) {
  if (a->target != 0) {
    LoadArmTable(a);
    return 1;
  }
  LoadX86Table(a);
  return 1;
}

int64_t AsmResetTarget(TAsmBinZAV* a) {
  a->b32 = 1;
  a->target = 0;
  a->arm64Code = 0;
  a->bDisp32 = 0;
  a->bAsm64 = a->bVar = a->bRel = a->bFar = 0;
  for (int i = 0; i < 6; ++i) a->armKind[i] = a->armValue[i] = -1;
  return 0;
}

int64_t AsmDestroy(TAsmBinZAV* a) {
  if (a->target == 0) ReleaseX86Table(a);
  x64::DropFormIndex(a);
  FreeBlock(a);
  return 0;
}

}  // namespace zav
