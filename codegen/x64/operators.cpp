// x86-64 code of the generator: the instruction sequences of the operators:
// the zero test of a prepared operand and the widening of a narrow signed
// local in its frame slot. r11 is the scratch register of both.
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "codegen/shared_layout.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/lowering/requests.h"
#include "codegen/target.h"
#include "codegen/x64/x64.h"

#include "codegen/code_buffer/emitters.h"
namespace zav::gen_x64 {

namespace {

// The length of one load of an address into rax through r14, r13 or rax
// (lea rax / mov rax, [base + disp8 | disp32], mov rax, [rax]); 0 for any
// other instruction.
uint64_t AddressLoadLength(const uint8_t* p, uint64_t left) {
  if (left < 3) return 0;
  const uint8_t rex = p[0];
  const uint8_t op = p[1];
  const uint8_t modrm = p[2];
  if (op != 0x8D && op != 0x8B) return 0;
  const uint8_t base = modrm & 7;
  const uint8_t mod = modrm >> 6;
  if (((modrm >> 3) & 7) != 0) return 0;  // the destination is rax
  if (rex == 0x49) {
    if (base != 6 && base != 5) return 0;  // r14, r13
    // The scratch word itself is never read in between.
    if (base == 5 && mod == 2 && left >= 7 && p[3] == 0x18 && p[4] == 0x02 && p[5] == 0 && p[6] == 0) return 0;
  } else if (rex == 0x48) {
    if (base != 0) return 0;  // rax
    if (mod == 0 && op == 0x8B) return 3;  // mov rax, [rax]
  } else {
    return 0;
  }
  const uint64_t length = mod == 1 ? 4 : mod == 2 ? 7 : 0;
  return length <= left ? length : 0;
}

}  // namespace

bool SpillThenAddressLoad(const uint8_t* code, uint64_t n) {
  static constexpr uint8_t kSpill[kScratchSpillBytes] = {0x49, 0x89, 0x85, 0x18, 0x02, 0x00, 0x00};
  static_assert(kCtxScratch == 0x218);
  if (n <= kScratchSpillBytes) return false;
  for (uint64_t i = 0; i < kScratchSpillBytes; ++i) {
    if (code[i] != kSpill[i]) return false;
  }
  for (uint64_t at = kScratchSpillBytes; at < n;) {
    const uint64_t length = AddressLoadLength(code + at, n - at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

uint64_t KeepInRcx(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0xC1}); }  // mov rcx, rax

namespace {

// The length of the instruction rex, opcode, reg, [r14 | r13 + disp8 |
// disp32] at p (4 or 7); 0 for any other instruction.
uint64_t SlotInstructionLength(const uint8_t* p, uint64_t left, uint8_t rex, uint8_t opcode, uint8_t reg) {
  if (left < 4 || p[0] != rex || p[1] != opcode) return 0;
  const uint8_t modrm = p[2];
  const uint8_t rm = modrm & 7;
  if (((modrm >> 3) & 7) != reg || (rm != 6 && rm != 5)) return 0;
  const uint8_t mod = modrm >> 6;
  if (mod == 1) return 4;
  return mod == 2 && left >= 7 ? 7 : 0;
}

// The length of lea rax, [r14 | r13 + disp8 | disp32] at p (4 or 7); 0 for
// any other instruction.
uint64_t SlotLeaLength(const uint8_t* p, uint64_t left) { return SlotInstructionLength(p, left, 0x49, 0x8D, 0); }

// The operations of op [rax], r15 / op [rax], rbx: their opcode byte.
bool SlotOperation(uint8_t op) {
  return op == 0x89 || op == 0x01 || op == 0x29 || op == 0x21 || op == 0x09 || op == 0x31 || op == 0x39;
}

}  // namespace

// The first steps of a float operation whose operands are both reached by
// loads alone, where the right one is a frame or context slot: lea rax,
// [slot]; mov r15, rax (or mov r15, qword [rax]); then the left operand's
// first instruction, lea rax or mov rax, [r14 | r13 + disp], which writes
// rax without reading it. The first two become lea r15, [slot] (or mov
// r15, qword [slot]); the new length, n where the steps are others.
uint64_t ShortenFloatRight(uint8_t* code, uint64_t n) {
  const uint64_t first = SlotLeaLength(code, n);
  if (first == 0 || n < first + 3) return n;
  const uint8_t* keep = code + first;
  uint8_t opcode = 0;
  if (keep[0] == 0x49 && keep[1] == 0x89 && keep[2] == 0xC7) opcode = 0x8D;  // mov r15, rax: lea r15
  if (keep[0] == 0x4C && keep[1] == 0x8B && keep[2] == 0x38) opcode = 0x8B;  // mov r15, [rax]: mov r15
  if (opcode == 0) return n;
  const uint8_t* next = keep + 3;
  const uint64_t rest = n - first - 3;
  if (SlotLeaLength(next, rest) == 0 && SlotInstructionLength(next, rest, 0x49, 0x8B, 0) == 0) return n;
  code[0] = 0x4D;  // REX.WRB: r15 in the reg field
  code[1] = opcode;
  code[2] = static_cast<uint8_t>(code[2] | (7 << 3));
  for (uint64_t i = first; i + 3 < n; ++i) code[i] = code[i + 3];
  return n - 3;
}

// The first steps of a double read from a frame or context slot into
// xmm0 (copied into a temporary) or applied to the value held there: lea
// rax, [slot]; movsd | addsd | mulsd | subsd | divsd xmm0, qword [rax];
// then the temporary's lea rax or mov rax, [r14 | r13 + disp], which
// writes rax without reading it. The first two become that instruction on
// qword [slot]; the new length, n where the steps are others.
uint64_t ShortenFloatCopy(uint8_t* code, uint64_t n) {
  const uint64_t first = SlotLeaLength(code, n);
  if (first == 0 || n < first + 4) return n;
  const uint8_t* load = code + first;
  const uint8_t sse = load[2];
  const bool read = sse == 0x10 || sse == 0x58 || sse == 0x59 || sse == 0x5C || sse == 0x5E;
  if (load[0] != 0xF2 || load[1] != 0x0F || !read || load[3] != 0x00) return n;  // op xmm0, [rax]
  const uint8_t* next = load + 4;
  const uint64_t rest = n - first - 4;
  if (SlotLeaLength(next, rest) == 0 && SlotInstructionLength(next, rest, 0x49, 0x8B, 0) == 0) return n;
  uint8_t out[12];
  uint64_t m = 0;
  out[m++] = 0xF2;  // op xmm0, qword [r14 | r13 + disp]
  out[m++] = 0x41;
  out[m++] = 0x0F;
  out[m++] = sse;
  for (uint64_t i = 2; i < first; ++i) out[m++] = code[i];  // the slot's modrm (reg 0) and displacement
  for (uint64_t i = 0; i < m; ++i) code[i] = out[i];
  for (uint64_t i = 0; i < rest; ++i) code[m + i] = next[i];
  return m + rest;
}

// The default form's general multiplication, division or subtraction
// from its move of the right operand's address into r15 on, where the
// left operand is a frame slot: mov r15, rax; lea rax, [r14 + disp];
// movsd xmm0, qword [rax]; op xmm0, qword [r15]; movsd qword [rax],
// xmm0, and nothing after. The left double is read from its slot at once
// and the operation reads the right one where the result register points
// (movsd xmm0, qword [r14 + disp]; op xmm0, qword [rax]), then the slot's
// lea and the store as they were: the same value in the same slot, rax
// the slot's address again, r15 left as it was. The new length (one byte
// more where the slot's displacement takes 32 bits), n where the bytes
// are others.
uint64_t LeftSlotFirst(uint8_t* code, uint64_t n) {
  static constexpr uint8_t kRightIntoR15[] = {0x49, 0x89, 0xC7};  // mov r15, rax
  static constexpr uint8_t kLoadLeft[] = {0xF2, 0x0F, 0x10, 0x00};  // movsd xmm0, qword [rax]
  static constexpr uint8_t kStoreLeft[] = {0xF2, 0x0F, 0x11, 0x00};  // movsd qword [rax], xmm0
  if (n < sizeof kRightIntoR15 || std::memcmp(code, kRightIntoR15, sizeof kRightIntoR15) != 0) return n;
  const uint8_t* lea = code + sizeof kRightIntoR15;
  const uint64_t left = n - sizeof kRightIntoR15;
  const uint64_t leaBytes = SlotLeaLength(lea, left);
  if (leaBytes == 0 || (lea[2] & 7) != 6 || left != leaBytes + 4 + 5 + 4) return n;  // [r14 + disp] only
  const uint8_t* load = lea + leaBytes;
  const uint8_t* op = load + 4;
  const uint8_t sse = op[3];
  if (std::memcmp(load, kLoadLeft, sizeof kLoadLeft) != 0 || op[0] != 0xF2 || op[1] != 0x41 || op[2] != 0x0F ||
      (sse != 0x59 && sse != 0x5E && sse != 0x5C) || op[4] != 0x07 ||
      std::memcmp(op + 5, kStoreLeft, sizeof kStoreLeft) != 0) {
    return n;
  }
  uint8_t out[32];
  uint64_t m = 0;
  out[m++] = 0xF2;  // movsd xmm0, qword [r14 + disp]
  out[m++] = 0x41;
  out[m++] = 0x0F;
  out[m++] = 0x10;
  for (uint64_t i = 2; i < leaBytes; ++i) out[m++] = lea[i];  // the slot's modrm (reg 0) and displacement
  for (const uint8_t b : {uint8_t{0xF2}, uint8_t{0x0F}, sse, uint8_t{0x00}}) out[m++] = b;  // op xmm0, qword [rax]
  for (uint64_t i = 0; i < leaBytes; ++i) out[m++] = lea[i];  // lea rax, [r14 + disp]
  for (const uint8_t b : kStoreLeft) out[m++] = b;
  std::memcpy(code, out, m);
  return m;
}

uint64_t ShortenSlotCopy(uint8_t* code, uint64_t n) {
  const uint64_t first = SlotLeaLength(code, n);
  if (first == 0 || n < first + 3) return n;
  const uint8_t* keep = code + first;
  if (keep[0] != 0x48 || keep[1] != 0x89 || keep[2] != 0xC1) return n;  // mov rcx, rax
  const uint64_t second = SlotLeaLength(keep + 3, n - first - 3);
  if (second == 0 || n != first + 3 + second + 6) return n;
  const uint8_t* tail = keep + 3 + second;
  if (tail[0] != 0x4C || tail[1] != 0x8B || tail[2] != 0x39) return n;  // mov r15, [rcx]
  if (tail[3] != 0x4C || !SlotOperation(tail[4]) || tail[5] != 0x38) return n;  // op [rax], r15
  uint8_t out[32];
  uint64_t m = 0;
  out[m++] = 0x4D;                                       // mov r15, [r14 | r13 + disp]
  out[m++] = 0x8B;
  out[m++] = static_cast<uint8_t>(code[2] | (7 << 3));
  for (uint64_t i = 3; i < first; ++i) out[m++] = code[i];
  for (uint64_t i = 0; i < second; ++i) out[m++] = keep[3 + i];  // lea rax, [destination]
  for (uint64_t i = 3; i < 6; ++i) out[m++] = tail[i];
  for (uint64_t i = 0; i < m; ++i) code[i] = out[i];
  return m;
}

bool CallerFrameInRax(const uint8_t* code, uint64_t at) {
  static constexpr uint8_t kMadeCurrent[18] = {
      0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00,  // mov rax, [r13 + 0x240]
      0x49, 0x89, 0x47, 0x18,                    // mov [r15 + 0x18], rax
      0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00,  // mov [r13 + 0x240], r15
  };
  const auto endsAt = [&](uint64_t end) {
    return end >= sizeof kMadeCurrent && std::memcmp(code + end - sizeof kMadeCurrent, kMadeCurrent,
                                                     sizeof kMadeCurrent) == 0;
  };
  if (endsAt(at)) return true;
  // add r14, imm32 / imm8
  if (at >= 7 && code[at - 7] == 0x49 && code[at - 6] == 0x81 && code[at - 5] == 0xC6 && endsAt(at - 7)) return true;
  return at >= 4 && code[at - 4] == 0x49 && code[at - 3] == 0x83 && code[at - 2] == 0xC6 && endsAt(at - 4);
}

bool CallerFrameInNewFrame(const uint8_t* code, uint64_t at) {
  static constexpr uint8_t kMadeCurrent[18] = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00, 0x49, 0x89,
                                               0x47, 0x18, 0x4D, 0x89, 0xBD, 0x40, 0x02, 0x00, 0x00};
  // The length of one instruction of the set-up's tail that writes neither
  // r15 nor memory but the new frame's object word; 0 for any other.
  const auto tailLength = [](const uint8_t* p, uint64_t left) -> uint64_t {
    const auto is = [&](std::initializer_list<uint8_t> bytes) { return BytesAt(p, left, bytes); };
    if (is({0x48, 0x89, 0xC1})) return 3;                          // mov rcx, rax
    if (is({0x48, 0x8B, 0x41})) return left >= 4 ? 4 : 0;         // mov rax, [rcx + disp8]
    if (is({0x48, 0x8B, 0x81})) return left >= 7 ? 7 : 0;         // mov rax, [rcx + disp32]
    if (is({0x48, 0x8B, 0x40})) return left >= 4 ? 4 : 0;         // mov rax, [rax + disp8]
    if (is({0x48, 0x8B, 0x80})) return left >= 7 ? 7 : 0;         // mov rax, [rax + disp32]
    if (is({0x48, 0x8B, 0x49})) return left >= 4 ? 4 : 0;         // mov rcx, [rcx + disp8]
    if (is({0x48, 0x8B, 0x89})) return left >= 7 ? 7 : 0;         // mov rcx, [rcx + disp32]
    if (is({0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00})) return 7;  // mov rcx, [r13 + 0x240]
    if (is({0x49, 0x89, 0x47, 0x10})) return 4;                    // mov [r15 + 0x10], rax
    if (is({0x48, 0x8B, 0x48, 0x08})) return 4;                    // mov rcx, [rax + 8]
    if (is({0x49, 0x01, 0xCE})) return 3;                          // add r14, rcx
    if (is({0x4C, 0x03, 0x71})) return left >= 4 ? 4 : 0;         // add r14, [rcx + disp8]
    if (is({0x4C, 0x03, 0xB1})) return left >= 7 ? 7 : 0;         // add r14, [rcx + disp32]
    if (is({0x49, 0x81, 0xC6})) return left >= 7 ? 7 : 0;         // add r14, imm32
    if (is({0x49, 0x83, 0xC6})) return left >= 4 ? 4 : 0;         // add r14, imm8
    return 0;
  };
  if (at < sizeof kMadeCurrent) return false;
  // The last place the frame was made current, then only the tail.
  for (uint64_t start = at - sizeof kMadeCurrent + 1; start-- > 0;) {
    if (code[start] != kMadeCurrent[0] || std::memcmp(code + start, kMadeCurrent, sizeof kMadeCurrent) != 0) {
      continue;
    }
    uint64_t p = start + sizeof kMadeCurrent;
    while (p < at) {
      const uint64_t length = tailLength(code + p, at - p);
      if (length == 0) return false;
      p += length;
    }
    return p == at;
  }
  return false;
}

uint64_t FrameSlotArgument(uint8_t* out, int64_t disp) {
  static_assert(kCtxFrameLink == 0x240);
  static constexpr uint8_t kCallerFrame[] = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                                             0x48, 0x8B, 0x49, 0x18};                  // mov rcx, [rcx + 0x18]
  static constexpr uint8_t kCopy[] = {0x48, 0x8B, 0x30,                           // mov rsi, [rax]
                                      0x49, 0x89, 0x36,                           // mov [r14], rsi
                                      0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};  // add r14, 8 (imm32)
  if (disp < 1 || disp > INT32_MAX) return 0;
  uint64_t n = 0;
  std::memcpy(out, kCallerFrame, sizeof kCallerFrame);
  n += sizeof kCallerFrame;
  out[n++] = 0x48;  // lea rax, [rcx + disp8 | disp32]
  out[n++] = 0x8D;
  if (disp <= 127) {
    out[n++] = 0x41;
    out[n++] = static_cast<uint8_t>(disp);
  } else {
    out[n++] = 0x81;
    StoreLe32(out + n, static_cast<uint32_t>(disp));
    n += 4;
  }
  std::memcpy(out + n, kCopy, sizeof kCopy);
  return n + sizeof kCopy;
}

