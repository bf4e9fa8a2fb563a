// Word builders of the Mach-O writer's generated glue (private to
// link/macho/): the C import slots, built from addresses alone, and the
// main thread's ThreadContext words that the process entry touches.
#pragma once

#include <cstdint>

#include "link/arm64/arm64_enter.h"

namespace zav::macho {

constexpr uint32_t kA64Nop = 0xD503201F;

// Words of the main thread's ThreadContext set or read by the process entry
// (those the enter routine also switches are its words).
constexpr uint32_t kTcResult = 24;
constexpr uint32_t kTcDataBase = static_cast<uint32_t>(link::kEnterTcDataBase);
constexpr uint32_t kTcCodeBase = static_cast<uint32_t>(link::kEnterTcCodeBase);
constexpr uint32_t kTcArgCount = 704;
constexpr uint32_t kTcArgVector = 712;
constexpr uint32_t kTcTlsBlock = static_cast<uint32_t>(link::kEnterTcTlsBlock);

// Room for the process entry's words past its 96, so an overlong form is
// counted before it is refused.
constexpr uint32_t kProcessEntryBudget = 128;

constexpr uint32_t kCImportSlotWords = 32;
constexpr uint64_t kTrapNameLimit = 119;  // the name and its zero fill the slot from byte 8

// The 32 words of the veneer in the slot at slotAddress that calls through
// the __got slot at gotAddress; fixedCount is -1 for the fixed form, else
// the variadic function's count of fixed parameters. The instruction count
// (18 or 26); nops follow it.
int64_t BuildCImportVeneer(uint32_t* words, uint64_t slotAddress, uint64_t gotAddress, int64_t fixedCount);
// The trap stub of a name (baseLength bytes, cut to 119) into the 128
// zero-filled bytes at slot, whose run-time address is slotAddress: it
// branches to trapAddress with x0 at the name.
void BuildTrapStub(uint8_t* slot, uint64_t slotAddress, uint64_t trapAddress, const char* name,
                   uint64_t baseLength);

constexpr uint32_t kEntryStubWords = 4;

// The four words of the entry stub at stubAddress: x17 = target, then a
// branch to the enter routine at enterAddress.
void BuildEntryStub(uint32_t* words, uint64_t stubAddress, uint64_t target, uint64_t enterAddress);

}  // namespace zav::macho
