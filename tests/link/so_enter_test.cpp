// The enter routine of the AArch64 shared object and PIE, word by word:
// the whole routine against a listing read back through llvm-mc, the fixed
// words against their encodings, and the forms without TLS, without the
// chain and without the thread key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "link/link_io.h"
#include "so_enter_fixture.h"
#include "tests/fd_capture.h"

namespace zav::elfpe::test {
namespace {

struct Line {
  uint32_t hex;  // the fixed encoding, 0 for a word formed from an address
  const char* text;
};

// The routine of a shared object with a TLS image of 0x30 bytes and an
// initialiser chain, as llvm-mc prints it. "NAME:" lines are labels;
// "@NAME" is the distance to a label or area, "@page(NAME)" and
// "@lo(NAME)" the two halves of its address.
const Line kShared[] = {
    {0xa9a17bfd, "stp x29, x30, [sp, #-496]!"},
    {0x910003fd, "mov x29, sp"},
    {0xa90153f3, "stp x19, x20, [sp, #16]"},
    {0xa9025bf5, "stp x21, x22, [sp, #32]"},
    {0xa90363f7, "stp x23, x24, [sp, #48]"},
    {0xa9046bf9, "stp x25, x26, [sp, #64]"},
    {0xa90573fb, "stp x27, x28, [sp, #80]"},
    {0x6d0627e8, "stp d8, d9, [sp, #96]"},
    {0x6d072fea, "stp d10, d11, [sp, #112]"},
    {0x6d0837ec, "stp d12, d13, [sp, #128]"},
    {0x6d093fee, "stp d14, d15, [sp, #144]"},
    {0xd53bd049, "mrs x9, TPIDR_EL0"},
    {0, "adrp x10, @page(table)"},
    {0, "add x10, x10, @lo(table)"},
    {0xd280000b, "mov x11, #0"},
    {0, "SEARCH:"},
    {0x8b0b114d, "add x13, x10, x11, lsl #4"},
    {0xc8dffdac, "ldar x12, [x13]"},
    {0xeb09019f, "cmp x12, x9"},
    {0, "b.eq @FOUND"},
    {0x9100056b, "add x11, x11, #1"},
    {0xf104017f, "cmp x11, #256"},
    {0x54ffff4b, "b.lt @SEARCH"},
    {0xd280000b, "mov x11, #0"},
    {0, "SCAN:"},
    {0x8b0b114d, "add x13, x10, x11, lsl #4"},
    {0xc85ffdac, "ldaxr x12, [x13]"},
    {0xeb09019f, "cmp x12, x9"},
    {0, "b.eq @FOUND"},
    {0, "cbz x12, @CLAIM"},
    {0xd5033f5f, "clrex"},
    {0x9100056b, "add x11, x11, #1"},
    {0xf104017f, "cmp x11, #256"},
    {0x54ffff0b, "b.lt @SCAN"},
    {0, "FULL:"},
    {0xd2800040, "mov x0, #2"},
    {0, "adr x1, @MESSAGE"},
    {0xd28002e2, "mov x2, #23"},
    {0xd2800808, "mov x8, #64"},
    {0xd4000001, "svc #0"},
    {0xd2800020, "mov x0, #1"},
    {0xd2800bc8, "mov x8, #94"},
    {0xd4000001, "svc #0"},
    {0, "CLAIM:"},
    {0xc80efda9, "stlxr w14, x9, [x13]"},
    {0, "cbnz w14, @SCAN"},
    {0, "adrp x15, @page(slots)"},
    {0, "add x15, x15, @lo(slots)"},
    {0x8b0b39f5, "add x21, x15, x11, lsl #14"},
    {0xaa1503ef, "mov x15, x21"},
    {0xd280800e, "mov x14, #1024"},
    {0, "ZERO:"},
    {0xa8817dff, "stp xzr, xzr, [x15], #16"},
    {0xf10005ce, "subs x14, x14, #1"},
    {0x54ffffc1, "b.ne @ZERO"},
    {0, "adrp x15, @page(code)"},
    {0, "add x15, x15, @lo(code)"},
    {0xf90146af, "str x15, [x21, #648]"},
    {0, "adrp x15, @page(data)"},
    {0, "add x15, x15, @lo(data)"},
    {0xf900feaf, "str x15, [x21, #504]"},
    {0, "adrp x15, @page(exec)"},
    {0, "add x15, x15, @lo(exec)"},
    {0xf900f2af, "str x15, [x21, #480]"},
    {0, "adrp x15, @page(blocks)"},
    {0, "add x15, x15, @lo(blocks)"},
    {0xd2800610, "mov x16, #48"},
    {0xf2a00010, "movk x16, #0, lsl #16"},
    {0x9b103d6f, "madd x15, x11, x16, x15"},
    {0xf9017aaf, "str x15, [x21, #752]"},
    {0, "adrp x12, @page(tls)"},
    {0, "add x12, x12, @lo(tls)"},
    {0xd280060e, "mov x14, #48"},
    {0xf2a0000e, "movk x14, #0, lsl #16"},
    {0, "COPY:"},
    {0xf8408590, "ldr x16, [x12], #8"},
    {0xf80085f0, "str x16, [x15], #8"},
    {0xf10021ce, "subs x14, x14, #8"},
    {0x54ffffa1, "b.ne @COPY"},
    {0xf90005b5, "str x21, [x13, #8]"},
    {0xa90a07e0, "stp x0, x1, [sp, #160]"},
    {0xa90b0fe2, "stp x2, x3, [sp, #176]"},
    {0xa90c17e4, "stp x4, x5, [sp, #192]"},
    {0xa90d1fe6, "stp x6, x7, [sp, #208]"},
    {0x6d0e07e0, "stp d0, d1, [sp, #224]"},
    {0x6d0f0fe2, "stp d2, d3, [sp, #240]"},
    {0x6d1017e4, "stp d4, d5, [sp, #256]"},
    {0x6d111fe6, "stp d6, d7, [sp, #272]"},
    {0xf90093e8, "str x8, [sp, #288]"},
    {0xf90097f1, "str x17, [sp, #296]"},
    {0xf900a3ed, "str x13, [sp, #320]"},
    {0, "adrp x15, @page(state)"},
    {0, "add x15, x15, @lo(state)"},
    {0, "ONCE:"},
    {0xc85ffdec, "ldaxr x12, [x15]"},
    {0, "cbnz x12, @LATE"},
    {0xd280002c, "mov x12, #1"},
    {0xc80efdec, "stlxr w14, x12, [x15]"},
    {0, "cbnz w14, @ONCE"},
    {0x9104c3e0, "add x0, sp, #304"},
    {0, "adr x1, @RELEASE"},
    {0, "bl @keycreate"},
    {0, "cbnz w0, @FULL"},
    {0, "bl @chain"},
    {0xb94133ec, "ldr w12, [sp, #304]"},
    {0x9100058c, "add x12, x12, #1"},
    {0, "adrp x15, @page(done)"},
    {0, "add x15, x15, @lo(done)"},
    {0xc89ffdec, "stlr x12, [x15]"},
    {0, "b @READY"},
    {0, "LATE:"},
    {0x910021ef, "add x15, x15, #8"},
    {0, "DONEWAIT:"},
    {0xc8dffdec, "ldar x12, [x15]"},
    {0, "cbz x12, @DONEWAIT"},
    {0, "READY:"},
    {0x51000580, "sub w0, w12, #1"},
    {0xf940a3e1, "ldr x1, [sp, #320]"},
    {0, "bl @setspecific"},
    {0xf94097f1, "ldr x17, [sp, #296]"},
    {0xa94a07e0, "ldp x0, x1, [sp, #160]"},
    {0xa94b0fe2, "ldp x2, x3, [sp, #176]"},
    {0xa94c17e4, "ldp x4, x5, [sp, #192]"},
    {0xa94d1fe6, "ldp x6, x7, [sp, #208]"},
    {0x6d4e07e0, "ldp d0, d1, [sp, #224]"},
    {0x6d4f0fe2, "ldp d2, d3, [sp, #240]"},
    {0x6d5017e4, "ldp d4, d5, [sp, #256]"},
    {0x6d511fe6, "ldp d6, d7, [sp, #272]"},
    {0xf94093e8, "ldr x8, [sp, #288]"},
    {0, "b @CALL"},
    {0, "FOUND:"},
    {0xd5033f5f, "clrex"},
    {0, "WAIT:"},
    {0xf94005b5, "ldr x21, [x13, #8]"},
    {0xb4fffff5, "cbz x21, @WAIT"},
    {0, "CALL:"},
    {0xf940f2b4, "ldr x20, [x21, #480]"},
    {0xa91407e0, "stp x0, x1, [sp, #320]"},
    {0xa9150fe2, "stp x2, x3, [sp, #336]"},
    {0xa91617e4, "stp x4, x5, [sp, #352]"},
    {0xa9171fe6, "stp x6, x7, [sp, #368]"},
    {0x9107c3e9, "add x9, sp, #496"},
    {0xa9402d2a, "ldp x10, x11, [x9]"},
    {0xa9182fea, "stp x10, x11, [sp, #384]"},
    {0xa9412d2a, "ldp x10, x11, [x9, #16]"},
    {0xa9192fea, "stp x10, x11, [sp, #400]"},
    {0xa9422d2a, "ldp x10, x11, [x9, #32]"},
    {0xa91a2fea, "stp x10, x11, [sp, #416]"},
    {0xa9432d2a, "ldp x10, x11, [x9, #48]"},
    {0xa91b2fea, "stp x10, x11, [sp, #432]"},
    {0xa9442d2a, "ldp x10, x11, [x9, #64]"},
    {0xa91c2fea, "stp x10, x11, [sp, #448]"},
    {0xa9452d2a, "ldp x10, x11, [x9, #80]"},
    {0xa91d2fea, "stp x10, x11, [sp, #464]"},
    {0xa9462d2a, "ldp x10, x11, [x9, #96]"},
    {0xa91e2fea, "stp x10, x11, [sp, #480]"},
    {0xf94156a9, "ldr x9, [x21, #680]"},
    {0xf9009be9, "str x9, [sp, #304]"},
    {0xf94122a9, "ldr x9, [x21, #576]"},
    {0xf9009fe9, "str x9, [sp, #312]"},
    {0x910503e9, "add x9, sp, #320"},
    {0xf90156a9, "str x9, [x21, #680]"},
    {0x6d0e07e0, "stp d0, d1, [sp, #224]"},
    {0x6d0f0fe2, "stp d2, d3, [sp, #240]"},
    {0x6d1017e4, "stp d4, d5, [sp, #256]"},
    {0x6d111fe6, "stp d6, d7, [sp, #272]"},
    {0xf94196aa, "ldr x10, [x21, #808]"},
    {0xf90097ea, "str x10, [sp, #296]"},
    {0xf90196a9, "str x9, [x21, #808]"},
    {0x910383ea, "add x10, sp, #224"},
    {0xf90192aa, "str x10, [x21, #800]"},
    {0xf9415aaa, "ldr x10, [x21, #688]"},
    {0xf90093ea, "str x10, [sp, #288]"},
    {0x910003ea, "mov x10, sp"},
    {0xf9015aaa, "str x10, [x21, #688]"},
    {0xd63f0220, "blr x17"},
    {0x9e670000, "fmov d0, x0"},
    {0xf9409be9, "ldr x9, [sp, #304]"},
    {0xf90156a9, "str x9, [x21, #680]"},
    {0xf9409fe9, "ldr x9, [sp, #312]"},
    {0xf90122a9, "str x9, [x21, #576]"},
    {0xf94097e9, "ldr x9, [sp, #296]"},
    {0xf90196a9, "str x9, [x21, #808]"},
    {0xf94093e9, "ldr x9, [sp, #288]"},
    {0xf9015aa9, "str x9, [x21, #688]"},
    {0x6d4627e8, "ldp d8, d9, [sp, #96]"},
    {0x6d472fea, "ldp d10, d11, [sp, #112]"},
    {0x6d4837ec, "ldp d12, d13, [sp, #128]"},
    {0x6d493fee, "ldp d14, d15, [sp, #144]"},
    {0xa94153f3, "ldp x19, x20, [sp, #16]"},
    {0xa9425bf5, "ldp x21, x22, [sp, #32]"},
    {0xa94363f7, "ldp x23, x24, [sp, #48]"},
    {0xa9446bf9, "ldp x25, x26, [sp, #64]"},
    {0xa94573fb, "ldp x27, x28, [sp, #80]"},
    {0xa8df7bfd, "ldp x29, x30, [sp], #496"},
    {0xd65f03c0, "ret"},
    {0, "RELEASE:"},
    {0xf900041f, "str xzr, [x0, #8]"},
    {0xc89ffc1f, "stlr xzr, [x0]"},
    {0xd65f03c0, "ret"},
    {0, "MESSAGE:"},
};

bool IsLabel(const char* t) {
  const std::string s(t);
  return !s.empty() && s.back() == ':';
}

// The listing with every reference replaced, as llvm-mc prints it, and
// the encodings; areas holds the addresses of the layout.
struct Listing {
  std::vector<std::string> texts;
  std::vector<uint32_t> hexes;
  std::map<std::string, uint64_t> at;
};

Listing Resolve(const Line* lines, size_t n, uint64_t base, std::map<std::string, uint64_t> areas) {
  Listing l;
  l.at = areas;
  uint64_t site = base;
  for (size_t i = 0; i < n; ++i) {
    if (IsLabel(lines[i].text)) {
      const std::string s(lines[i].text);
      l.at[s.substr(0, s.size() - 1)] = site;
    } else {
      site += 4;
    }
  }
  site = base;
  for (size_t i = 0; i < n; ++i) {
    if (IsLabel(lines[i].text)) continue;
    std::string t = lines[i].text;
    const size_t a = t.find('@');
    if (a != std::string::npos) {
      std::string ref = t.substr(a + 1);
      std::string value;
      if (ref.rfind("page(", 0) == 0) {
        const uint64_t x = l.at.at(ref.substr(5, ref.size() - 6));
        value = "#" + std::to_string(static_cast<int64_t>((x & ~0xfffull) - (site & ~0xfffull)));
      } else if (ref.rfind("lo(", 0) == 0) {
        value = "#" + std::to_string(l.at.at(ref.substr(3, ref.size() - 4)) & 0xfff);
      } else {
        value = "#" + std::to_string(static_cast<int64_t>(l.at.at(ref) - site));
      }
      t = t.substr(0, a) + value;
    }
    l.texts.push_back(t);
    l.hexes.push_back(lines[i].hex);
    site += 4;
  }
  return l;
}

std::map<std::string, uint64_t> Areas(const SoLayout& L, uint64_t keyCreate, uint64_t setSpecific) {
  return {{"table", L.tcTableOff},     {"slots", L.tcSlotsOff},         {"code", L.codeOff},
          {"data", L.dataOff},         {"exec", L.execTableOff},        {"blocks", L.tlsBlocksOff},
          {"tls", L.tlsImageOff},      {"state", L.stateOff},           {"done", L.stateOff + 8},
          {"chain", L.codeOff + kChainOffset}, {"keycreate", L.veneersOff + kSoVeneerBytes * keyCreate},
          {"setspecific", L.veneersOff + kSoVeneerBytes * setSpecific}};
}

// llvm-mc's text of each word, in one run.
std::vector<std::string> Disassemble(const EnterFixture& f, int64_t n) {
  const std::string mc = FindTool({"/usr/bin/llvm-mc", "/usr/bin/llvm-mc-14", "/usr/lib/llvm-14/bin/llvm-mc"});
  char name[] = "/tmp/zav-enter-mc-XXXXXX";
  const int fd = mkstemp(name);
  std::string input;
  char buf[64];
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t w = f.Word(i);
    snprintf(buf, sizeof buf, "0x%02x 0x%02x 0x%02x 0x%02x\n", w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff, w >> 24);
    input += buf;
  }
  if (fd >= 0) {
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
  }
  const CommandRun run = RunCommand(mc + " --disassemble -triple=aarch64 < " + name + " 2>&1");
  unlink(name);
  std::vector<std::string> out;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string t;
    for (char c : line) {
      if (c == '\t') c = ' ';
      if (c == ' ' && (t.empty() || t.back() == ' ')) continue;
      t += c;
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty() || t[0] == '.') continue;
    out.push_back(t);
  }
  return out;
}