uint64_t ShortenFrameArgument(uint8_t* code, uint64_t n, bool frameInRcx, bool frameInRax, bool frameInNewFrame,
                              bool* frameLeft) {
  static_assert(kCtxFrameLink == 0x240);
  static constexpr uint8_t kCallerFrame[11] = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                                               0x48, 0x8B, 0x49, 0x18};                  // mov rcx, [rcx + 0x18]
  static constexpr uint8_t kStore[6] = {0x48, 0x8B, 0x30,   // mov rsi, [rax]
                                        0x49, 0x89, 0x36};  // mov [r14], rsi
  *frameLeft = false;
  if (n < sizeof kCallerFrame + 4 || std::memcmp(code, kCallerFrame, sizeof kCallerFrame) != 0) return n;
  const uint8_t* lea = code + sizeof kCallerFrame;
  if (lea[0] != 0x48 || lea[1] != 0x8D || (lea[2] != 0x41 && lea[2] != 0x81)) return n;  // lea rax, [rcx + d]
  const uint64_t leaBytes = lea[2] == 0x41 ? 4 : 7;
  const uint8_t* store = lea + leaBytes;
  const uint64_t before = sizeof kCallerFrame + leaBytes + sizeof kStore;
  if (n < before || std::memcmp(store, kStore, sizeof kStore) != 0) return n;
  const uint8_t* step = store + sizeof kStore;
  static constexpr uint8_t kStep8[4] = {0x49, 0x83, 0xC6, 0x08};                    // add r14, 8
  static constexpr uint8_t kStep32[7] = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};  // add r14, 8 (imm32)
  uint64_t stepBytes = 0;
  if (n == before + sizeof kStep8 && std::memcmp(step, kStep8, sizeof kStep8) == 0) stepBytes = sizeof kStep8;
  if (n == before + sizeof kStep32 && std::memcmp(step, kStep32, sizeof kStep32) == 0) stepBytes = sizeof kStep32;
  if (stepBytes == 0) return n;
  uint8_t out[40];
  uint64_t m = 0;
  // Where rax holds the caller's frame the slot is read through rax itself
  // (mov rsi, [rax + d]); the copy writes no rax, so rax still holds it
  // for the argument after.
  const bool throughRax = !frameInRcx && frameInRax;
  if (!frameInRcx && !throughRax && frameInNewFrame) {
    out[m++] = 0x49;  // mov rcx, [r15 + 0x18]
    out[m++] = 0x8B;
    out[m++] = 0x4F;
    out[m++] = 0x18;
  } else if (!frameInRcx && !throughRax) {
    std::memcpy(out, kCallerFrame, sizeof kCallerFrame);
    m = sizeof kCallerFrame;
  }
  out[m++] = 0x48;  // mov rsi, [rcx + d] / mov rsi, [rax + d]
  out[m++] = 0x8B;
  out[m++] = static_cast<uint8_t>((lea[2] == 0x41 ? 0x71 : 0xB1) & (throughRax ? 0xF8 : 0xFF));
  for (uint64_t i = 3; i < leaBytes; ++i) out[m++] = lea[i];
  std::memcpy(out + m, kStore + 3, 3);  // mov [r14], rsi
  m += 3;
  std::memcpy(out + m, step, stepBytes);
  m += stepBytes;
  std::memcpy(code, out, m);
  *frameLeft = true;
  return m;
}

namespace {

// The length of rex, opcode, ModRM (reg, [r14 + disp8 | disp32]) at p (4
// or 7), its displacement into *disp; 0 for any other instruction.
uint64_t R14SlotInstruction(const uint8_t* p, uint64_t left, uint8_t rex, uint8_t opcode, uint8_t reg,
                            int32_t* disp) {
  if (left < 4 || p[0] != rex || p[1] != opcode) return 0;
  const uint8_t modrm = p[2];
  if ((modrm & 7) != 6 || ((modrm >> 3) & 7) != reg) return 0;
  if ((modrm >> 6) == 1) {
    *disp = static_cast<int8_t>(p[3]);
    return 4;
  }
  if ((modrm >> 6) != 2 || left < 7) return 0;
  *disp = static_cast<int32_t>(Disp32At(p + 3));
  return 7;
}

// The /digits of the operations an argument may compute in its register:
// add and sub (the sums and differences made in a temporary of their own
// that the generators write on the slot itself).
bool RegisterOperationDigit(uint8_t digit) { return digit == 0 || digit == 5; }

// The length of op rsi, imm8 / imm32 (48 83 / 48 81, ModRM 11 digit rsi)
// at p of such an operation; 0 for any other instruction.
uint64_t RsiImmediateOperation(const uint8_t* p, uint64_t left) {
  if (left < 4 || p[0] != 0x48 || (p[1] != 0x83 && p[1] != 0x81) || (p[2] & 0xC7) != 0xC6) return 0;
  if (!RegisterOperationDigit(static_cast<uint8_t>((p[2] >> 3) & 7))) return 0;
  if (p[1] == 0x83) return 4;
  return left >= 7 ? 7 : 0;
}

// The store of an argument in ShortenFrameArgument's short form.
constexpr uint8_t kArgumentStore[3] = {0x49, 0x89, 0x36};  // mov [r14], rsi

// The length of the short form's first step at a (left bytes): the
// caller's frame into rcx, from the context's frame word or the new
// frame's link (or, fromRax, from rax); 0 when there is none.
uint64_t CallerFrameIntoRcx(const uint8_t* a, uint64_t left, bool fromRax) {
  static constexpr uint8_t kLoadFrame[11] = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00,  // mov rcx, [r13 + 0x240]
                                             0x48, 0x8B, 0x49, 0x18};                  // mov rcx, [rcx + 0x18]
  static constexpr uint8_t kRcxFromNewFrame[4] = {0x49, 0x8B, 0x4F, 0x18};              // mov rcx, [r15 + 0x18]
  static constexpr uint8_t kRcxFromRax[3] = {0x48, 0x89, 0xC1};                          // mov rcx, rax
  if (left >= sizeof kLoadFrame && std::memcmp(a, kLoadFrame, sizeof kLoadFrame) == 0) return sizeof kLoadFrame;
  if (left >= sizeof kRcxFromNewFrame && std::memcmp(a, kRcxFromNewFrame, sizeof kRcxFromNewFrame) == 0)
    return sizeof kRcxFromNewFrame;
  if (fromRax && left >= sizeof kRcxFromRax && std::memcmp(a, kRcxFromRax, sizeof kRcxFromRax) == 0)
    return sizeof kRcxFromRax;
  return 0;
}

}  // namespace

uint64_t JoinFrameArgumentSteps(uint8_t* code, uint64_t split, uint64_t n) {
  const auto& kStore = kArgumentStore;
  static constexpr uint8_t kStep8[4] = {0x49, 0x83, 0xC6, 0x08};                         // add r14, 8
  static constexpr uint8_t kStep32[7] = {0x49, 0x81, 0xC6, 0x08, 0x00, 0x00, 0x00};      // add r14, 8 (imm32)
  if (split > n) return n;
  // The step that ends the stores before split: add r14, s (imm32 or imm8).
  uint64_t stepAt = 0;
  int64_t step = 0;
  if (split >= 7 && code[split - 7] == 0x49 && code[split - 6] == 0x81 && code[split - 5] == 0xC6) {
    stepAt = split - 7;
    int32_t v = 0;
    std::memcpy(&v, code + split - 4, 4);
    step = v;
  } else if (split >= 4 && code[split - 4] == 0x49 && code[split - 3] == 0x83 && code[split - 2] == 0xC6) {
    stepAt = split - 4;
    step = static_cast<int8_t>(code[split - 1]);
  } else {
    return n;
  }
  // The store right before it: mov [r14], rsi or mov [r14 + d8], rsi.
  const bool storeBefore =
      (stepAt >= 3 && std::memcmp(code + stepAt - 3, kStore, sizeof kStore) == 0) ||
      (stepAt >= 4 && code[stepAt - 4] == 0x49 && code[stepAt - 3] == 0x89 && code[stepAt - 2] == 0x76);
  if (!storeBefore || step < 8 || step > 112 || step % 8 != 0) return n;
  // The bytes after split: one argument in ShortenFrameArgument's short
  // form (the caller's frame into rcx or not, the load from it, the store
  // at r14 and its step of 8), nothing else.
  const uint8_t* a = code + split;
  const uint64_t left = n - split;
  const uint64_t at = CallerFrameIntoRcx(a, left, true);
  // mov rsi, [rcx + d8 | d32], or mov rsi, [rax + d8 | d32] where rax
  // held the caller's frame and no load of rcx comes first.
  const uint8_t d8 = at == 0 && left >= 3 && a[2] == 0x70 ? 0x70 : 0x71;
  const uint8_t d32 = at == 0 && left >= 3 && a[2] == 0xB0 ? 0xB0 : 0xB1;
  uint64_t loadBytes = 0;
  if (left >= at + 4 && a[at] == 0x48 && a[at + 1] == 0x8B && a[at + 2] == d8) loadBytes = 4;
  if (left >= at + 7 && a[at] == 0x48 && a[at + 1] == 0x8B && a[at + 2] == d32) loadBytes = 7;
  if (loadBytes == 0) return n;
  // An argument that computes its value from a slot: the operation on rsi.
  const uint64_t storeAt = at + loadBytes + RsiImmediateOperation(a + at + loadBytes, left - at - loadBytes);
  if (left < storeAt + sizeof kStore || std::memcmp(a + storeAt, kStore, sizeof kStore) != 0) return n;
  const uint64_t tail = storeAt + sizeof kStore;
  const bool step8 = left == tail + sizeof kStep8 && std::memcmp(a + tail, kStep8, sizeof kStep8) == 0;
  const bool step32 = left == tail + sizeof kStep32 && std::memcmp(a + tail, kStep32, sizeof kStep32) == 0;
  if (!step8 && !step32) return n;
  // The earlier step left out: this store lands step bytes on, and its
  // step advances r14 past both.
  uint8_t out[40];
  std::memcpy(out, a, storeAt);
  uint64_t m = storeAt;
  const uint8_t joined[8] = {0x49, 0x89, 0x76, static_cast<uint8_t>(step),        // mov [r14 + step], rsi
                             0x49, 0x83, 0xC6, static_cast<uint8_t>(step + 8)};   // add r14, step + 8
  std::memcpy(out + m, joined, sizeof joined);
  m += sizeof joined;
  std::memmove(code + stepAt, out, m);
  return stepAt + m;
}

