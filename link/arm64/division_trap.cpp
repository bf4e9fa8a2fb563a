// The division trap routine of the AArch64 images and the rewrite of each
// division's trap into a call of it (the rule is in division_trap.h).
#include "link/arm64/division_trap.h"

#include "link/arm64/arm64_code.h"

namespace zav::link {

namespace {

// udiv and sdiv of x0 into x16 (w0 into w16 with the width bit clear):
// the width, the divisor register and the signed bit are free.
constexpr uint32_t kDivideMask = 0x7FE0FBFF;
constexpr uint32_t kDivideX0IntoX16 = 0x1AC00810;
constexpr uint32_t kBl = 0x94000000;       // bl imm26
constexpr int64_t kCallReach = 0x8000000;  // a bl reaches +-128 MiB

// Linux: SIGFPE to this thread (tgkill(getpid(), gettid(), SIGFPE)), so
// that the thread that divided takes it as it takes a fault; then
// exit_group(128 + SIGFPE) for a handler that returns.
constexpr uint32_t kLinuxRoutine[] = {
    0xD2801588,  // mov x8, #172: getpid
    0xD4000001,  // svc #0
    0xAA0003E9,  // mov x9, x0: the process
    0xD2801648,  // mov x8, #178: gettid
    0xD4000001,  // svc #0
    0xAA0003E1,  // mov x1, x0: this thread
    0xAA0903E0,  // mov x0, x9
    0xD2800102,  // mov x2, #8: SIGFPE
    0xD2801068,  // mov x8, #131: tgkill
    0xD4000001,  // svc #0
    0xD2801100,  // mov x0, #136: 128 + SIGFPE
    0xD2800BC8,  // mov x8, #94: exit_group
    0xD4000001,  // svc #0
};

// Darwin: kill(getpid(), SIGFPE) with its POSIX flag, then exit(128 +
// SIGFPE); the system call number in x16, svc #0x80.
constexpr uint32_t kDarwinRoutine[] = {
    0xD2800290,  // mov x16, #20: getpid
    0xD4001001,  // svc #0x80
    0xD2800101,  // mov x1, #8: SIGFPE
    0xD2800022,  // mov x2, #1: POSIX semantics
    0xD28004B0,  // mov x16, #37: kill
    0xD4001001,  // svc #0x80
    0xD2801100,  // mov x0, #136: 128 + SIGFPE
    0xD2800030,  // mov x16, #1: exit
    0xD4001001,  // svc #0x80
};

bool IsTrapAt(const uint8_t* code, uint64_t size, uint64_t at) {
  if (at + 8 > size || LinkGet32(code + at) != kA64DivisionTrap) return false;
  const uint32_t next = LinkGet32(code + at + 4);
  return (next & kDivideMask) == kDivideX0IntoX16;
}

}  // namespace

uint64_t A64DivisionTrapRoutineBytes(A64System system) {
  return system == A64System::kDarwin ? sizeof kDarwinRoutine : sizeof kLinuxRoutine;
}

void A64WriteDivisionTrapRoutine(uint8_t* out, A64System system) {
  const uint32_t* words = system == A64System::kDarwin ? kDarwinRoutine : kLinuxRoutine;
  const uint64_t count = A64DivisionTrapRoutineBytes(system) / 4;
  for (uint64_t i = 0; i < count; ++i) (void)LinkPut32(out, 4 * i, words[i]);
}

uint64_t A64CountDivisionTraps(const uint8_t* code, uint64_t size) {
  uint64_t count = 0;
  for (uint64_t at = 0; at + 8 <= size; at += 4)
    if (IsTrapAt(code, size, at)) ++count;
  return count;
}

int64_t A64RouteDivisionTraps(uint8_t* code, uint64_t size, uint64_t codeAddress, uint64_t routineAddress) {
  if (codeAddress % 4 != 0 || routineAddress % 4 != 0) return 2;
  // Every site is checked before the first is written.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t at = 0; at + 8 <= size; at += 4) {
      if (!IsTrapAt(code, size, at)) continue;
      const int64_t distance = static_cast<int64_t>(routineAddress - (codeAddress + at));
      if (pass == 0) {
        if (distance >= kCallReach || distance < -kCallReach) return 2;
        continue;
      }
      LinkStoreU32(code + at, kBl | static_cast<uint32_t>((static_cast<uint64_t>(distance) >> 2) & 0x3FFFFFF));
    }
  }
  return 0;
}

}  // namespace zav::link
