// Foreign-entry thunks (foreign_thunks.h).
#include "link/linker/foreign_thunks.h"

#include "link/linker/link_phases.h"
#include "link/link_io.h"

namespace zav::link {
namespace {

constexpr uint64_t kThunkCodeBytes = 100;
constexpr uint64_t kThunkReturn = 79;  // the byte after the call
constexpr uint8_t kBreakpoint = 0xCC;

// The thunk's code; its two thread-local fields and its call field are 0.
constexpr uint8_t kThunkCode[kThunkCodeBytes] = {
    0x41, 0x55,                                            // push r13
    0x41, 0x56,                                            // push r14
    0x41, 0x57,                                            // push r15
    0x64, 0x4C, 0x8B, 0x2C, 0x25, 0x00, 0x00, 0x00, 0x00,  // mov r13, fs:[0]
    0x4D, 0x8B, 0xAD, 0x00, 0x00, 0x00, 0x00,              // mov r13, [r13 + g_NatTC]
    0x4D, 0x85, 0xED,                                      // test r13, r13
    0x75, 0x15,                                            // jne +21: the thread has a context
    0x4C, 0x8B, 0x6C, 0x24, 0x10,                          // mov r13, [rsp + 16]: the caller's r13
    0x64, 0x4C, 0x8B, 0x34, 0x25, 0x00, 0x00, 0x00, 0x00,  // mov r14, fs:[0]
    0x4D, 0x89, 0xAE, 0x00, 0x00, 0x00, 0x00,              // mov [r14 + g_NatTC], r13
    0x41, 0xFF, 0xB5, 0xB0, 0x02, 0x00, 0x00,              // push [r13 + 688]: entry stack link
    0x41, 0xFF, 0xB5, 0x40, 0x02, 0x00, 0x00,              // push [r13 + 576]: compiled-frame pointer
    0x4C, 0x8D, 0x74, 0x24, 0x28,                          // lea r14, [rsp + 40]
    0x4D, 0x89, 0xB5, 0xB0, 0x02, 0x00, 0x00,              // mov [r13 + 688], r14
    0xE8, 0x00, 0x00, 0x00, 0x00,                          // call target
    0x41, 0x8F, 0x85, 0x40, 0x02, 0x00, 0x00,              // pop [r13 + 576]
    0x41, 0x8F, 0x85, 0xB0, 0x02, 0x00, 0x00,              // pop [r13 + 688]
    0x41, 0x5F,                                            // pop r15
    0x41, 0x5E,                                            // pop r14
    0x41, 0x5D,                                            // pop r13
    0xC3,                                                  // ret
};

}  // namespace

uint64_t MakeForeignEntryThunk(uint8_t* code, uint64_t target) {
  ForeignThunkState& t = g_ForeignThunkState;
  for (uint32_t i = 0; i < t.thunkCount; ++i) {
    if (t.thunkTargets[i] == target) return t.thunkAreaOffset + kForeignThunkBytes * i;
  }
  if (t.natTcSymbol < 0 || t.thunkCount >= t.thunkCapacity) return target;
  const uint64_t at = t.thunkAreaOffset + kForeignThunkBytes * t.thunkCount;
  LinkMemCpy(code + at, kThunkCode, kThunkCodeBytes);
  SbinPut32(code, at + kThunkCallField, static_cast<uint32_t>(target - (at + kThunkReturn)));
  LinkMemSet(code + at + kThunkCodeBytes, kBreakpoint, kForeignThunkBytes - kThunkCodeBytes);
  t.thunkLoadFields[t.thunkCount] = static_cast<uint32_t>(at + kThunkLoadField);
  t.thunkStoreFields[t.thunkCount] = static_cast<uint32_t>(at + kThunkStoreField);
  t.thunkTargets[t.thunkCount] = target;
  t.thunkCount += 1;
  return at;
}

bool AppendForeignThunkRelocs(LinkState* s, uint32_t first) {
  const ForeignThunkState& t = g_ForeignThunkState;
  if (first >= t.thunkCount || t.natTcSymbol < 0) return true;
  if (!GrowLinkRelocs(s, 2 * uint64_t{t.thunkCount - first})) return false;
  const auto symbol = static_cast<uint32_t>(t.natTcSymbol);
  for (uint32_t i = first; i < t.thunkCount; ++i) {
    AppendLinkReloc(s, t.thunkLoadFields[i], kRelocTlsLe, symbol, kSbinSectionCode);
    AppendLinkReloc(s, t.thunkStoreFields[i], kRelocTlsLe, symbol, kSbinSectionCode);
  }
  return true;
}

}  // namespace zav::link