uint64_t DropArgumentStep(uint8_t* code, uint64_t n) {
  // add r14, imm32 or add r14, imm8 at the end.
  uint64_t stepAt = 0;
  if (n >= 7 && code[n - 7] == 0x49 && code[n - 6] == 0x81 && code[n - 5] == 0xC6) {
    stepAt = n - 7;
  } else if (n >= 4 && code[n - 4] == 0x49 && code[n - 3] == 0x83 && code[n - 2] == 0xC6) {
    stepAt = n - 4;
  } else {
    return n;
  }
  // mov [r14], rsi or mov [r14 + d8], rsi right before it.
  const uint8_t* s = code + stepAt;
  const bool store = (stepAt >= 3 && s[-3] == 0x49 && s[-2] == 0x89 && s[-1] == 0x36) ||
                     (stepAt >= 4 && s[-4] == 0x49 && s[-3] == 0x89 && s[-2] == 0x76);
  return store ? stepAt : n;
}

bool FindTempSlotOperation(const uint8_t* copy, uint64_t copyBytes, const uint8_t* operation, uint64_t operationBytes,
                           TempSlotOperation* op) {
  // op qword [r14 + temp], simm32 after mov r15, [r14 + slot];
  // mov [r14 + temp], r15. The operation's head is read first: most units
  // that follow a copy are no such operation.
  if (operationBytes < 8 || operation[0] != 0x49 || operation[1] != 0x81) return false;
  const uint8_t digit = static_cast<uint8_t>((operation[2] >> 3) & 7);
  if (!RegisterOperationDigit(digit)) return false;
  int32_t slot = 0;
  int32_t temp = 0;
  const uint64_t load = R14SlotInstruction(copy, copyBytes, 0x4D, 0x8B, 7, &slot);
  if (load == 0) return false;
  const uint64_t store = R14SlotInstruction(copy + load, copyBytes - load, 0x4D, 0x89, 7, &temp);
  if (store == 0 || load + store != copyBytes || slot == temp) return false;
  int32_t target = 0;
  const uint64_t at = R14SlotInstruction(operation, operationBytes, 0x49, 0x81, digit, &target);
  if (at == 0 || at + 4 != operationBytes || target != temp) return false;
  int32_t value = 0;
  std::memcpy(&value, operation + at, 4);
  *op = TempSlotOperation{temp, slot, value, digit};
  return true;
}

bool CopyBesideTempOperation(const uint8_t* code, uint64_t n, const TempSlotOperation& op) {
  const uint64_t load = SlotInstructionLength(code, n, 0x4D, 0x8B, 7);  // mov r15, [r14 | r13 + source]
  if (load == 0) return false;
  int32_t source = 0;
  if (R14SlotInstruction(code, load, 0x4D, 0x8B, 7, &source) == load && source == op.temp) return false;
  int32_t destination = 0;
  return R14SlotInstruction(code + load, n - load, 0x4D, 0x89, 7, &destination) == n - load &&
         destination != op.slot && destination != op.temp;
}

uint64_t ArgumentFromSlotOperation(uint8_t* code, uint64_t n, const TempSlotOperation& op) {
  const auto& kStore = kArgumentStore;
  // ShortenFrameArgument's short form: the caller's frame into rcx (or
  // none: rax or rcx holds it), mov rsi, [rcx | rax + temp], the store at
  // r14 and its step.
  const uint64_t at = CallerFrameIntoRcx(code, n, false);
  if (n < at + 4 || code[at] != 0x48 || code[at + 1] != 0x8B) return n;
  const uint8_t modrm = code[at + 2];
  const uint8_t base = modrm & 7;  // 1 rcx, 0 rax
  if ((base != 0 && base != 1) || ((modrm >> 3) & 7) != 6) return n;
  uint64_t loadBytes = 0;
  int64_t disp = 0;
  if ((modrm >> 6) == 1) {
    loadBytes = 4;
    disp = static_cast<int8_t>(code[at + 3]);
  } else if ((modrm >> 6) == 2 && n >= at + 7) {
    loadBytes = 7;
    disp = Disp32At(code + at + 3);
  } else {
    return n;
  }
  if (disp != op.temp || !RegisterOperationDigit(op.operation)) return n;
  const uint64_t tail = at + loadBytes;
  if (n < tail + sizeof kStore || std::memcmp(code + tail, kStore, sizeof kStore) != 0) return n;
  uint8_t out[64];
  if (n + kTempOperationGrowth > sizeof out) return n;
  std::memcpy(out, code, at);
  uint64_t m = at;
  out[m++] = 0x48;  // mov rsi, [rcx | rax + slot]
  out[m++] = 0x8B;
  if (op.slot >= -128 && op.slot <= 127) {
    out[m++] = static_cast<uint8_t>(0x70 | base);
    out[m++] = static_cast<uint8_t>(op.slot);
  } else {
    out[m++] = static_cast<uint8_t>(0xB0 | base);
    std::memcpy(out + m, &op.slot, 4);
    m += 4;
  }
  const auto modrmOp = static_cast<uint8_t>(0xC6 | (op.operation << 3));  // op rsi, imm
  if (op.value >= -128 && op.value <= 127) {
    out[m++] = 0x48;
    out[m++] = 0x83;
    out[m++] = modrmOp;
    out[m++] = static_cast<uint8_t>(op.value);
  } else {
    out[m++] = 0x48;
    out[m++] = 0x81;
    out[m++] = modrmOp;
    std::memcpy(out + m, &op.value, 4);
    m += 4;
  }
  std::memcpy(out + m, code + tail, n - tail);  // the store and its step
  m += n - tail;
  std::memcpy(code, out, m);
  return m;
}

void BlankCode(uint8_t* code, uint64_t length) {
  // A run longer than the longest nop costs one jump, not a nop for each 8
  // bytes: jmp rel8 (rel32 past 129 bytes) to the run's end, int3 between.
  constexpr uint64_t kLongestNop = 8;
  if (length > kLongestNop) {
    uint64_t n = 0;
    if (length - 2 <= 127) {
      code[n++] = 0xEB;  // jmp rel8
      code[n++] = static_cast<uint8_t>(length - 2);
    } else {
      code[n++] = 0xE9;  // jmp rel32
      StoreLe32(code + n, static_cast<uint32_t>(length - 5));
      n += 4;
    }
    std::memset(code + n, 0xCC, length - n);
    return;
  }
  // The long nops: nop dword [rax + rax + 0] (8 bytes) and the shorter
  // forms.
  static constexpr uint8_t kNops[8][8] = {
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  if (length != 0) std::memcpy(code, kNops[length - 1], length);
}

bool FoldArgumentOffset(uint8_t* add, uint64_t length, uint64_t offset) {
  static constexpr uint8_t kCodeBase[7] = {0x49, 0x8B, 0x85, 0x88, 0x02, 0x00, 0x00};  // mov rax, [r13 + 0x288]
  constexpr uint64_t kAddBytes = 7;  // add r14, imm32
  static_assert(kCtxCodeBase == 0x288);
  if (offset > 127 || length < kAddBytes || add[0] != 0x49 || add[1] != 0x81 || add[2] != 0xC6) return false;
  // The run behind the add: loads of the caller's frame into rcx, loads
  // from it into rsi and stores of rsi at r14, then the call's set-up.
  // Each entry is written whole before it is read: no member has a
  // starting value, so the array is not filled on the way in.
  struct Op {
    uint64_t at, bytes;
    int kind;  // 0 copied, 1 a load of rsi (disp8 / disp32), 2 a store at r14
    int64_t disp;
    uint8_t base;  // a load's base: 1 rcx, 0 rax
  };
  Op ops[64];
  uint64_t count = 0;
  uint64_t p = kAddBytes;
  const auto is = [&](std::initializer_list<uint8_t> bytes) { return BytesAt(add + p, length - p, bytes); };
  const auto disp32 = [&](uint64_t at) { return Disp32At(add + at); };
  const auto atCodeBase = [&] {
    return length - p >= sizeof kCodeBase && std::memcmp(add + p, kCodeBase, sizeof kCodeBase) == 0;
  };
  bool stored = false;
  while (!atCodeBase()) {
    if (count == sizeof ops / sizeof ops[0]) return false;
    Op& o = ops[count++];
    o = Op{p, 0, 0, 0, 1};
    if (is({0x48, 0x89, 0xC1})) {
      o.bytes = 3;  // mov rcx, rax
    } else if (is({0x49, 0x8B, 0x4F, 0x18}) || is({0x48, 0x8B, 0x49, 0x18})) {
      o.bytes = 4;  // mov rcx, [r15 + 0x18] / mov rcx, [rcx + 0x18]
    } else if (is({0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00})) {
      o.bytes = 7;  // mov rcx, [r13 + 0x240]
    } else if (is({0x48, 0x8B, 0x71}) && length - p >= 4) {
      o = Op{p, 4, 1, static_cast<int8_t>(add[p + 3]), 1};  // mov rsi, [rcx + d8]
    } else if (is({0x48, 0x8B, 0xB1}) && length - p >= 7) {
      o = Op{p, 7, 1, disp32(p + 3), 1};  // mov rsi, [rcx + d32]
    } else if (is({0x48, 0x8B, 0x70}) && length - p >= 4) {
      o = Op{p, 4, 1, static_cast<int8_t>(add[p + 3]), 0};  // mov rsi, [rax + d8]
    } else if (is({0x48, 0x8B, 0xB0}) && length - p >= 7) {
      o = Op{p, 7, 1, disp32(p + 3), 0};  // mov rsi, [rax + d32]
    } else if (const uint64_t operation = RsiImmediateOperation(add + p, length - p); operation != 0) {
      o.bytes = operation;  // op rsi, imm8 / imm32
    } else if (is({0x49, 0x89, 0x36})) {
      o = Op{p, 3, 2, 0, 1};  // mov [r14], rsi
    } else if (is({0x49, 0x89, 0x76}) && length - p >= 4) {
      o = Op{p, 4, 2, static_cast<int8_t>(add[p + 3]), 1};  // mov [r14 + d8], rsi
    } else {
      return false;
    }
    if (o.kind == 2) {
      if (o.disp < 0 || o.disp > 112) return false;
      stored = true;
    }
    p += o.bytes;
  }
  if (!stored) return false;
  // The stores move on by offset. The add's bytes go to the longer forms:
  // a store made longer than it must be, or a load of disp8 written with
  // disp32 (3 bytes more each), so that the run ends where it ended.
  bool wide[64] = {};
  uint64_t grown = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Op& o = ops[i];
    if (o.kind != 2) continue;
    wide[i] = o.disp + static_cast<int64_t>(offset) > 127;
    grown += (o.bytes == 3 ? 1 : 0) + (wide[i] ? 3 : 0);
  }
  for (uint64_t i = 0; i < count && grown < kAddBytes; ++i) {
    const Op& o = ops[i];
    const bool narrow = (o.kind == 1 && o.bytes == 4) || o.kind == 2;
    if (!narrow || wide[i]) continue;
    wide[i] = true;
    grown += 3;
  }
  if (grown != kAddBytes) return false;
  uint8_t out[64 * 7];
  uint64_t m = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Op& o = ops[i];
    if (o.kind == 0) {
      std::memcpy(out + m, add + o.at, o.bytes);
      m += o.bytes;
      continue;
    }
    const int64_t d = o.kind == 2 ? o.disp + static_cast<int64_t>(offset) : o.disp;
    out[m++] = o.kind == 2 ? 0x49 : 0x48;
    out[m++] = o.kind == 2 ? 0x89 : 0x8B;
    if (wide[i] || o.bytes == 7) {
      out[m++] = o.kind == 2 ? 0xB6 : static_cast<uint8_t>(0xB0 | o.base);  // [r14 + d32] / [rcx | rax + d32]
      const auto v = static_cast<uint32_t>(static_cast<int32_t>(d));
      std::memcpy(out + m, &v, 4);
      m += 4;
    } else {
      out[m++] = o.kind == 2 ? 0x76 : static_cast<uint8_t>(0x70 | o.base);  // [r14 + d8] / [rcx | rax + d8]
      out[m++] = static_cast<uint8_t>(d);
    }
  }
  if (m != p) return false;
  std::memcpy(add, out, m);
  return true;
}

