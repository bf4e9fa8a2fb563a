// The fixed ARM64 sequences of the target interface that the shared rooms
// ask for (prologue head, native call targets, operand reloads and loads,
// the logical operators' tests, the inline conversions and initialisers),
// cross-checked against the words llvm-mc encodes for the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen/functions/frames.h"
#include "codegen/arm64/arm64.h"
#include "codegen/x64/x64.h"
#include "codegen/arm64/operation_words.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/operators/conditional_logic.h"
#include "codegen/target.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

// The length n is in bytes and must be a multiple of 4: the vector gets n / 4 words, yet the copy
// moves all n bytes, so a stray tail byte would land past its end. memcpy is used because the byte
// buffer has no promised 4-byte alignment.
std::vector<uint32_t> Words(const uint8_t* p, uint64_t n) {
  std::vector<uint32_t> w(n / 4);
  std::memcpy(w.data(), p, n);
  return w;
}

// Builds one row by running the writer and pairing the words it wrote with the text they should
// match. Write is a template parameter so that a plain function and a lambda binding extra
// arguments both fit; either one takes the output pointer and returns the byte count.
template <class Write>
ArmRow Row(Write write, const char* text) {
  // Room for 32 instructions. The buffer is not cleared, so only the bytes counted by the writer's
  // return value mean anything.
  uint8_t buf[128];
  return {Words(buf, write(buf)), text};
}

