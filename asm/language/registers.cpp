// Registers and addressing words of operands: the x86 registers (general,
// segment, control, debug, MMX, XMM, the FPU stack), the registers inside a
// memory operand, size words with ptr, far, the string prefixes, the "." of
// a dot directive and ":"; the ARM registers with lsl and "!".
#include "asm/detail/lang.h"

namespace zav {
namespace {

// A register or far where an operand begins: after the mnemonic (counted
// here) or after a comma (which counted it).
bool OperandStart(TAsmBinZAV* a, TSyntax* s) {
  if (In(s, a, AsmCtxOperands)) {
    ++a->numOper;
    return true;
  }
  if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
    return true;
  }
  return false;
}

bool InsideMemory(const TAsmBinZAV* a) {
  return a->memoryFlag == 1 && (a->numOper == 1 || (a->numOper == 2 && a->opB == KindRegMem));
}

// Control, debug, MMX and XMM registers: kind and operand size.
int64_t SpecialRegister(TSyntax* s, IrpNode* node, int64_t kind, int64_t size) {
  TAsmBinZAV* a = AsmOf(s);
  if (InsideMemory(a)) return Fail(s, "Incorrect indexing mode");
  if (!OperandStart(a, s)) return Fail(s, "Incorrect syntax");
  const int64_t number = static_cast<int64_t>(node->payload);
  if (a->numOper == 1) {
    a->opA = kind;
    a->regA = number;
  } else {
    a->opB = kind;
    a->regB = number;
  }
  a->curSize = size;
  Push(s, a, AsmCtxRegister, node->payload);
  Push(s, a, AsmCtxOperandEnd);
  return ScanDone;
}

int64_t SizeWord(TSyntax* s, uint64_t bits) {
  Push(s, AsmOf(s), AsmCtxSizeWord, bits);
  return ScanDone;
}

int64_t RepWord(TSyntax* s, int64_t code, const char* message) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart) return Fail(s, message);
  a->repLock = code;
  Push(s, a, AsmCtxRepPrefix);
  return ScanDone;
}

// The common step of the ARM register words.
int64_t ArmRegisterOperand(TSyntax* s, IrpNode* node, int64_t cls) {
  TAsmBinZAV* a = AsmOf(s);
  const int64_t number = static_cast<int64_t>(node->payload);
  if (!In(s, a, AsmCtxMemory)) {
    if (a->numOper + 1 > 6) return Fail(s, "Too many operands");
    ++a->numOper;
    if (!In(s, a, AsmCtxOperands) && !In(s, a, AsmCtxNextOperand)) return Fail(s, "Incorrect syntax");
    if (In(s, a, AsmCtxNextOperand)) Pop(s);
    a->armKind[a->numOper - 1] = cls;
    a->armValue[a->numOper - 1] = number;
    Push(s, a, AsmCtxRegister, 0);
    Push(s, a, AsmCtxOperandEnd);
    return ScanDone;
  }
  int free = -1;
  for (int i = 0; i < 6 && free < 0; ++i) {
    if (a->armKind[i] == -1) free = i;
  }
  // xzr (31 of the X class) is no base: the base field reads 31 as sp.
  if ((cls != 1 && cls != 25) || (cls == 1 && number == 31)) {
    return Fail(s, "The base of a memory operand must be an X register or sp");
  }
  if (free < 0) return Fail(s, "Too many operands");
  a->armKind[free] = ArmSlotMem;
  a->armValue[free] = number;
  a->numOper = free + 1;
  Push(s, a, AsmCtxRegister, 0);
  return ScanDone;
}

}  // namespace

int64_t SegRegHardwareCode(int64_t number) {
  switch (number) {
    case 0: return 1;  // CS
    case 1: return 2;  // SS
    case 2: return 3;  // DS
    case 3: return 0;  // ES
    default: return number;
  }
}

int64_t OnAsmGpReg(TSyntax* s, IrpNode* node) {
  TAsmBinZAV* a = AsmOf(s);
  const int64_t number = static_cast<int64_t>(node->payload & 0xFF);
  const int64_t size = static_cast<int64_t>(node->payload / 256);
  if (InsideMemory(a)) {
    if (In(s, a, AsmCtxExprOperator)) {
      Pop(s);  // the operator is dropped: a register after "-" or "*" counts as after "+"
    } else if (!In(s, a, AsmCtxMemory)) {
      return Fail(s, "Incorrect syntax");
    }
    a->curSize = size;
    if (a->baseCode == -1) {
      Push(s, a, AsmCtxRegister, ~uint64_t{0});
      a->baseCode = number;
      return ScanDone;
    }
    if (a->indexCode != -1) return Fail(s, "Incorrect indexing mode");
    a->indexCode = number;
    if (a->scale == -1) {
      Push(s, a, AsmCtxIndexReg);
    } else {
      // The scale came with the first register: that one is the index.
      const int64_t base = a->baseCode;
      a->baseCode = a->indexCode;
      a->indexCode = base;
    }
    return ScanDone;
  }
  if (!OperandStart(a, s)) return Fail(s, "Incorrect syntax");
  if (a->numOper == 1) {
    a->opA = KindReg;
    a->regA = number;
    a->regSzA = size;
  } else {
    a->opB = KindReg;
    a->regB = number;
    a->regSzB = size;
  }
  a->prevSize = a->curSize;
  a->curSize = size;
  Push(s, a, AsmCtxRegister, static_cast<uint64_t>(number));
  Push(s, a, AsmCtxOperandEnd);
  return ScanDone;
}

