// ModRM, SIB and displacement of memory operands (EncodeX86Memory), in
// 32-bit and 16-bit addressing.
#include <gtest/gtest.h>

#include "asm_test_util.h"

namespace {

using zav_test::AsmObject;
using zav_test::CaptureStdout;

// One memory operand A (or B) with base, index, scale and displacement
// (present when disp != 0 or given).
struct Mem {
  int64_t base = -1, index = -1, scale = -1;
  int64_t disp = 0;
  bool hasDisp = false;
  int64_t size = 32;
  bool operandB = false;
  int64_t wideOther = 0;
};

struct Result {
  int64_t r;
  int mod, rm, sib, dispSize;
  bool hasSib, addr67, present;
  int64_t value;
  std::string messages;
};

Result Address(const Mem& m, int64_t b32 = 1, int64_t disp32 = 0, int64_t addr67 = 0) {
  AsmObject obj;
  obj->b32 = b32;
  obj->bDisp32 = disp32;
  obj->bAddr67 = addr67;
  obj->baseCode = m.base;
  obj->indexCode = m.index;
  obj->scale = m.scale;
  if (m.operandB) {
    obj->opA = zav::KindReg;
    obj->opB = zav::KindRegMem;
    obj->szB = m.size;
    obj->valB = m.disp;
    obj->bImm = m.hasDisp || m.disp != 0;
    obj->wide1 = m.wideOther;
  } else {
    obj->opA = zav::KindRegMem;
    obj->opB = zav::KindReg;
    obj->szA = m.size;
    obj->valA = m.disp;
    obj->bValA = m.hasDisp || m.disp != 0;
    obj->wide2 = m.wideOther;
  }
  CaptureStdout cap;
  Result res;
  res.r = zav::EncodeX86Memory(obj.a);
  res.mod = obj->modMod;
  res.rm = obj->modRm;
  res.sib = obj->sibByte;
  res.hasSib = obj->bSIB != 0;
  res.dispSize = obj->dispSize;
  res.addr67 = obj->bAddr67 != 0;
  res.present = m.operandB ? obj->bImm != 0 : obj->bValA != 0;
  res.value = m.operandB ? obj->valB : obj->valA;
  res.messages = cap.Text();
  return res;
}

enum { AX, CX, DX, BX, SP, BP, SI, DI };

TEST(MemoryOperand, BaseWithDisplacement) {
  Result r = Address({BX, -1, -1, 8});
  EXPECT_EQ(r.mod, 0x40);
  EXPECT_EQ(r.rm, 3);
  EXPECT_EQ(r.dispSize, 8);
  for (int64_t d : {128, -8}) {
    Result w = Address({BX, -1, -1, d});
    EXPECT_EQ(w.mod, 0x80) << d;
    EXPECT_EQ(w.dispSize, 32) << d;
  }
  Result f = Address({BX, -1, -1, 8}, 1, 1);  // every displacement in 32 bits
  EXPECT_EQ(f.mod, 0x80);
  EXPECT_EQ(f.dispSize, 32);
}

TEST(MemoryOperand, StackPointerBaseTakesSib24) {
  Result r = Address({SP});
  EXPECT_TRUE(r.hasSib);
  EXPECT_EQ(r.sib, 0x24);
  EXPECT_EQ(r.rm, 4);
  EXPECT_EQ(r.mod, 0x00);
  Result d = Address({SP, -1, -1, 4});
  EXPECT_EQ(d.sib, 0x24);
  EXPECT_EQ(d.mod, 0x40);
  EXPECT_EQ(d.dispSize, 8);
}

TEST(MemoryOperand, FramePointerBaseWithoutDisplacementTakesAZeroDisp8) {
  for (bool b : {false, true}) {
    Mem m{BP};
    m.operandB = b;
    Result r = Address(m);
    EXPECT_EQ(r.mod, 0x40) << b;
    EXPECT_EQ(r.rm, 5) << b;
    EXPECT_EQ(r.dispSize, 8) << b;
    EXPECT_TRUE(r.present) << b;
    EXPECT_EQ(r.value, 0) << b;
  }
}

TEST(MemoryOperand, ScaledIndexAlone) {
  Result r = Address({AX, -1, 4});
  EXPECT_EQ(r.rm, 4);
  EXPECT_EQ(r.sib, 0x85);
  EXPECT_EQ(r.mod, 0x00);
  EXPECT_EQ(r.dispSize, 32);
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.value, 0);
  Result d = Address({AX, -1, 4, 8});
  EXPECT_EQ(d.sib, 0x85);
  EXPECT_EQ(d.mod, 0x00);
  EXPECT_EQ(d.dispSize, 32);
  EXPECT_EQ(d.value, 8);
}