// The rows are only gathered here; nothing is compared until CheckArmRows at the end, so a new
// sequence must be pushed before that call. A writer that has to report its own failure does so by
// returning 0, which leaves its row without words.
TEST(TargetWords, Arm64SequencesAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  rows.push_back(Row(
      [](uint8_t* out) {
        // The expected text has zero in the adrp, its add and the movz/movk pair that holds the
        // frame size. The size takes both halves of a 32-bit constant even while it is zero, so
        // the length of the head does not depend on it. Each push moves sp by 16, which keeps the
        // stack pointer's alignment.
        PrologueSites sites{};
        return gen_arm64::NativePrologueHead(out, 0, &sites);
      },
      "str x19, [sp, #-16]!; adrp x19, #0; add x19, x19, #0; str x29, [sp, #-16]!; str x20, [sp, #-16]!; "
      "movz x16, #0; movk x16, #0, lsl #16; sub sp, sp, x16; stp x29, x30, [sp]; mov x29, sp; "
      "str x29, [x21, #576]"));
  rows.push_back(Row(gen_arm64::HiddenResultStore, "str x8, [x29]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::LoadFrameCallTarget(out, 40); }, "ldr x16, [x29, #40]"));
  // An offset of 40 fits the scaled, unsigned immediate of ldr, but -8 cannot. The sign-extended
  // 64-bit value 0xFFFFFFFFFFFFFFF8 is therefore built in x17 from four 16-bit pieces and used as
  // a register offset, while x16 still receives the target.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::LoadFrameCallTarget(out, -8); },
                     "movz x17, #0xfff8; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; "
                     "movk x17, #0xffff, lsl #48; ldr x16, [x29, x17]"));
  rows.push_back(Row(gen_arm64::LoadDataCallTarget, "ldr x16, [x9]"));
  rows.push_back({{gen_arm64::kBlrX16}, "blr x16"});
  // The argument is a distance in bytes, not in instructions: 8 becomes an immediate of 2 in the
  // encoded word.
  rows.push_back({{gen_arm64::BlWord(8)}, "bl #8"});
  // fcvtzs saturates and turns NaN into 0, so the words after it change those results to
  // 0x8000000000000000, which is what cvttsd2si yields on x86-64. The ccmn adds 1 when the operand
  // is ordered and otherwise sets V outright. For 1e300 the result saturates to INT64_MAX, adding
  // 1 overflows, V is set and csel takes x16; for -1e300 the result is already INT64_MIN and
  // stays.
  const std::pair<RightReload, const char*> reloads[] = {
      {RightReload::SignedByte, "ldrsb x1, [x1]"},  {RightReload::SignedWord, "ldrsh x1, [x1]"},
      {RightReload::DoubleToInt,
       "ldr d0, [x1]; fcvtzs x1, d0; fcmp d0, d0; ccmn x1, #1, #1, vc; movz x16, #0x8000, lsl #48; "
       "csel x1, x16, x1, vs"},
      {RightReload::Qword, "ldr x1, [x1]"},         {RightReload::Dword, "ldr w1, [x1]"},
      {RightReload::SignedDword, "ldrsw x1, [x1]"}, {RightReload::Word, "ldrh w1, [x1]"},
      {RightReload::CFloatToInt,
       "ldr s0, [x1]; fcvtzs x1, s0; fcmp s0, s0; ccmn x1, #1, #1, vc; movz x16, #0x8000, lsl #48; "
       "csel x1, x16, x1, vs"}};
  for (const auto& [form, text] : reloads) {
    // The init-capture makes a named copy because a structured binding cannot be captured directly
    // before C++20.
    rows.push_back(Row([form = form](uint8_t* out) { return gen_arm64::ReloadThroughPtrReg(out, form); }, text));
  }
  // The three flags choose, in order, the destination (x19 when true, x23 when false), a
  // single-precision source, and an unsigned result. Six of the eight combinations are covered by
  // these rows.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, true, false, false); },
                     "ldr d0, [x1]; fcvtzs x19, d0; fcmp d0, d0; ccmn x19, #1, #1, vc; "
                     "movz x16, #0x8000, lsl #48; csel x19, x16, x19, vs"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, false, false, false); },
                     "ldr d0, [x1]; fcvtzs x23, d0; fcmp d0, d0; ccmn x23, #1, #1, vc; "
                     "movz x16, #0x8000, lsl #48; csel x23, x16, x23, vs"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, true, true, false); },
                     "ldr s0, [x1]; fcvtzs x19, s0; fcmp s0, s0; ccmn x19, #1, #1, vc; "
                     "movz x16, #0x8000, lsl #48; csel x19, x16, x19, vs"));
  // The unsigned form ends at fcvtzu: there is no NaN or overflow correction after it, unlike the
  // signed rows.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, true, true, true); },
                     "ldr s0, [x1]; fcvtzu x19, s0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, false, false, true); },
                     "ldr d0, [x1]; fcvtzu x23, d0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleToIntThroughPtrReg(out, false, true, false); },
                     "ldr s0, [x1]; fcvtzs x23, s0; fcmp s0, s0; ccmn x23, #1, #1, vc; "
                     "movz x16, #0x8000, lsl #48; csel x23, x16, x23, vs"));
  rows.push_back(Row(gen_arm64::MovResultToPtrReg, "mov x1, x0"));
  rows.push_back(Row(gen_arm64::KeepRightResult, "mov x23, x0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::KeptRightZeroTest(out, false); }, "cmp x23, #0"));
  // With the flag set, x23 is taken as an address and the word it points to is tested through x16;
  // without it, the value of x23 itself is compared. In both cases x23 keeps its content.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::KeptRightZeroTest(out, true); },
                     "ldr x16, [x23]; cmp x16, #0"));
  rows.push_back(Row(gen_arm64::LeftZeroJump, "ldr x16, [x1]; cbz x16, #0"));
  // 0xB4000010 is cbz x16 with an empty displacement. The 12 bytes become 3 words in the field
  // that starts at bit 5, giving 0xB4000070.
  rows.push_back({{gen_arm64::WithImm19(0xB4000010, 12)}, "cbz x16, #12"});
  // The frame record's store, as emitted and as aimed at a record either
  // way within the adr's reach, and its clear.
  rows.push_back(Row(
      [](uint8_t* out) {
        // Starts at 1 so that a call which never reports the position is noticed: the adr is the
        // first word, so the reported offset has to be 0. Any other value turns the row into an
        // empty one.
        uint64_t at = 1;
        const uint64_t n = gen_arm64::FrameRecordStore(out, &at);
        return at == 0 ? n : 0;
      },
      "adr x16, #0; str x16, [x22, #8]"));
  // adr holds a signed 21-bit byte distance, so the last two rows are its exact limits. 0x1235 is
  // not a multiple of 4, which exercises the two low bits that the encoding keeps apart from the
  // rest.
  const std::pair<int64_t, const char*> aimed[] = {
      {0x1235, "adr x16, #4661; str x16, [x22, #8]"},
      {-0x100000, "adr x16, #-1048576; str x16, [x22, #8]"},
      {0xFFFFF, "adr x16, #1048575; str x16, [x22, #8]"}};
  for (const auto& [distance, text] : aimed) {
    rows.push_back(Row(
        [distance = distance](uint8_t* out) {
          uint64_t at = 0;
          const uint64_t n = gen_arm64::FrameRecordStore(out, &at);
          // A refused distance gives 0 bytes, so the row fails instead of showing an unpatched
          // adr.
          return gen_arm64::PatchFrameRecord(out + at, distance) ? n : 0;
        },
        text));
  }
  // A record beyond that reach: the entry's adr turned into a b to the
  // island after the record, the island's adr and its b back to the str.
  const struct {
    // The first distance runs from the entry's adr to the island, the second from the island to
    // the record. In the first row the island's b sits at island + 4 and its target, the str, at
    // site + 4, so the way back is exactly -0x100008, or -1048584. The second row uses the longest
    // forward b, 0x7FFFFFC, together with the lowest adr distance.
    int64_t islandFromSite, recordFromIsland;
    const char* text;
  } islands[] = {
      {0x100008, -8, "b #1048584; str x16, [x22, #8]; adr x16, #-8; b #-1048584"},
      {0x7FFFFFC, -0x100000, "b #134217724; str x16, [x22, #8]; adr x16, #-1048576; b #-134217724"}};
  for (const auto& i : islands) {
    rows.push_back(Row(
        [i](uint8_t* out) {
          uint64_t at = 0;
          const uint64_t n = gen_arm64::FrameRecordStore(out, &at);
          // The island is written directly behind the store only so that one row can show both;
          // the branch distances come from the arguments, not from where the bytes lie in the
          // buffer. Its length is added to that of the store.
          return n + gen_arm64::FrameRecordIsland(out + at, out + n, i.islandFromSite, i.recordFromIsland);
        },
        i.text));
  }
  rows.push_back(Row(gen_arm64::FrameRecordClear, "str xzr, [x22, #8]"));
  rows.push_back(Row(gen_arm64::SaveTypeRegs, "stp x2, x3, [sp, #-16]!"));
  rows.push_back(Row(gen_arm64::RestoreTypeRegs, "ldp x2, x3, [sp], #16"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::IntToDoubleInline(out, TypeCode::SDword); },
                     "ldrsw x9, [x1]; scvtf d0, x9; str d0, [x0]"));
  rows.push_back(Row(gen_arm64::DoubleToIntInline,
                     "ldr d0, [x1]; fcvtzs x9, d0; fcmp d0, d0; ccmn x9, #1, #1, vc; movz x16, #0x8000, lsl #48; "
                     "csel x9, x16, x9, vs; str x9, [x0]"));
  // The last argument becomes the type word at offset 0, the value goes to offset 8 and offset 16
  // is cleared. Loading into w9 zeroes the upper half of x9, so the 64-bit store writes a
  // zero-extended Dword.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::IntToVariantInline(out, TypeCode::Dword, 3); },
                     "ldr w9, [x1]; str x9, [x0, #8]; movz x10, #3; str x10, [x0]; str xzr, [x0, #16]"));
  // Equal widths copy the bits through an integer register, so no floating-point conversion can
  // alter a NaN. Only differing widths go through fcvt.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::FloatToFloatInline(out, 8, 8); },
                     "ldr x9, [x1]; str x9, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::FloatToFloatInline(out, 4, 4); },
                     "ldr w9, [x1]; str w9, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::FloatToFloatInline(out, 4, 8); },
                     "ldr s0, [x1]; fcvt d0, s0; str d0, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::FloatToFloatInline(out, 8, 4); },
                     "ldr d0, [x1]; fcvt s0, d0; str s0, [x0]"));
  rows.push_back(Row(gen_arm64::CopyDestFromResult, "mov x17, x0"));
  rows.push_back(Row(gen_arm64::StorePtrRegAtResult, "str x1, [x0]"));
  rows.push_back(Row(gen_arm64::StoreResultAtPtrReg, "str x0, [x1]"));
  rows.push_back(Row(gen_arm64::LoadConstBaseIntoPtrReg, "ldr x1, [x21, #504]"));
  // This push and the pop in the next row must stay balanced: both move sp by 16, although only 8
  // bytes are used, because sp has to remain 16-byte aligned.
  rows.push_back(Row(gen_arm64::KeepElementBase, "str x4, [sp, #-16]!"));
  rows.push_back(Row(gen_arm64::TakeElementBase, "ldr x4, [sp], #16"));
  rows.push_back(Row(gen_arm64::LoadResultWord, "ldr x0, [x0]"));
  rows.push_back(Row(gen_arm64::InPlaceNeg, "ldr x16, [x0]; neg x16, x16; str x16, [x0]"));
  // The typed operations' saved first operand, the run-time array form's
  // pairs argument, a context word's address past 16 bits, a bl aimed back.
  rows.push_back(Row(gen_arm64::SaveLeftAddress, "str x1, [sp, #-16]!"));
  // The saved address leaves from x1 but comes back in x0, so the pair also moves the operand to
  // another register.
  rows.push_back(Row(gen_arm64::RestoreLeftAddress, "ldr x0, [sp], #16"));
  rows.push_back(Row(gen_arm64::SubscriptPairsArg, "mov x4, sp"));
  // 0x12345 does not fit one 16-bit piece: movz places 0x2345 and movk adds 0x1 above it.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ContextWordAddress(out, 0x12345); },
                     "movz x16, #0x2345; movk x16, #0x1, lsl #16; add x0, x21, x16"));
  rows.push_back(Row(
      [](uint8_t* out) {
        // The return value of this call is not used, so the lambda gives the length of the single
        // word itself.
        gen_arm64::AimDirectCall(out, -8);
        return uint64_t{4};
      },
      "bl #-8"));
  CheckArmRows(rows);
}

