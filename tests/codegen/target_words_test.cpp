// The fixed ARM64 sequences of the target interface that the shared rooms
// ask for (prologue head, native call targets, operand reloads and loads,
// the logical operators' tests, the inline conversions and initialisers),
// cross-checked against the words llvm-mc encodes for the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen/detail/frames.h"
#include "codegen/target.h"
#include "llvm_mc_check.h"

namespace zav::codegen_test {
namespace {

std::vector<uint32_t> Words(const uint8_t* p, uint64_t n) {
  std::vector<uint32_t> w(n / 4);
  std::memcpy(w.data(), p, n);
  return w;
}

template <class Write>
ArmRow Row(Write write, const char* text) {
  uint8_t buf[128];
  return {Words(buf, write(buf)), text};
}

TEST(TargetWords, Arm64SequencesAreWhatLlvmMcEncodes) {
  REQUIRE_LLVM_MC();
  std::vector<ArmRow> rows;
  rows.push_back(Row(
      [](uint8_t* out) {
        PrologueSites sites{};
        return gen_arm64::NativePrologueHead(out, 0, &sites);
      },
      "str x19, [sp, #-16]!; adrp x19, #0; add x19, x19, #0; str x29, [sp, #-16]!; str x20, [sp, #-16]!; "
      "movz x16, #0; movk x16, #0, lsl #16; sub sp, sp, x16; stp x29, x30, [sp]; mov x29, sp; "
      "str x29, [x21, #576]"));
  rows.push_back(Row(gen_arm64::HiddenResultStore, "str x8, [x29]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::LoadFrameCallTarget(out, 40); }, "ldr x16, [x29, #40]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::LoadFrameCallTarget(out, -8); },
                     "movz x17, #0xfff8; movk x17, #0xffff, lsl #16; movk x17, #0xffff, lsl #32; "
                     "movk x17, #0xffff, lsl #48; ldr x16, [x29, x17]"));
  rows.push_back(Row(gen_arm64::LoadDataCallTarget, "ldr x16, [x9]"));
  rows.push_back({{gen_arm64::kBlrX16}, "blr x16"});
  rows.push_back({{gen_arm64::BlWord(8)}, "bl #8"});
  const std::pair<RightReload, const char*> reloads[] = {
      {RightReload::SignedByte, "ldrsb x1, [x1]"},  {RightReload::SignedWord, "ldrsh x1, [x1]"},
      {RightReload::DoubleToInt, "ldr d0, [x1]; fcvtzs x1, d0"},
      {RightReload::Qword, "ldr x1, [x1]"},         {RightReload::Dword, "ldr w1, [x1]"},
      {RightReload::SignedDword, "ldrsw x1, [x1]"}, {RightReload::Word, "ldrh w1, [x1]"}};
  for (const auto& [form, text] : reloads) {
    rows.push_back(Row([form = form](uint8_t* out) { return gen_arm64::ReloadThroughPtrReg(out, form); }, text));
  }
  rows.push_back(Row(gen_arm64::MovResultToPtrReg, "mov x1, x0"));
  rows.push_back(Row(gen_arm64::KeepRightResult, "mov x23, x0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::KeptRightZeroTest(out, false); }, "cmp x23, #0"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::KeptRightZeroTest(out, true); },
                     "ldr x16, [x23]; cmp x16, #0"));
  rows.push_back(Row(gen_arm64::LeftZeroJump, "ldr x16, [x1]; cbz x16, #0"));
  rows.push_back({{gen_arm64::WithImm19(0xB4000010, 12)}, "cbz x16, #12"});
  rows.push_back(Row(gen_arm64::SaveTypeRegs, "stp x2, x3, [sp, #-16]!"));
  rows.push_back(Row(gen_arm64::RestoreTypeRegs, "ldp x2, x3, [sp], #16"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::IntToDoubleInline(out, TypeCode::SDword); },
                     "ldrsw x9, [x1]; scvtf d0, x9; str d0, [x0]"));
  rows.push_back(Row(gen_arm64::DoubleToIntInline, "ldr d0, [x1]; fcvtzs x9, d0; str x9, [x0]"));
  rows.push_back(Row([](uint8_t* out) { return gen_arm64::IntToVariantInline(out, TypeCode::Dword, 3); },
                     "ldr w9, [x1]; str x9, [x0, #8]; movz x10, #3; str x10, [x0]; str xzr, [x0, #16]"));
  rows.push_back(Row(gen_arm64::CopyDestFromResult, "mov x17, x0"));
  rows.push_back(Row(gen_arm64::StorePtrRegAtResult, "str x1, [x0]"));
  rows.push_back(Row(gen_arm64::StoreResultAtPtrReg, "str x0, [x1]"));
  rows.push_back(Row(gen_arm64::LoadConstBaseIntoPtrReg, "ldr x1, [x21, #504]"));
  rows.push_back(Row(gen_arm64::KeepElementBase, "str x4, [sp, #-16]!"));
  rows.push_back(Row(gen_arm64::TakeElementBase, "ldr x4, [sp], #16"));
  rows.push_back(Row(gen_arm64::LoadResultWord, "ldr x0, [x0]"));
  rows.push_back(Row(gen_arm64::InPlaceNeg, "ldr x16, [x0]; neg x16, x16; str x16, [x0]"));
  CheckArmRows(rows);
}

}  // namespace
}  // namespace zav::codegen_test