bool HaveLlvmMc() {
  return !FindTool({"/usr/bin/llvm-mc", "/usr/bin/llvm-mc-14", "/usr/lib/llvm-14/bin/llvm-mc"}).empty();
}

TEST(SoEnterRoutine, SharedObjectWordsReadBackAsTheListing) {
  EnterFixture f(0x30, false, true);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  const Listing l = Resolve(kShared, std::size(kShared), f.w.L.enterOff, Areas(f.w.L, 0, 1));
  ASSERT_EQ(f.w.enterWords, static_cast<int64_t>(l.texts.size()));
  for (size_t i = 0; i < l.hexes.size(); ++i) {
    if (l.hexes[i] != 0) {
      EXPECT_EQ(f.Word(static_cast<int64_t>(i)), l.hexes[i]) << "word " << i << ": " << l.texts[i];
    }
  }
  EXPECT_EQ(f.w.releaseOff, l.at.at("RELEASE"));
  if (!HaveLlvmMc()) GTEST_SKIP() << "llvm-mc is not installed";
  const std::vector<std::string> theirs = Disassemble(f, f.w.enterWords);
  ASSERT_EQ(theirs.size(), l.texts.size());
  for (size_t i = 0; i < l.texts.size(); ++i) EXPECT_EQ(theirs[i], l.texts[i]) << "word " << i;
}