TEST(MemoryOperand, BaseAndIndex) {
  Result r = Address({BX, SI, 2});
  EXPECT_EQ(r.sib, 0x73);
  EXPECT_EQ(r.rm, 4);
  Result p = Address({BP, CX});  // a bp base needs its displacement in SIB form too
  EXPECT_EQ(p.sib, 0x0D);
  EXPECT_EQ(p.mod, 0x40);
  EXPECT_TRUE(p.present);
}

TEST(MemoryOperand, StackPointerWithAnIndexOrAsIndex) {
  // rsp as a base with an index is SIB base 100, whatever the other operand is
  for (int64_t wide : {0, 1}) {
    Mem m{SP, AX, -1, 16};
    m.wideOther = wide;
    Result r = Address(m);
    EXPECT_EQ(r.r, 1) << wide;
    EXPECT_EQ(r.messages, "") << wide;
    EXPECT_EQ(r.rm, 4) << wide;
    EXPECT_EQ(r.sib, 0x04) << wide;
    EXPECT_EQ(r.mod, 0x40) << wide;
  }
  Result s = Address({SP, CX, 8});
  EXPECT_EQ(s.r, 1);
  EXPECT_EQ(s.sib, 0xCC);
  // rsp as an index cannot be expressed, whatever the other operand is
  for (int64_t wide : {0, 1}) {
    Mem idx{AX, SP};
    idx.wideOther = wide;
    Result i = Address(idx);
    EXPECT_EQ(i.r, 2) << wide;
    EXPECT_EQ(i.messages, "Error: Invalid indexing mode\r\n") << wide;
  }
  Result lone = Address({SP, -1, 2});  // a lone scaled rsp is an index too
  EXPECT_EQ(lone.r, 2);
}

// Four displacement bytes sign-extend to the address: what they cannot
// hold is refused, never cut.
TEST(MemoryOperand, DisplacementsBeyondFourBytesAreRefused) {
  const int64_t kRefused[] = {INT64_C(0x100000000), INT64_C(0x80000000), INT64_C(-0x80000001),
                              INT64_MIN, INT64_MAX};
  for (int64_t d : kRefused) {
    for (int64_t base : {int64_t{AX}, int64_t{-1}}) {
      Result r = Address({base, -1, -1, d});
      EXPECT_EQ(r.r, 2) << d << " base " << base;
      EXPECT_EQ(r.messages, "Error: Displacement overflow\r\n") << d;
    }
    Result i = Address({AX, CX, -1, d});
    EXPECT_EQ(i.r, 2) << d;
  }
  for (int64_t d : {INT64_C(0x7FFFFFFF), INT64_C(-0x80000000)}) {
    Result r = Address({AX, -1, -1, d});
    EXPECT_EQ(r.r, 1) << d;
    EXPECT_EQ(r.dispSize, 32) << d;
    EXPECT_EQ(r.messages, "") << d;
  }
  // 32-bit addresses (0x67) take the unsigned doublewords too
  Result u = Address({AX, -1, -1, INT64_C(0xFFFFFFFF)}, 1, 0, 1);
  EXPECT_EQ(u.r, 1);
  EXPECT_EQ(Address({AX, -1, -1, INT64_C(0x100000000)}, 1, 0, 1).r, 2);
}

