// The ARM64 lowering of the code generator's requests, word for word: every
// operation and operand form with its pinned words, which are also
// cross-checked against the words llvm-mc encodes for the same text; the
// emitters it builds on; what a refused, suppressed or listed request
// leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../codegen/llvm_mc_check.h"
#include "asm_test_util.h"

namespace {

using zav::codegen_test::ArmRow;
using zav_test::CaptureStderr;

struct Fields {
  int64_t numOper = 0, reg1 = 0, mem1 = 0, imm1 = 0, reg2 = 0, mem2 = 0, r2b = 0, imm2 = 0;
  int64_t b32Op = 0;
  uint8_t size = 0;  // the given operand size, 0 none
};

struct LoweringRow {
  int64_t op;
  Fields f;
  const char* text;
  std::vector<uint32_t> words;
};

// An assembler object in ARM64 code-generation mode writing into a buffer
// larger than the longest lowering.
struct Arm64Object {
  zav_test::AsmObject obj;
  uint8_t out[128];
  Arm64Object() {
    obj->target = 1;
    obj->arm64Code = 1;
    obj->outPtr = out;
    zav::AsmResetOperands(obj.a);
  }
  zav::TAsmBinZAV* operator->() { return obj.a; }
  void Fill(const Fields& f) {
    zav::TAsmBinZAV* a = obj.a;
    a->numOper = f.numOper;
    a->reg1 = f.reg1;
    a->mem1 = f.mem1;
    a->imm1 = f.imm1;
    a->reg2 = f.reg2;
    a->mem2 = f.mem2;
    a->r2b = f.r2b;
    a->imm2 = f.imm2;
    a->b32Op = f.b32Op;
    a->bWP = f.size != 0 ? 1 : 0;
    a->PtrSz = f.size;
  }
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> w(static_cast<size_t>(obj.a->byteCount) / 4);
    std::memcpy(w.data(), out, w.size() * 4);
    return w;
  }
};