// The message follows the last word; with the TLS words the routine and
// its message fill the 768 reserved bytes exactly, and the ret stub's place
// after them stays untouched.
TEST(SoEnterRoutine, TheMessageFollowsTheWordsInsideTheReservedBytes) {
  EnterFixture f(0x30, false, true);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  const uint64_t at = f.w.L.enterOff + 4 * static_cast<uint64_t>(f.w.enterWords);
  const std::string message(kSoNoContextMessage);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.image.data() + at), message.size()), message);
  EXPECT_LE(at + message.size(), f.w.L.retStubOff);
  EXPECT_EQ(f.w.enterWords + static_cast<int64_t>((message.size() + 3) / 4), static_cast<int64_t>(kSoEnterWords));
  for (uint64_t i = f.w.L.retStubOff; i < f.image.size(); ++i) ASSERT_EQ(f.image[i], 0) << "byte " << i;
}

// Word 32, where the claim pass ends without a free entry, begins the
// sequence that prints the message and ends the process: it never falls
// into the claim.
TEST(SoEnterRoutine, AFullTableEndsTheProcessInsteadOfClaiming) {
  EnterFixture f(0, false, true);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  EXPECT_EQ(f.Word(31) & 0xff00001f, 0x5400000bu);  // b.lt SCAN
  const uint32_t full[] = {0xd2800040, 0, 0xd28002e2, 0xd2800808, 0xd4000001, 0xd2800020, 0xd2800bc8, 0xd4000001};
  for (int i = 0; i < 8; ++i) {
    if (full[i] != 0) {
      EXPECT_EQ(f.Word(32 + i), full[i]) << "word " << 32 + i;
    }
  }
  // adr x1 reaches the message
  const uint32_t adr = f.Word(33);
  ASSERT_EQ(adr & 0x9f00001f, 0x10000001u);
  const int64_t d = static_cast<int64_t>((((adr >> 5) & 0x7ffff) << 2) | ((adr >> 29) & 3));
  EXPECT_EQ(static_cast<int64_t>(f.w.L.enterOff) + 4 * 33 + d,
            static_cast<int64_t>(f.w.L.enterOff) + 4 * f.w.enterWords);
  EXPECT_EQ(f.Word(40), 0xc80efda9u);  // CLAIM
}

