// The ARM64 emission primitives: the words of each form at the edges where
// the short form gives way to the long one, each word checked against
// llvm-mc as well.
#include <gtest/gtest.h>

#include "llvm_mc_check.h"
#include "records_fixture.h"

namespace zav::codegen_test {
namespace {

using Ws = std::vector<uint32_t>;

// Runs a write-position primitive into a buffer and returns its words,
// checking that the result is the byte count of what it wrote.
template <typename Fn>
Ws Emitted(Fn fn) {
  // The largest emission below, the copy of 32767 bytes, takes 8208 words or 32832 bytes, so 64
  // KiB leaves room for it and for the guard byte read at n. A primitive that emits more than this
  // needs a larger buffer.
  std::vector<uint8_t> buf(64 * 1024, 0xCC);
  const uint64_t n = fn(buf.data());
  EXPECT_EQ(n % 4, 0u);
  // Only the one byte after the result is looked at: a primitive that wrote a further word but
  // left it out of its count would change it from the fill value.
  EXPECT_EQ(buf[n], 0xCC) << "written past the result";
  return Words(buf.data(), n);
}

// One row: the words a call produced and the assembly they must be.
struct Row {
  const char* what;
  Ws words;
  // Written out by hand, so that the encodings are compared even where no assembler is at hand.
  Ws expected;
  // One instruction per word, separated by semicolons, in the order of the words.
  const char* text;
};

std::vector<Row> Rows() {
  // This primitive advances an offset cell and returns a status, not a length, so it cannot go
  // through Emitted. A dir of 1 subtracts and 0 adds; the longest form is three words, 12 of the
  // 16 bytes.
  auto adjust = [](uint64_t n, int64_t dir) {
    std::vector<uint8_t> buf(16);
    uint64_t off = 0;
    EXPECT_EQ(EmitArmAdjustSp(buf.data(), &off, n, dir), 0);
    return Words(buf.data(), off);
  };
  // Each pair of rows sits on a limit of a 12-bit immediate. An add or sub takes up to 4095. A
  // load or store scales it by the access size: 4095 * 8 = 32760 for x and d registers, 4095 * 4 =
  // 0x3FFC for s. Offset 12 is no multiple of 8, so x and d take the long form, while s encodes it
  // as 3. The long form builds the offset with movz and movk, in x16 for sp, x10 for frame
  // accesses, x17 for virtual slots, and in the destination register itself for a frame address.
  return {
      {"adjust 0 sub", adjust(0, 1), {0xD10003FF}, "sub sp, sp, #0"},
      {"adjust 0 add", adjust(0, 0), {0x910003FF}, "add sp, sp, #0"},
      {"adjust 4095 sub", adjust(4095, 1), {0xD13FFFFF}, "sub sp, sp, #4095"},
      {"adjust 4096 sub", adjust(4096, 1), {0xD2820010, 0xF2A00010, 0xCB3063FF},
       "movz x16, #0x1000; movk x16, #0, lsl #16; sub sp, sp, x16"},
      {"adjust 0x12345 add", adjust(0x12345, 0), {0xD28468B0, 0xF2A00030, 0x8B3063FF},
       "movz x16, #0x2345; movk x16, #1, lsl #16; add sp, sp, x16"},
      {"frame addr 4095", Emitted([](uint8_t* o) { return EmitArmFrameAddr(o, 3, 4095); }),
       {0x913FFFA3}, "add x3, x29, #4095"},
      {"frame addr 4096", Emitted([](uint8_t* o) { return EmitArmFrameAddr(o, 8, 4096); }),
       {0xD2820008, 0xF2A00008, 0x8B0803A8},
       "movz x8, #0x1000; movk x8, #0, lsl #16; add x8, x29, x8"},
      {"load 32760", Emitted([](uint8_t* o) { return EmitArmFrameLoadStore(o, 0, 32760, 0); }),
       {0xF97FFFA0}, "ldr x0, [x29, #32760]"},
      {"store 0", Emitted([](uint8_t* o) { return EmitArmFrameLoadStore(o, 5, 0, 1); }),
       {0xF90003A5}, "str x5, [x29]"},
      {"load 32768", Emitted([](uint8_t* o) { return EmitArmFrameLoadStore(o, 1, 32768, 0); }),
       {0xD290000A, 0xF2A0000A, 0x8B0A03AA, 0xF9400141},
       "movz x10, #0x8000; movk x10, #0, lsl #16; add x10, x29, x10; ldr x1, [x10]"},
      {"store 12", Emitted([](uint8_t* o) { return EmitArmFrameLoadStore(o, 2, 12, 1); }),
       {0xD280018A, 0xF2A0000A, 0x8B0A03AA, 0xF9000142},
       "movz x10, #12; movk x10, #0, lsl #16; add x10, x29, x10; str x2, [x10]"},
      {"virtual slot 0", Emitted([](uint8_t* o) { return EmitArmLoadVirtualSlot(o, 0); }),
       {0xF9400410, 0xF9400210}, "ldr x16, [x0, #8]; ldr x16, [x16]"},
      {"virtual slot 16", Emitted([](uint8_t* o) { return EmitArmLoadVirtualSlot(o, 16); }),
       {0xF9400410, 0xF9400A10}, "ldr x16, [x0, #8]; ldr x16, [x16, #16]"},
      {"virtual slot 4", Emitted([](uint8_t* o) { return EmitArmLoadVirtualSlot(o, 4); }),
       {0xF9400410, 0xD2800091, 0xF2A00011, 0xF8716A10},
       "ldr x16, [x0, #8]; movz x17, #4; movk x17, #0, lsl #16; ldr x16, [x16, x17]"},
      {"virtual slot 0x8000", Emitted([](uint8_t* o) { return EmitArmLoadVirtualSlot(o, 0x8000); }),
       {0xF9400410, 0xD2900011, 0xF2A00011, 0xF8716A10},
       "ldr x16, [x0, #8]; movz x17, #0x8000; movk x17, #0, lsl #16; ldr x16, [x16, x17]"},
      {"fp load d 0x7FF8",
       Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 0, 0x7FF8, 0, 0); }), {0xFD7FFFA0},
       "ldr d0, [x29, #0x7ff8]"},
      {"fp load d 0x8000",
       Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 1, 0x8000, 0, 0); }),
       {0xD290000A, 0xF2A0000A, 0x8B0A03AA, 0xFD400141},
       "movz x10, #0x8000; movk x10, #0, lsl #16; add x10, x29, x10; ldr d1, [x10]"},
      {"fp load d 12", Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 2, 12, 0, 0); }),
       {0xD280018A, 0xF2A0000A, 0x8B0A03AA, 0xFD400142},
       "movz x10, #12; movk x10, #0, lsl #16; add x10, x29, x10; ldr d2, [x10]"},
      {"fp store s 0x3FFC",
       Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 7, 0x3FFC, 1, 1); }), {0xBD3FFFA7},
       "str s7, [x29, #0x3ffc]"},
      {"fp store s 0x4000",
       Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 31, 0x4000, 1, 1); }),
       {0xD288000A, 0xF2A0000A, 0x8B0A03AA, 0xBD00015F},
       "movz x10, #0x4000; movk x10, #0, lsl #16; add x10, x29, x10; str s31, [x10]"},
      {"fp store s 12", Emitted([](uint8_t* o) { return EmitArmFpFrameLoadStore(o, 0, 12, 1, 1); }),
       {0xBD000FA0}, "str s0, [x29, #12]"},
  };
}