namespace {

constexpr uint8_t kRaxFromLink[7] = {0x49, 0x8B, 0x85, 0x40, 0x02, 0x00, 0x00};  // mov rax, [r13 + 0x240]
constexpr uint8_t kRcxFromLink[7] = {0x49, 0x8B, 0x8D, 0x40, 0x02, 0x00, 0x00};  // mov rcx, [r13 + 0x240]
constexpr uint8_t kRcxCaller[4] = {0x48, 0x8B, 0x49, 0x18};                      // mov rcx, [rcx + 0x18]

// The length of lea rax, [rcx + disp8 | disp32] at p (4 or 7), 0 for any
// other instruction.
uint64_t RcxLeaLength(const uint8_t* p, uint64_t left) {
  if (left < 4 || p[0] != 0x48 || p[1] != 0x8D) return 0;
  if (p[2] == 0x41) return 4;
  return p[2] == 0x81 && left >= 7 ? 7 : 0;
}

// lea rax, [rcx + d] at lea (of leaBytes) as mov reg, [rcx + d] at out,
// reg 0 (rax) or 1 (rcx); the bytes written.
uint64_t LoadFromRcx(uint8_t* out, const uint8_t* lea, uint64_t leaBytes, uint8_t reg) {
  uint8_t copy[7];
  std::memcpy(copy, lea, leaBytes);
  out[0] = 0x48;
  out[1] = 0x8B;
  out[2] = static_cast<uint8_t>(copy[2] | (reg << 3));
  for (uint64_t i = 3; i < leaBytes; ++i) out[i] = copy[i];
  return leaBytes;
}

}  // namespace

uint64_t ShortenLateObjectLoad(uint8_t* code, uint64_t n) {
  static_assert(kCtxFrameLink == 0x240);
  if (n < 14 || std::memcmp(code, kRaxFromLink, 7) != 0 || std::memcmp(code + 7, kRcxFromLink, 7) != 0) return n;
  const uint64_t lea = RcxLeaLength(code + 14, n - 14);
  if (lea == 0 || n != 14 + lea + 3) return n;
  const uint8_t* load = code + 14 + lea;
  if (load[0] != 0x48 || load[1] != 0x8B || load[2] != 0x08) return n;  // mov rcx, [rax]
  std::memmove(code, code + 7, 7);
  return 7 + LoadFromRcx(code + 7, code + 14, lea, 1);
}

uint64_t ShortenLinkedObjectLoad(uint8_t* code, uint64_t n, bool frameInRax, bool rcxWrittenNext) {
  if (n < 11 || std::memcmp(code, kRcxFromLink, 7) != 0 || std::memcmp(code + 7, kRcxCaller, 4) != 0) return n;
  const uint64_t lea = RcxLeaLength(code + 11, n - 11);
  if (lea == 0 || n != 11 + lea + 3) return n;
  const uint8_t* load = code + 11 + lea;
  if (load[0] != 0x48 || load[1] != 0x8B || load[2] != 0x00) return n;  // mov rax, [rax]
  if (!frameInRax) return 11 + LoadFromRcx(code + 11, code + 11, lea, 0);
  uint8_t copy[7];
  std::memcpy(copy, code + 11, lea);
  if (rcxWrittenNext) {
    const uint64_t m = LoadFromRcx(code, copy, lea, 0);
    code[2] = static_cast<uint8_t>(code[2] & ~uint8_t{7});  // mov rax, [rax + d]
    return m;
  }
  code[0] = 0x48;  // mov rcx, rax
  code[1] = 0x89;
  code[2] = 0xC1;
  return 3 + LoadFromRcx(code + 3, copy, lea, 0);
}

uint64_t ShortenImmediateOperation(uint8_t* code, uint64_t n) {
  if (n != 13 || code[0] != 0x48 || code[1] != 0xBB) return n;  // mov rbx, imm64
  if (code[10] != 0x48 || !SlotOperation(code[11]) || code[12] != 0x18) return n;  // op [rax], rbx
  int64_t value;
  std::memcpy(&value, code + 2, 8);
  if (value < INT32_MIN || value > INT32_MAX) return n;
  const uint8_t op = code[11];
  uint8_t digit = 0;
  switch (op) {
    case 0x01: digit = 0; break;
    case 0x09: digit = 1; break;
    case 0x21: digit = 4; break;
    case 0x29: digit = 5; break;
    case 0x31: digit = 6; break;
    case 0x39: digit = 7; break;
    default: break;
  }
  const auto imm = static_cast<uint32_t>(static_cast<int32_t>(value));
  code[0] = 0x48;
  code[1] = op == 0x89 ? 0xC7 : 0x81;  // mov qword [rax], simm32 / op qword [rax], simm32
  code[2] = static_cast<uint8_t>(digit << 3);
  std::memcpy(code + 3, &imm, 4);
  return 7;
}

namespace {

// ModRM (mod, reg, r14) and the displacement of [r14 + disp], disp not 0;
// with rm 5, of [r13 + disp].
uint64_t PutR14Slot(uint8_t* out, uint8_t reg, int32_t disp, uint8_t rm = 6) {
  const bool short8 = disp >= 1 && disp <= 127;
  out[0] = static_cast<uint8_t>((short8 ? 0x40 : 0x80) | (reg << 3) | rm);
  if (short8) {
    out[1] = static_cast<uint8_t>(disp);
    return 2;
  }
  std::memcpy(out + 1, &disp, 4);
  return 5;
}

// The /digit of op r/m64, imm32 (0x81) for the operation's r/m, reg opcode;
// mov takes 0xC7 /0.
uint8_t ImmediateDigit(uint8_t opcode) {
  switch (opcode) {
    case 0x09: return 1;
    case 0x21: return 4;
    case 0x29: return 5;
    case 0x31: return 6;
    case 0x39: return 7;
    default: return 0;  // 0x89 (mov), 0x01 (add)
  }
}

}  // namespace

namespace {

// WriteSlotOperation with the left slot's base: ModRM rm 6 r14, 5 r13
// (with REX.B).
template <uint8_t leftRm>
uint64_t WriteOperationOnSlot(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right, bool onSlot,
                              uint64_t* lastAt) {
  uint64_t m = 0;
  const uint64_t leftSlot = left >= 1 && left <= 127 ? 4 : 7;  // lea rax, [r14 + left]
  if (source != SlotSource::Immediate) {
    // mov r15, [r14 + right], or [r13 + right]
    out[m++] = 0x4D;
    out[m++] = 0x8B;
    m += PutR14Slot(out + m, 7, right, source == SlotSource::Context ? 5 : 6);
    // Before the rewrites: lea rax, [right]; mov rcx, rax; lea rax, [left];
    // mov r15, [rcx]; then the operation.
    *lastAt = m + 3 + leftSlot + 3;
    if (onSlot) {
      out[m++] = 0x4D;  // op [r14 + left], r15
      out[m++] = opcode;
      m += PutR14Slot(out + m, 7, left, leftRm);
    } else {
      out[m++] = 0x49;  // lea rax, [r14 + left]
      out[m++] = 0x8D;
      m += PutR14Slot(out + m, 0, left, leftRm);
      out[m++] = 0x4C;  // op [rax], r15
      out[m++] = opcode;
      out[m++] = 0x38;
    }
    return m;
  }
  // Before the rewrites: lea rax, [left]; mov rbx, imm64; then the operation.
  *lastAt = leftSlot + 10;
  const uint8_t form = opcode == 0x89 ? 0xC7 : 0x81;
  const uint8_t digit = ImmediateDigit(opcode);
  if (onSlot) {
    out[m++] = 0x49;  // op qword [r14 + left], simm32
    out[m++] = form;
    m += PutR14Slot(out + m, digit, left, leftRm);
  } else {
    out[m++] = 0x49;  // lea rax, [r14 + left]
    out[m++] = 0x8D;
    m += PutR14Slot(out + m, 0, left, leftRm);
    out[m++] = 0x48;  // op qword [rax], simm32
    out[m++] = form;
    out[m++] = static_cast<uint8_t>(digit << 3);
  }
  std::memcpy(out + m, &right, 4);
  return m + 4;
}

}  // namespace

uint64_t WriteSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                            bool onSlot, uint64_t* lastAt) {
  return WriteOperationOnSlot<6>(out, opcode, left, source, right, onSlot, lastAt);
}

uint64_t WriteContextSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                   bool onSlot, uint64_t* lastAt) {
  return WriteOperationOnSlot<5>(out, opcode, left, source, right, onSlot, lastAt);
}

uint64_t WriteDataSlotOperation(uint8_t* out, uint8_t opcode, int32_t left, uint8_t source, int32_t right,
                                uint64_t* lastAt) {
  uint64_t m = 0;
  if (source != SlotSource::Immediate) {
    out[m++] = 0x49;  // lea rax, [r14 + right], or [r13 + right]
    out[m++] = 0x8D;
    m += PutR14Slot(out + m, 0, right, source == SlotSource::Context ? 5 : 6);
    out[m++] = 0x48;  // mov rcx, rax
    out[m++] = 0x89;
    out[m++] = 0xC1;
  }
  out[m++] = 0x49;  // mov rax, [r13 + module data]
  out[m++] = 0x8B;
  m += PutR14Slot(out + m, 0, static_cast<int32_t>(kCtxModuleData), 5);
  out[m++] = 0x48;  // mov rax, [rax + left]
  out[m++] = 0x8B;
  m += PutR14Slot(out + m, 0, left, 0);
  if (source != SlotSource::Immediate) {
    out[m++] = 0x4C;  // mov r15, [rcx]
    out[m++] = 0x8B;
    out[m++] = 0x39;
    *lastAt = m;
    out[m++] = 0x4C;  // op [rax], r15
    out[m++] = opcode;
    out[m++] = 0x38;
    return m;
  }
  // Before the rewrite the operation was mov rbx, imm64; op [rax], rbx.
  *lastAt = m + 10;
  out[m++] = 0x48;  // op qword [rax], simm32
  out[m++] = opcode == 0x89 ? 0xC7 : 0x81;
  out[m++] = static_cast<uint8_t>(ImmediateDigit(opcode) << 3);
  std::memcpy(out + m, &right, 4);
  return m + 4;
}

uint64_t WriteSlotShift(uint8_t* out, bool rightward, int32_t left, uint8_t count, uint64_t* lastAt) {
  uint64_t m = 0;
  out[m++] = 0x49;  // lea rax, [r14 + left]
  out[m++] = 0x8D;
  m += PutR14Slot(out + m, 0, left);
  *lastAt = m;
  out[m++] = 0x48;  // shl / shr qword [rax], imm8
  out[m++] = 0xC1;
  out[m++] = rightward ? 0x28 : 0x20;
  out[m++] = count;
  return m;
}

uint64_t WriteSlotMulDiv(uint8_t* out, uint8_t form, int32_t left, int64_t value, int64_t reportLine,
                         uint64_t* lastAt) {
  uint64_t m = PutBytes(out, {0x41, 0x54});  // push r12
  out[m++] = 0x49;                           // lea rax, [r14 + left]
  out[m++] = 0x8D;
  m += PutR14Slot(out + m, 0, left);
  m += LoadScratchImm(out + m, value);  // mov r11, value
  m += PutBytes(out + m, {0x48, 0x89, 0xC1, 0x48, 0x8B, 0x01,   // mov rcx, rax; mov rax, [rcx]
                          0x48, 0x31, 0xD2});                  // xor rdx, rdx
  if (form == SlotMulDiv::Multiply) {
    m += MulScratch(out + m);  // mul r11
  } else {
    if (reportLine != -1) m += DivNegReport(out + m, static_cast<uint32_t>(reportLine));
    m += PutBytes(out + m, {0x48, 0x99, 0x49, 0xF7, 0xFB});  // cqo; idiv r11
  }
  // mov [rcx], rax (rdx)
  m += PutBytes(out + m, {0x48, 0x89, static_cast<uint8_t>(form == SlotMulDiv::Remainder ? 0x11 : 0x01)});
  *lastAt = m;
  return m + PutBytes(out + m, {0x41, 0x5C});  // pop r12
}