// x20 comes from the context on both paths: the one load stands at CALL,
// where the claim path and the path of a thread that found its entry meet.
TEST(SoEnterRoutine, TheExecTableIsLoadedOnEveryPath) {
  for (const bool pie : {false, true}) {
    for (const uint64_t tls : {uint64_t{0}, uint64_t{0x30}}) {
      EnterFixture f(tls, pie, true);
      ASSERT_EQ(WriteEnterRoutine(f.w), 1);
      int loads = 0, wait = -1, call = -1;
      for (int64_t i = 0; i < f.w.enterWords; ++i) {
        if (f.Word(i) == 0xf940f2b4) {
          ++loads;
          call = static_cast<int>(i);
        }
        if (f.Word(i) == 0xb4fffff5) wait = static_cast<int>(i);  // cbz x21, WAIT
      }
      EXPECT_EQ(loads, 1);
      EXPECT_EQ(call, wait + 1) << "the thread that found its entry falls into the load";
      // the claim path's branch to CALL, just before FOUND
      const uint32_t b = f.Word(wait - 3);
      ASSERT_EQ(b & 0xfc000000, 0x14000000u);
      EXPECT_EQ(wait - 3 + static_cast<int>(b & 0x3ffffff), call);
    }
  }
}

// The chain's thread stores the done word after the chain; a thread that
// finds the flag taken waits for it; a thread that found its entry (the
// chain's own nested entries) never reaches either.
TEST(SoEnterRoutine, ALateThreadWaitsForTheDoneWord) {
  EnterFixture f(0, true, true);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  int once = -1;
  for (int64_t i = 0; i < f.w.enterWords; ++i) {
    if (f.Word(i) == 0xc85ffdec) once = static_cast<int>(i);
  }
  ASSERT_GE(once, 0);
  const uint32_t late = f.Word(once + 1);
  ASSERT_EQ(late & 0xff00001f, 0xb500000cu);  // cbnz x12, LATE
  const int lateAt = once + 1 + static_cast<int>((late >> 5) & 0x7ffff);
  EXPECT_EQ(f.Word(lateAt), 0x910021efu);      // add x15, x15, #8: the done word
  EXPECT_EQ(f.Word(lateAt + 1), 0xc8dffdecu);  // ldar x12, [x15]
  EXPECT_EQ(f.Word(lateAt + 2), 0xb4ffffecu);  // cbz x12, back to the ldar
  // the chain, then 1 into the done word with a release store
  EXPECT_EQ(f.Word(once + 5) & 0xfc000000, 0x94000000u);
  EXPECT_EQ(f.Word(once + 6), 0xd280002cu);
  EXPECT_EQ(f.Word(once + 9), 0xc89ffdecu);
  const uint64_t adrpSite = f.w.L.enterOff + 4 * static_cast<uint64_t>(once + 7);
  EXPECT_EQ(f.Word(once + 7), link::LinkA64Adrp(15, adrpSite, f.w.L.stateOff + 8));
  EXPECT_EQ(f.Word(once + 8), link::LinkA64AddImm(15, 15, (f.w.L.stateOff + 8) & 0xfff));
}