TEST(Arm64Emit, PrimitiveWords) {
  for (const Row& r : Rows()) EXPECT_EQ(r.words, r.expected) << r.what;
}

TEST(Arm64Emit, PrimitiveWordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  // The emitted words go to the assembler check, not the expected ones; together with the test
  // above this ties the hand-written words to the text.
  for (const Row& r : Rows()) rows.push_back({r.words, r.text});
  CheckArmRows(rows);
}

TEST(Arm64Emit, Emit32AdvancesTheOffsetCell) {
  uint8_t buf[12] = {};
  // Starting at 4 shows that the word lands at the cell's offset and not at the start of the
  // buffer.
  uint64_t off = 4;
  Emit32(buf, &off, 0xD503201F);
  EXPECT_EQ(off, 8u);
  EXPECT_EQ(HexBytes(buf + 4, 4), "1F 20 03 D5") << "little-endian";
}

// The expected copy: ldr/str pairs of 8 bytes, then byte pairs.
Ws CopyWords(uint64_t size) {
  // The base words are ldr x9, [x0] and str x9, [x17]; the immediate field starts at bit 10 and
  // counts units of 8 bytes, so offset 16 is stored as 2.
  Ws w;
  uint64_t o = 0;
  for (; o + 8 <= size; o += 8) {
    w.push_back(0xF9400009 | static_cast<uint32_t>(o / 8) << 10);
    w.push_back(0xF9000229 | static_cast<uint32_t>(o / 8) << 10);
  }
  // The byte forms, ldrb and strb of w9, hold the offset unscaled. A tail offset of 4096 would
  // spill into bit 22, which is part of the opcode, so this helper serves only sizes whose tail
  // stays below 4096.
  for (; o < size; ++o) {
    w.push_back(0x39400009 | static_cast<uint32_t>(o) << 10);
    w.push_back(0x39000229 | static_cast<uint32_t>(o) << 10);
  }
  return w;
}