namespace {

// The length of mov r15, [r14 | r13 + disp8 | disp32] at p (4 or 7); 0 for
// any other instruction.
uint64_t SlotLoadR15Length(const uint8_t* p, uint64_t left) { return SlotInstructionLength(p, left, 0x4D, 0x8B, 7); }

// Rewrites op [rax], ... that follows lea rax, [base + disp] (at code + at,
// lea bytes long; the operation tail bytes) as op [base + disp], ...: the
// operation's REX gains REX.B, its ModRM keeps its reg field and takes the
// slot's base and displacement. Answers the sequence's new length.
uint64_t OperateOnSlot(uint8_t* code, uint64_t at, uint64_t lea, uint64_t tail) {
  const uint8_t* slot = code + at;  // lea rax, [base + disp]: REX 0x49, 0x8D, ModRM, disp
  const uint8_t* op = slot + lea;
  uint8_t out[16];
  uint64_t m = 0;
  out[m++] = static_cast<uint8_t>(op[0] | 1);  // REX.B: the slot's base
  out[m++] = op[1];
  out[m++] = static_cast<uint8_t>((slot[2] & 0xC7) | (op[2] & 0x38));  // the operation's reg, the slot's base and disp
  for (uint64_t i = 3; i < lea; ++i) out[m++] = slot[i];
  for (uint64_t i = 3; i < tail; ++i) out[m++] = op[i];  // the immediate
  for (uint64_t i = 0; i < m; ++i) code[at + i] = out[i];
  return at + m;
}

}  // namespace

uint64_t FoldSlotCompare(uint8_t* code, uint64_t n) {
  // The right value read from its slot into r15 first, or none.
  const uint64_t at = SlotLoadR15Length(code, n);
  const uint64_t lea = SlotLeaLength(code + at, n - at);
  if (lea == 0) return n;
  const uint8_t* op = code + at + lea;
  const uint64_t tail = n - at - lea;
  const bool withR15 = at != 0 && tail == 3 && op[0] == 0x4C && op[1] == 0x39 && op[2] == 0x38;  // cmp [rax], r15
  const bool withImm = at == 0 && tail == 7 && op[0] == 0x48 && op[1] == 0x81 && op[2] == 0x38;  // cmp qword [rax], simm32
  if (!withR15 && !withImm) return n;
  return OperateOnSlot(code, at, lea, tail);  // both keep the compare's /7 or r15 in the reg field
}

uint64_t FoldSlotOperation(uint8_t* code, uint64_t n) {
  const uint64_t at = SlotLoadR15Length(code, n);
  const uint64_t lea = SlotLeaLength(code + at, n - at);
  if (lea == 0) return n;
  const uint8_t* op = code + at + lea;
  const uint64_t tail = n - at - lea;
  if (tail < 3) return n;
  const uint8_t digit = (op[2] >> 3) & 7;
  const bool onRax = (op[2] & 0xC7) == 0;  // [rax], no displacement
  bool known = false;
  if (at != 0) {
    // op [rax], r15
    known = tail == 3 && op[0] == 0x4C && onRax && digit == 7 &&
            (op[1] == 0x89 || op[1] == 0x01 || op[1] == 0x29 || op[1] == 0x21 || op[1] == 0x09 || op[1] == 0x31);
  } else if (tail == 7 && op[0] == 0x48 && onRax) {
    // mov qword [rax], simm32 / add, or, and, sub, xor qword [rax], simm32
    known = (op[1] == 0xC7 && digit == 0) ||
            (op[1] == 0x81 && (digit == 0 || digit == 1 || digit == 4 || digit == 5 || digit == 6));
  } else if (tail == 3 && op[0] == 0x48 && onRax) {
    known = op[1] == 0xFF && (digit == 0 || digit == 1);  // inc / dec qword [rax]
  }
  if (!known) return n;
  return OperateOnSlot(code, at, lea, tail);
}

uint64_t ResultZeroTest(uint8_t* out, int64_t width) {
  uint64_t n = 0;
  switch (width) {
    case 0: return PutBytes(out, {0x48, 0x83, 0xF8, 0x00});              // cmp rax, 0
    case 1: n = PutBytes(out, {0x4C, 0x0F, 0xB6, 0x18}); break;          // movzx r11, byte ptr [rax]
    case 2: n = PutBytes(out, {0x4C, 0x0F, 0xB7, 0x18}); break;          // movzx r11, word ptr [rax]
    case 4: n = PutBytes(out, {0x44, 0x8B, 0x18}); break;                // mov r11d, dword ptr [rax]
    default: n = PutBytes(out, {0x4C, 0x8B, 0x18}); break;               // mov r11, qword ptr [rax]
  }
  return n + PutBytes(out + n, {0x49, 0x83, 0xFB, 0x00});                // cmp r11, 0
}

uint64_t LoadLocalSigned(uint8_t* out, int64_t type, int32_t offset) {
  uint64_t n;
  switch (type) {
    case TypeCode::SDword: n = PutBytes(out, {0x4C, 0x63, 0x9D}); break;        // movsxd r11, dword ptr [rbp + disp32]
    case TypeCode::Char: n = PutBytes(out, {0x4C, 0x0F, 0xBE, 0x9D}); break;    // movsx r11, byte ptr [rbp + disp32]
    default: n = PutBytes(out, {0x4C, 0x0F, 0xBF, 0x9D}); break;                // movsx r11, word ptr [rbp + disp32]
  }
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  n += 4;
  n += PutBytes(out + n, {0x4C, 0x89, 0x9D});                                   // mov qword ptr [rbp + disp32], r11
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  return n + 4;
}

uint64_t CopyToPushedAddress(uint8_t* out, uint32_t size) {
  uint64_t n = PutBytes(out, {0x48, 0x89, 0xC6, 0x5F});  // mov rsi, rax; pop rdi
  n += PutBytes(out + n, {0x48, 0xC7, 0xC1});            // mov rcx, imm32
  StoreLe32(out + n, size);
  n += 4;
  return n + PutBytes(out + n, {0xF3, 0xA4});  // rep movsb
}

uint64_t NarrowElementLoad(uint8_t* out, int64_t type) {
  switch (type) {
    case TypeCode::Byte: return PutBytes(out, {0x48, 0x0F, 0xB6, 0x09});   // movzx rcx, byte ptr [rcx]
    case TypeCode::Char: return PutBytes(out, {0x48, 0x0F, 0xBE, 0x09});   // movsx rcx, byte ptr [rcx]
    case TypeCode::Word: return PutBytes(out, {0x48, 0x0F, 0xB7, 0x09});   // movzx rcx, word ptr [rcx]
    case TypeCode::SWord: return PutBytes(out, {0x48, 0x0F, 0xBF, 0x09});  // movsx rcx, word ptr [rcx]
    case TypeCode::Dword: return PutBytes(out, {0x8B, 0x09});              // mov ecx, dword ptr [rcx]
    case TypeCode::SDword: return PutBytes(out, {0x48, 0x63, 0x09});       // movsxd rcx, dword ptr [rcx]
    default: return 0;
  }
}

uint64_t LoadScratchImm(uint8_t* out, int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    const uint64_t n = PutBytes(out, {0x49, 0xC7, 0xC3});  // mov r11, simm32
    StoreLe32(out + n, static_cast<uint32_t>(value));
    return n + 4;
  }
  const uint64_t n = PutBytes(out, {0x49, 0xBB});  // movabs r11, imm64
  StoreLe32(out + n, static_cast<uint32_t>(value));
  StoreLe32(out + n + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
  return n + 8;
}

uint64_t DivNegReport(uint8_t* out, uint32_t line) {
  uint64_t n = PutBytes(out, {0x50, 0x4C, 0x09, 0xD8, 0x58});  // push rax; or rax, r11; pop rax
  n += PutBytes(out + n, {0x79, 0x00});                        // jns over the call (its length below)
  const uint64_t from = n;
  n += PutBytes(out + n, {0x50, 0x51, 0x52, 0x56, 0x57, 0x41, 0x50, 0x41, 0x51, 0x41, 0x52, 0x41, 0x53,
                          0x53});                    // push rax ... r11, rbx
  n += PutBytes(out + n, {0x48, 0x89, 0xE3});        // mov rbx, rsp
  n += PutBytes(out + n, {0x48, 0x83, 0xE4, 0xF0});  // and rsp, -16
  n += PutBytes(out + n, {0xBF});                    // mov edi, line
  StoreLe32(out + n, line);
  n += 4;
  n += PutBytes(out + n, {0x49, 0x8B, 0x84, 0x24});  // mov rax, [r12 + the service table]
  StoreLe32(out + n, static_cast<uint32_t>(kEftServiceTable));
  n += 4;
  n += PutBytes(out + n, {0x48, 0x8B, 0x80});        // mov rax, [rax + the report's entry]
  StoreLe32(out + n, static_cast<uint32_t>(kSvcDivNegLog));
  n += 4;
  n += PutBytes(out + n, {0xFF, 0xD0});              // call rax
  n += PutBytes(out + n, {0x48, 0x89, 0xDC, 0x5B});  // mov rsp, rbx; pop rbx
  n += PutBytes(out + n, {0x41, 0x5B, 0x41, 0x5A, 0x41, 0x59, 0x41, 0x58, 0x5F, 0x5E, 0x5A, 0x59,
                          0x58});                    // pop r11 ... rax
  out[from - 1] = static_cast<uint8_t>(n - from);
  return n;
}

uint64_t StoreLogicalOutcome(uint8_t* out, bool value) {
  static_assert(kCtxCmpFlag == 0x210);
  const uint8_t v = value ? 1 : 0;
  const uint8_t other = value ? 0 : 1;
  const uint64_t n = PutBytes(out, {0x48, 0xC7, 0x01, v, 0, 0, 0});  // mov qword ptr [rcx], v
  return n + PutBytes(out + n, {0x49, 0xC7, 0x85, 0x10, 0x02, 0, 0, other, 0, 0, 0});  // mov qword ptr [r13 + 0x210], other
}