// The sequences the operator groups, the conversions, the argument stores,
// the frames and the data references ask the target for.
// The x86-64 rows of the floating-point copies between the widths.
// A record a megabyte or more away from its function's entry is refused,
// the store left as it was, rather than aimed at a wrapped address.
TEST(TargetWords, AFrameRecordOutOfTheAdrsReachIsRefused) {
  // The first value is one past the highest adr distance and the second is 4 below the lowest. The
  // third has only zeros in its low 32 bits, so a check made after narrowing the number would take
  // it for a distance of 0.
  for (const int64_t distance : {int64_t{1} << 20, -(int64_t{1} << 20) - 4, int64_t{1} << 32}) {
    uint8_t out[16];
    uint64_t at = 0;
    const uint64_t n = gen_arm64::FrameRecordStore(out, &at);
    uint8_t before[16];
    std::memcpy(before, out, n);
    EXPECT_FALSE(gen_arm64::PatchFrameRecord(out + at, distance)) << distance;
    EXPECT_EQ(std::memcmp(before, out, n), 0) << distance;
  }
}

// An island the b cannot reach, or a record the island's adr cannot, is
// refused with the entry's store left as it was.
TEST(TargetWords, AFrameRecordIslandOutOfReachIsRefused) {
  // In order: an island 4 bytes past the longest forward b, a record 4 bytes below the adr's
  // lowest distance, a record at the island itself, and an island at the site itself.
  const std::pair<int64_t, int64_t> refused[] = {
      {int64_t{1} << 27, -8}, {0x200000, -(int64_t{1} << 20) - 4}, {0x200000, 0}, {0, -8}};
  for (const auto& [islandFromSite, recordFromIsland] : refused) {
    uint8_t out[16];
    uint64_t at = 0;
    const uint64_t n = gen_arm64::FrameRecordStore(out, &at);
    uint8_t before[16];
    std::memcpy(before, out, n);
    EXPECT_EQ(gen_arm64::FrameRecordIsland(out + at, out + n, islandFromSite, recordFromIsland), 0u)
        << islandFromSite << " " << recordFromIsland;
    // In the second and third rows the branch to the island is within reach and only the record is
    // refused. This comparison would catch a b written into the entry before the second distance
    // had been judged.
    EXPECT_EQ(std::memcmp(before, out, n), 0) << islandFromSite;
  }
}

