// The working state of one run of the x86-64 writer, shared by its phases.
#pragma once

#include <cstdint>

#include "link/sbin_format.h"

namespace zav::elfpe {

struct ElfRun {
  const char* sbinPath = nullptr;
  const char* outPath = nullptr;
  int64_t stub = 0;
  int64_t mode = 0;
  link::SbinHeader h{};
  uint8_t* code = nullptr;
  uint8_t* data = nullptr;
  link::SbinReloc* relocs = nullptr;
  link::SbinSymbol* symbols = nullptr;
  uint64_t entry = 0;
  uint64_t initChain = 0, runtimeInit = 0;
  bool initChainFound = false, runtimeInitFound = false;
  uint8_t* dbge = nullptr;
  uint64_t dbgeLength = 0;
  uint8_t* tls = nullptr;
  uint64_t tlsSize = 0;
  uint32_t* peFixups = nullptr;
  uint32_t peFixupCount = 0;
  uint8_t* generated = nullptr;
  uint64_t g = 0;
  // Counters of the relocation summary.
  uint32_t wpfCode = 0, wpfData = 0, ripData = 0, synthInit = 0;
  // Layout.
  uint64_t gap = 0, payload = 0, tlsOffset = 0, fixupOffset = 0, end = 0, bssOffset = 0;
};

// Code relocations of the SBIN itself (WP-F and RIP-relative data).
void ApplyCodeRelocations(ElfRun& run);
// The PE stack-frame limit: 1 when every function passes.
int64_t CheckPeStackFrames(ElfRun& run);
// Thread-local slots, TLS image and references: 1, or 0 after messages.
int64_t PlaceThreadLocals(ElfRun& run, int64_t file);
// The layout values E, B and the rest, then the bss references.
void ComputeLayout(ElfRun& run);
void PlaceBss(ElfRun& run);

}  // namespace zav::elfpe
