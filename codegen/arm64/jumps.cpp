// ARM64 code of the jumps: b and b.cond words as placeholders or aimed at a
// code position, the patches of their fields once the target is known, and
// the padding of a short stretch. Fields count in words from the branch.
#include <cstdint>
#include <cstring>

#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/arm64/arm64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_arm64 {

namespace {

constexpr uint32_t kCondAlways = 0xE;                // al
constexpr int64_t kImm19Limit = int64_t{1} << 18;   // b.cond reach, in instructions
constexpr int64_t kImm26Limit = int64_t{1} << 25;   // b reach

void PutWord(uint8_t* at, uint32_t w) { std::memcpy(at, &w, 4); }
uint32_t GetWord(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

}  // namespace

uint64_t JumpPlaceholder(uint8_t* out) {
  StoreLe32(out, kBranchWord);  // b #0
  return 4;
}

uint64_t JumpAimed(uint8_t* out, int64_t d) {
  PutWord(out, BranchWord(d));  // b target
  return 4;
}

void AimJumpAt(uint8_t* jump, int64_t d) { StoreLe32(jump, BranchWord(d)); }

void AimCondJumpAt(uint8_t* jump, int64_t d) { StoreLe32(jump, WithImm19(LoadLe32(jump), d)); }

uint64_t CondJumpPlaceholder(uint8_t* out, uint8_t opcode) {
  uint32_t word = CondBranchWord(static_cast<uint8_t>(opcode - 0x10));
  if (word == 0) word = kCondBranchWord | kCondAlways;
  StoreLe32(out, word);
  return 4;
}

uint64_t CondJumpAimed(uint8_t* out, uint64_t target, uint64_t start, bool ifZero) {
  const int64_t d = target != 0 ? static_cast<int64_t>(target - start) : 0;
  PutWord(out, CondBranchWord(d, ifZero ? kCondEq : kCondNe));  // b.eq / b.ne
  return 4;
}

uint64_t CondJumpShort(uint8_t* out, uint8_t opcode) {
  const uint32_t word = CondBranchWord(opcode);
  StoreLe32(out, word != 0 ? word : kBranchWord);
  return 4;
}

uint64_t SequenceJump(uint8_t* out) {
  StoreLe32(out, kBranchWord);  // b #0
  return 4;
}

bool BranchReaches(int64_t d, bool conditional) {
  const int64_t reach = conditional ? kImm19Reach : kImm26Reach;
  return d >= -reach && d < reach;
}

bool PatchJumpHere(uint8_t* at, int64_t distance) {
  const uint32_t word = LoadLe32(at);
  const int64_t d = distance >> 2;
  const bool conditional = (word & 0xFF000010) == kCondBranchWord;
  const int64_t limit = conditional ? kImm19Limit : kImm26Limit;
  if (d < -limit || d >= limit) return false;
  StoreLe32(at, conditional ? (word & 0xFF00001F) | (static_cast<uint32_t>(d) & 0x7FFFF) << 5
                            : kBranchWord | (static_cast<uint32_t>(d) & 0x3FFFFFF));
  return true;
}

bool PatchShortJump(uint8_t* at, int64_t distance, int64_t* reported) {
  const uint32_t word = LoadLe32(at);
  const int64_t d = distance >> 2;
  const bool plainBranch = (word & 0xFC000000) == kBranchWord;
  const int64_t limit = plainBranch ? kImm26Limit : kImm19Limit;
  if ((distance & 3) != 0 || d < -limit || d >= limit) {
    *reported = distance;
    return false;
  }
  StoreLe32(at, plainBranch ? kBranchWord | (static_cast<uint32_t>(d) & 0x03FFFFFF)
                            : (word & 0xFF00001F) | (static_cast<uint32_t>(d) & 0x7FFFF) << 5);
  return true;
}

bool PatchSequenceJump(uint8_t* at, int64_t distance, int64_t* reported) {
  return PatchShortJump(at, distance, reported);
}

uint64_t RecordedJumpField(bool) { return 4; }

JumpPatch PatchRecordedJump(uint8_t* at, int64_t fromPatch, int64_t fromEnd, bool isShort) {
  (void)fromEnd;
  (void)isShort;
  const uint32_t w = GetWord(at);
  const bool cond = (w & 0xFF000000) == kBCond;
  if (!BranchReaches(fromPatch, cond)) return JumpPatch::OutOfReach;
  const uint32_t k = static_cast<uint32_t>(fromPatch >> 2);
  PutWord(at, cond ? (w & 0xFF00001F) | ((k & 0x7FFFF) << 5) : kB | (k & 0x3FFFFFF));
  return JumpPatch::Done;
}

bool OperandZeroTest(TYantCompiler* c, uint64_t* n, bool viaAddress) {
  *n += ZeroCompare(c->InstrBuf + *n, viaAddress);
  return true;
}

uint64_t PadNops(uint8_t* out, uint64_t pad) {
  for (uint64_t i = 0; i * 4 < pad; ++i) PutWord(out + i * 4, kNop);  // nop
  return pad;
}

// The short jump of the operand services (EmitCondJumpShort) and its patch.
uint64_t OpenForwardJump(TYantCompiler* c, uint64_t at, uint8_t shortOpcode) {
  return EmitCondJumpShort(c, at, shortOpcode);
}

void LandForwardJump(TYantCompiler* c, uint64_t at, uint64_t, uint64_t target) { PatchJumpTarget(c, at, target); }

}  // namespace zav::gen_arm64