TEST(TargetWords, X64FloatCopiesAreWhatLlvmMcDecodes) {
  REQUIRE_LLVM_MC();
  // Widths are in bytes, with the source at rsi and the destination at rdi. Equal widths again go
  // through an integer register, here rax or eax.
  const struct {
    int64_t from, to;
    const char* text;
  } rows[] = {
      {8, 8, "mov rax, qword ptr [rsi]; mov qword ptr [rdi], rax"},
      {4, 4, "mov eax, dword ptr [rsi]; mov dword ptr [rdi], eax"},
      {4, 8, "cvtss2sd xmm0, dword ptr [rsi]; movsd qword ptr [rdi], xmm0"},
      {8, 4, "cvtsd2ss xmm0, qword ptr [rsi]; movss dword ptr [rdi], xmm0"},
  };
  for (const auto& r : rows) {
    uint8_t buf[32];
    const uint64_t n = gen_x64::FloatToFloatInline(buf, r.from, r.to);
    EXPECT_EQ(X64Listing(buf, n), r.text) << r.from << " to " << r.to;
  }
}

TEST(TargetWords, X64DoubleToIntThroughThePointerRegisterIsWhatLlvmMcDecodes) {
  REQUIRE_LLVM_MC();
  uint8_t buf[16];
  uint64_t n = gen_x64::DoubleToIntThroughPtrReg(buf, true, false, false);
  EXPECT_EQ(X64Listing(buf, n), "cvttsd2si rbx, qword ptr [rcx]");
  n = gen_x64::DoubleToIntThroughPtrReg(buf, false, false, false);
  EXPECT_EQ(X64Listing(buf, n), "cvttsd2si r15, qword ptr [rcx]");
  n = gen_x64::DoubleToIntThroughPtrReg(buf, true, true, false);
  EXPECT_EQ(X64Listing(buf, n), "cvttss2si rbx, dword ptr [rcx]");
  // The unsigned forms: the jumps land on the instruction after the
  // sequence and on the reduction.
  const struct {
    // A signed conversion covers only values below 2^63, the double whose bits are loaded by
    // movabs. Smaller values convert directly; the others have 2^63 subtracted first and bit 63
    // flipped afterwards, so 2^63 itself becomes 0 and then 0x8000000000000000. The jae skips 5 +
    // 2 bytes, the jmp 4 + 5 + 5. A single is widened to double first, so the same constant serves
    // both widths.
    bool rbx, single;
    const char* text;
  } kUnsigned[] = {
      {true, true,
       "movss xmm0, dword ptr [rcx] # xmm0 = mem[0],zero,zero,zero; cvtss2sd xmm0, xmm0; movabs rbx, 4890909195324358656; movq xmm1, rbx; "
       "comisd xmm0, xmm1; jae 7; cvttsd2si rbx, xmm0; jmp 14; subsd xmm0, xmm1; cvttsd2si rbx, xmm0; btc rbx, 63"},
      {false, false,
       "movsd xmm0, qword ptr [rcx] # xmm0 = mem[0],zero; movabs r15, 4890909195324358656; movq xmm1, r15; comisd xmm0, xmm1; jae 7; "
       "cvttsd2si r15, xmm0; jmp 14; subsd xmm0, xmm1; cvttsd2si r15, xmm0; btc r15, 63"},
  };
  // The unsigned sequences do not fit the 16 bytes of buf, so they get a larger buffer.
  uint8_t wide[64];
  for (const auto& u : kUnsigned) {
    n = gen_x64::DoubleToIntThroughPtrReg(wide, u.rbx, u.single, true);
    EXPECT_EQ(X64Listing(wide, n), u.text);
  }
  n = gen_x64::DoubleToIntThroughPtrReg(buf, false, true, false);
  EXPECT_EQ(X64Listing(buf, n), "cvttss2si r15, dword ptr [rcx]");
  n = gen_x64::ReloadThroughPtrReg(buf, RightReload::CFloatToInt);
  EXPECT_EQ(X64Listing(buf, n), "cvttss2si rcx, dword ptr [rcx]");
  // The store conversions to an unsigned 64-bit integer end in the
  // unsigned sequence.
  constexpr char kUnsignedTail[] =
      "movabs rcx, 4890909195324358656; movq xmm1, rcx; comisd xmm0, xmm1; jae 7; cvttsd2si rax, xmm0; jmp 14; "
      "subsd xmm0, xmm1; cvttsd2si rax, xmm0; btc rax, 63";
  // The value arrives as raw bits in eax or rax and leaves as an integer in rax. The constant
  // passes through rcx, so whatever rcx held before is lost.
  n = gen_x64::ConvertForStore(wide, StoreConversion::CFloatToQword);
  EXPECT_EQ(X64Listing(wide, n), std::string("movd xmm0, eax; cvtss2sd xmm0, xmm0; ") + kUnsignedTail);
  n = gen_x64::ConvertForStore(wide, StoreConversion::DoubleToQword);
  EXPECT_EQ(X64Listing(wide, n), std::string("movq xmm0, rax; ") + kUnsignedTail);
}