uint64_t CastToDouble(uint8_t* out, bool single, bool inRegister) {
  uint64_t n = 0;
  if (single) {
    if (inRegister) n += PutBytes(out + n, {0x66, 0x0F, 0x6E, 0xC0});  // movd xmm0, eax
    else n += PutBytes(out + n, {0xF3, 0x0F, 0x10, 0x00});             // movss xmm0, [rax]
    n += PutBytes(out + n, {0xF3, 0x0F, 0x5A, 0xC0});                  // cvtss2sd xmm0, xmm0
  } else {
    if (!inRegister) n += PutBytes(out + n, {0x48, 0x8B, 0x00});  // mov rax, [rax]
    n += PutBytes(out + n, {0xF2, 0x48, 0x0F, 0x2A, 0xC0});       // cvtsi2sd xmm0, rax
  }
  return n + PutBytes(out + n, {0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
}

uint64_t CastToSingle(uint8_t* out, int64_t source, bool inRegister) {
  uint64_t n = 0;
  if (source == TypeCode::Float || source == TypeCode::CDouble) {
    if (inRegister) n += PutBytes(out + n, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
    else n += PutBytes(out + n, {0xF2, 0x0F, 0x10, 0x00});                   // movsd xmm0, [rax]
    n += PutBytes(out + n, {0xF2, 0x0F, 0x5A, 0xC0});                        // cvtsd2ss xmm0, xmm0
  } else if (source == TypeCode::CFloat) {
    if (inRegister) n += PutBytes(out + n, {0x66, 0x0F, 0x6E, 0xC0});  // movd xmm0, eax
    else n += PutBytes(out + n, {0xF3, 0x0F, 0x10, 0x00});             // movss xmm0, [rax]
  } else {
    if (!inRegister) n += PutBytes(out + n, {0x48, 0x8B, 0x00});  // mov rax, [rax]
    n += PutBytes(out + n, {0xF3, 0x48, 0x0F, 0x2A, 0xC0});       // cvtsi2ss xmm0, rax
  }
  return n + PutBytes(out + n, {0x66, 0x0F, 0x7E, 0xC0});  // movd eax, xmm0
}

uint64_t LoadNarrowIntoPtrReg(uint8_t* out, int64_t width, bool sign) {
  if (width == 1 || width == 2) {
    const auto op2 = static_cast<uint8_t>((sign ? 0xBE : 0xB6) + (width == 2 ? 1 : 0));
    return PutBytes(out, {0x48, 0x0F, op2, 0x08});  // movzx/movsx rcx, byte|word [rax]
  }
  return sign ? PutBytes(out, {0x48, 0x63, 0x08})  // movsxd rcx, dword [rax]
              : PutBytes(out, {0x8B, 0x08});       // mov ecx, [rax]
}

uint64_t ReloadThroughPtrReg(uint8_t* out, RightReload form) {
  switch (form) {
    case RightReload::SignedByte: return PutBytes(out, {0x48, 0x0F, 0xBE, 0x09});        // movsx rcx, byte [rcx]
    case RightReload::SignedWord: return PutBytes(out, {0x48, 0x0F, 0xBF, 0x09});        // movsx rcx, word [rcx]
    case RightReload::DoubleToInt: return PutBytes(out, {0xF2, 0x48, 0x0F, 0x2C, 0x09}); // cvttsd2si rcx, [rcx]
    case RightReload::Qword: return PutBytes(out, {0x48, 0x8B, 0x09});                   // mov rcx, [rcx]
    case RightReload::Dword: return PutBytes(out, {0x8B, 0x09});                         // mov ecx, [rcx]
    case RightReload::SignedDword: return PutBytes(out, {0x48, 0x63, 0x09});             // movsxd rcx, [rcx]
    case RightReload::Word: return PutBytes(out, {0x48, 0x0F, 0xB7, 0x09});              // movzx rcx, word [rcx]
    case RightReload::CFloatToInt: return PutBytes(out, {0xF3, 0x48, 0x0F, 0x2C, 0x09}); // cvttss2si rcx, [rcx]
  }
  return 0;
}

uint64_t DoubleToIntThroughPtrReg(uint8_t* out, bool rbxReg, bool single, bool toUnsigned) {
  const uint8_t prefix = single ? 0xF3 : 0xF2;
  if (toUnsigned) {
    // As the unsigned sequence of the numeric conversion, into rbx or r15:
    // from 2^63 up reduced by 2^63 and the top bit set back.
    const uint8_t rex = rbxReg ? 0x48 : 0x49, low = rbxReg ? 3 : 7;
    const uint8_t cvt = rbxReg ? 0x48 : 0x4C;
    uint64_t n = PutBytes(out, {prefix, 0x0F, 0x10, 0x01});  // movss / movsd xmm0, [rcx]
    if (single) n += PutBytes(out + n, {0xF3, 0x0F, 0x5A, 0xC0});  // cvtss2sd xmm0, xmm0
    n += PutBytes(out + n, {rex, static_cast<uint8_t>(0xB8 | low), 0, 0, 0, 0, 0, 0, 0xE0, 0x43});  // mov R, 2^63
    return n + PutBytes(out + n, {0x66, rex, 0x0F, 0x6E, static_cast<uint8_t>(0xC8 | low),   // movq xmm1, R
                                  0x66, 0x0F, 0x2F, 0xC1,                                   // comisd xmm0, xmm1
                                  0x73, 0x07,                                               // jae +7
                                  0xF2, cvt, 0x0F, 0x2C, static_cast<uint8_t>(0xC0 | low << 3),  // cvttsd2si R, xmm0
                                  0xEB, 0x0E,                                               // jmp +14
                                  0xF2, 0x0F, 0x5C, 0xC1,                                   // subsd xmm0, xmm1
                                  0xF2, cvt, 0x0F, 0x2C, static_cast<uint8_t>(0xC0 | low << 3),  // cvttsd2si R, xmm0
                                  rex, 0x0F, 0xBA, static_cast<uint8_t>(0xF8 | low), 0x3F});  // btc R, 63
  }
  return rbxReg ? PutBytes(out, {prefix, 0x48, 0x0F, 0x2C, 0x19})   // cvttsd2si / cvttss2si rbx, [rcx]
                : PutBytes(out, {prefix, 0x4C, 0x0F, 0x2C, 0x39});  // cvttsd2si / cvttss2si r15, [rcx]
}

uint64_t MovReg(uint8_t* out, uint32_t dst, uint32_t src) {
  return PutBytes(out, {static_cast<uint8_t>(src >= 8 ? 0x4C : 0x48), 0x89,
                        static_cast<uint8_t>(0xC0 | (src & 7) << 3 | dst)});  // mov dst, src
}

uint64_t MovResultToPtrReg(uint8_t* out) { return PutBytes(out, {0x48, 0x89, 0xC1}); }  // mov rcx, rax

uint64_t KeepRightResult(uint8_t* out) { return PutBytes(out, {0x49, 0x89, 0xC7}); }  // mov r15, rax

uint64_t KeptRightZeroTest(uint8_t* out, bool viaAddress) {
  return viaAddress ? PutBytes(out, {0x49, 0x83, 0x3F, 0x00})   // cmp qword ptr [r15], 0
                    : PutBytes(out, {0x49, 0x83, 0xFF, 0x00});  // cmp r15, 0
}

uint64_t LeftZeroJump(uint8_t* out) {
  return PutBytes(out, {0x48, 0x83, 0x39, 0x00,   // cmp qword ptr [rcx], 0
                        0x0F, 0x84, 0, 0, 0, 0});  // je rel32
}

uint64_t InPlaceNot(uint8_t* out) { return PutBytes(out, {0x48, 0xF7, 0x10}); }  // not qword ptr [rax]
uint64_t InPlaceNeg(uint8_t* out) { return PutBytes(out, {0x48, 0xF7, 0x18}); }  // neg qword ptr [rax]
uint64_t InPlaceFlipSign(uint8_t* out) {
  return PutBytes(out, {0x48, 0x0F, 0xBA, 0x38, 0x3F});  // btc qword ptr [rax], 63
}

// The integer operator group: the multiplication by r11, the division
// by it, a constant into it and the widening of the result.

uint64_t MulScratch(uint8_t* out) { return PutBytes(out, {0x49, 0xF7, 0xE3}); }  // mul r11

void LoadScratchConst(TYantCompiler* c, uint64_t* count, int64_t value) {
  *count += LoadScratchImm(c->InstrBuf + *count, value);
}

void Divide(TYantCompiler* c, uint64_t* count, bool divUnsigned) {
  if (divUnsigned) {
    *count += PutBytes(c->InstrBuf + *count, {0x31, 0xD2});        // xor edx, edx
    *count += PutBytes(c->InstrBuf + *count, {0x49, 0xF7, 0xF3});  // div r11
    return;
  }
  *count += PutBytes(c->InstrBuf + *count, {0x48, 0x99});  // cqo
  (void)EmitRequest(c, count, {.op = OpIdiv, .operands = 1, .reg1 = AsmReg::R11});
}

uint64_t ExtendResultByType(uint8_t* out, int64_t type) {
  return EmitExtendRegToInt64(out, type, ExtendReg::Result);
}

// The conditional operator (operators_conditional.cpp): a frame slot
// cleared, the address of a temporary, one word of a result moved from the
// second branch's temporary (then cleared) to the first's, and the back
// link of a moved string.
uint64_t ClearFrameSlot(uint8_t* out, int64_t offset) {
  uint64_t n = PutBytes(out, {0x48, 0xC7, 0x85});  // mov qword ptr [rbp + disp32], 0
  StoreLe32(out + n, static_cast<uint32_t>(offset));
  StoreLe32(out + n + 4, 0);
  return n + 8;
}

uint64_t TempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg) { return EmitX86TempAddress(out, t, reg); }

void MoveGroup(uint8_t* out, uint64_t* n, uint32_t k) {
  const auto d = static_cast<uint8_t>(k);
  *n += PutBytes(out + *n, {0x48, 0x8B, 0x50, d,                          // mov rdx, [rax + k]
                            0x48, 0x89, 0x51, d,                          // mov [rcx + k], rdx
                            0x48, 0xC7, 0x40, d, 0x00, 0x00, 0x00, 0x00});  // mov qword ptr [rax + k], 0
}

void StringFixup(uint8_t* out, uint64_t* n) {
  *n += PutBytes(out + *n, {0x48, 0x8B, 0x51, 0x08,   // mov rdx, [rcx + 8]
                            0x48, 0x85, 0xD2,         // test rdx, rdx
                            0x74, 0x08,               // je +8
                            0x48, 0x8D, 0x41, 0x08,   // lea rax, [rcx + 8]
                            0x48, 0x89, 0x42, 0xF8});  // mov [rdx - 8], rax
}

// [rax] -= [rcx], both doubles, through xmm0.
void DoubleSubInPlaceAt(TYantCompiler* c, uint64_t* count) {
  if (!InstrFits(c, *count)) return;
  *count += PutBytes(c->InstrBuf + *count, {0xF2, 0x0F, 0x10, 0x00,    // movsd xmm0, qword [rax]
                                            0xF2, 0x0F, 0x5C, 0x01,    // subsd xmm0, qword [rcx]
                                            0xF2, 0x0F, 0x11, 0x00});  // movsd qword [rax], xmm0
}

// The binary operators' fixed sequences (operators_stores.cpp,
// operators_native.cpp, operators_compare.cpp): the conversion of a value
// in rax for the store into a C double or float element, or from one into
// an integer; the unsigned select of rax or r11 (cmovb / cmovae rax, r11);
// rbx (rbxReg) or r15 = a 64-bit constant (movabs).
uint64_t ConvertForStore(uint8_t* out, StoreConversion form) {
  switch (form) {
    case StoreConversion::IntToCDouble:
      return PutBytes(out, {0xF2, 0x48, 0x0F, 0x2A, 0xC0,    // cvtsi2sd xmm0, rax
                            0x66, 0x48, 0x0F, 0x7E, 0xC0});  // movq rax, xmm0
    case StoreConversion::IntToCFloat:
      return PutBytes(out, {0xF3, 0x48, 0x0F, 0x2A, 0xC0,    // cvtsi2ss xmm0, rax
                            0x66, 0x0F, 0x7E, 0xC0});        // movd eax, xmm0
    case StoreConversion::CFloatToInt:
      return PutBytes(out, {0x66, 0x0F, 0x6E, 0xC0,          // movd xmm0, eax
                            0xF3, 0x48, 0x0F, 0x2C, 0xC0});  // cvttss2si rax, xmm0
    case StoreConversion::DoubleToInt:
      return PutBytes(out, {0x66, 0x48, 0x0F, 0x6E, 0xC0,    // movq xmm0, rax
                            0xF2, 0x48, 0x0F, 0x2C, 0xC0});  // cvttsd2si rax, xmm0
    case StoreConversion::CFloatToQword: {
      const uint64_t n = PutBytes(out, {0x66, 0x0F, 0x6E, 0xC0,     // movd xmm0, eax
                                        0xF3, 0x0F, 0x5A, 0xC0});   // cvtss2sd xmm0, xmm0
      return n + UnsignedTruncation(out + n);
    }
    case StoreConversion::DoubleToQword: {
      const uint64_t n = PutBytes(out, {0x66, 0x48, 0x0F, 0x6E, 0xC0});  // movq xmm0, rax
      return n + UnsignedTruncation(out + n);
    }
    case StoreConversion::None: break;
  }
  return 0;
}

uint64_t SelectUnsigned(uint8_t* out, bool less) {
  return PutBytes(out, {0x49, 0x0F, static_cast<uint8_t>(less ? 0x42 : 0x43), 0xC3});  // cmovb / cmovae rax, r11
}

uint64_t LoadConst64(uint8_t* out, bool rbxReg, uint64_t v) {
  uint64_t n = PutBytes(out, {static_cast<uint8_t>(rbxReg ? 0x48 : 0x49), static_cast<uint8_t>(rbxReg ? 0xBB : 0xBF)});
  for (int k = 0; k < 8; ++k) out[n++] = static_cast<uint8_t>(v >> (8 * k));
  return n;
}

// The SSE forms of the floating-point operators (operators_float*.cpp):
// movq xmm0, rax; movq xmm1, r15; op xmm0, qword ptr [r15] (op: the
// mulsd, divsd or subsd opcode byte).
uint64_t MovqXmm0FromRax(uint8_t* out) { return PutBytes(out, {0x66, 0x48, 0x0F, 0x6E, 0xC0}); }
uint64_t MovqXmm1FromR15(uint8_t* out) { return PutBytes(out, {0x66, 0x49, 0x0F, 0x6E, 0xCF}); }
uint64_t SseOpFromR15(uint8_t* out, uint8_t op) { return PutBytes(out, {0xF2, 0x41, 0x0F, op, 0x07}); }

namespace {

// The opcode byte of the scalar double operation (mulsd, divsd, subsd, addsd).
uint8_t SseArithOpcode(FloatArith op) {
  return op == FloatArith::Mul ? 0x59 : op == FloatArith::Div ? 0x5E : op == FloatArith::Sub ? 0x5C : 0x58;
}

}  // namespace

// Operators, operands, expressions and statements.

// The float of rax (inRegister, its bits) or at [rax] onto the x87 stack,
// which widens or narrows it as the store takes it: push rax; fld
// dword|qword [rsp]; pop rax, or fld dword|qword [rax]. Its store: fstp
// dword|qword [rax].
uint64_t HoldFloatConverted(uint8_t* out, bool fromSingle, bool inRegister) {
  const uint8_t op = fromSingle ? 0xD9 : 0xDD;
  if (inRegister) return PutBytes(out, {0x50, op, 0x04, 0x24, 0x58});
  return PutBytes(out, {op, 0x00});
}

uint64_t StoreHeldFloat(uint8_t* out, bool single) { return PutBytes(out, {single ? uint8_t{0xD9} : uint8_t{0xDD}, 0x18}); }

// A conditional jump on a relation of the last compare: 0F 8x rel32 (far)
// or 7x rel8, its displacement 0; the rel8 of one re-aimed d bytes away.
uint64_t RelationBranch(uint8_t* out, Relation r, bool unsign, bool far) {
  static constexpr uint8_t kSigned[6] = {0x4, 0x5, 0xC, 0xF, 0xE, 0xD};    // e, ne, l, g, le, ge
  static constexpr uint8_t kUnsigned[6] = {0x4, 0x5, 0x2, 0x7, 0x6, 0x3};  // e, ne, b, a, be, ae
  const uint8_t cc = (unsign ? kUnsigned : kSigned)[static_cast<int>(r)];
  if (far) return PutBytes(out, {0x0F, static_cast<uint8_t>(0x80 | cc), 0, 0, 0, 0});
  return PutBytes(out, {static_cast<uint8_t>(0x70 | cc), 0});
}

void AimShortBranch(uint8_t* at, int64_t d) { at[1] = static_cast<uint8_t>(d - 2); }

// mov dst, src of request registers (rax to rdi, r8 to r15).
uint64_t MovRequestReg(uint8_t* out, int64_t dst, int64_t src) {
  const auto hw = [](int64_t reg) {
    return static_cast<uint32_t>(reg >= AsmReg::R8 ? reg - AsmReg::R8 + 8 : reg - 1);
  };
  return MovReg(out, hw(dst), hw(src));
}

// mov reg, [rcx] (REX.W 8B) rewritten as movsxd reg, dword [rcx].
void SignExtendDwordLoad(uint8_t* code, uint64_t n) {
  if (n == 3 && (code[0] == 0x48 || code[0] == 0x4C) && code[1] == 0x8B) code[1] = 0x63;
}

// The spill into the context's scratch word that SpillThenAddressLoad
// recognises rewritten as mov rcx, rax, the loads after it moved up.
uint64_t KeepSpilledAddress(uint8_t* code, uint64_t n) {
  if (!SpillThenAddressLoad(code, n)) return 0;
  const uint64_t kept = KeepInRcx(code);
  std::memmove(code + kept, code + kScratchSpillBytes, n - kScratchSpillBytes);
  return kScratchSpillBytes - kept;
}

// The struct copy of size bytes from the address in rax to the address
// pushed before it.
void CopyStructToPushed(uint8_t* buf, uint64_t* n, uint64_t size) {
  *n += CopyToPushedAddress(buf + *n, static_cast<uint32_t>(size));
}

// The integer or float of rax converted for a float store: an integer
// through fild (push rax; fild qword [rsp]; pop rax), a double into a
// double through xmm0 (movq xmm0, rax: *viaSse), any other float through
// fld of its width; the store of what it held at [rax] (movq [rax], xmm0,
// or fstp of the destination's width).
uint64_t IntToFloatHeld(uint8_t* out, bool integer, bool sourceDouble, bool single, bool* viaSse) {
  *viaSse = false;
  if (integer) return PutBytes(out, {0x50, 0xDF, 0x2C, 0x24, 0x58});
  if (sourceDouble && !single) {
    *viaSse = true;
    return MovqXmm0FromRax(out);
  }
  return PutBytes(out, {0x50, sourceDouble ? uint8_t{0xDD} : uint8_t{0xD9}, 0x04, 0x24, 0x58});
}

uint64_t StoreFloatHeld(uint8_t* out, bool single, bool viaSse) {
  if (viaSse) return PutBytes(out, {0x66, 0x0F, 0xD6, 0x00});  // movq qword [rax], xmm0
  return StoreHeldFloat(out, single);
}

// A 4-byte float copied through the stack: push rax, or mov eax, [rax];
// push rax; then pop rcx; mov [rax], ecx.
uint64_t HoldSingle(uint8_t* out, bool inRegister) {
  return inRegister ? PutBytes(out, {0x50}) : PutBytes(out, {0x8B, 0x00, 0x50});
}

uint64_t StoreHeldSingle(uint8_t* out) { return PutBytes(out, {0x59, 0x89, 0x08}); }

// The floating-point arithmetic in place (d0 op= d1 on ARM64 only; none
// here: the table's FloatOperateAtResult is null). The general path, in
// both forms through xmm0 (movsd, addsd|mulsd|divsd|subsd, movsd): the
// right value first, then the operation at the left address in rax (for
// mul, div and sub the right value or its address in r15). The default
// form reads the right value before the left operand is resolved, as it
// always has, and keeps it in r15 meanwhile: the resolution may call the
// executive, which keeps r15 but not xmm0.
void FloatAddRight(float_ops::Seq& s, bool value, bool native) {
  if (!native) {
    s.Load(AsmReg::R15, AsmReg::Rax, 0);  // mov r15, qword [rax]
  } else if (value) {
    s.Fixed(MovqXmm0FromRax);
  } else {
    s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x10, 0x00}); });  // movsd xmm0, qword [rax]
  }
}