const std::vector<LoweringRow>& Rows() {
  static const std::vector<LoweringRow> rows = {
    {zav::OpRet, {},
     "ret",
     {0xD65F03C0}},
    {zav::OpNop, {},
     "nop",
     {0xD503201F}},
    {zav::OpPush, {.numOper = 1, .reg1 = 2},
     "str x1, [sp, #-16]!",
     {0xF81F0FE1}},
    {zav::OpPush, {.numOper = 1, .imm1 = 0x12345},
     "movz x16, #0x2345; movk x16, #0x1, lsl #16; str x16, [sp, #-16]!",
     {0xD28468B0, 0xF2A00030, 0xF81F0FF0}},
    {zav::OpPush, {.numOper = 1, .reg1 = 5},
     "mov x16, sp; str x16, [sp, #-16]!",
     {0x910003F0, 0xF81F0FF0}},
    {zav::OpPop, {.numOper = 1, .reg1 = 4},
     "ldr x19, [sp], #16",
     {0xF84107F3}},
    {zav::OpPop, {.numOper = 1, .reg1 = 5},
     "ldr x16, [sp], #16; mov sp, x16",
     {0xF84107F0, 0x9100021F}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "mov x0, x1",
     {0xAA0103E0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "mov w0, w1",
     {0x2A0103E0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 6, .reg2 = 5},
     "mov x29, sp",
     {0x910003FD}},
    {zav::OpMov, {.numOper = 2, .reg1 = 5, .reg2 = 6},
     "mov sp, x29",
     {0x910003BF}},
    {zav::OpMov, {.numOper = 2, .reg1 = 6, .reg2 = 5, .b32Op = 1},
     "mov w29, wsp",
     {0x110003FD}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1},
     "movz x0, #0",
     {0xD2800000}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .imm2 = 0x12345678, .b32Op = 1},
     "movz w0, #0x5678; movk w0, #0x1234, lsl #16",
     {0x528ACF00, 0x72A24680}},
    {zav::OpMov, {.numOper = 2, .reg1 = 21, .imm2 = -1},
     "movz x5, #0xffff; movk x5, #0xffff, lsl #16; movk x5, #0xffff, lsl #32; movk x5, #0xffff, lsl #48",
     {0xD29FFFE5, 0xF2BFFFE5, 0xF2DFFFE5, 0xF2FFFFE5}},
    {zav::OpMov, {.numOper = 1, .reg1 = 1, .imm2 = 7},
     "mov x0, x0",
     {0xAA0003E0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 5, .imm2 = 16},
     "movz x16, #16; mov sp, x16",
     {0xD2800210, 0x9100021F}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .reg2 = 6, .mem2 = 1, .imm2 = -8},
     "ldur x0, [x29, #-8]",
     {0xF85F83A0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .reg2 = 4, .mem2 = 1, .imm2 = 8, .b32Op = 1},
     "ldr w0, [x19, #8]",
     {0xB9400A60}},
    {zav::OpMov, {.numOper = 2, .reg1 = 85, .reg2 = 4, .mem2 = 1, .imm2 = 0x100000000},
     "ldr x21, [x19]",
     {0xF9400275}},
    {zav::OpMov, {.numOper = 2, .reg1 = 5, .reg2 = 6, .mem2 = 1, .imm2 = 8},
     "ldr x16, [x29, #8]; mov sp, x16",
     {0xF94007B0, 0x9100021F}},
    {zav::OpMov, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = -16, .reg2 = 2},
     "stur x1, [x29, #-16]",
     {0xF81F03A1}},
    {zav::OpMov, {.numOper = 2, .reg1 = 5, .mem1 = 1, .imm1 = 8, .reg2 = 5},
     "mov x16, sp; str x16, [sp, #8]",
     {0x910003F0, 0xF90007F0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = 16, .imm2 = 7},
     "movz x16, #7; str x16, [x29, #16]",
     {0xD28000F0, 0xF9000BB0}},
    {zav::OpMov, {.numOper = 2, .reg1 = 4, .mem1 = 1, .imm1 = 3, .imm2 = 5, .size = 8},
     "movz w16, #5; strb w16, [x19, #3]",
     {0x528000B0, 0x39000E70}},
    {zav::OpMov, {.numOper = 2, .reg1 = 1, .reg2 = 2, .mem2 = 1, .imm2 = 6, .size = 16},
     "ldrh w0, [x1, #6]",
     {0x79400C20}},
    {zav::OpMov, {.numOper = 2, .reg1 = 2, .mem1 = 1, .imm1 = 0x7ff8, .reg2 = 1},
     "str x0, [x1, #32760]",
     {0xF93FFC20}},
    {zav::OpMov, {.numOper = 2, .reg1 = 2, .mem1 = 1, .imm1 = 0x8000, .reg2 = 1},
     "add x17, x1, #8, lsl #12; str x0, [x17]",
     {0x91402031, 0xF9000220}},
    {zav::OpMov, {.numOper = 2, .reg1 = 2, .mem1 = 1, .imm1 = -4096, .reg2 = 1},
     "sub x17, x1, #1, lsl #12; str x0, [x17]",
     {0xD1400431, 0xF9000220}},
    {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .reg2 = 2, .mem2 = 1, .imm2 = 1, .size = 8},
     "ldrb w0, [x1, #1]",
     {0x39400420}},
    {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .reg2 = 2, .mem2 = 1, .imm2 = 2, .size = 16},
     "ldrh w0, [x1, #2]",
     {0x79400420}},
    {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .reg2 = 2, .size = 8},
     "uxtb w0, w1",
     {0x53001C20}},
    {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .reg2 = 2, .size = 16},
     "uxth w0, w1",
     {0x53003C20}},
    {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 6, .mem2 = 1, .imm2 = -24},
     "movz x17, #0xffe8; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; movk x17, #0xffff, lsl #48; add x0, x29, x17",
     {0xD29FFD11, 0xF2BFFFF1, 0xF2DFFFF1, 0xF2FFFFF1, 0x8B1103A0}},
    {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 5, .mem2 = 1, .imm2 = 16},
     "add x0, sp, #16",
     {0x910043E0}},
    {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 5, .mem2 = 1},
     "mov x0, sp",
     {0x910003E0}},
    {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 4, .mem2 = 1, .r2b = 2, .imm2 = 8},
     "add x0, x19, x1, uxtx; add x0, x0, #8",
     {0x8B216260, 0x91002000}},
    {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 4, .mem2 = 1, .r2b = 5},
     "add x0, sp, x19, uxtx",
     {0x8B3363E0}},
    {zav::OpLea, {.numOper = 2, .reg1 = 5, .reg2 = 6, .mem2 = 1, .imm2 = -4096},
     "movz x17, #0xf000; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; movk x17, #0xffff, lsl #48; add sp, x29, x17, uxtx",
     {0xD29E0011, 0xF2BFFFF1, 0xF2DFFFF1, 0xF2FFFFF1, 0x8B3163BF}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .imm2 = 5},
     "add x0, x0, #5",
     {0x91001400}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .imm2 = 4096},
     "add x0, x0, #1, lsl #12",
     {0x91400400}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .imm2 = 0x1001},
     "movz x17, #0x1001; add x0, x0, x17",
     {0xD2820031, 0x8B110000}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 5, .imm2 = 32},
     "add sp, sp, #32",
     {0x910083FF}},
    {zav::OpSub, {.numOper = 2, .reg1 = 5, .imm2 = 0x12345},
     "movz x17, #0x2345; movk x17, #0x1, lsl #16; sub sp, sp, x17, uxtx",
     {0xD28468B1, 0xF2A00031, 0xCB3163FF}},
    {zav::OpSub, {.numOper = 2, .reg1 = 5, .imm2 = 0x12345, .b32Op = 1},
     "movz w17, #0x2345; movk w17, #0x1, lsl #16; sub wsp, wsp, w17, uxtw",
     {0x528468B1, 0x72A00031, 0x4B3143FF}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "add x0, x0, x1",
     {0x8B010000}},
    {zav::OpSub, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "sub w0, w0, w1",
     {0x4B010000}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .reg2 = 6, .mem2 = 1, .imm2 = -8},
     "ldur x17, [x29, #-8]; add x0, x0, x17",
     {0xF85F83B1, 0x8B110000}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = -16, .imm2 = 1},
     "ldur x16, [x29, #-16]; add x16, x16, #1; stur x16, [x29, #-16]",
     {0xF85F03B0, 0x91000610, 0xF81F03B0}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 5, .reg2 = 1},
     "add sp, sp, x0, uxtx",
     {0x8B2063FF}},
    {zav::OpSub, {.numOper = 2, .reg1 = 5, .reg2 = 1},
     "sub sp, sp, x0, uxtx",
     {0xCB2063FF}},
    {zav::OpAdd, {.numOper = 2, .reg1 = 1, .reg2 = 5},
     "mov x17, sp; add x0, x0, x17",
     {0x910003F1, 0x8B110000}},
    {zav::OpXor, {.numOper = 2, .reg1 = 4, .mem1 = 1, .imm1 = 0x123458, .imm2 = 0x1122334455667788},
     "movz x17, #0x3458; movk x17, #0x12, lsl #16; add x17, x19, x17; ldr x16, [x17]; movz x17, #0x7788; movk x17, #0x5566, lsl #16; movk x17, #0x3344, lsl #32; movk x17, #0x1122, lsl #48; eor x16, x16, x17; movz x17, #0x3458; movk x17, #0x12, lsl #16; add x17, x19, x17; str x16, [x17]",
     {0xD2868B11, 0xF2A00251, 0x8B110271, 0xF9400230, 0xD28EF111, 0xF2AAACD1, 0xF2C66891, 0xF2E22451, 0xCA110210, 0xD2868B11, 0xF2A00251, 0x8B110271, 0xF9000230}},
    {zav::OpAnd, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "and x0, x0, x1",
     {0x8A010000}},
    {zav::OpOr, {.numOper = 2, .reg1 = 1, .imm2 = 255},
     "movz x17, #0xff; orr x0, x0, x17",
     {0xD2801FF1, 0xAA110000}},
    {zav::OpXor, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "eor w0, w0, w1",
     {0x4A010000}},
    {zav::OpOr, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = 4, .reg2 = 3, .b32Op = 1},
     "ldr w16, [x29, #4]; orr w16, w16, w2; str w16, [x29, #4]",
     {0xB94007B0, 0x2A020210, 0xB90007B0}},
    {zav::OpAnd, {.numOper = 2, .reg1 = 5, .imm2 = -16},
     "mov x16, sp; movz x17, #0xfff0; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; movk x17, #0xffff, lsl #48; and x16, x16, x17; mov sp, x16",
     {0x910003F0, 0xD29FFE11, 0xF2BFFFF1, 0xF2DFFFF1, 0xF2FFFFF1, 0x8A110210, 0x9100021F}},
    {zav::OpShl, {.numOper = 2, .reg1 = 1, .imm2 = 3},
     "lsl x0, x0, #3",
     {0xD37DF000}},
    {zav::OpShl, {.numOper = 2, .reg1 = 1, .imm2 = 3, .b32Op = 1},
     "lsl x0, x0, #3",
     {0xD37DF000}},
    {zav::OpShl, {.numOper = 2, .reg1 = 1, .imm2 = 64},
     "lsl x0, x0, #0",
     {0xD340FC00}},
    {zav::OpShr, {.numOper = 2, .reg1 = 1, .imm2 = 8},
     "lsr x0, x0, #8",
     {0xD348FC00}},
    {zav::OpShl, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "lsl x0, x0, x1",
     {0x9AC12000}},
    {zav::OpShr, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "lsr w0, w0, w1",
     {0x1AC12400}},
    {zav::OpShl, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "lsl w0, w0, w1",
     {0x1AC12000}},
    {zav::OpSar, {.numOper = 2, .reg1 = 1, .imm2 = 2},
     "asr x0, x0, #2",
     {0x9342FC00}},
    {zav::OpSar, {.numOper = 2, .reg1 = 1, .imm2 = 33, .b32Op = 1},
     "asr w0, w0, #1",
     {0x13017C00}},
    {zav::OpSar, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "asr x0, x0, x1",
     {0x9AC12800}},
    {zav::OpSar, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "asr w0, w0, w1",
     {0x1AC12800}},
    {zav::OpShr, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = -8, .imm2 = 1},
     "ldur x16, [x29, #-8]; lsr x16, x16, #1; stur x16, [x29, #-8]",
     {0xF85F83B0, 0xD341FE10, 0xF81F83B0}},
    {zav::OpInc, {.numOper = 1, .reg1 = 1},
     "add x0, x0, #1",
     {0x91000400}},
    {zav::OpDec, {.numOper = 1, .reg1 = 6, .mem1 = 1, .imm1 = -8, .b32Op = 1},
     "ldur w16, [x29, #-8]; sub w16, w16, #1; stur w16, [x29, #-8]",
     {0xB85F83B0, 0x51000610, 0xB81F83B0}},
    {zav::OpDec, {.numOper = 1, .reg1 = 5},
     "sub sp, sp, #1",
     {0xD10007FF}},
    {zav::OpNot, {.numOper = 1, .reg1 = 1},
     "mvn x0, x0",
     {0xAA2003E0}},
    {zav::OpNeg, {.numOper = 1, .reg1 = 1, .b32Op = 1},
     "neg w0, w0",
     {0x4B0003E0}},
    {zav::OpNeg, {.numOper = 1, .reg1 = 6, .mem1 = 1, .imm1 = -8},
     "ldur x16, [x29, #-8]; neg x16, x16; stur x16, [x29, #-8]",
     {0xF85F83B0, 0xCB1003F0, 0xF81F83B0}},
    {zav::OpNot, {.numOper = 1, .reg1 = 5},
     "mov x16, sp; mvn x16, x16; mov sp, x16",
     {0x910003F0, 0xAA3003F0, 0x9100021F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 2, .imm2 = 511, .size = 8},
     "lsl w16, w1, #24; movz w17, #0; movk w17, #0xff00, lsl #16; cmp w16, w17",
     {0x53081C30, 0x52800011, 0x72BFE011, 0x6B11021F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = -2, .reg2 = 3, .size = 16},
     "ldurh w16, [x29, #-2]; lsl w16, w16, #16; lsl w17, w2, #16; cmp w16, w17",
     {0x785FE3B0, 0x53103E10, 0x53103C51, 0x6B11021F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .reg2 = 4, .mem2 = 1, .imm2 = 1, .size = 8},
     "lsl w16, w0, #24; ldrb w17, [x19, #1]; lsl w17, w17, #24; cmp w16, w17",
     {0x53081C10, 0x39400671, 0x53081E31, 0x6B11021F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .imm2 = 5},
     "cmp x0, #5",
     {0xF100141F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .imm2 = 4095, .b32Op = 1},
     "cmp w0, #4095",
     {0x713FFC1F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .imm2 = 0x10000},
     "movz x17, #0; movk x17, #0x1, lsl #16; cmp x0, x17",
     {0xD2800011, 0xF2A00031, 0xEB11001F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "cmp w0, w1",
     {0x6B01001F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .reg2 = 2, .size = 32},
     "cmp x0, x1",
     {0xEB01001F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 6, .mem1 = 1, .imm1 = -8, .reg2 = 1},
     "ldur x16, [x29, #-8]; cmp x16, x0",
     {0xF85F83B0, 0xEB00021F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .reg2 = 4, .mem2 = 1, .imm2 = 16},
     "ldr x17, [x19, #16]; cmp x0, x17",
     {0xF9400A71, 0xEB11001F}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 5, .reg2 = 1},
     "cmp sp, x0",
     {0xEB2063FF}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 5, .imm2 = 16},
     "cmp sp, #16",
     {0xF10043FF}},
    {zav::OpCmp, {.numOper = 2, .reg1 = 1, .reg2 = 5},
     "mov x17, sp; cmp x0, x17",
     {0x910003F1, 0xEB11001F}},
    {zav::OpMul, {.numOper = 1, .reg1 = 2},
     "mul x0, x0, x1",
     {0x9B017C00}},
    {zav::OpImul, {.numOper = 1, .reg1 = 2, .b32Op = 1},
     "mul w0, w0, w1",
     {0x1B017C00}},
    {zav::OpImul, {.numOper = 1, .reg1 = 4, .mem1 = 1},
     "mul x0, x0, x19",
     {0x9B137C00}},
    {zav::OpDiv, {.numOper = 1, .reg1 = 2},
     "cbnz x1, #8; udf #0xfe08; udiv x16, x0, x1; msub x2, x16, x1, x0; mov x0, x16",
     {0xB5000041, 0x0000FE08, 0x9AC10810, 0x9B018202, 0xAA1003E0}},
    {zav::OpIdiv, {.numOper = 1, .reg1 = 2},
     "cbz x1, #24; cmn x1, #1; b.ne #20; movz x17, #0x8000, lsl #48; cmp x0, x17; b.ne #8; udf #0xfe08; sdiv x16, x0, x1; msub x2, x16, x1, x0; mov x0, x16",
     {0xB40000C1, 0xB100043F, 0x540000A1, 0xD2F00011, 0xEB11001F, 0x54000041, 0x0000FE08, 0x9AC10C10, 0x9B018202, 0xAA1003E0}},
    {zav::OpIdiv, {.numOper = 1, .reg1 = 2, .b32Op = 1},
     "cbnz w1, #8; udf #0xfe08; sdiv w16, w0, w1; msub w2, w16, w1, w0; mov w0, w16",
     {0x35000041, 0x0000FE08, 0x1AC10C10, 0x1B018202, 0x2A1003E0}},
    {zav::OpDiv, {.numOper = 1, .reg1 = 4, .b32Op = 1},
     "cbnz w19, #8; udf #0xfe08; udiv w16, w0, w19; msub w2, w16, w19, w0; mov w0, w16",
     {0x35000053, 0x0000FE08, 0x1AD30810, 0x1B138202, 0x2A1003E0}},
    {zav::OpCall, {.numOper = 1, .reg1 = 1},
     "blr x0",
     {0xD63F0000}},
    {zav::OpCall, {.numOper = 1, .reg1 = 4, .mem1 = 1, .imm1 = 8},
     "ldr x16, [x19, #8]; blr x16",
     {0xF9400670, 0xD63F0200}},
    {zav::OpCmove, {.numOper = 2, .reg1 = 1, .reg2 = 2},
     "csel x0, x1, x0, eq",
     {0x9A800020}},
    {zav::OpCmovne, {.numOper = 2, .reg1 = 1, .reg2 = 2, .b32Op = 1},
     "csel w0, w1, w0, ne",
     {0x1A801020}},
    {zav::OpCmovl, {.numOper = 2, .reg1 = 4, .reg2 = 21},
     "csel x19, x5, x19, lt",
     {0x9A93B0B3}},
    {zav::OpCmovge, {.numOper = 2, .reg1 = 28, .reg2 = 27},
     "csel x23, x22, x23, ge",
     {0x9A97A2D7}},
  };
  return rows;
}