int64_t OnAsmCtrlReg(TSyntax* s, IrpNode* node) { return SpecialRegister(s, node, KindCtrlReg, 32); }
int64_t OnAsmDebugReg(TSyntax* s, IrpNode* node) { return SpecialRegister(s, node, KindDebugReg, 32); }
int64_t OnAsmMmxReg(TSyntax* s, IrpNode* node) { return SpecialRegister(s, node, KindMmx, 64); }
int64_t OnAsmXmmReg(TSyntax* s, IrpNode* node) { return SpecialRegister(s, node, KindXmm, 128); }

int64_t OnAsmFpuST(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxOperands)) {
    a->numOper = 1;
  } else if (In(s, a, AsmCtxNextOperand)) {
    Pop(s);
  } else {
    return Fail(s, "Incorrect syntax");
  }
  Push(s, a, AsmCtxFpuST);
  return ScanDone;
}

int64_t OnAsmSegReg(TSyntax* s, IrpNode* node) {
  Push(s, AsmOf(s), AsmCtxSegReg, node->payload);
  return ScanDone;
}

int64_t OnAsmColon(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxLineName)) return BindAsmLabel(a);
  if (s->context == CtxValue) Pop(s);
  if (In(s, a, AsmCtxOperands) && a->bValA == 1) {
    if (a->numOper != 1) return Fail(s, "Color unexpected");
    int64_t selector = 0;
    if (EvalAsmExpression(a->parser, &selector) != 1) {
      FreeExpression(a);
      return Fail(s, "Incorrect syntax");
    }
    a->valA = selector;
    if (static_cast<uint64_t>(selector) > 0xFFFF) {
      FreeExpression(a);
      return Fail(s, "Incorrect selector");
    }
    FreeExpression(a);
    a->exprLevel = 0;
    ++a->numOper;
    a->opA = KindFarImm;
    a->prevSize = 16;
    Push(s, a, AsmCtxFarPointer);
    return ScanDone;
  }
  if (In(s, a, AsmCtxSegReg)) {
    a->segOverride = static_cast<uint8_t>(s->contextData);
    Pop(s);
    return ScanDone;
  }
  return Fail(s, "Colon unexpected");
}

int64_t OnAsmByteSize(TSyntax* s, IrpNode*) { return SizeWord(s, 8); }
int64_t OnAsmWordSize(TSyntax* s, IrpNode*) { return SizeWord(s, 16); }
int64_t OnAsmDwordSize(TSyntax* s, IrpNode*) { return SizeWord(s, 32); }
int64_t OnAsmQwordSize(TSyntax* s, IrpNode*) { return SizeWord(s, 64); }

int64_t OnAsmPtr(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (In(s, a, AsmCtxFar)) {
    a->PtrSz = static_cast<uint8_t>(s->contextData);
    a->bFar = 1;
    Pop(s);
    Push(s, a, AsmCtxPtr);
    return ScanDone;
  }
  if (In(s, a, AsmCtxSizeWord)) {
    if (a->bWP == 1 && s->contextData != a->PtrSz) return Fail(s, "Bad size of operands");
    a->PtrSz = static_cast<uint8_t>(s->contextData);
    a->bWP = 1;
    Pop(s);
    Push(s, a, AsmCtxPtr);
    return ScanDone;
  }
  return Fail(s, "Incorrect syntax\r");
}

int64_t OnAsmFar(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxOperands) && !In(s, a, AsmCtxNextOperand)) return Fail(s, "FAR unexpected");
  Push(s, a, AsmCtxFar, a->b32 == 1 ? 32 : 16);
  return ScanDone;
}

int64_t OnAsmRep(TSyntax* s, IrpNode*) { return RepWord(s, 1, "REP unexpected"); }
int64_t OnAsmRepe(TSyntax* s, IrpNode*) { return RepWord(s, 2, "REPE/REPZ unexpected"); }
int64_t OnAsmRepne(TSyntax* s, IrpNode*) { return RepWord(s, 3, "REPNE/REPNZ unexpected"); }

int64_t OnAsmPoint(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (s->context != CtxStart) return Fail(s, "Point unexpected");
  Push(s, a, AsmCtxDotDirective);
  return ScanDone;
}

int64_t OnArmXReg(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 1); }
int64_t OnArmVReg(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 2); }
int64_t OnArmWReg(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 3); }
int64_t OnArmDReg(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 24); }
int64_t OnArmSp(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 25); }
int64_t OnArmTpidr(TSyntax* s, IrpNode* node) { return ArmRegisterOperand(s, node, 33); }

int64_t OnArmLsl(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (!In(s, a, AsmCtxNextOperand)) return Fail(s, "Unexpected lsl");
  for (int i = 0; i < 6; ++i) {
    if (a->armKind[i] == -1) {
      a->armKind[i] = ArmSlotShift;
      a->armValue[i] = -2;
      a->numOper = i + 1;
      return ScanDone;
    }
  }
  return Fail(s, "Too many operands");
}

int64_t OnArmBang(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AsmOf(s);
  if (a->numOper <= 0 || a->numOper > 6 || !In(s, a, AsmCtxOperandEnd) ||
      a->armKind[a->numOper - 1] != ArmSlotMem) {
    return Fail(s, "Unexpected '!'");
  }
  a->armKind[a->numOper - 1] = ArmSlotMemWriteBack;
  return ScanDone;
}

}  // namespace zav
