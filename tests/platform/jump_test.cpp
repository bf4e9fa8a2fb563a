#include <signal.h>
#include <string.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

extern "C" {
uint32_t jump_probe(JumpContext* context, uint64_t r13, uint64_t* out,
                    void (*clobber)(JumpContext*, uint64_t), uint64_t value);
void clobber_and_jump(JumpContext* context, uint64_t value);
uint32_t trap_probe();
uint32_t enter_jump_probe(JumpContext* context, uint64_t r13, uint64_t* out,
                          void (*clobber)(JumpContext*, uint64_t), uint64_t value);
extern const uint8_t enter_shape_site[];
extern const uint8_t enter_jump_probe_site[];
}

namespace {

TEST(Jump, ResumeValues) {
  struct Case {
    uint64_t value;
    int result;
  };
  const Case cases[] = {
      {0, 1}, {7, 7}, {uint64_t{1} << 32, 1}, {(uint64_t{1} << 32) + 7, 7}, {0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) {
    JumpContext ctx;
    volatile int passes = 0;
    int r = platform_sigsetjmp(&ctx, 0);
    passes = passes + 1;
    if (r == 0) platform_siglongjmp(&ctx, c.value);
    EXPECT_EQ(r, c.result) << c.value;
    EXPECT_EQ(passes, 2);
  }
}

TEST(Jump, SetjmpSavesNoMask) {
  JumpContext ctx;
  std::memset(&ctx, 0xEE, sizeof ctx);
  volatile int passes = 0;
  int r = platform_setjmp(&ctx);
  passes = passes + 1;
  EXPECT_EQ(ctx.mask_saved, 0u);
  EXPECT_EQ(ctx.reserved5[0], 0u);
  EXPECT_EQ(ctx.signal_mask[0], 0u);
  if (r == 0) platform_siglongjmp(&ctx, 3);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(passes, 2);
}

// The assembly-only save writes the same context as platform_setjmp for a
// caller outside the enter routine, word for word.
TEST(Jump, TheLocalSaveMatchesSetjmpOutsideTheEnterRoutine) {
  JumpContext full;
  JumpContext local;
  std::memset(&full, 0xEE, sizeof full);
  std::memset(&local, 0xEE, sizeof local);
  volatile int passes = 0;
  // Both saved from one call site's frame: only the resume addresses differ.
  const int a = platform_setjmp(&full);
  const int b = a == 0 ? platform_setjmp_local(&local) : 0;
  passes = passes + 1;
  if (a == 0 && b == 0) {
    EXPECT_EQ(local.mask_saved, 0u);
    EXPECT_EQ(std::memcmp(local.reserved5, full.reserved5, sizeof full.reserved5), 0);
    EXPECT_EQ(std::memcmp(local.reserved9, full.reserved9, sizeof full.reserved9), 0);
    EXPECT_EQ(std::memcmp(local.reserved16, full.reserved16, sizeof full.reserved16), 0);
    EXPECT_EQ(std::memcmp(local.signal_mask, full.signal_mask, sizeof full.signal_mask), 0);
    EXPECT_EQ(local.rsp, full.rsp);
    EXPECT_EQ(local.rbp, full.rbp);
    EXPECT_EQ(local.mxcsr, full.mxcsr);
    EXPECT_EQ(local.x87_cw, full.x87_cw);
    platform_siglongjmp(&local, 5);
  }
  EXPECT_EQ(b, 5);
  EXPECT_EQ(passes, 2);
}

TEST(Jump, RestoresCalleeSavedRegistersAndFloatingPointControl) {
  JumpContext ctx;
  uint64_t out[8] = {};
  uint32_t r = jump_probe(&ctx, 0x3333333333333333, out, clobber_and_jump, 9);
  EXPECT_EQ(r, 9u);
  EXPECT_EQ(out[0], 0x1111111111111111u);  // rbx
  EXPECT_EQ(out[1], 0x2222222222222222u);  // r12
  EXPECT_EQ(out[2], 0x3333333333333333u);  // r13
  EXPECT_EQ(out[3], 0x4444444444444444u);  // r14
  EXPECT_EQ(out[4], 0x5555555555555555u);  // r15
  EXPECT_EQ(out[5], 0x6666666666666666u);  // rbp
  EXPECT_EQ(out[6] & 0xFFC0, 0x3F80u);     // MXCSR control bits (flags aside)
  EXPECT_EQ(out[7] & 0xFFFF, 0x077Fu);     // x87 control word
  EXPECT_EQ(ctx.rbx, 0x1111111111111111u);
  EXPECT_EQ(ctx.r13, 0x3333333333333333u);
  EXPECT_EQ(ctx.rbp, 0x6666666666666666u);
}

TEST(Jump, ResultReachesTheContextThatR13Designates) {
  zav::ThreadContext* tc = zav::platform_current_tc();
  JumpContext ctx;
  uint64_t out[8];
  tc->Result = 0;
  EXPECT_EQ(jump_probe(&ctx, reinterpret_cast<uint64_t>(tc), out, clobber_and_jump, 0), 1u);
  EXPECT_EQ(tc->Result, 1u);
  EXPECT_EQ(jump_probe(&ctx, reinterpret_cast<uint64_t>(tc), out, clobber_and_jump,
                       (uint64_t{5} << 32) | 77),
            77u);
  EXPECT_EQ(tc->Result, 77u);

  // Any other r13 (a C++ caller's leftover) is never written through.
  alignas(16) static unsigned char other[1024];
  std::memset(other, 0, sizeof other);
  tc->Result = 0;
  EXPECT_EQ(jump_probe(&ctx, reinterpret_cast<uint64_t>(other), out, clobber_and_jump, 12), 12u);
  for (unsigned char b : other) ASSERT_EQ(b, 0);
  EXPECT_EQ(tc->Result, 0u);
  EXPECT_EQ(jump_probe(&ctx, 8, out, clobber_and_jump, 13), 13u);
}

bool Blocked(int sig) {
  sigset_t s;
  sigprocmask(SIG_BLOCK, nullptr, &s);
  return sigismember(&s, sig) == 1;
}

void Unblock(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

void Block(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  sigprocmask(SIG_BLOCK, &s, nullptr);
}

TEST(Jump, SignalMaskRules) {
  Unblock(SIGUSR2);
  for (int save : {0, 1}) {
    JumpContext ctx;
    int r = platform_sigsetjmp(&ctx, save);
    if (r == 0) {
      EXPECT_EQ(ctx.mask_saved, static_cast<uint64_t>(save));
      Block(SIGUSR2);
      platform_siglongjmp(&ctx, 1);
    }
    // Saved with the mask: the block after saving is undone. Without: kept.
    EXPECT_EQ(Blocked(SIGUSR2), save == 0) << save;
    Unblock(SIGUSR2);
  }
}

// The alternate signal stack of the tests and what the handler saw.
alignas(16) unsigned char g_alt_stack[64 * 1024];
JumpContext g_handler_jump;
volatile int g_handler_runs = 0;
volatile bool g_handler_on_alt = false;

bool OnAltStack(const void* p) {
  auto a = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(g_alt_stack);
  return a >= lo && a < lo + sizeof g_alt_stack;
}

void JumpingHandler(int, siginfo_t*, void*) {
  int here = 0;
  g_handler_runs = g_handler_runs + 1;
  g_handler_on_alt = OnAltStack(&here);
  platform_siglongjmp(&g_handler_jump, 40 + g_handler_runs);
}

struct AltStackHandler {
  stack_t old_stack;
  struct sigaction old_action;
  explicit AltStackHandler(int sig) : sig_(sig) {
    stack_t ss = {};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, &old_stack);
    struct sigaction sa = {};
    sa.sa_sigaction = JumpingHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old_action);
  }
  ~AltStackHandler() {
    sigaction(sig_, &old_action, nullptr);
    sigaltstack(&old_stack, nullptr);
  }
  int sig_;
};

bool StillOnAltStack() {
  stack_t now;
  sigaltstack(nullptr, &now);
  return (now.ss_flags & SS_ONSTACK) != 0;
}

TEST(Jump, LeavingAHandlerOnTheAlternateStack) {
  AltStackHandler h(SIGUSR1);
  Unblock(SIGUSR1);
  g_handler_runs = 0;

  // Saved with the mask: after the jump the signal is deliverable again,
  // and the next delivery runs on the alternate stack once more.
  for (int round = 1; round <= 2; ++round) {
    g_handler_on_alt = false;
    int r = platform_sigsetjmp(&g_handler_jump, 1);
    if (r == 0) {
      raise(SIGUSR1);
      ADD_FAILURE() << "the handler returned";
    }
    EXPECT_EQ(r, 40 + round);
    EXPECT_TRUE(g_handler_on_alt);
    EXPECT_FALSE(StillOnAltStack());
    EXPECT_FALSE(Blocked(SIGUSR1));
  }

  // Saved without the mask: the handler's mask, which blocks the signal,
  // stays in force.
  int r = platform_sigsetjmp(&g_handler_jump, 0);
  if (r == 0) raise(SIGUSR1);
  EXPECT_EQ(r, 43);
  EXPECT_FALSE(StillOnAltStack());
  EXPECT_TRUE(Blocked(SIGUSR1));
  Unblock(SIGUSR1);
}

TEST(Jump, LeavingAFaultHandler) {
  AltStackHandler h(SIGSEGV);
  g_handler_runs = 0;
  int r = platform_sigsetjmp(&g_handler_jump, 1);
  if (r == 0) {
    // An address nothing maps, laundered so the compiler cannot see it.
    static volatile uintptr_t bad_address = 16;
    *reinterpret_cast<volatile int*>(bad_address) = 1;
  }
  EXPECT_EQ(r, 41);
  EXPECT_TRUE(g_handler_on_alt);
  EXPECT_FALSE(Blocked(SIGSEGV));
}

// A context saved without the mask, left from a fault handler: a handler
// that runs with its signal blocked leaves it blocked after the jump, until
// platform_unblock_fault_signals, which keeps the rest of the mask; one
// installed with SA_NODEFER leaves the mask as the fault found it. Either
// way the next fault reaches the handler again.
// One fault from a context saved without the mask; the resume value.
__attribute__((noinline)) int FaultWithoutMask() {
  static volatile uintptr_t bad_address = 16;
  const int r = platform_sigsetjmp(&g_handler_jump, 0);
  if (r == 0) *reinterpret_cast<volatile int*>(bad_address) = 1;
  return r;
}

TEST(Jump, LeavingAFaultHandlerWithoutTheMask) {
  for (bool nodefer : {false, true}) {
    SCOPED_TRACE(nodefer);
    AltStackHandler h(SIGSEGV);
    if (nodefer) {
      struct sigaction sa = {};
      sa.sa_sigaction = JumpingHandler;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGSEGV, &sa, nullptr);
    }
    Block(SIGUSR2);
    g_handler_runs = 0;
    for (int round = 1; round <= 2; ++round) {
      EXPECT_EQ(FaultWithoutMask(), 40 + round);
      EXPECT_EQ(Blocked(SIGSEGV), !nodefer);
      EXPECT_EQ(platform_unblock_fault_signals(), 0);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_FALSE(Blocked(sig)) << sig;
      EXPECT_TRUE(Blocked(SIGUSR2));
    }
    Unblock(SIGUSR2);
  }
}