std::string Hex(const std::vector<uint32_t>& w) {
  std::string s;
  char b[16];
  for (uint32_t x : w) {
    snprintf(b, sizeof b, s.empty() ? "%08X" : " %08X", x);
    s += b;
  }
  return s;
}

TEST(Arm64Lowering, EveryOperationGivesItsWords) {
  Arm64Object o;
  for (const LoweringRow& r : Rows()) {
    o.Fill(r.f);
    CaptureStderr err;
    ASSERT_EQ(zav::AsmEmit(o.obj.a, r.op), 1) << r.text;
    EXPECT_EQ(Hex(o.Words()), Hex(r.words)) << r.text;
    EXPECT_EQ(err.Text(), "") << r.text;
    // the request is cleared for the next one
    EXPECT_EQ(o->mem1 | o->reg1 | o->r1b | o->imm1 | o->mem2 | o->reg2 | o->r2b | o->imm2, 0) << r.text;
    EXPECT_EQ(o->b32Op | o->bWP | o->PtrSz | o->numOper, 0) << r.text;
  }
}

TEST(Arm64Lowering, ThePinnedWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  for (const LoweringRow& r : Rows()) rows.push_back({r.words, r.text});
  zav::codegen_test::CheckArmRows(rows);
}

// Operations without a lowering, and operand forms the lowering refuses
// (among them sp where the operation has no form that takes it).
TEST(Arm64Lowering, RefusedRequestsWriteNothingAndKeepTheirFields) {
  const LoweringRow refused[] = {
      {zav::OpSal, {.numOper = 2, .reg1 = 1, .imm2 = 1}, "sal", {}},
      {zav::OpTest, {.numOper = 2, .reg1 = 1, .reg2 = 2}, "test", {}},
      {zav::OpCdq, {}, "cdq", {}},
      {zav::OpJmp, {.numOper = 1, .imm1 = 8}, "jmp", {}},
      {zav::OpMovsx, {.numOper = 2, .reg1 = 1, .reg2 = 2}, "movsx", {}},
      {zav::OpAddsd, {.numOper = 2, .reg1 = 1, .reg2 = 2}, "addsd", {}},
      {0, {}, "operation 0", {}},
      {69, {}, "operation 69", {}},
      {zav::OpMov, {.numOper = 2, .reg1 = 1, .mem1 = 1, .reg2 = 2, .mem2 = 1}, "mov M, M", {}},
      {zav::OpAdd, {.numOper = 2, .reg1 = 1, .mem1 = 1, .reg2 = 2, .mem2 = 1}, "add M, M", {}},
      {zav::OpAdd, {.numOper = 2, .reg1 = 1, .reg2 = 2, .mem2 = 1, .r2b = 3}, "add R, M with index", {}},
      {zav::OpLea, {.numOper = 2, .reg1 = 1, .reg2 = 5, .mem2 = 1, .r2b = 5}, "lea sp + sp", {}},
      {zav::OpCmove, {.numOper = 2, .reg1 = 1, .reg2 = 2, .mem2 = 1}, "cmove R, M", {}},
      {zav::OpCmovge, {.numOper = 2, .reg1 = 6, .mem1 = 1, .reg2 = 2}, "cmovge M, R", {}},
      {zav::OpCmovne, {.numOper = 2, .reg1 = 5, .reg2 = 2}, "cmovne sp, R", {}},
      {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .mem1 = 1, .reg2 = 2}, "movzx M, R", {}},
      {zav::OpMovzx, {.numOper = 2, .reg1 = 1, .imm2 = 3}, "movzx R, I", {}},
      {zav::OpMovzx, {.numOper = 2, .reg1 = 5, .reg2 = 2}, "movzx sp, R", {}},
      {zav::OpDiv, {.numOper = 1, .reg1 = 5}, "div sp", {}},
      {zav::OpIdiv, {.numOper = 1, .reg1 = 5}, "idiv sp", {}},
      {zav::OpMul, {.numOper = 1, .reg1 = 5}, "mul sp", {}},
      {zav::OpCall, {.numOper = 1, .reg1 = 5}, "call sp", {}},
  };
  Arm64Object o;
  for (const LoweringRow& r : refused) {
    o.Fill(r.f);
    o->byteCount = 12;
    o->armKind[1] = 7;
    o.out[0] = 0xEE;
    CaptureStderr err;
    EXPECT_EQ(zav::LowerArm64Op(o.obj.a, r.op), 2) << r.text;
    EXPECT_EQ(o->byteCount, 0) << r.text;
    EXPECT_EQ(o.out[0], 0xEE) << r.text;
    EXPECT_EQ(o->armKind[1], -1) << r.text;  // the operands were reset
    EXPECT_EQ(o->reg1, r.f.reg1) << r.text;  // the request stays for the trace
    EXPECT_EQ(o->mem2, r.f.mem2) << r.text;
    EXPECT_EQ(err.Text(), "") << r.text;     // the lowering itself reports nothing
  }
}

