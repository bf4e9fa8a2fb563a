// Whole Mach-O images as SbinToMachO writes them, read back from the file:
// the process entry reaches main, the veneers load their own __got slots,
// the module's calls reach the veneers and trap stubs, the data words are
// rebased and listed, the binds and fixups name every import, the UUID is
// the id of the finished bytes, and every code-signature slot is the
// SHA-256 of its page (taken again here with OpenSSL).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/arm64/division_trap.h"
#include "link/arm64/leaf_linker.h"
#include "link/macho/macho_state.h"
#include "link/maps/maps.h"
#include "tests/fd_capture.h"
#include "tests/link/sbin_fixture.h"

namespace zav::macho {
namespace {

using link::test::ReadAll;
using link::test::SbinBuilder;
using link::test::ShellOutput;

constexpr uint32_t kLcSegment64 = 0x19, kLcUuid = 0x1B, kLcCodeSignature = 0x1D, kLcMain = 0x80000028,
                   kLcChainedFixups = 0x80000034;

uint32_t Le32(const std::vector<uint8_t>& f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
uint64_t Le64(const std::vector<uint8_t>& f, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, f.data() + at, 8);
  return v;
}
uint32_t Be32(const std::vector<uint8_t>& f, uint64_t at) {
  return static_cast<uint32_t>(f[at]) << 24 | static_cast<uint32_t>(f[at + 1]) << 16 |
         static_cast<uint32_t>(f[at + 2]) << 8 | f[at + 3];
}
std::string Str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string Sha256(const uint8_t* p, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(p, n, md, &len, EVP_sha256(), nullptr), 1);
  return Str(md, len);
}

// The targets that the PC-relative words name.
uint64_t AdrpPage(uint32_t w, uint64_t site) {
  int64_t pages = static_cast<int64_t>(((w >> 5) & 0x7FFFF) << 2 | ((w >> 29) & 3));
  if (pages & (1 << 20)) pages -= 1 << 21;
  return (site & ~0xFFFull) + static_cast<uint64_t>(pages << 12);
}
uint64_t BranchTarget(uint32_t w, uint64_t site) {
  int64_t imm = w & 0x3FFFFFF;
  if (imm & (1 << 25)) imm -= 1 << 26;
  return site + static_cast<uint64_t>(imm * 4);
}

// The facts of the load commands that the checks need.
struct Image {
  std::vector<uint8_t> f;
  uint64_t entry = 0, uuid = 0, sigOff = 0, sigSize = 0, fixups = 0;
  uint64_t gotAddress = 0, gotOffset = 0, dataAddress = 0, dataOffset = 0, linkEditOffset = 0;

  explicit Image(const std::string& path) : f(ReadAll(path)) {
    uint64_t at = 32;
    for (uint32_t i = 0; f.size() >= 32 && i < Le32(f, 16); ++i) {
      const uint32_t cmd = Le32(f, at);
      if (cmd == kLcMain) entry = Le64(f, at + 8);
      if (cmd == kLcUuid) uuid = at + 8;
      if (cmd == kLcCodeSignature) {
        sigOff = Le32(f, at + 8);
        sigSize = Le32(f, at + 12);
      }
      if (cmd == kLcChainedFixups) fixups = Le32(f, at + 8);
      if (cmd == kLcSegment64) {
        const std::string seg = Str(&f[at + 8], 16).c_str();
        if (seg == "__DATA_CONST") {
          gotAddress = Le64(f, at + 24);
          gotOffset = Le64(f, at + 40);
        } else if (seg == "__DATA") {
          dataAddress = Le64(f, at + 24);
          dataOffset = Le64(f, at + 40);
        } else if (seg == "__LINKEDIT") {
          linkEditOffset = Le64(f, at + 40);
        }
      }
      at += Le32(f, at + 4);
    }
  }
  uint32_t Word(uint64_t address) const { return Le32(f, address - kMachOBase); }
};

void PutWord(std::vector<uint8_t>& code, uint32_t word) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

class MachOImage : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    g_MachOSettings = MachOSettings{};
    ResetSymbolLists();
  }
  std::string Write(const SbinBuilder& b) {
    const std::string sbin = dir / "in.sbin";
    link::test::WriteAll(sbin, b.Bytes());
    int64_t result = 0;
    const std::string err = zav_test::Capture(2, [&] { result = SbinToMachO(sbin.c_str(), Out().c_str(), nullptr); });
    EXPECT_EQ(result, 1) << err;
    return err;
  }
  std::string Out() const { return dir / "out.macho"; }
  link::test::Scratch dir;
};