void FloatAddLeft(float_ops::Seq& s, bool native) {
  if (!native) s.Fixed([](uint8_t* out) { return PutBytes(out, {0x66, 0x49, 0x0F, 0x6E, 0xC7}); });  // movq xmm0, r15
  s.Fixed([](uint8_t* out) {
    const uint64_t n = PutBytes(out, {0xF2, 0x0F, 0x58, 0x00});  // addsd xmm0, qword [rax]
    return n + PutBytes(out + n, {0xF2, 0x0F, 0x11, 0x00});      // movsd qword [rax], xmm0
  });
}

void FloatOperateLeft(float_ops::Seq& s, FloatArith op, bool value, bool native) {
  const uint8_t sse = SseArithOpcode(op);
  s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x10, 0x00}); });  // movsd xmm0, qword [rax]
  if (native && value) {
    s.Fixed(MovqXmm1FromR15);
    s.Fixed([sse](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, sse, 0xC1}); });  // op xmm0, xmm1
  } else {
    s.Fixed([sse](uint8_t* out) { return SseOpFromR15(out, sse); });
  }
  s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x11, 0x00}); });  // movsd qword [rax], xmm0
}

// The general path with one operand already in xmm0. The right value
// held: for the add, addsd xmm0, qword [rax] (the right value first, as
// the general path adds); for mul, div and sub, movapd xmm1, xmm0, the
// left double into xmm0 and op xmm0, xmm1. The left value held: op xmm0,
// qword [r15]. Then movsd qword [rax], xmm0.
void FloatOperateHeld(float_ops::Seq& s, FloatArith op, bool rightHeld) {
  const uint8_t sse = SseArithOpcode(op);
  if (!rightHeld) {
    s.Fixed([sse](uint8_t* out) { return SseOpFromR15(out, sse); });
  } else if (op == FloatArith::Add) {
    s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x58, 0x00}); });  // addsd xmm0, qword [rax]
  } else {
    s.Fixed([sse](uint8_t* out) {
      uint64_t n = PutBytes(out, {0x66, 0x0F, 0x28, 0xC8});       // movapd xmm1, xmm0
      n += PutBytes(out + n, {0xF2, 0x0F, 0x10, 0x00});           // movsd xmm0, qword [rax]
      return n + PutBytes(out + n, {0xF2, 0x0F, sse, 0xC1});      // op xmm0, xmm1
    });
  }
  s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x11, 0x00}); });  // movsd qword [rax], xmm0
}

// The held left value operated on with the right double at rax, before
// the left temporary's address is taken: op xmm0, qword [rax].
void FloatOperateHeldAtRight(float_ops::Seq& s, FloatArith op) {
  const uint8_t sse = SseArithOpcode(op);
  s.Fixed([sse](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, sse, 0x00}); });
}

uint64_t HeldFloatIntoCopyReg(uint8_t* out) { return PutBytes(out, {0x66, 0x48, 0x0F, 0x7E, 0xC3}); }  // movq rbx, xmm0

// A double copied into a temporary through xmm0, where the next operation
// finds it held: movsd xmm0, qword [rax], and movsd qword [rax], xmm0.
uint64_t LoadDoubleHeld(uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x10, 0x00}); }
uint64_t StoreDoubleHeld(uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x11, 0x00}); }

// The add of a right double to the left value held in xmm0, where the n
// bytes of code are the right operand's preparation (its address in rax):
// the right double into xmm1, addsd xmm1, xmm0 and movapd xmm0, xmm1, so
// that the right value is the first operand as the general path adds. A
// preparation that is a lone lea rax, [r14 | r13 + disp] becomes the load
// from that slot (rax is not written). The new length; code has room for
// the bytes added.
uint64_t FloatAddHeldLeft(uint8_t* code, uint64_t n) {
  const uint64_t lea = SlotLeaLength(code, n);
  uint64_t m = n;
  if (lea != 0 && lea == n) {
    uint8_t slot[8];
    for (uint64_t i = 2; i < lea; ++i) slot[i - 2] = code[i];
    m = PutBytes(code, {0xF2, 0x41, 0x0F, 0x10});  // movsd xmm1, qword [r14 | r13 + disp]
    code[m++] = static_cast<uint8_t>(slot[0] | (1 << 3));
    for (uint64_t i = 1; i + 2 < lea; ++i) code[m++] = slot[i];
  } else {
    m += PutBytes(code + m, {0xF2, 0x0F, 0x10, 0x08});  // movsd xmm1, qword [rax]
  }
  m += PutBytes(code + m, {0xF2, 0x0F, 0x58, 0xC8});  // addsd xmm1, xmm0
  return m + PutBytes(code + m, {0x66, 0x0F, 0x28, 0xC1});  // movapd xmm0, xmm1
}

// The held value moved aside for a copy into another held temporary:
// movapd xmm1, xmm0. The operation of the value held in xmm0 with it, in
// the general path's operand order. The left value in xmm0: op xmm0, xmm1,
// or for the add addsd xmm1, xmm0 and movapd xmm0, xmm1 (the right value
// first, as the general path adds). The left value in xmm1: addsd xmm0,
// xmm1, or op xmm1, xmm0 and movapd xmm0, xmm1.
uint64_t HeldIntoSecond(uint8_t* out) { return PutBytes(out, {0x66, 0x0F, 0x28, 0xC8}); }

void FloatOperateSecond(float_ops::Seq& s, FloatArith op, bool leftInSecond) {
  const uint8_t sse = SseArithOpcode(op);
  if (leftInSecond) {
    if (op == FloatArith::Add) {
      s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x58, 0xC1}); });  // addsd xmm0, xmm1
      return;
    }
    s.Fixed([sse](uint8_t* out) {
      const uint64_t n = PutBytes(out, {0xF2, 0x0F, sse, 0xC8});  // op xmm1, xmm0
      return n + PutBytes(out + n, {0x66, 0x0F, 0x28, 0xC1});     // movapd xmm0, xmm1
    });
    return;
  }
  if (op != FloatArith::Add) {
    s.Fixed([sse](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, sse, 0xC1}); });  // op xmm0, xmm1
    return;
  }
  s.Fixed([](uint8_t* out) {
    const uint64_t n = PutBytes(out, {0xF2, 0x0F, 0x58, 0xC8});  // addsd xmm1, xmm0
    return n + PutBytes(out + n, {0x66, 0x0F, 0x28, 0xC1});      // movapd xmm0, xmm1
  });
}

// A running sum kept in xmm2 across a loop: its load from the frame slot,
// movsd xmm2, [r14 + disp8 | disp32]; the add of the term in xmm0 to it,
// addsd xmm0, xmm2 (the term first) and movapd xmm2, xmm0.
uint64_t LoadRunningSum(uint8_t* out, int32_t disp) {
  if (disp >= -128 && disp < 128) {
    return PutBytes(out, {0xF2, 0x41, 0x0F, 0x10, 0x56, static_cast<uint8_t>(disp)});
  }
  const uint64_t n = PutBytes(out, {0xF2, 0x41, 0x0F, 0x10, 0x96});
  StoreLe32(out + n, static_cast<uint32_t>(disp));
  return n + 4;
}

uint64_t AddToRunningSum(uint8_t* out) {
  const uint64_t n = PutBytes(out, {0xF2, 0x0F, 0x58, 0xC2});  // addsd xmm0, xmm2
  return n + PutBytes(out + n, {0x66, 0x0F, 0x28, 0xD0});      // movapd xmm2, xmm0
}

