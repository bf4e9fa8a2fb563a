// x86-64 code of the jumps: placeholders, jumps aimed at a code position,
// the patches of their displacements once the target is known, and the
// padding of a short stretch. rel32 fields count from the jump's end, a
// short jump's rel8 from the end of its two bytes.
#include <cstdint>
#include <cstring>

#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

namespace zav::gen_x64 {

namespace {

// Reach of a rel8, counted from the end of the two-byte jump.
constexpr int64_t kRel8Low = -128;
constexpr int64_t kRel8High = 127;

}  // namespace

uint64_t JumpPlaceholder(uint8_t* out) { return JmpRel32(out, 0); }

uint64_t JumpAimed(uint8_t* out, int64_t d) { return JmpRel32(out, d - static_cast<int64_t>(kJmpBytes)); }

void AimJumpAt(uint8_t* jump, int64_t d) { StoreLe32(jump + 1, static_cast<uint32_t>(d - 5)); }

void AimCondJumpAt(uint8_t* jump, int64_t d) { StoreLe32(jump + 2, static_cast<uint32_t>(d - 6)); }

uint64_t CondJumpPlaceholder(uint8_t* out, uint8_t opcode) { return JccRel32(out, opcode, 0); }

uint64_t CondJumpAimed(uint8_t* out, uint64_t target, uint64_t start, bool ifZero) {
  const int64_t d = target != 0 ? static_cast<int64_t>(target - (start + kJccBytes)) : 0;
  return JccRel32(out, ifZero ? kJeRel32 : kJneRel32, d);
}

uint64_t CondJumpShort(uint8_t* out, uint8_t opcode) {
  out[0] = opcode;  // jcc rel8 (its displacement is written by the patch)
  out[1] = 0;
  return 2;
}

uint64_t SequenceJump(uint8_t* out) {
  out[0] = kJmpRel32;  // jmp rel32, its field written by the patch
  return kJmpBytes;
}

bool PatchSequenceJump(uint8_t* at, int64_t distance, int64_t*) {
  AimJumpAt(at, distance);
  return true;
}

bool BranchReaches(int64_t, bool) { return true; }

bool PatchJumpHere(uint8_t* at, int64_t distance) {
  StoreLe32(at, static_cast<uint32_t>(distance - 4));
  return true;
}

bool PatchShortJump(uint8_t* at, int64_t distance, int64_t* reported) {
  const int64_t rel = distance - 2;
  if (rel < kRel8Low || rel > kRel8High) {
    *reported = rel;
    return false;
  }
  at[1] = static_cast<uint8_t>(rel);
  return true;
}

uint64_t RecordedJumpField(bool isShort) { return isShort ? 1 : 4; }

JumpPatch PatchRecordedJump(uint8_t* at, int64_t fromPatch, int64_t fromEnd, bool isShort) {
  (void)fromPatch;
  if (!isShort) {
    const auto d = static_cast<uint32_t>(fromEnd);
    std::memcpy(at, &d, 4);
  } else if (static_cast<uint64_t>(fromEnd) <= 255) {
    at[0] = static_cast<uint8_t>(fromEnd);
  } else {
    return JumpPatch::ShortTooFar;
  }
  return JumpPatch::Done;
}

bool OperandZeroTest(TYantCompiler* c, uint64_t* n, bool viaAddress) {
  const int64_t via = viaAddress ? 1 : 0;
  Requests q(c, *n);
  q.Size(64, via).Op(kAsmCmp, 2, kRegResult, via, 0, 0, 0, 0);
  if (!q.ok()) return false;
  *n = q.size();
  return true;
}

bool TurnBranchBack(uint8_t* end, int64_t d) {
  uint8_t* jcc = end - kJccBytes;
  if (jcc[0] != 0x0F || (jcc[1] & 0xF0) != 0x80 || d < INT32_MIN || d > INT32_MAX) return false;
  jcc[1] ^= 1;  // the condition's low bit gives its opposite
  AimCondJumpAt(jcc, d + static_cast<int64_t>(kJccBytes));
  return true;
}

uint64_t PadNops(uint8_t* out, uint64_t pad) {
  std::memset(out, kNop, pad);  // nop
  return pad;
}

uint64_t OpenForwardJump(TYantCompiler* c, uint64_t at, uint8_t shortOpcode) {
  uint8_t* out = c->InstrBuf + at;
  if (shortOpcode == ShortJump::Jmp) return JmpRel32(out, 0);           // jmp rel32
  return JccRel32(out, static_cast<uint8_t>(shortOpcode + 0x10), 0);  // jcc rel32
}

void LandForwardJump(TYantCompiler* c, uint64_t at, uint64_t length, uint64_t target) {
  const int64_t rel = static_cast<int64_t>(target) - static_cast<int64_t>(at + length);
  StoreLe32(c->InstrBuf + at + length - 4, static_cast<uint32_t>(rel));
}

}  // namespace zav::gen_x64