// A computed subscript's step through both tables: x86-64 scales the
// index in rax by a lea for the strides an address can scale by and by an
// imul up to a 32-bit stride, each ending with rdi advanced; a wider
// stride, and every stride on ARM64, write nothing and answer 0, so the
// caller keeps the multiply through the stride register.
TEST(TargetWords, ScaledIndexAddTakesTheShortFormOnlyWhereTheStrideFits) {
  REQUIRE_LLVM_MC();
  const struct {
    // The lea rows leave the index in rax unchanged, while the imul rows overwrite it with the
    // product. The immediate of imul is a sign-extended 32-bit value, so INT32_MAX is the last
    // stride it can hold; one more would read as negative. 127 and 128 lie on either side of the
    // one-byte immediate. A stride of 0 also gets the answer 0.
    int64_t stride;
    const char* text;
  } rows[] = {
      {1, "lea rdi, [rdi + rax]"},
      {2, "lea rdi, [rdi + 2*rax]"},
      {4, "lea rdi, [rdi + 4*rax]"},
      {8, "lea rdi, [rdi + 8*rax]"},
      {3, "imul rax, rax, 3; add rdi, rax"},
      {16, "imul rax, rax, 16; add rdi, rax"},
      {127, "imul rax, rax, 127; add rdi, rax"},
      {128, "imul rax, rax, 128; add rdi, rax"},
      {1280, "imul rax, rax, 1280; add rdi, rax"},
      {INT32_MAX, "imul rax, rax, 2147483647; add rdi, rax"},
      {static_cast<int64_t>(INT32_MAX) + 1, ""},
      {int64_t{1} << 40, ""},
      {0, ""},
  };
  for (const auto& r : rows) {
    uint8_t buf[32];
    // The 0xCC pattern makes stray writes visible. When the answer is 0, the loop below starts at
    // byte 0 and so proves that the whole buffer was left alone.
    std::memset(buf, 0xCC, sizeof buf);
    const uint64_t n = kX64Target.ScaledIndexAdd(buf, r.stride);
    EXPECT_EQ(X64Listing(buf, n), r.text) << r.stride;
    for (uint64_t k = n; k < sizeof buf; ++k) EXPECT_EQ(buf[k], 0xCC) << r.stride << " wrote past " << k;
    std::memset(buf, 0xCC, sizeof buf);
    EXPECT_EQ(kArm64Target.ScaledIndexAdd(buf, r.stride), 0u) << r.stride;
    EXPECT_EQ(buf[0], 0xCC) << r.stride;
  }
}

// The square root in line: the double the first word of the argument area
// (r15) points to, its root stored into the result record's value word
// with a byte or a 32-bit displacement and left in rax; ARM64 has no such
// sequence and calls the routine.
TEST(TargetWords, SqrtFromArgAreaReadsTheFirstArgumentAndStoresTheRoot) {
  REQUIRE_LLVM_MC();
  // The part from the # sign on is the disassembler's own annotation. It belongs to the listing
  // and has to be matched with it.
  const char* head = "mov rax, qword ptr [r15]; movsd xmm0, qword ptr [rax] # xmm0 = mem[0],zero; sqrtsd xmm0, xmm0; ";
  const struct {
    // -128 and 127 are the ends of the byte displacement, and 128 is the first value that needs
    // the 32-bit one.
    int32_t offset;
    const char* tail;
  } rows[] = {
      {0x18, "movsd qword ptr [r13 + 24], xmm0; movq rax, xmm0"},
      {127, "movsd qword ptr [r13 + 127], xmm0; movq rax, xmm0"},
      {-128, "movsd qword ptr [r13 - 128], xmm0; movq rax, xmm0"},
      {128, "movsd qword ptr [r13 + 128], xmm0; movq rax, xmm0"},
      {0x12345, "movsd qword ptr [r13 + 74565], xmm0; movq rax, xmm0"},
  };
  for (const auto& r : rows) {
    uint8_t buf[48];
    std::memset(buf, 0xCC, sizeof buf);
    const uint64_t n = kX64Target.SqrtFromArgArea(buf, r.offset);
    EXPECT_EQ(X64Listing(buf, n), std::string(head) + r.tail) << r.offset;
    for (uint64_t k = n; k < sizeof buf; ++k) EXPECT_EQ(buf[k], 0xCC) << r.offset << " wrote past " << k;
  }
  // ARM64 has a null entry here, unlike ScaledIndexAdd, which exists and answers 0. A caller must
  // test the pointer before calling through it.
  EXPECT_EQ(kArm64Target.SqrtFromArgArea, nullptr);
}