TEST(Arm64Emit, InlineCopySizes) {
  struct Case {
    uint64_t size, bytes;
  };
  // Each pair is 8 bytes of code, so a multiple of 8 costs as many code bytes as it copies, while
  // 13 costs one pair for 8 bytes and five for the rest: 8 + 40 = 48. Size 0 must emit nothing,
  // and 32760 ends at the last offset the 8-byte form can hold, 32752 being its last pair.
  for (const Case& c : {Case{0, 0}, Case{5, 40}, Case{16, 16}, Case{13, 48}, Case{4096, 4096},
                        Case{4095, 8 * 511 + 8 * 7}, Case{32760, 32760}}) {
    const Ws w = Emitted([&](uint8_t* o) { return EmitArmInlineCopy(o, c.size); });
    EXPECT_EQ(w.size() * 4, c.bytes) << c.size;
    EXPECT_EQ(w, CopyWords(c.size)) << c.size;
  }
}

// A tail of bytes at 4096 or beyond cannot hold its offset in the byte
// form: both bases step up by the tail's page around it and come back.
TEST(Arm64Emit, InlineCopyTailBeyondTheByteOffsets) {
  const Ws w = Emitted([](uint8_t* o) { return EmitArmInlineCopy(o, 4099); });
  Ws expected = CopyWords(4096);
  expected.push_back(0x91400400);  // add x0, x0, #1, lsl #12
  expected.push_back(0x91400631);  // add x17, x17, #1, lsl #12
  // Within the stepped bases the offsets restart: byte 4096 is at offset 0 of page 1. One step is
  // enough for a whole tail, since it starts at a multiple of 8 and has at most 7 bytes, so it
  // cannot cross a page.
  for (uint32_t o = 0; o < 3; ++o) {
    expected.push_back(0x39400009 | o << 10);
    expected.push_back(0x39000229 | o << 10);
  }
  expected.push_back(0xD1400400);  // sub x0, x0, #1, lsl #12
  expected.push_back(0xD1400631);  // sub x17, x17, #1, lsl #12
  EXPECT_EQ(w, expected);

  const Ws last = Emitted([](uint8_t* o) { return EmitArmInlineCopy(o, 32767); });
  // 32767 is 4095 pairs of 8 bytes and 7 single bytes, plus two adds before the tail and two subs
  // after it. The tail starts at 32760, which is page 7 (28672) and offset 4088.
  ASSERT_EQ(last.size(), 2u * 4095 + 2 + 2 * 7 + 2);
  EXPECT_EQ(last[2 * 4095], 0x91401C00u);  // add x0, x0, #7, lsl #12
  // The two subs are the last words, so the third from the end is the final strb: 28672 + 4094 =
  // 32766.
  EXPECT_EQ(last[last.size() - 3], 0x393FFA29u) << "strb w9, [x17, #4094] for byte 32766";
}

TEST(Arm64Emit, InlineCopyWordsAgreeWithLlvmMc) {
  REQUIRE_LLVM_MC();
  // 4097 bytes make 512 pairs in words 0 to 1023, then six words for the single tail byte with its
  // base steps. The row of CopyWords(13) checks the expectation helper itself, which the size
  // tests rely on.
  const Ws w = Emitted([](uint8_t* o) { return EmitArmInlineCopy(o, 4097); });
  std::vector<ArmRow> rows = {
      {{w[0], w[1]}, "ldr x9, [x0]; str x9, [x17]"},
      {{w[1022], w[1023]}, "ldr x9, [x0, #4088]; str x9, [x17, #4088]"},
      {{w[1024], w[1025], w[1026], w[1027], w[1028], w[1029]},
       "add x0, x0, #1, lsl #12; add x17, x17, #1, lsl #12; ldrb w9, [x0]; strb w9, [x17]; "
       "sub x0, x0, #1, lsl #12; sub x17, x17, #1, lsl #12"},
      {CopyWords(13), "ldr x9, [x0]; str x9, [x17]; ldrb w9, [x0, #8]; strb w9, [x17, #8]; "
                      "ldrb w9, [x0, #9]; strb w9, [x17, #9]; ldrb w9, [x0, #10]; "
                      "strb w9, [x17, #10]; ldrb w9, [x0, #11]; strb w9, [x17, #11]; "
                      "ldrb w9, [x0, #12]; strb w9, [x17, #12]"},
  };
  CheckArmRows(rows);
}

}  // namespace
}  // namespace zav::codegen_test