// main at code offset 0: bl first; bl second; ret.
SbinBuilder MainCalling(const char* first, const char* second) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 12);
  b.Import(first, link::kSbinKindFunction, 0);
  PutWord(b.code, 0x94000000);
  b.Import(second, link::kSbinKindFunction, 4);
  PutWord(b.code, 0x94000000);
  PutWord(b.code, 0xD65F03C0);
  return b;
}

// main calls puts and printf; 16 data bytes whose first word holds the
// data offset 8.
SbinBuilder TwoImports() {
  SbinBuilder b = MainCalling("puts$$1:1i", "printf$$1:1i");
  b.data.assign(16, 0);
  b.data[0] = 8;
  b.Reloc(0, link::kRelocAbs64, link::kSbinNoSymbol, link::kSbinSectionData);
  return b;
}

TEST_F(MachOImage, TheGlueReachesWhatItNamesAndTheBindsNameEveryImport) {
  (void)Write(TwoImports());
  const Image m(Out());
  ASSERT_NE(m.entry, 0u);
  const uint64_t text = kMachOBase + m.entry;
  const uint64_t slots = text + 384, code = slots + 2 * 128;

  // The process entry: its prologue, then (no chain, main at 0) a nop
  // where the initialisers would run and a bl to main.
  const uint32_t prologue[3] = {0xA9B67BFD, 0xA90153F3, 0xA9025BF5};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Word(text + 4 * i), prologue[i]);
  const uint64_t init = text + 4 * (11 + 4 + 3 + 16);
  EXPECT_EQ(m.Word(init), 0xD503201Fu);
  EXPECT_EQ(BranchTarget(m.Word(init + 4), init + 4), code);
  EXPECT_EQ(m.Word(init + 8), 0xF9400EA0u);  // ldr x0, [x21, #24]

  // The rebase loop walks the list, which names data offset 0; the word
  // holds its link-time address.
  const uint64_t list = AdrpPage(m.Word(text + 4 * 21), text + 4 * 21) + ((m.Word(text + 4 * 22) >> 10) & 0xFFF);
  EXPECT_EQ(list, code + 12);
  EXPECT_EQ(m.Word(list), 0u);
  EXPECT_EQ(Le64(m.f, m.dataOffset), m.dataAddress + 8);

  // The module's calls reach their slots; each veneer loads its own __got
  // slot, printf's in the variadic form.
  EXPECT_EQ(BranchTarget(m.Word(code), code), slots);
  EXPECT_EQ(BranchTarget(m.Word(code + 4), code + 4), slots + 128);
  const struct {
    uint64_t slot;
    int adrp;
    uint32_t frame;
  } veneers[] = {{slots, 11, 0xD10103FF}, {slots + 128, 19, 0xD10203FF}};
  for (size_t i = 0; i < 2; ++i) {
    const uint64_t s = veneers[i].slot, site = s + 4 * veneers[i].adrp;
    EXPECT_EQ(m.Word(s + 8), veneers[i].frame);
    EXPECT_EQ(AdrpPage(m.Word(site), site) + ((m.Word(site + 4) >> 10) & 0xFFF) * 8, m.gotAddress + 8 * i);
    EXPECT_EQ(m.Word(site + 8), 0xD63F0200u);  // blr x16
  }

  // Binds and fixups.
  EXPECT_EQ(Le64(m.f, m.gotOffset), 0x8010000000000000ull);
  EXPECT_EQ(Le64(m.f, m.gotOffset + 8), 0x8000000000000001ull);
  EXPECT_EQ(Le32(m.f, m.fixups + 16), 2u);
  EXPECT_EQ(Le32(m.f, m.fixups + 80), (1u << 9) | 1);
  EXPECT_EQ(Le32(m.f, m.fixups + 84), (7u << 9) | 1);
  EXPECT_EQ(Str(&m.f[m.fixups + 88], 16), std::string("\0_puts\0_printf\0\0", 16));
}