TEST(MemoryOperand, DisplacementAloneAndNoRegisterAtAll) {
  Result r = Address({-1, -1, -1, 0x1000});
  EXPECT_EQ(r.rm, 5);
  EXPECT_EQ(r.mod, 0x00);
  EXPECT_EQ(r.dispSize, 32);
  Result z = Address({});
  EXPECT_EQ(z.rm, 5);
  EXPECT_EQ(z.dispSize, 32);
  EXPECT_TRUE(z.present);
  EXPECT_EQ(z.value, 0);
}

TEST(MemoryOperand, SixteenBitAddressing) {
  auto a16 = [](Mem m) {
    m.size = 16;
    return Address(m, 0);
  };
  EXPECT_EQ(a16({BX, SI}).rm, 0);
  EXPECT_EQ(a16({SI, BX}).rm, 0);
  EXPECT_EQ(a16({BX, DI}).rm, 1);
  EXPECT_EQ(a16({BP, SI}).rm, 2);
  EXPECT_EQ(a16({BP, DI}).rm, 3);
  EXPECT_EQ(a16({SI}).rm, 4);
  EXPECT_EQ(a16({DI}).rm, 5);
  Result b5 = a16({BX, -1, -1, 5});
  EXPECT_EQ(b5.rm, 7);
  EXPECT_EQ(b5.mod, 0x40);
  EXPECT_EQ(b5.dispSize, 8);
  Result b200 = a16({BX, -1, -1, 200});
  EXPECT_EQ(b200.mod, 0x80);
  EXPECT_EQ(b200.dispSize, 16);
  Result over = a16({BX, -1, -1, 0xFFFF});
  EXPECT_EQ(over.r, 2);
  EXPECT_EQ(over.messages, "Error: Displacement overflow\r\n");
  Result bp = a16({BP});
  EXPECT_EQ(bp.r, 2);
  EXPECT_EQ(bp.messages, "Error: Invalid indexing mode\r\n");
  Result direct = a16({-1, -1, -1, 0x100});
  EXPECT_EQ(direct.rm, 6);
  EXPECT_EQ(direct.dispSize, 16);
  EXPECT_FALSE(direct.addr67);
}

TEST(MemoryOperand, CodeModeAndOperandSize) {
  // 16-bit code: a 32-bit operand is addressed with the 32-bit forms and the
  // address-size prefix; a 16-bit one keeps the 16-bit forms.
  Result wide = Address({BX, -1, -1, 8, false, 32}, 0);
  EXPECT_TRUE(wide.addr67);
  EXPECT_EQ(wide.rm, 3);
  Result narrow = Address({BX, -1, -1, 8, false, 16}, 0);
  EXPECT_FALSE(narrow.addr67);
  EXPECT_EQ(narrow.rm, 7);
  // 32-bit code with the prefix already asked for uses 16-bit forms
  Result asked = Address({BX, SI, -1, 0, false, 16}, 1, 0, 1);
  EXPECT_EQ(asked.rm, 0);
  // a direct address past 16 bits in 16-bit code warns and goes to 32 bits
  Result far = Address({-1, -1, -1, 0x12345, false, 16}, 0);
  EXPECT_EQ(far.messages, "Warning: Displacement overflow 16-bit limit of address\r\n");
  EXPECT_TRUE(far.addr67);
  EXPECT_EQ(far.rm, 5);
  EXPECT_EQ(far.dispSize, 32);
}

TEST(MemoryOperand, NoMemoryOperand) {
  AsmObject obj;
  obj->opA = zav::KindReg;
  obj->opB = zav::KindImm;
  obj->modRm = 3;
  EXPECT_EQ(zav::EncodeX86Memory(obj.a), 1);
  EXPECT_EQ(obj->modRm, 3);
}

}  // namespace
