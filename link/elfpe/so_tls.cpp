// The TLS layout of the AArch64 shared-object and PIE writer: each
// thread-local variable's offset in the per-thread block, the block size
// and the list of thread-local symbols.
//
// A thread-local variable is a symbol of kind 5 in the data section with a
// size; one of the same name and size as an earlier unaliased one shares
// its slot (the same variable seen from two modules). Every offset ends up
// as two 16-bit halves in the code, so the block stays below 4 GiB.
#include "link/elfpe/detail/so_phases.h"
#include "link/link_io.h"
#include "link/sbin_format.h"
#include "link/arm64/symbol_index.h"
#include "platform/files.h"

namespace zav::elfpe {

using namespace zav::link;

namespace {

constexpr uint64_t kTlsLimit = 1ull << 32;  // offsets are written as a movz/movk pair

bool IsThreadLocal(const SbinSymbol& s) {
  return s.kind == kSbinKindTls && s.section == kSbinSectionData && s.size != 0;
}

uint64_t SlotAlignment(uint64_t size) {
  if (size >= 16) return 16;
  if (size >= 8) return 8;
  if (size >= 4) return 4;
  if (size >= 2) return 2;
  return 1;
}

}  // namespace

int64_t LayOutTls(SoWriter& w) {
  const uint64_t n = w.symbolCount;
  w.tlsOffsets = static_cast<uint64_t*>(LinkCalloc(n + 1, sizeof(uint64_t)));
  w.tlsAlias = static_cast<int64_t*>(LinkCalloc(n + 1, sizeof(int64_t)));
  if (w.tlsOffsets == nullptr || w.tlsAlias == nullptr) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: out of memory for the TLS tables\n");
    return 0;
  }
  auto symbol = [&](uint64_t i) { return DecodeSbinSymbol(w.sbin + w.symOff + kSbinSymbolBytes * i); };
  uint64_t running = 0;
  uint32_t tlsCount = 0;
  for (uint64_t i = 0; i < n; ++i) {
    w.tlsAlias[i] = -1;
    const SbinSymbol s = symbol(i);
    if (!IsThreadLocal(s)) continue;
    ++tlsCount;
    const char* name = LinkImageName(w.sbin, w.strOff, s.name);
    if (*name != 0) {
      for (uint64_t j = 0; j < i; ++j) {
        const SbinSymbol t = symbol(j);
        if (IsThreadLocal(t) && t.size == s.size && w.tlsAlias[j] == -1 &&
            LinkStrCmp(LinkImageName(w.sbin, w.strOff, t.name), name) == 0) {
          w.tlsAlias[i] = static_cast<int64_t>(j);
          break;
        }
      }
    }
    if (w.tlsAlias[i] >= 0) {
      w.tlsOffsets[i] = w.tlsOffsets[w.tlsAlias[i]];
      continue;
    }
    const uint64_t align = SlotAlignment(s.size);
    running = (running + align - 1) / align * align;
    w.tlsOffsets[i] = running;
    running += s.size;
  }
  w.tlsImageSize = (running + 15) / 16 * 16;
  // The list may stay empty when it cannot be had: the patching then finds
  // no variable in it.
  w.tlsSymbols = static_cast<uint32_t*>(LinkCalloc(tlsCount + 1, sizeof(uint32_t)));
  if (w.tlsSymbols != nullptr) {
    for (uint64_t i = 0; i < n; ++i) {
      if (IsThreadLocal(symbol(i))) w.tlsSymbols[w.tlsSymbolCount++] = static_cast<uint32_t>(i);
    }
  }
  if (w.tlsImageSize >= kTlsLimit) {
    platform_fprintf(platform_stderr, "SbinToSoArm64: the TLS image (%llu bytes) exceeds the 32-bit movz/movk range\n",
                     static_cast<unsigned long long>(w.tlsImageSize));
    return 0;
  }
  return 1;
}

}  // namespace zav::elfpe