// llvm-objdump reads the same: the text begins with the process entry,
// whose call reaches main, and the veneers call through x16.
TEST_F(MachOImage, ObjdumpDisassemblesTheGlue) {
  if (ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  (void)Write(TwoImports());
  const std::string text = ShellOutput("llvm-objdump --macho -d '" + Out() + "' 2>&1");
  EXPECT_NE(text.find("(__TEXT,__text) section\n100004000:\tfd 7b b6 a9\tstp\tx29, x30, [sp, #-160]!\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tbl\t0x100004280\n100004090:\ta0 0e 40 f9\tldr\tx0, [x21, #24]\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("100004180:\tfd 7b bf a9\tstp\tx29, x30, [sp, #-16]!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("100004208:\tff 03 02 d1\tsub\tsp, sp, #128\n"), std::string::npos) << text;
  EXPECT_NE(text.find("100004280:\tc0 ff ff 97\tbl\t0x100004180\n"
                      "100004284:\tdf ff ff 97\tbl\t0x100004200\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
}

// A code that divides is followed, inside __text, by the division trap
// routine in its Darwin form, and the trap before each division calls it;
// llvm-objdump reads every word of the text.
TEST_F(MachOImage, ADivisionsTrapCallsTheRoutineAfterTheCode) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 16);
  PutWord(b.code, 0xB5000049);  // cbnz x9, #8
  PutWord(b.code, 0x0000FE08);  // udf #0xfe08
  PutWord(b.code, 0x9AC90810);  // udiv x16, x0, x9
  PutWord(b.code, 0xD65F03C0);  // ret
  (void)Write(b);
  const Image m(Out());
  ASSERT_NE(m.entry, 0u);
  const uint64_t code = kMachOBase + m.entry + 384, routine = code + 16;
  EXPECT_EQ(m.Word(code + 4) & 0xFC000000u, 0x94000000u) << "the trap became a bl";
  EXPECT_EQ(BranchTarget(m.Word(code + 4), code + 4), routine);
  EXPECT_EQ(m.Word(code + 8), 0x9AC90810u);
  const uint64_t bytes = link::A64DivisionTrapRoutineBytes(link::A64System::kDarwin);
  std::vector<uint8_t> words(bytes);
  link::A64WriteDivisionTrapRoutine(words.data(), link::A64System::kDarwin);
  for (uint64_t i = 0; i < bytes; i += 4) EXPECT_EQ(m.Word(routine + i), Le32(words, i)) << "routine word " << i / 4;
  // The __text section: the first section of the first segment command
  // (after the page-zero one), its size at 40 of its 80 bytes.
  uint64_t at = 32, textSize = 0;
  for (uint32_t i = 0; i < Le32(m.f, 16); ++i) {
    if (Le32(m.f, at) == kLcSegment64 && Str(&m.f[at + 8], 16).c_str() == std::string("__TEXT"))
      textSize = Le64(m.f, at + 72 + 40);
    at += Le32(m.f, at + 4);
  }
  EXPECT_EQ(textSize, 384 + 16 + bytes);
  if (ShellOutput("command -v llvm-objdump").empty()) GTEST_SKIP() << "llvm-objdump is not installed";
  const std::string text = ShellOutput("llvm-objdump --macho -d '" + Out() + "' 2>&1");
  EXPECT_NE(text.find("\tsvc\t#0x80\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
  EXPECT_EQ(text.find("udf"), std::string::npos) << text;
}

// The signature's page hashes, taken again over the file's own bytes; the
// offset of the code slots.
uint64_t ExpectSignedPages(const Image& m, bool ents) {
  const uint64_t s = m.sigOff;
  EXPECT_EQ(Be32(m.f, s), 0xFADE0CC0u);
  EXPECT_EQ(Be32(m.f, s + 8), ents ? 5u : 1u);
  const uint64_t cd = s + Be32(m.f, s + 16);
  EXPECT_EQ(Be32(m.f, cd), 0xFADE0C02u);
  EXPECT_EQ(Be32(m.f, cd + 12), ents ? 0x2u : 0x20002u);
  EXPECT_EQ(Be32(m.f, cd + 32), m.sigOff);
  EXPECT_EQ(Str(&m.f[cd + 88], 10), std::string("out.macho\0", 10));
  const uint64_t hashes = cd + Be32(m.f, cd + 16);
  const uint32_t pages = Be32(m.f, cd + 28);
  EXPECT_EQ(pages, (m.sigOff + 4095) / 4096);
  for (uint32_t i = 0; i < pages; ++i) {
    const uint64_t n = std::min<uint64_t>(4096, m.sigOff - 4096ull * i);
    EXPECT_EQ(Str(&m.f[hashes + 32 * i], 32), Sha256(&m.f[4096ull * i], n)) << "page " << i;
  }
  return hashes;
}

TEST_F(MachOImage, TheUuidAndEverySignatureSlotCoverTheFinishedBytes) {
  const struct {
    int32_t jit, debug;
  } switches[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& sw : switches) {
    g_MachOSettings.jit = sw.jit;
    g_MachOSettings.debug = sw.debug;
    (void)Write(TwoImports());
    const Image m(Out());
    ASSERT_NE(m.sigOff, 0u);
    ASSERT_EQ(m.sigOff + m.sigSize, m.f.size());
    const bool ents = sw.jit != 0 || sw.debug != 0;

    std::vector<uint8_t> blank(m.f);
    std::fill(blank.begin() + static_cast<int64_t>(m.uuid), blank.begin() + static_cast<int64_t>(m.uuid) + 16, 0);
    std::fill(blank.begin() + static_cast<int64_t>(m.sigOff), blank.end(), 0);
    uint8_t digest[20], uuid[16];
    ASSERT_EQ(maps::ComputeImageId(blank.data(), blank.size(), digest, uuid, nullptr), 1);
    EXPECT_EQ(Str(&m.f[m.uuid], 16), Str(uuid, 16));

    const uint64_t s = m.sigOff;
    const uint64_t hashes = ExpectSignedPages(m, ents);
    if (ents) {
      const uint64_t ent = s + Be32(m.f, s + 12 + 8 * 2 + 4);
      ASSERT_EQ(Be32(m.f, ent), 0xFADE7171u);
      const uint32_t length = Be32(m.f, ent + 4);
      EXPECT_EQ(Str(&m.f[hashes - 32 * 5], 32), Sha256(&m.f[ent], length));
      const std::string text = Str(&m.f[ent + 8], length - 8);
      EXPECT_EQ(text.find("com.apple.security.cs.allow-jit") != std::string::npos, sw.jit != 0);
      EXPECT_EQ(text.find("com.apple.security.get-task-allow") != std::string::npos, sw.debug != 0);
      if (sw.jit != 0) {
        const std::vector<uint8_t> side = ReadAll(Out() + ".entitlements");
        EXPECT_EQ(Str(side.data(), side.size()), text);
      }
    }
    std::remove((Out() + ".entitlements").c_str());
  }
}

// Without C imports there is no __got, no fixups table and no import
// command; the signature follows the 8 symbol-table bytes at the next 16.
TEST_F(MachOImage, AnImageWithoutCImportsIsSignedRightAfterItsSymbolTableBytes) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 4);
  PutWord(b.code, 0xD65F03C0);
  const std::string err = Write(b);
  EXPECT_EQ(err.find("Mach-O C imports"), std::string::npos) << err;
  const Image m(Out());
  EXPECT_EQ(m.fixups, 0u);
  EXPECT_EQ(m.gotOffset, 0u);
  ASSERT_NE(m.linkEditOffset, 0u);
  EXPECT_EQ(m.sigOff, (m.linkEditOffset + 8 + 15) / 16 * 16);
  for (uint64_t i = m.linkEditOffset; i < m.sigOff; ++i) EXPECT_EQ(m.f[i], 0) << i;
  (void)ExpectSignedPages(m, false);
  EXPECT_EQ(Be32(m.f, m.sigOff + 4), 20 + Be32(m.f, m.sigOff + 20 + 4));
}

TEST_F(MachOImage, ATrapStubNamesItsImportAndBranchesToTheReporter) {
  const std::string list = dir / "libsystem.txt";
  link::test::WriteAll(list, std::vector<uint8_t>{'p', 'u', 't', 's', '\n'});
  g_MachOSettings.libSyms = list.c_str();
  g_MachOSettings.traps = 1;
  SbinBuilder b = MainCalling("puts$$1:1i", "gone_fn$$1:0i");
  b.Symbol("platform_unresolved_import$$1:1i", link::kSbinKindFunction, link::kSbinGlobal,
           link::kSbinSectionCode, 12, 4);
  PutWord(b.code, 0xD65F03C0);
  const std::string err = Write(b);
  EXPECT_NE(err.find("SbinToMachO: 1 unresolved names bound to trap stubs (-macho-traps): gone_fn\n"),
            std::string::npos);
  const Image m(Out());
  const uint64_t text = kMachOBase + m.entry, trap = text + 384 + 128, code = text + 384 + 2 * 128;
  EXPECT_EQ(BranchTarget(m.Word(code + 4), code + 4), trap);
  EXPECT_EQ(m.Word(trap), 0x10000040u);
  EXPECT_EQ(BranchTarget(m.Word(trap + 4), trap + 4), code + 12);
  const uint64_t at = trap - kMachOBase + 8;
  EXPECT_EQ(Str(&m.f[at], 8), std::string("gone_fn\0", 8));
  for (uint64_t i = at + 8; i < trap - kMachOBase + 128; ++i) EXPECT_EQ(m.f[i], 0) << i;
  EXPECT_EQ(Le32(m.f, m.fixups + 16), 1u) << "the trap-bound import has no __got slot";
}

// A C data reference becomes a load of its __got slot; a reference that is
// no adrp+add pair fails the link with the leaf linker's message and leaves
// no image. Either way the thread-local imports are the writer's again
// after the call.
TEST_F(MachOImage, TheLeafLinkLoadsDataThroughTheGotOrFailsTheImage) {
  SbinBuilder b;
  b.h = link::MakeSbinObjectHeader(link::kSbinArchArm64);
  b.Symbol("main", link::kSbinKindFunction, link::kSbinGlobal, link::kSbinSectionCode, 0, 12);
  b.Import("environ", link::kSbinKindData | link::kImportPcrel, 0);
  PutWord(b.code, 0x90000008);  // adrp x8, 0
  PutWord(b.code, 0x91000108);  // add x8, x8, #0
  PutWord(b.code, 0xD65F03C0);
  (void)Write(b);
  EXPECT_EQ(link::g_LeafDeferTlsImports, 0u);
  const Image m(Out());
  const uint64_t text = kMachOBase + m.entry, code = text + 384 + 128;
  EXPECT_EQ(AdrpPage(m.Word(code), code), m.gotAddress & ~0xFFFull);
  EXPECT_EQ(m.Word(code + 4), 0xF9400108u | static_cast<uint32_t>((m.gotAddress & 0xFFF) / 8) << 10);
  EXPECT_EQ(m.Word(text + 384 + 8), 0xD10103FFu) << "the data import's slot holds a veneer too";
  std::remove(Out().c_str());

  b.code.assign(0, 0);
  PutWord(b.code, 0xD503201F);
  PutWord(b.code, 0xD503201F);
  PutWord(b.code, 0xD65F03C0);
  const std::string sbin = dir / "bad.sbin";
  link::test::WriteAll(sbin, b.Bytes());
  int64_t result = -1;
  const std::string err = zav_test::Capture(2, [&] { result = SbinToMachO(sbin.c_str(), Out().c_str(), nullptr); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "SbinToMachO: C data import 'environ' at code+0x0: not an adrp+add pair\n");
  EXPECT_FALSE(link::test::Exists(Out()));
  EXPECT_EQ(link::g_LeafDeferTlsImports, 0u);
}

}  // namespace
}  // namespace zav::macho