// The root of a slot of the frame: where the code ends with the in-line
// root's set-up (r14 and r12 pushed, r14 the external-location block, r15
// the same) and the slot's address passed as the one argument, those
// bytes become the root read from the slot through the frame link, the
// bytes before them kept; any other ending is left as it is (0).
TEST(TargetWords, SqrtFromFrameSlotReadsTheSlotThroughTheFrameLink) {
  REQUIRE_LLVM_MC();
  using Bytes = std::vector<uint8_t>;
  const Bytes setUp = {0x41, 0x56, 0x41, 0x54, 0x4D, 0x8B, 0xB5, 0x38, 0x02, 0x00, 0x00, 0x4D, 0x89, 0xF7};
  const Bytes link = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00};
  const Bytes pass = {0x49, 0x89, 0x06, 0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};
  const Bytes lea8 = {0x48, 0x8D, 0x41, 0x48};                    // lea rax, [rcx + 0x48]
  const Bytes leaMinus = {0x48, 0x8D, 0x41, 0xF8};                // lea rax, [rcx - 8]
  const Bytes lea32 = {0x48, 0x8D, 0x81, 0x00, 0x10, 0x00, 0x00};  // lea rax, [rcx + 0x1000]
  // The end shared by all accepted rows. Its displacement of 24 is the 0x18 passed to each call
  // below.
  const std::string root = "movsd qword ptr [r13 + 24], xmm0; movq rax, xmm0";
  const struct {
    // The parts are joined in the order before, setUp, link, lea, pass, after. Most refused rows
    // alter a single part of an otherwise accepted ending, so each pins one condition of the
    // match; what names the case in a failure message.
    const char* what;
    Bytes before, setUp, link, lea, pass, after;
    const char* want;  // null: left as it is
  } rows[] = {
      {"a byte displacement", {0x90}, setUp, link, lea8, pass, {},
       "nop; mov rcx, qword ptr [r13 + 576]; sqrtsd xmm0, qword ptr [rcx + 72]; "},
      {"a negative one", {}, setUp, link, leaMinus, pass, {},
       "mov rcx, qword ptr [r13 + 576]; sqrtsd xmm0, qword ptr [rcx - 8]; "},
      {"a 32-bit one", {0x90, 0x90}, setUp, link, lea32, pass, {},
       "nop; nop; mov rcx, qword ptr [r13 + 576]; sqrtsd xmm0, qword ptr [rcx + 4096]; "},
      {"the area from another context word", {}, {0x41, 0x56, 0x41, 0x54, 0x4D, 0x8B, 0xB5, 0x30, 0x02, 0x00, 0x00,
       0x4D, 0x89, 0xF7}, link, lea8, pass, {}, nullptr},
      {"r15 from another register", {}, {0x41, 0x56, 0x41, 0x54, 0x4D, 0x8B, 0xB5, 0x38, 0x02, 0x00, 0x00, 0x4D,
       0x89, 0xEF}, link, lea8, pass, {}, nullptr},
      {"nothing pushed", {}, {0x4D, 0x8B, 0xB5, 0x38, 0x02, 0x00, 0x00, 0x4D, 0x89, 0xF7}, link, lea8, pass, {},
       nullptr},
      {"the frame from another word", {}, setUp, {0x49, 0x8B, 0x8D, 0x48, 0x02, 0x00, 0x00}, lea8, pass, {},
       nullptr},
      {"the slot's word passed, not its address", {}, setUp, link, {0x48, 0x8B, 0x41, 0x48}, pass, {}, nullptr},
      {"an address in another register", {}, setUp, link, {0x48, 0x8D, 0x51, 0x48}, pass, {}, nullptr},
      {"the address stored at another word", {}, setUp, link, lea8, {0x49, 0x89, 0x46, 0x08, 0x49, 0x81, 0xC6, 0x08,
       0x00, 0x00, 0x00}, {}, nullptr},
      {"two argument words", {}, setUp, link, lea8, {0x49, 0x89, 0x06, 0x49, 0x81, 0xC6, 0x10, 0x00, 0x00, 0x00}, {},
       nullptr},
      {"code after the argument", {}, setUp, link, lea8, pass, {0x90}, nullptr},
      {"the argument alone", {}, {}, {}, lea8, pass, {}, nullptr},
  };
  for (const auto& r : rows) {
    Bytes in = r.before;
    // An empty part adds nothing, which is how a row leaves a piece out.
    for (const Bytes* part : {&r.setUp, &r.link, &r.lea, &r.pass, &r.after}) in.insert(in.end(), part->begin(), part->end());
    uint8_t buf[96];
    std::memset(buf, 0xCC, sizeof buf);
    std::memcpy(buf, in.data(), in.size());
    // The rewrite happens in place at the end of the code. The result is the new length of the
    // whole buffer content, kept bytes included, not just that of the new sequence, so the listing
    // below also shows the leading nops.
    const uint64_t n = kX64Target.SqrtFromFrameSlot(buf, in.size(), 0x18);
    if (r.want == nullptr) {
      EXPECT_EQ(n, 0u) << r.what;
      // A return of 0 means no match, not empty code: the caller's bytes and their length still
      // hold.
      EXPECT_EQ(Bytes(buf, buf + in.size()), in) << r.what << ": left as it is";
      continue;
    }
    EXPECT_EQ(X64Listing(buf, n), std::string(r.want) + root) << r.what;
    // An accepted rewrite has to be shorter than what it replaces. The first row, for example,
    // goes in with 1 + 14 + 7 + 4 + 10 = 36 bytes.
    EXPECT_LT(n, in.size()) << r.what;
  }
  EXPECT_EQ(kArm64Target.SqrtFromFrameSlot, nullptr);
}