// Without TLS the 14 TLS words are left out and every branch still finds
// its label; a PIE has no thread key, so no veneer is called and there is
// no release routine.
TEST(SoEnterRoutine, PieWithoutTlsOrChain) {
  EnterFixture f(0, true, false);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  EnterFixture so(0x30, false, true);
  ASSERT_EQ(WriteEnterRoutine(so.w), 1);
  EXPECT_EQ(f.w.releaseOff, 0u);
  EXPECT_EQ(so.w.enterWords - f.w.enterWords, 14 + 9 + 3);  // TLS, the key's words, the release routine
  bool nop = false;
  for (int64_t i = 0; i < f.w.enterWords; ++i) {
    const uint32_t w = f.Word(i);
    EXPECT_NE(w & 0xfc000000, 0x94000000u) << "no bl at word " << i;
    if (w == 0xd503201f) nop = true;
    EXPECT_NE(w, 0xf9017aafu) << "no TLS block store";
  }
  EXPECT_TRUE(nop) << "the chain's place holds a nop";
  if (!HaveLlvmMc()) GTEST_SKIP() << "llvm-mc is not installed";
  const std::vector<std::string> theirs = Disassemble(f, f.w.enterWords);
  ASSERT_EQ(static_cast<int64_t>(theirs.size()), f.w.enterWords);
  for (const std::string& t : theirs) EXPECT_EQ(t.find("invalid"), std::string::npos) << t;
}