TEST(Arm64Lowering, TheSuppressFlagWritesNothingAndKeepsTheByteCount) {
  Arm64Object o;
  o.Fill({.numOper = 2, .reg1 = 1, .imm2 = 5});
  o->bSkip = 1;
  o->byteCount = 8;
  o.out[0] = 0xEE;
  EXPECT_EQ(zav::LowerArm64Op(o.obj.a, zav::OpAdd), 1);
  EXPECT_EQ(o->byteCount, 8);
  EXPECT_EQ(o.out[0], 0xEE);
  EXPECT_EQ(o->reg1 | o->imm2 | o->numOper, 0);
  // even an operation without a lowering passes while suppressed
  o.Fill({.numOper = 2, .reg1 = 1, .imm2 = 1});
  EXPECT_EQ(zav::LowerArm64Op(o.obj.a, zav::OpSal), 1);
}

TEST(Arm64Lowering, TheListingCallbackGetsTheWordsWhileTheListingIsOn) {
  Arm64Object o;
  static std::vector<int64_t> counts;
  static uint8_t* where;
  counts.clear();
  o->listCallback = [](uint8_t* bytes, int64_t count, void*) {
    counts.push_back(count);
    where = bytes;
  };
  o.Fill({.numOper = 1, .reg1 = 2});
  ASSERT_EQ(zav::LowerArm64Op(o.obj.a, zav::OpDiv), 1);
  EXPECT_TRUE(counts.empty());  // the listing is off
  o->listing = 1;
  o.Fill({.numOper = 1, .reg1 = 2});
  ASSERT_EQ(zav::LowerArm64Op(o.obj.a, zav::OpDiv), 1);
  EXPECT_EQ(counts, std::vector<int64_t>{20});
  EXPECT_EQ(where, o.out);
  o.Fill({.numOper = 2, .reg1 = 1, .imm2 = 1});
  EXPECT_EQ(zav::LowerArm64Op(o.obj.a, zav::OpSal), 2);
  EXPECT_EQ(counts.size(), 1u);  // a refusal is not handed on
}