TEST(Jump, EnterFrameSizeOfOtherAddressesIsZero) {
  EXPECT_EQ(platform_enter_frame_size(0), 0u);
  EXPECT_EQ(platform_enter_frame_size(65536), 0u);
  EXPECT_EQ(platform_enter_frame_size(reinterpret_cast<uint64_t>(&trap_probe) + 8), 0u);
  EXPECT_EQ(platform_enter_frame_size(reinterpret_cast<uint64_t>(enter_jump_probe_site)), 0u);
}

TEST(Jump, EnterFrameSizeRecognisesTheEnterRoutineShape) {
  EXPECT_EQ(platform_enter_frame_size(reinterpret_cast<uint64_t>(enter_shape_site)), 0x270u);

  // Code laid out by hand: the prologue, filler, the call, the marker.
  struct Case {
    const char* what;
    std::vector<uint8_t> call;    // the bytes before the return address
    std::vector<uint8_t> marker;  // the bytes at it
    uint64_t filler;              // bytes between the prologue and the call
    int32_t imm;                  // the prologue's immediate (0: no prologue)
    uint64_t size;
  };
  const std::vector<uint8_t> call = {0x41, 0xFF, 0xD3};
  const std::vector<uint8_t> movq = {0x66, 0x48, 0x0F, 0x6E, 0xC0};
  const Case cases[] = {
      {"the enter routine", call, movq, 40, 0x268, 0x270},
      {"prologue right before the call", call, movq, 0, 0x1F8, 0x200},
      {"prologue at the window's end", call, movq, 504, 0x100, 0x108},
      {"prologue past the window", call, movq, 505, 0x100, 0},
      {"no prologue", call, movq, 40, 0, 0},
      {"negative immediate", call, movq, 40, -16, 0},
      {"call through another register", {0x41, 0xFF, 0xD2}, movq, 40, 0x268, 0},
      {"a direct call", {0x00, 0x00, 0x00}, movq, 40, 0x268, 0},
      {"another instruction after the call", call, {0x66, 0x48, 0x0F, 0x6E, 0xC1}, 40, 0x268, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code(70000, 0x90);
    uint64_t at = 1000;
    if (c.imm != 0) {
      const uint8_t sub[3] = {0x48, 0x81, 0xEC};
      std::memcpy(&code[at], sub, 3);
      std::memcpy(&code[at + 3], &c.imm, 4);
    }
    at += 7 + c.filler;
    std::memcpy(&code[at], c.call.data(), 3);
    at += 3;
    std::memcpy(&code[at], c.marker.data(), c.marker.size());
    const uint64_t ra = reinterpret_cast<uint64_t>(code.data() + at);
    if (ra <= 65536) continue;
    EXPECT_EQ(platform_enter_frame_size(ra), c.size) << c.what;
  }
}

TEST(Jump, ContextSavedThroughTheEnterRoutineResumesInItsCaller) {
  JumpContext ctx;
  uint64_t out[8] = {};
  uint32_t r = enter_jump_probe(&ctx, 0x3333333333333333, out, clobber_and_jump, 9);
  EXPECT_EQ(r, 9u);
  EXPECT_EQ(ctx.resume, reinterpret_cast<uint64_t>(enter_jump_probe_site));
  EXPECT_EQ(out[0], 0x1111111111111111u);  // rbx
  EXPECT_EQ(out[1], 0x2222222222222222u);  // r12
  EXPECT_EQ(out[2], 0x3333333333333333u);  // r13
  EXPECT_EQ(out[3], 0x4444444444444444u);  // r14
  EXPECT_EQ(out[4], 0x5555555555555555u);  // r15
  EXPECT_EQ(out[5], 0x6666666666666666u);  // rbp
  EXPECT_EQ(out[6] & 0xFFC0, 0x3F80u);     // the caller's MXCSR, not the routine's
  EXPECT_EQ(out[7] & 0xFFFF, 0x077Fu);     // the caller's x87 control word
}

// What the trap handler read from the signal context.
uint64_t g_regs[PLATFORM_REG_COUNT + 2];
uint64_t g_fp, g_sp, g_pc, g_lr;
uint8_t g_byte_at_pc;

void TrapHandler(int, siginfo_t*, void* uc) {
  for (int i = 0; i < PLATFORM_REG_COUNT + 2; ++i) g_regs[i] = platform_uc_reg(uc, i);
  g_fp = platform_uc_fp(uc);
  g_sp = platform_uc_sp(uc);
  g_pc = platform_uc_pc(uc);
  g_lr = platform_uc_lr(uc);
  g_byte_at_pc = *reinterpret_cast<const uint8_t*>(g_pc);
  platform_uc_set_pc(uc, g_pc + 5);  // step over mov eax, 1
}

TEST(SignalContext, ReadersAndProgramCounterWrite) {
  struct sigaction sa = {}, old = {};
  sa.sa_sigaction = TrapHandler;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGTRAP, &sa, &old);
  EXPECT_EQ(trap_probe(), 0u);
  sigaction(SIGTRAP, &old, nullptr);

  EXPECT_EQ(g_regs[PLATFORM_REG_RAX], 0u);
  EXPECT_EQ(g_regs[PLATFORM_REG_RBX], 0xA1A1A1A1A1A1A1A1u);
  EXPECT_EQ(g_regs[PLATFORM_REG_R12], 0xC2C2C2C2C2C2C2C2u);
  EXPECT_EQ(g_regs[PLATFORM_REG_R13], 0xD3D3D3D3D3D3D3D3u);
  EXPECT_EQ(g_regs[PLATFORM_REG_R14], 0xE4E4E4E4E4E4E4E4u);
  EXPECT_EQ(g_regs[PLATFORM_REG_R15], 0xF5F5F5F5F5F5F5F5u);
  EXPECT_EQ(g_regs[PLATFORM_REG_RBP], g_fp);
  EXPECT_EQ(g_regs[PLATFORM_REG_RSP], g_sp);
  EXPECT_EQ(g_regs[PLATFORM_REG_RIP], g_pc);
  EXPECT_EQ(g_byte_at_pc, 0xB8);  // the trap left rip past the int3
  EXPECT_NE(g_regs[PLATFORM_REG_RFLAGS] & 0x2, 0u);  // bit 1 of rflags is always set
  EXPECT_EQ(g_regs[PLATFORM_REG_COUNT], 0u);
  EXPECT_EQ(g_regs[PLATFORM_REG_COUNT + 1], 0u);
  EXPECT_EQ(g_lr, 0u);
  uint64_t start = reinterpret_cast<uint64_t>(&trap_probe);
  EXPECT_GT(g_pc, start);
  EXPECT_LT(g_pc, start + 64);
  int here = 0;
  EXPECT_LT(g_sp, reinterpret_cast<uint64_t>(&here));
}

}  // namespace