// The store of the value held in xmm0 at the address the n bytes of code
// leave in rax (a destination's resolution): movsd qword [rax], xmm0 after
// them, or, where they are a lone lea rax, [r14 | r13 + disp], the store
// into that slot itself (rax is not written). The new length; code has
// room for the bytes added.
uint64_t StoreHeldAtAddress(uint8_t* code, uint64_t n) {
  const uint64_t lea = SlotLeaLength(code, n);
  if (lea == 0 || lea != n) return n + PutBytes(code + n, {0xF2, 0x0F, 0x11, 0x00});
  uint8_t slot[8];
  for (uint64_t i = 2; i < lea; ++i) slot[i - 2] = code[i];
  uint64_t m = PutBytes(code, {0xF2, 0x41, 0x0F, 0x11});  // movsd qword [r14 | r13 + disp], xmm0
  for (uint64_t i = 0; i + 2 < lea; ++i) code[m++] = slot[i];
  return m;
}

namespace {

// The length of an instruction KeepsResultAddress accepts at p (4, 6 or
// 9), 0 for any other.
uint64_t KeptAddressInstructionLength(const uint8_t* p, uint64_t left) {
  const auto arith = [](uint8_t op) { return op == 0x58 || op == 0x59 || op == 0x5C || op == 0x5E; };
  if (left >= 4 && p[0] == 0xF2 && p[1] == 0x0F && arith(p[2]) && (p[3] == 0xC1 || p[3] == 0xC8)) return 4;
  if (left >= 4 && p[0] == 0x66 && p[1] == 0x0F && p[2] == 0x28 && (p[3] == 0xC1 || p[3] == 0xC8)) return 4;
  if (left >= 5 && p[0] == 0xF2 && p[1] == 0x41 && p[2] == 0x0F && (p[3] == 0x10 || arith(p[3]))) {
    const uint8_t modrm = p[4];
    const uint8_t reg = (modrm >> 3) & 7;
    const uint8_t rm = modrm & 7;
    const uint8_t mod = modrm >> 6;
    if (reg > 1 || (rm != 5 && rm != 6)) return 0;
    if (mod == 1 && left >= 6) return 6;
    if (mod == 2 && left >= 9) return 9;
  }
  return 0;
}

}  // namespace

// A member's resolution (cmp byte [rax], 0; add rax, imm32) ending at at,
// whose address the next instruction alone uses (movsd | addsd | mulsd |
// subsd | divsd xmm0, [rax], movsd xmm1, [rax] or movsd [rax], xmm0):
// after it only instructions KeepsResultAddress accepts, then one that
// writes rax without reading it (lea | mov rax, [r14 | r13 + disp]) or,
// where endFree, the end of code. The add is left out and its offset goes
// into that instruction's displacement ([rax + disp8 | disp32]), so rax
// keeps the object's address. The new length (n where the steps are
// others) and the offset in *disp (0 where nothing changed).
uint64_t FoldMemberOffset(uint8_t* code, uint64_t n, uint64_t at, bool endFree, int64_t* disp) {
  *disp = 0;
  if (at < 9 || at + 4 > n) return n;
  const uint8_t* add = code + at - 6;
  if (code[at - 9] != 0x80 || code[at - 8] != 0x38 || code[at - 7] != 0x00 || add[0] != 0x48 || add[1] != 0x05) {
    return n;
  }
  const int64_t offset = static_cast<int32_t>(LoadLe32(add + 2));
  if (offset <= 0) return n;
  const uint8_t* use = code + at;
  const uint8_t op = use[2];
  const bool load = (op == 0x10 || op == 0x58 || op == 0x59 || op == 0x5C || op == 0x5E) && use[3] == 0x00;
  const bool second = op == 0x10 && use[3] == 0x08;
  const bool store = op == 0x11 && use[3] == 0x00;
  if (use[0] != 0xF2 || use[1] != 0x0F || !(load || second || store)) return n;
  uint64_t pos = at + 4;
  while (pos < n) {
    const uint64_t len = KeptAddressInstructionLength(code + pos, n - pos);
    if (len == 0) break;
    pos += len;
  }
  if (pos == n ? !endFree
               : SlotLeaLength(code + pos, n - pos) == 0 &&
                     SlotInstructionLength(code + pos, n - pos, 0x49, 0x8B, 0) == 0) {
    return n;
  }
  const bool short8 = offset < 128;
  uint8_t out[12];
  uint64_t m = 0;
  out[m++] = 0xF2;
  out[m++] = 0x0F;
  out[m++] = op;
  out[m++] = static_cast<uint8_t>(use[3] | (short8 ? 0x40 : 0x80));
  if (short8) {
    out[m++] = static_cast<uint8_t>(offset);
  } else {
    StoreLe32(out + m, static_cast<uint32_t>(offset));
    m += 4;
  }
  // The rest moves to its place after the new instruction (the code only
  // shrinks: the add's 6 bytes go, at most 4 come).
  const uint64_t restFrom = at + 4;
  const uint64_t restTo = at - 6 + m;
  for (uint64_t i = 0; i < m; ++i) code[at - 6 + i] = out[i];
  for (uint64_t i = 0; restFrom + i < n; ++i) code[restTo + i] = code[restFrom + i];
  *disp = offset;
  return n - (restFrom - restTo);
}

// movsd qword [rax + disp8 | disp32], xmm0 (disp 0: [rax]).
uint64_t StoreHeldAtDisp(uint8_t* out, int64_t disp) {
  if (disp == 0) return PutBytes(out, {0xF2, 0x0F, 0x11, 0x00});
  if (disp > 0 && disp < 128) return PutBytes(out, {0xF2, 0x0F, 0x11, 0x40, static_cast<uint8_t>(disp)});
  const uint64_t m = PutBytes(out, {0xF2, 0x0F, 0x11, 0x80});
  StoreLe32(out + m, static_cast<uint32_t>(disp));
  return m + 4;
}

// Whether the n bytes of code are only instructions that leave rax as it
// is and write no memory: op xmm0 | xmm1, qword [r14 | r13 + disp] (movsd
// loads, addsd, mulsd, subsd, divsd), op xmm0, xmm1 and op xmm1, xmm0, and
// movapd between the two. Any other byte makes it false.
bool KeepsResultAddress(const uint8_t* code, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    const uint64_t len = KeptAddressInstructionLength(code + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The store above at the end of code, with the temporary's lea rax, [r14 +
// disp32 | disp8] before it where it is there: 11, 8 or 4 bytes; 0 where
// code ends otherwise.
uint64_t HeldStoreTail(const uint8_t* code, uint64_t size, int64_t frameOffset) {
  if (size < 4) return 0;
  const uint8_t* store = code + size - 4;
  if (store[0] != 0xF2 || store[1] != 0x0F || store[2] != 0x11 || store[3] != 0x00) return 0;
  if (size >= 11) {
    const uint8_t* lea = store - 7;
    if (lea[0] == 0x49 && lea[1] == 0x8D && lea[2] == 0x86 && static_cast<int32_t>(LoadLe32(lea + 3)) == frameOffset) {
      return 11;
    }
  }
  if (size >= 8) {
    const uint8_t* lea = store - 4;
    if (lea[0] == 0x49 && lea[1] == 0x8D && lea[2] == 0x46 && static_cast<int8_t>(lea[3]) == frameOffset) return 8;
  }
  return 4;
}

// The floating-point comparisons, through xmm0 (left) and xmm1 (right)
// with ucomisd, both as doubles (a C float widened exactly). The right
// value waits in r15 while the left operand is resolved (the resolution
// may call the executive, which keeps r15 but not the xmm registers): mov
// r15, rax from a register (inRegister: native code's value), else mov
// r15, qword [rax]; a C float through cvtss2sd xmm1 and movq r15, xmm1.
void FloatRightHeld(float_ops::Seq& s, bool inRegister, bool single) {
  if (!single) {
    if (inRegister) {
      s.Fixed([](uint8_t* out) { return PutBytes(out, {0x49, 0x89, 0xC7}); });  // mov r15, rax
    } else {
      s.Fixed([](uint8_t* out) { return PutBytes(out, {0x4C, 0x8B, 0x38}); });  // mov r15, qword [rax]
    }
    return;
  }
  if (inRegister) {
    s.Fixed([](uint8_t* out) {
      return PutBytes(out, {0x66, 0x0F, 0x6E, 0xC8,    // movd xmm1, eax
                            0xF3, 0x0F, 0x5A, 0xC9});  // cvtss2sd xmm1, xmm1
    });
  } else {
    s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF3, 0x0F, 0x5A, 0x08}); });  // cvtss2sd xmm1, dword [rax]
  }
  s.Fixed([](uint8_t* out) { return PutBytes(out, {0x66, 0x49, 0x0F, 0x7E, 0xCF}); });  // movq r15, xmm1
}

namespace {

// The left value at [rax] into xmm0 (movsd, or cvtss2sd of a C float) and
// the held right value into xmm1 (movq xmm1, r15).
void LeftAndRightInXmm(float_ops::Seq& s, bool leftSingle) {
  if (leftSingle) {
    s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF3, 0x0F, 0x5A, 0x00}); });  // cvtss2sd xmm0, dword [rax]
  } else {
    s.Fixed([](uint8_t* out) { return PutBytes(out, {0xF2, 0x0F, 0x10, 0x00}); });  // movsd xmm0, qword [rax]
  }
  s.Fixed(MovqXmm1FromR15);
}

constexpr uint8_t kJp = 0x7A;
constexpr uint8_t kJne = 0x75;
constexpr uint8_t kJb = 0x72;
constexpr uint8_t kJbe = 0x76;

// The short jump at offset at of the sequence aimed at its end.
void AimOver(float_ops::Seq& s, uint64_t at) {
  if (!s.ok()) return;
  s.c()->InstrBuf[at + 1] = static_cast<uint8_t>(s.size() - (at + 2));
}

}  // namespace

// left == right (ucomisd: equal with ZF set and PF clear, unordered with
// both), the truth value stored at [rcx]: the other value first, jumps
// over the store of equal unless the pair is ordered and equal.
bool FloatEqualityValue(float_ops::Seq& s, bool leftSingle, int64_t equal) {
  LeftAndRightInXmm(s, leftSingle);
  s.StoreImm(1 - equal);
  s.Fixed([](uint8_t* out) { return PutBytes(out, {0x66, 0x0F, 0x2E, 0xC1}); });  // ucomisd xmm0, xmm1
  const uint64_t jumps = s.size();
  s.Fixed([](uint8_t* out) { return PutBytes(out, {kJp, 0, kJne, 0}); });
  s.StoreImm(equal);
  AimOver(s, jumps);
  AimOver(s, jumps + 2);
  return true;
}

// The held right value (as FloatRightHeld, a value only in native code).
void FloatRelationRight(float_ops::Seq& s, bool value, bool native, bool single) {
  FloatRightHeld(s, native && value, single);
}

// The relation of the left value at [rax] to the held right one, its
// truth value stored at [rcx]: 0 first, then ucomisd with the greater side
// asked for first (left > right, left >= right; right > left for <, right
// >= left for <=), so that the above conditions (CF and ZF clear, CF
// clear) are false for an unordered pair, and a jump over the store of 1
// when they do not hold.
void FloatRelationLeft(float_ops::Seq& s, bool leftSingle, Relation r) {
  LeftAndRightInXmm(s, leftSingle);
  s.StoreImm(0);
  const bool rightFirst = r == Relation::Less || r == Relation::LessEq;
  const bool strict = r == Relation::Less || r == Relation::More;
  s.Fixed([rightFirst](uint8_t* out) {
    return PutBytes(out, {0x66, 0x0F, 0x2E, static_cast<uint8_t>(rightFirst ? 0xC8 : 0xC1)});  // ucomisd
  });
  const uint64_t jump = s.size();
  s.Fixed([strict](uint8_t* out) { return PutBytes(out, {strict ? kJbe : kJb, 0}); });
  s.StoreImm(1);
  AimOver(s, jump);
}

}  // namespace zav::gen_x64

namespace zav {

// The address of a temporary into rax (reg 0) or rcx (reg 1): frame
// temporaries from r14, data-area temporaries from the module data word.
uint64_t EmitX86TempAddress(uint8_t* out, const TempVarRecord* t, int64_t reg) {
  const auto r = static_cast<uint8_t>(reg);
  uint64_t n = 0;
  if (t->isFrameTemp == 1) {
    n = gen_x64::PutBytes(out, {0x49, 0x8D, static_cast<uint8_t>(0x86 | r << 3)});  // lea reg, [r14 + offset]
  } else {
    n = gen_x64::PutBytes(out, {0x49, 0x8B, static_cast<uint8_t>(0x85 | r << 3)});  // mov reg, [r13 + module data]
    StoreLe32(out + n, static_cast<uint32_t>(kCtxModuleData));
    n += 4;
    n += gen_x64::PutBytes(out + n, {0x48, 0x8D, static_cast<uint8_t>(0x80 | r << 3 | r)});  // lea reg, [reg + offset]
  }
  StoreLe32(out + n, static_cast<uint32_t>(t->offset));
  return n + 4;
}

}  // namespace zav