// ---- The emitters -------------------------------------------------------

struct EmitRow {
  void (*write)(zav::TAsmBinZAV*);
  const char* text;
  std::vector<uint32_t> words;
};

const std::vector<EmitRow>& EmitRows() {
  using zav::TAsmBinZAV;
  static const std::vector<EmitRow> rows = {
      {[](TAsmBinZAV* a) { zav::ArmEmitMovImm(a, 0, 0, 1); }, "movz x0, #0", {0xD2800000}},
      {[](TAsmBinZAV* a) { zav::ArmEmitMovImm(a, 3, 0xFFFF0000, 0); },
       "movz w3, #0; movk w3, #0xffff, lsl #16", {0x52800003, 0x72BFFFE3}},
      {[](TAsmBinZAV* a) { zav::ArmEmitMovImm(a, 0, 0x10000, 1); },
       "movz x0, #0; movk x0, #0x1, lsl #16", {0xD2800000, 0xF2A00020}},
      {[](TAsmBinZAV* a) { zav::ArmEmitMovImm(a, 9, 0x0001000000000002, 1); },
       "movz x9, #2; movk x9, #1, lsl #48", {0xD2800049, 0xF2E00029}},
      {[](TAsmBinZAV* a) { zav::ArmEmitMovImm(a, 9, 0x0001000000000002, 0); }, "movz w9, #2",
       {0x52800049}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 0, 1, 4095, 0, 1); }, "add x0, x1, #4095",
       {0x913FFC20}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 0, 1, 4096, 0, 1); }, "add x0, x1, #1, lsl #12",
       {0x91400420}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 0, 1, 4097, 0, 1); },
       "movz x17, #0x1001; add x0, x1, x17", {0xD2820031, 0x8B110020}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 0, 1, ~uint64_t{0}, 1, 1); },
       "movz x17, #0xffff; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; "
       "movk x17, #0xffff, lsl #48; sub x0, x1, x17",
       {0xD29FFFF1, 0xF2BFFFF1, 0xF2DFFFF1, 0xF2FFFFF1, 0xCB110020}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 2, 3, 0xFFF000, 1, 0); },
       "sub w2, w3, #4095, lsl #12", {0x517FFC62}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 31, 31, 0x1000000, 1, 1); },
       "movz x17, #0; movk x17, #0x100, lsl #16; sub sp, sp, x17, uxtx",
       {0xD2800011, 0xF2A02011, 0xCB3163FF}},
      {[](TAsmBinZAV* a) { zav::ArmEmitAddSubImm(a, 4, 31, 0x1001, 0, 1); },
       "movz x17, #0x1001; add x4, sp, x17, uxtx", {0xD2820031, 0x8B3163E4}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, 32760, 1, 64); }, "ldr x0, [x1, #32760]",
       {0xF97FFC20}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, 32768, 1, 64); },
       "add x17, x1, #8, lsl #12; ldr x0, [x17]", {0x91402031, 0xF9400220}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, 12, 1, 64); }, "ldur x0, [x1, #12]",
       {0xF840C020}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, -8, 0, 64); }, "stur x0, [x1, #-8]",
       {0xF81F8020}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, -4096, 1, 64); },
       "sub x17, x1, #1, lsl #12; ldr x0, [x17]", {0xD1400431, 0xF9400220}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 0, 1, -257, 1, 64); },
       "sub x17, x1, #257; ldr x0, [x17]", {0xD1040431, 0xF9400220}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 31, 4095, 0, 8); }, "strb w5, [sp, #4095]",
       {0x393FFFE5}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 4096, 1, 8); },
       "add x17, x2, #1, lsl #12; ldrb w5, [x17]", {0x91400451, 0x39400225}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 8190, 1, 16); }, "ldrh w5, [x2, #8190]",
       {0x797FFC45}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 3, 0, 16); }, "sturh w5, [x2, #3]",
       {0x78003045}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 16380, 1, 32); }, "ldr w5, [x2, #16380]",
       {0xB97FFC45}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 6, 1, 24); }, "ldur w5, [x2, #6]",
       {0xB8406045}},
      {[](TAsmBinZAV* a) { zav::ArmEmitLoadStore(a, 5, 2, 8, 1, 128); }, "ldr x5, [x2, #8]",
       {0xF9400445}},
  };
  return rows;
}