TEST(SoEnterRoutine, TheChainIsFoundByItsSymbolOrItsPrologue) {
  EnterFixture f(0, true, false);
  // the bare chain prologue at code offset 0
  const uint32_t prologue[] = {0xf81f0ffe, 0xd503201f};
  for (int i = 0; i < 2; ++i) link::LinkStoreU32(f.w.code + 4 * i, prologue[i]);
  ASSERT_EQ(WriteEnterRoutine(f.w), 1);
  bool bl = false;
  for (int64_t i = 0; i < f.w.enterWords; ++i) {
    const uint32_t w = f.Word(i);
    if ((w & 0xfc000000) != 0x94000000) continue;
    const uint64_t site = f.w.L.enterOff + 4 * static_cast<uint64_t>(i);
    EXPECT_EQ(site + 4 * (w & 0x3ffffff), f.w.L.codeOff);
    bl = true;
  }
  EXPECT_TRUE(bl);
}

TEST(SoEnterRoutine, ThreadKeyFunctionsJoinTheSharedObjectsCImports) {
  EnterFixture f(0, false, true);
  f.w.keyCreateIndex = f.w.setSpecificIndex = -1;
  f.w.cNames = static_cast<const char**>(link::LinkCalloc(2, sizeof(char*)));
  f.w.cLengths = static_cast<uint64_t*>(link::LinkCalloc(2, sizeof(uint64_t)));
  f.w.cNameStr = static_cast<uint64_t*>(link::LinkCalloc(2, sizeof(uint64_t)));
  f.w.cNames[0] = "pthread_setspecific";
  f.w.cLengths[0] = 19;
  f.w.cNames[1] = "puts";
  f.w.cLengths[1] = 4;
  f.w.nC = 2;
  ASSERT_EQ(AddThreadKeyImports(f.w), 1);
  ASSERT_EQ(f.w.nC, 3);
  EXPECT_EQ(f.w.setSpecificIndex, 0);
  EXPECT_EQ(f.w.keyCreateIndex, 2);
  EXPECT_EQ(std::string(f.w.cNames[2], f.w.cLengths[2]), "pthread_key_create");
  EXPECT_EQ(std::string(f.w.cNames[1], f.w.cLengths[1]), "puts");
  ASSERT_EQ(AddThreadKeyImports(f.w), 1);  // a second call adds nothing
  EXPECT_EQ(f.w.nC, 3);
  link::LinkFree(f.w.cNames);
  link::LinkFree(f.w.cLengths);
  link::LinkFree(f.w.cNameStr);

  EnterFixture pie(0, true, true);
  ASSERT_EQ(AddThreadKeyImports(pie.w), 1);
  EXPECT_EQ(pie.w.nC, 0);
  EXPECT_EQ(pie.w.keyCreateIndex, -1);
}

}  // namespace
}  // namespace zav::elfpe::test
