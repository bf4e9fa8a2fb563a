// The x86 request reader: turns a code generator's request (numOper, the two
// operand groups, bWP/PtrSz) into the operand description of EncodeX86,
// runs it, clears the request and hands the bytes to the listing callback.
//
// A request names registers by number (1 to 8 rax ... rdi, 21 to 28 r8 to
// r15, 0 none): mov rax, [rbp+16] is reg1 1, mem2 1, reg2 6, imm2 16; an
// operand with neither the memory flag nor a register is an immediate.
#include "asm/detail/x64.h"

namespace zav {
namespace x64 {

void ClearRequest(TAsmBinZAV* a) {
  a->mem1 = a->reg1 = a->r1b = a->wide1 = a->imm1 = 0;
  a->mem2 = a->reg2 = a->r2b = a->imm2 = a->wide2 = 0;
  a->wideIndex = 0;
}

namespace {

// A memory operand's base and index. An index of r8 to r15 sets the index
// flag (REX.X); the index is always scaled by 1.
void ReadMemory(TAsmBinZAV* a, int64_t reg, int64_t index) {
  if (reg == 0) return;
  a->baseCode = X86RegCode(a, reg);
  if (index > 20) {
    a->indexCode = index - 21;
    a->wideIndex = 1;
  } else if (index != 0) {
    a->indexCode = X86RegCode(a, index);
  }
}

}  // namespace
}  // namespace x64

int64_t X86RegCode(TAsmBinZAV*, int64_t number) { return number - 1; }

// Reads the request in the order of its operands: a memory operand's zero
// displacement is no displacement (a base of rbp or r13 still gets its byte
// from EncodeX86Memory); sizes come from bWP/PtrSz, else 32. The request is
// cleared and the callback runs whatever the result; a suppressed request
// (bSkip) writes nothing and counts as done.
int64_t EncodeX86Op(TAsmBinZAV* a, AsmMnemonic* record, int64_t cls) {
  int64_t result;
  if (a->bSkip != 0) {
    AsmResetOperands(a);
    result = 1;
  } else {
    a->baseCode = a->indexCode = a->scale = a->regA = a->regB = -1;
    a->x86Marker = -1;
    if (a->numOper >= 1 && a->reg1 > 20) {
      a->wide1 = 1;
      a->reg1 -= 20;
    }
    if (a->numOper == 2 && a->reg2 > 20) {
      a->wide2 = 1;
      a->reg2 -= 20;
    }
    if (a->numOper >= 1) {
      if (a->mem1 != 0) {
        a->opA = KindRegMem;
        x64::ReadMemory(a, a->reg1, a->r1b);
        if (a->imm1 != 0) {
          a->valA = a->imm1;
          a->bValA = 1;
        }
      } else if (a->reg1 != 0) {
        a->opA = KindReg;
        a->regA = X86RegCode(a, a->reg1);
      } else {
        a->opA = KindImm;
        a->valA = a->imm1;
        a->bValA = 1;
      }
    }
    if (a->numOper == 2) {
      if (a->mem2 != 0) {
        a->opB = KindRegMem;
        x64::ReadMemory(a, a->reg2, a->r2b);
        if (a->imm2 != 0) {
          a->valB = a->imm2;
          a->bImm = 1;
        }
      } else if (a->reg2 == 0 && a->r2b == 0) {
        a->opB = KindImm;
        a->valB = a->imm2;
        a->bImm = 1;
      } else {
        a->opB = KindReg;
        a->regB = X86RegCode(a, a->reg2);
      }
    }
    if (a->bWP != 0) {
      a->szA = a->opSize = a->PtrSz;
    } else if (a->szA != 0) {
      a->opSize = a->szA;
    } else {
      a->szA = a->opSize = 32;
    }
    // movzx: the size word names the source, the destination is full width.
    if (a->bWP != 0 && record != nullptr &&
        (x64::FormsOf(a, record)->flags & x64::kMnemonicMovzx) != 0) {
      a->szA = a->opSize = 32;
    }
    result = EncodeX86(a, record, cls);
  }
  x64::ClearRequest(a);
  if (a->listCallback != nullptr) a->listCallback(a->outPtr, a->byteCount, a->compiler);
  return result;
}

}  // namespace zav