TEST(TargetWords, OperatorAndFrameSequencesAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  rows.push_back(Row(
      [](uint8_t* out) {
        uint64_t n = 0;
        // These writers append at *n and advance it instead of returning a length, so n starts at
        // 0 and is handed back to Row. The expected words copy the source's word at offset 8 and
        // then clear it, leaving one holder of the value.
        gen_arm64::MoveGroup(out, &n, 8);
        return n;
      },
      "ldr x2, [x0, #8]; str x2, [x1, #8]; str xzr, [x0, #8]"));
  rows.push_back(Row(
      [](uint8_t* out) {
        uint64_t n = 0;
        // A null word at [x1, #8] skips the last two instructions. Otherwise the address of that
        // word is written into the 8 bytes before what it points to, so the link back follows the
        // new location.
        gen_arm64::StringFixup(out, &n);
        return n;
      },
      "ldr x2, [x1, #8]; cbz x2, #12; add x0, x1, #8; stur x0, [x2, #-8]"));
  // Two records with the same offset show what the flag decides: a frame temporary is addressed
  // from x22, the other from a base loaded through x21. The zero initialisation leaves the flag
  // clear in the second one.
  TempVarRecord frameTemp{};
  frameTemp.offset = 0x12345;
  frameTemp.isFrameTemp = 1;
  TempVarRecord dataTemp{};
  dataTemp.offset = 0x12345;
  rows.push_back(Row([&](uint8_t* out) { return EmitArmTempAddress(out, &frameTemp, 1); },
                     "movz x17, #0x2345; movk x17, #0x1, lsl #16; add x1, x22, x17"));
  rows.push_back(Row([&](uint8_t* out) { return EmitArmTempAddress(out, &dataTemp, 0); },
                     "ldr x0, [x21, #488]; movz x17, #0x2345; movk x17, #0x1, lsl #16; add x0, x0, x17"));
  // A divide by zero yields 0 on ARM64 without trapping, so the udf is reached explicitly when x9
  // is 0. The quotient ends in x0 and the remainder in x2: 17 by 5 gives x16 = 3 and x2 = 17 - 3 *
  // 5 = 2.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DivideWords(out, false); },
                     "cbnz x9, #8; udf #0xfe08; udiv x16, x0, x9; msub x2, x16, x9, x0; mov x0, x16"));
  // The udf sits at byte 24. A zero divisor jumps there directly, and INT64_MIN divided by -1
  // falls into it after passing both comparisons; sdiv alone would wrap silently. Every other pair
  // branches over it to the sdiv at byte 28.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DivideWords(out, true); },
                     "cbz x9, #24; cmn x9, #1; b.ne #20; movz x17, #0x8000, lsl #48; cmp x0, x17; b.ne #8; "
                     "udf #0xfe08; sdiv x16, x0, x9; msub x2, x16, x9, x0; mov x0, x16"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ExtendResultWord(out, TypeCode::Char); }, "sxtb x0, w0"));
  rows.push_back(Row(gen_arm64::MulScratch, "mul x0, x0, x9"));
  rows.push_back(Row(gen_arm64::DoubleSubInPlace, "ldr d16, [x0]; ldr d17, [x1]; fsub d16, d16, d17; str d16, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::StoreStaticTemp(out, 1, 0x12345); },
                     "ldr x2, [x21, #488]; movz x17, #0x2345; movk x17, #0x1, lsl #16; str x1, [x2, x17]"));
  rows.push_back(Row(
      [](uint8_t* out) {
        uint64_t n = 0;
        // Three values lying 16 bytes apart are packed to 8 apart, the first staying in place. The
        // ascending order matters: the word at 16 has to be read before the third value is written
        // over it.
        EmitQueryRepack(out, &n, 3);
        return n;
      },
      "ldr x16, [sp, #16]; str x16, [sp, #8]; ldr x16, [sp, #32]; str x16, [sp, #16]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::IntToDoubleBits(out, TypeCode::Qword); },
                     "ucvtf d0, x0; fmov x0, d0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleBitsToInt(out, TypeCode::Int, false); },
                     "fmov d0, x0; fcvtzs x0, d0; fcmp d0, d0; ccmn x0, #1, #1, vc; movz x16, #0x8000, lsl #48; "
                     "csel x0, x16, x0, vs"));
  // The 64-bit result must equal its own low half sign-extended, or 0x80000000 is chosen.
  // 3000000000 fails that test. NaN converts to 0 and passes it, so the fccmp compares d0 with
  // itself to reject the unordered case too.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::DoubleBitsToInt(out, TypeCode::SDword, true); },
                     "fmov d0, x0; fcvtzs x0, d0; cmp x0, w0, sxtw; fccmp d0, d0, #0, eq; "
                     "movz w16, #0x8000, lsl #16; csel w0, w0, w16, eq"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::FloatToSignedWords(out, 9, 3, true, true); },
                     "fcvtzs x9, s3; cmp x9, w9, sxtw; fccmp s3, s3, #0, eq; "
                     "movz w16, #0x8000, lsl #16; csel w9, w9, w16, eq"));
  rows.push_back(Row(gen_arm64::KeepConverted, "str x0, [sp, #-16]!"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::BoundCompare(out, 4095); }, "cmp x0, #4095"));
  // 4095 is the largest plain 12-bit immediate of cmp. From 4096 on the bound goes through x16,
  // with a movk only when it needs more than 16 bits.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::BoundCompare(out, 4096); },
                     "movz x16, #4096; cmp x0, x16"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::BoundCompare(out, 0x7FFF1234); },
                     "movz x16, #0x1234; movk x16, #0x7fff, lsl #16; cmp x0, x16"));
  rows.push_back(Row(gen_arm64::BoundCompareScratch, "cmp x0, x9"));
  // The condition is unsigned, so one jump catches a negative index as well: -1 compares as the
  // largest 64-bit value. The displacement is still zero here.
  rows.push_back(Row(gen_arm64::BoundJump, "b.hs #0"));
  rows.push_back(Row(gen_arm64::SaveRefusalRegs,
                     "stp x1, x2, [sp, #-64]!; stp x3, x5, [sp, #16]; stp x6, x7, [sp, #32]; stp x9, x10, [sp, #48]"));
  // The restore runs in reverse because the x1, x2 pair lies at the bottom and its post-index
  // releases all 64 bytes; popping it first would move sp under the other offsets.
  rows.push_back(Row(gen_arm64::RestoreRefusalRegs,
                     "ldp x9, x10, [sp, #48]; ldp x6, x7, [sp, #32]; ldp x3, x5, [sp, #16]; ldp x1, x2, [sp], #64"));
  // This takes back the 16-byte slot that KeepConverted pushes. The 2 is the width in bytes, hence
  // strh.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::StoreKeptThroughResult(out, 2); },
                     "ldr x19, [sp], #16; strh w19, [x0]"));
  rows.push_back(Row(gen_arm64::AddResultPayload, "add x0, x0, #8"));
  // The type is written only into a cell whose type word is zero; the cbnz at byte 4 jumps 12
  // ahead, just past the str, for one already typed.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::TypeEmptyCell(out, 3); },
                     "ldr x16, [x0]; cbnz x16, #12; movz x16, #3; str x16, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::CellTypeBranch(out, 3); },
                     "ldr x16, [x0]; cmp x16, #3; b.eq #0"));
  // The count is tested before the first store, so a count of 0 writes nothing. x16 walks the area
  // and x22 keeps its start, while x1 is counted down to 0. The final b returns to the cbz, not to
  // the mov.
  rows.push_back(Row(gen_arm64::ZeroFillWords, "mov x16, x22; cbz x1, #16; str xzr, [x16], #8; sub x1, x1, #1; b #-12"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ConvertForStore(out, StoreConversion::IntToCFloat); },
                     "scvtf s0, x0; fmov w0, s0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ConvertForStore(out, StoreConversion::CFloatToInt); },
                     "fmov s0, w0; fcvtzs x0, s0; fcmp s0, s0; ccmn x0, #1, #1, vc; movz x16, #0x8000, lsl #48; "
                     "csel x0, x16, x0, vs"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ConvertForStore(out, StoreConversion::CFloatToQword); },
                     "fmov s0, w0; fcvtzu x0, s0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::ConvertForStore(out, StoreConversion::DoubleToQword); },
                     "fmov d0, x0; fcvtzu x0, d0"));
  // Only the select is written here; the flags must come from a compare emitted before it, with
  // nothing between them that changes the flags.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::SelectUnsigned(out, true); }, "csel x0, x9, x0, lo"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::LoadConst64(out, false, 0x1122334455667788); },
                     "movz x23, #0x7788; movk x23, #0x5566, lsl #16; movk x23, #0x3344, lsl #32; "
                     "movk x23, #0x1122, lsl #48"));
  rows.push_back(Row(
      [](uint8_t* out) {
        uint64_t field = 0;
        return gen_arm64::DataRef(out, 1, 0x10, true, &field);
      },
      "ldr x0, [x21, #752]; movz x16, #0x10; movk x16, #0, lsl #16; add x0, x0, x16"));
  // The direct form splits 0x1234 into the page part 0x1000 for adrp and the low 12 bits 0x234 for
  // the add. The form above loads a base through x21 and spends both movz and movk even on an
  // offset as small as 0x10.
  rows.push_back(Row(
      [](uint8_t* out) {
        uint64_t field = 0;
        return gen_arm64::DataRef(out, 1, 0x1234, false, &field);
      },
      "adrp x0, #4096; add x0, x0, #0x234"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::JumpAimed(out, 8); }, "b #8"));
  // The distance is the first position minus the second: 100 - 60 = 40.
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::CondJumpAimed(out, 100, 60, true); }, "b.eq #40"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::CondJumpPlaceholder(out, 0x85); }, "b.ne #0"));
  rows.push_back(Row(
      [](uint8_t* out) {
        EXPECT_TRUE(gen_arm64::HiddenSlotField(out, 24));
        return uint64_t{4};
      },
      "str x8, [x29, #24]"));
  CheckArmRows(rows);
}

}  // namespace
}  // namespace zav::codegen_test