TEST(Arm64Emitters, WriteTheirShortestForms) {
  Arm64Object o;
  for (const EmitRow& r : EmitRows()) {
    o->byteCount = 0;
    r.write(o.obj.a);
    EXPECT_EQ(Hex(o.Words()), Hex(r.words)) << r.text;
  }
}

TEST(Arm64Emitters, ThePinnedWordsAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  for (const EmitRow& r : EmitRows()) rows.push_back({r.words, r.text});
  zav::codegen_test::CheckArmRows(rows);
}

TEST(Arm64Emitters, PutWordAppendsAtTheByteCount) {
  Arm64Object o;
  o->byteCount = 4;
  EXPECT_EQ(zav::ArmPutWord(o.obj.a, 0x11223344), 8);
  EXPECT_EQ(o.out[4], 0x44);
  EXPECT_EQ(o.out[7], 0x11);
}

TEST(Arm64Emitters, RegisterMap) {
  const std::pair<int64_t, int64_t> map[] = {
      {1, 0},   {2, 1},   {3, 2},   {4, 19},  {5, 31},  {6, 29},  {7, 3},   {8, 4},
      {21, 5},  {22, 6},  {23, 7},  {24, 9},  {25, 20}, {26, 21}, {27, 22}, {28, 23},
      {64, 0},  {85, 21}, {95, 31}, {0, 0},   {9, 0},   {10, 0},  {20, 0},  {29, 0},
      {63, 0},  {-1, 0},
  };
  for (const auto& [number, reg] : map) EXPECT_EQ(zav::ArmRegOf(number), reg) << number;
}

}  // namespace
