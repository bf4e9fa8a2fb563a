// The argument adapters of C-entered functions that take floating-point
// values (see entry_adapter.h).
#include "link/arm64/entry_adapter.h"

#include "link/arm64/arm64_code.h"
#include "link/arm64/arm64_enter.h"
#include "link/arm64/symbol_index.h"
#include "link/link_io.h"
#include "link/sbin_format.h"

namespace zav::link {

namespace {

constexpr uint32_t kNop = 0xD503201F;
constexpr uint32_t kX17 = 17;

uint32_t Word(uint64_t w) { return static_cast<uint32_t>(w); }

}  // namespace

LinkA64Plan LinkA64AdapterPlan(const uint8_t* image, uint64_t symbolOffset, uint64_t stringOffset,
                               uint64_t symbolCount, uint64_t codeOffset) {
  for (uint64_t k = 0; k < symbolCount; ++k) {
    const SbinSymbol s = DecodeSbinSymbol(image + symbolOffset + kSbinSymbolBytes * k);
    if (s.kind != kSbinKindFunction || s.section != kSbinSectionCode || s.value != codeOffset) continue;
    const char* name = LinkImageName(image, stringOffset, s.name);
    const char* at = LinkStrStr(name, "$$");
    if (at == nullptr || LinkStrStr(name, "::") != nullptr) continue;
    at += 2;
    uint32_t count = 0;
    while (*at >= '0' && *at <= '9') count = count * 10 + static_cast<uint32_t>(*at++ - '0');
    if (*at++ != ':') return {};
    uint64_t floats = 0;
    bool anyFloat = false;
    for (uint32_t p = 0; p < count; ++p) {
      uint32_t level = 0;
      const char* digits = at;
      while (*at >= '0' && *at <= '9') level = level * 10 + static_cast<uint32_t>(*at++ - '0');
      if (at == digits || *at == 0) return {};
      if (level == 0 && *at == 'f') {
        anyFloat = true;
        if (p < kA64MixedMostParameters) floats |= uint64_t{1} << p;
      }
      ++at;
    }
    if (!anyFloat && count <= 8) return {};
    if (count > 0xFF || (anyFloat && count > kA64MixedMostParameters)) return {0, name, count};
    return {count | floats << 8, nullptr, count, name};
  }
  return {};
}

namespace {

// The words of the adapter of a function of more than 8 parameters of
// which some are floating-point: the fixed ones, a word per parameter in
// x0 to x7, and two per parameter after the eighth (one when it comes from
// a register).
uint32_t MixedWords(uint64_t plan) {
  const uint32_t count = plan & 0xFF;
  const uint64_t floats = plan >> 8;
  uint32_t words = 19 + 8;
  for (uint32_t p = 0, ints = 0, fps = 0; p < count; ++p) {
    const uint32_t index = (floats >> p & 1) != 0 ? fps++ : ints++;
    if (p >= 8) words += index < 8 ? 1 : 2;
  }
  return words;
}

}  // namespace

uint32_t LinkA64StackFloats(uint64_t plan) {
  const auto fps = static_cast<uint32_t>(__builtin_popcountll(plan >> 8));
  return fps > 8 ? fps - 8 : 0;
}

uint32_t LinkA64AdapterSlots(uint64_t plan) {
  if ((plan & 0xFF) <= 8) return 1;
  if ((plan >> 8) == 0) return 2;
  return (MixedWords(plan) + kA64AdapterWords - 1) / kA64AdapterWords;
}

namespace {

// The start of a second part that the enter routine calls: an area below
// its frame for the argument area of compiled code, x30 kept at its top.
uint32_t OpenArea(uint32_t* words, uint64_t address, uint64_t enterAddress, uint64_t kept, uint64_t area) {
  uint32_t n = 0;
  words[n++] = 0x10000051;  // adr x17, #8: the second part
  words[n] = Word(LinkA64B(address + 4 * n, enterAddress));
  ++n;
  words[n++] = Word(0xD10003FF | area << 10);  // sub sp, sp, #area
  words[n++] = Word(LinkA64StrX(30, 31, static_cast<int64_t>(kept)));
  return n;
}

// The end of a second part: the call of the function, the area given back.
uint32_t CloseArea(uint32_t* words, uint32_t n, uint64_t address, uint64_t target, uint64_t kept, uint64_t area) {
  words[n] = Word(LinkA64Adrp(kX17, address + 4 * n, target));
  ++n;
  words[n++] = Word(LinkA64AddImm(kX17, kX17, target & 0xFFF));
  words[n++] = 0xD63F0220;  // blr x17
  words[n++] = Word(LinkA64LdrX(30, 31, static_cast<int64_t>(kept)));
  words[n++] = Word(0x910003FF | area << 10);  // add sp, sp, #area
  words[n++] = 0xD65F03C0;                     // ret
  return n;
}

// The adapter of a function of more than 8 parameters of which some are
// floating-point. A C caller passes the integer-class ones in x0 to x7 and
// the floating-point ones in d0 to d7, each kind in order, and those that
// find no register of their kind on its stack in parameter order, a word
// each. The second part keeps x0 to x7 in the area's first eight words,
// writes each parameter after the eighth to its word of the area (from
// its register or the C caller's stack), then loads x0 to x7 with the
// first eight parameters and writes them to the first eight words again.
void BuildMixedAdapter(uint32_t* words, uint64_t plan, uint64_t address, uint64_t target, uint64_t enterAddress) {
  const uint32_t count = plan & 0xFF;
  const uint64_t floats = plan >> 8;
  const uint64_t kept = 8 * uint64_t{count};
  const uint64_t area = (kept + 8 + 15) & ~uint64_t{15};
  uint32_t n = OpenArea(words, address, enterAddress, kept, area);
  for (uint64_t r = 0; r < 8; r += 2) words[n++] = Word(LinkA64Stp(r, r + 1, 31, static_cast<int64_t>(8 * r)));
  words[n++] = Word(0x910003E9 | (area + static_cast<uint64_t>(kEnterFrameBytes)) << 10);  // add x9, sp, #...
  // A parameter's source: its register of its kind, or its stack word.
  uint32_t source[kA64MixedMostParameters] = {};
  bool fromFp[kA64MixedMostParameters] = {};
  bool onStack[kA64MixedMostParameters] = {};
  for (uint32_t p = 0, ints = 0, fps = 0, stack = 0; p < count; ++p) {
    fromFp[p] = (floats >> p & 1) != 0;
    const uint32_t index = fromFp[p] ? fps++ : ints++;
    onStack[p] = index >= 8;
    source[p] = onStack[p] ? stack++ : index;
  }
  for (uint32_t p = 8; p < count; ++p) {
    const uint64_t at = p;  // the word's scaled offset
    if (onStack[p]) {
      words[n++] = Word(0xF9400000 | uint64_t{source[p]} << 10 | 9 << 5 | 12);  // ldr x12, [x9, #8s]
      words[n++] = Word(0xF9000000 | at << 10 | 31 << 5 | 12);                  // str x12, [sp, #8p]
    } else if (fromFp[p]) {
      words[n++] = Word(0xFD000000 | at << 10 | 31 << 5 | source[p]);  // str dj, [sp, #8p]
    } else {
      words[n++] = Word(0xF9000000 | at << 10 | 31 << 5 | source[p]);  // str xj, [sp, #8p]
    }
  }
  for (uint32_t p = 0; p < 8; ++p) {
    if (onStack[p]) {
      words[n++] = Word(0xF9400000 | uint64_t{source[p]} << 10 | 9 << 5 | p);  // ldr xp, [x9, #8s]
    } else if (fromFp[p]) {
      words[n++] = 0x9E660000 | source[p] << 5 | p;  // fmov xp, dj
    } else {
      words[n++] = Word(0xF9400000 | uint64_t{source[p]} << 10 | 31 << 5 | p);  // ldr xp, [sp, #8j]
    }
  }
  for (uint64_t r = 0; r < 8; r += 2) words[n++] = Word(LinkA64Stp(r, r + 1, 31, static_cast<int64_t>(8 * r)));
  n = CloseArea(words, n, address, target, kept, area);
  while (n < kA64AdapterWords * LinkA64AdapterSlots(plan)) words[n++] = kNop;
}

// The adapter of a function of more than 8 integer-class parameters: x17 =
// its second part, which the enter routine calls with the C caller's stack
// arguments 0x1f0 bytes above sp. That part makes the argument area of
// compiled code below it (x0 to x7, then the stack arguments, then the
// return address kept), calls the function and gives the area back.
void BuildStackAdapter(uint32_t* words, uint32_t count, uint64_t address, uint64_t target,
                       uint64_t enterAddress) {
  const uint64_t stackWords = count - 8;
  const uint64_t kept = 64 + 8 * stackWords;  // the return address's word
  const uint64_t area = (kept + 8 + 15) & ~uint64_t{15};
  uint32_t n = OpenArea(words, address, enterAddress, kept, area);
  for (uint64_t r = 0; r < 8; r += 2) words[n++] = Word(LinkA64Stp(r, r + 1, 31, static_cast<int64_t>(8 * r)));
  words[n++] = Word(0x910003E9 | (area + static_cast<uint64_t>(kEnterFrameBytes)) << 10);  // add x9, sp, #...
  words[n++] = 0x910103EA;                                                    // add x10, sp, #64
  words[n++] = Word(0xD280000B | stackWords << 5);                            // mov x11, #stackWords
  const uint32_t copy = n;
  words[n++] = 0xF840852C;  // ldr x12, [x9], #8
  words[n++] = 0xF800854C;  // str x12, [x10], #8
  words[n++] = 0xF100056B;  // subs x11, x11, #1
  words[n] = Word(LinkA64BCond(address + 4 * n, address + 4 * copy, 1));  // b.ne: the next word
  ++n;
  n = CloseArea(words, n, address, target, kept, area);
  while (n < kA64AdapterMaxWords) words[n++] = kNop;
}

}  // namespace

// Each parameter moves to its compiled place from the last down: an
// integer one only ever moves up, so no source is overwritten before it is
// read.
void LinkA64BuildEntryAdapter(uint32_t* words, uint64_t plan, uint64_t address, uint64_t target,
                              uint64_t enterAddress) {
  const uint32_t count = plan & 0xFF;
  const uint64_t floats = plan >> 8;
  if (count > 8 && floats != 0) {
    BuildMixedAdapter(words, plan, address, target, enterAddress);
    return;
  }
  if (count > 8) {
    BuildStackAdapter(words, count, address, target, enterAddress);
    return;
  }
  uint32_t integerBefore[8] = {};
  uint32_t floatBefore[8] = {};
  for (uint32_t p = 0, ints = 0, fps = 0; p < count && p < 8; ++p) {
    integerBefore[p] = ints;
    floatBefore[p] = fps;
    if ((floats >> p & 1) != 0) {
      ++fps;
    } else {
      ++ints;
    }
  }
  uint32_t n = 0;
  for (uint32_t p = count < 8 ? count : 8; p-- > 0;) {
    if ((floats >> p & 1) != 0) {
      words[n++] = 0x9E660000 | floatBefore[p] << 5 | p;  // fmov xp, dm
    } else if (integerBefore[p] != p) {
      words[n++] = 0xAA0003E0 | integerBefore[p] << 16 | p;  // mov xp, xj
    }
  }
  words[n] = Word(LinkA64Adrp(kX17, address + 4 * n, target));
  ++n;
  words[n++] = Word(LinkA64AddImm(kX17, kX17, target & 0xFFF));
  words[n] = Word(LinkA64B(address + 4 * n, enterAddress));
  ++n;
  while (n < kA64AdapterWords) words[n++] = kNop;
}

void LinkA64BuildAdaptedStub(uint32_t* words, uint64_t stubAddress, uint64_t adapterAddress) {
  words[0] = Word(LinkA64B(stubAddress, adapterAddress));
  words[1] = words[2] = words[3] = kNop;
}

}  // namespace zav::link
