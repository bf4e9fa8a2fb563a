// The C++ halves of the jump contexts (the register work is in jump.S,
// jump_arm64.S on AArch64) and
// the signal-context readers.
#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <initializer_list>

#include "platform/signals.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern "C" {

// Finishes platform_sigsetjmp: jump.S has stored the registers and jumps
// here with the caller's stack, so this returns 0 straight to the caller.
int platform_jump_save_mask(JumpContext* context, int save_mask);
[[noreturn]] void platform_jump_resume(const JumpContext* context, uint32_t value);

namespace {

uint64_t Word(uint64_t address) { return *reinterpret_cast<const uint64_t*>(address); }

#if defined(__x86_64__)
// A call that arrived through the enter routine resumes in the routine's
// caller: its registers, resume address and stack come from the frame
// record, its floating-point control state as the caller had it.
void RebuildThroughEnterRoutine(JumpContext* context) {
  const uint64_t n = platform_enter_frame_size(context->resume);
  if (n == 0) return;
  const uint64_t b = context->rsp + n - zav::kEnterRecordFromTop;
  context->rbx = Word(b + zav::kEnterSavedRbxAt);
  context->r12 = Word(b + zav::kEnterSavedR12At);
  context->r13 = Word(b + zav::kEnterSavedR13At);
  context->r14 = Word(b + zav::kEnterSavedR14At);
  context->r15 = Word(b + zav::kEnterSavedR15At);
  context->rbp = Word(b + zav::kEnterSavedRbpAt);
  context->resume = Word(b + zav::kEnterReturnAt);
  context->rsp += n;
  context->mxcsr = Word(b + zav::kEnterSavedMxcsrAt) & 0xFFFFFFFFu;
  context->x87_cw = Word(b + zav::kEnterSavedX87At) & 0xFFFFu;
}
#elif defined(__aarch64__)
// The same on AArch64: the enter routine's frame starts at the stack
// pointer of the call (B) with x29 and x30, then x19 to x28 at B + 16 and
// d8 to d15 at B + 96; the caller's stack pointer is B + N.
void RebuildThroughEnterRoutine(JumpContext* context) {
  const uint64_t n = platform_enter_frame_size(context->resume);
  if (n == 0) return;
  const uint64_t b = context->rsp;
  uint64_t* words = reinterpret_cast<uint64_t*>(context);
  constexpr int kCalleeWord[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10};  // x19 to x28
  for (int k = 0; k < 10; ++k) words[kCalleeWord[k]] = Word(b + 16 + 8 * static_cast<uint64_t>(k));
  context->rbp = Word(b);
  context->resume = Word(b + 8);
  for (int k = 0; k < 8; ++k) words[14 + k] = Word(b + 96 + 8 * static_cast<uint64_t>(k));
  context->rsp = b + n;
}
#endif

#if defined(__x86_64__)
bool Bytes(const uint8_t* at, std::initializer_list<uint8_t> expected) {
  for (uint8_t b : expected)
    if (*at++ != b) return false;
  return true;
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The frames a jump leaves never run their epilogues, which clear their red
// zones in the address sanitizer's shadow: left poisoned, a frame that later
// takes their place (the next try's save) is reported as overflowing them.
// The jump clears the dead part of the target's stack, below its stack
// pointer: down to this frame when the jump leaves from that stack, else
// (a signal handler on the alternate stack) the 8 MiB below it; and the
// alternate stack itself, which a handler may be leaving.
void ForgetLeftFrames(const JumpContext* context) {
  stack_t alt{};
  bool onAlt = false;
  if (sigaltstack(nullptr, &alt) == 0 && (alt.ss_flags & SS_DISABLE) == 0 && alt.ss_sp != nullptr) {
    __asan_unpoison_memory_region(alt.ss_sp, alt.ss_size);
    onAlt = (alt.ss_flags & SS_ONSTACK) != 0;
  }
  constexpr uint64_t kWindow = uint64_t{8} << 20;
  constexpr uint64_t kLargestStack = uint64_t{256} << 20;
  const uint64_t top = context->rsp;
  const uint64_t here = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  uint64_t low = top > kWindow ? top - kWindow : 0;
  if (!onAlt && here < top && top - here <= kLargestStack) low = here;
  if (low < top) __asan_unpoison_memory_region(reinterpret_cast<void*>(low), top - low);
}
#endif

}  // namespace

int platform_jump_save_mask(JumpContext* context, int save_mask) {
  RebuildThroughEnterRoutine(context);
#if defined(__x86_64__)
  std::memset(context->reserved5, 0, sizeof context->reserved5);
  std::memset(context->reserved9, 0, sizeof context->reserved9);
  std::memset(context->reserved16, 0, sizeof context->reserved16);
#endif
  std::memset(context->signal_mask, 0, sizeof context->signal_mask);
  context->mask_saved = 0;
  if (save_mask != 0) {
    sigset_t current;
    if (sigprocmask(SIG_BLOCK, nullptr, &current) == 0) {
      std::memcpy(&context->signal_mask[0], &current, 8);
      context->mask_saved = 1;
    }
  }
  return 0;
}

void platform_siglongjmp(JumpContext* context, uint64_t value) {
  if (static_cast<uint32_t>(context->mask_saved) != 0) {
    sigset_t mask;
    sigemptyset(&mask);
    std::memcpy(&mask, &context->signal_mask[0], 8);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
#if defined(__SANITIZE_ADDRESS__)
  ForgetLeftFrames(context);
#endif
  uint32_t v = static_cast<uint32_t>(value);
  if (v == 0) v = 1;
  // Generated code reads a C call's result from its context. r13 is only
  // that context where generated code saved the jump; C++ callers leave any
  // value in it, so it is compared, never followed, unless it is the
  // context the enter routine installed for this thread.
  zav::ThreadContext* tc = zav::platform_current_tc();
  if (context->r13 == reinterpret_cast<uint64_t>(tc)) tc->Result = v;
  platform_jump_resume(context, v);
}

#if defined(__x86_64__)
// Recognises the enter routine by its instruction bytes around the call of
// its target and reads the frame size from its prologue, the closest
// sub $imm32, %rsp before the call within 511 bytes.
uint64_t platform_enter_frame_size(uint64_t return_address) {
  if (return_address <= 65536) return 0;
  const auto* ra = reinterpret_cast<const uint8_t*>(return_address);
  if (!Bytes(ra - 3, {0x41, 0xFF, 0xD3})) return 0;              // call *%r11
  if (!Bytes(ra, {0x66, 0x48, 0x0F, 0x6E, 0xC0})) return 0;      // movq %rax, %xmm0
  const uint8_t* call = ra - 3;
  for (uint64_t back = 7; back <= 511; ++back) {
    const uint8_t* at = call - back;
    if (!Bytes(at, {0x48, 0x81, 0xEC})) continue;                // sub $imm32, %rsp
    int32_t imm;
    std::memcpy(&imm, at + 3, sizeof imm);
    return imm > 0 ? static_cast<uint64_t>(imm) + 8 : 0;
  }
  return 0;
}
#elif defined(__aarch64__)
// Recognises the enter routine by its call of the target (blr x17) and the
// word after it (fmov d0, x0, or the restore ldp d8, d9, [sp, #96]), and
// reads the frame size from its prologue, the closest
// stp x29, x30, [sp, #-N]! within 511 words before the call.
uint64_t platform_enter_frame_size(uint64_t return_address) {
  if (return_address <= 65536) return 0;
  const auto* ra = reinterpret_cast<const uint32_t*>(return_address);
  if (ra[-1] != 0xd63f0220u) return 0;
  if (ra[0] != 0x9e670000u && ra[0] != 0x6d4627e8u) return 0;
  for (int64_t back = 2; back <= 511; ++back) {
    const uint32_t w = ra[-back];
    if ((w & ~0x3f8000u) != 0xa9807bfdu) continue;
    int64_t imm = static_cast<int64_t>((w >> 15) & 0x7f);
    if (imm >= 64) imm -= 128;
    return imm < 0 ? static_cast<uint64_t>(-imm * 8) : 0;
  }
  return 0;
}
#endif

}  // extern "C"

#if defined(__x86_64__)
namespace {

// The host's gregs index of each register number of the interface.
constexpr int kHostIndex[PLATFORM_REG_COUNT] = {
    REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL,
};

const greg_t* Gregs(const void* context) {
  return static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
}

}  // namespace

extern "C" {

uint64_t platform_uc_reg(const void* context, int32_t number) {
  if (number < 0 || number >= PLATFORM_REG_COUNT) return 0;
  return static_cast<uint64_t>(Gregs(context)[kHostIndex[number]]);
}

uint64_t platform_uc_fp(const void* context) { return platform_uc_reg(context, PLATFORM_REG_RBP); }
uint64_t platform_uc_lr(const void*) { return 0; }
uint64_t platform_uc_sp(const void* context) { return platform_uc_reg(context, PLATFORM_REG_RSP); }
uint64_t platform_uc_pc(const void* context) { return platform_uc_reg(context, PLATFORM_REG_RIP); }

void platform_uc_set_pc(void* context, uint64_t address) {
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(address);
}

int platform_uc_step_over_break(void*) { return 0; }

}  // extern "C"
#elif defined(__aarch64__)
namespace {

const mcontext_t& Machine(const void* context) { return static_cast<const ucontext_t*>(context)->uc_mcontext; }

}  // namespace

extern "C" {

uint64_t platform_uc_reg(const void* context, int32_t number) {
  if (number < 0 || number >= PLATFORM_REG_COUNT) return 0;
  const mcontext_t& m = Machine(context);
  if (number == PLATFORM_REG_SP) return m.sp;
  if (number == PLATFORM_REG_PC) return m.pc;
  if (number == PLATFORM_REG_PSTATE) return m.pstate;
  return m.regs[number];
}

uint64_t platform_uc_fp(const void* context) { return Machine(context).regs[29]; }
uint64_t platform_uc_lr(const void* context) { return Machine(context).regs[30]; }
uint64_t platform_uc_sp(const void* context) { return Machine(context).sp; }
uint64_t platform_uc_pc(const void* context) { return Machine(context).pc; }

void platform_uc_set_pc(void* context, uint64_t address) {
  static_cast<ucontext_t*>(context)->uc_mcontext.pc = address;
}

int platform_uc_step_over_break(void* context) {
  constexpr uint32_t kBrkMask = 0xFFE0001F;  // brk #imm16
  constexpr uint32_t kBrk = 0xD4200000;
  auto& m = static_cast<ucontext_t*>(context)->uc_mcontext;
  uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const void*>(m.pc), sizeof word);
  if ((word & kBrkMask) != kBrk) return 0;
  m.pc += sizeof word;
  return 1;
}

}  // extern "C"
#endif
