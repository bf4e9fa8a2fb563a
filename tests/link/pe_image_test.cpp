// PE images of the x86-64 writer: the KERNEL32 import directory and the
// header page field by field, written images as llvm-readobj and objdump
// read them, their image id, the TLS descriptor, and a stub image run
// under wine.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "link/elfpe/elfpe.h"
#include "link/maps/maps.h"
#include "tests/link/image_writer_fixture.h"

namespace zav::link::test {
namespace {

using elfpe::kTextAddress;

TEST(PeImportDirectory, LayoutAndCallSites) {
  constexpr uint64_t d = 0x120, r = 0x1000;
  std::vector<uint8_t> b(0x1000, 0xAA);
  // Two calls before the directory and one whose field ends right at the
  // address table.
  uint64_t sites[8], indices[8], count = 0;
  EXPECT_EQ(elfpe::PeEmitImportCall(b.data(), 0x10, 1, sites, indices, &count), 0x16u);
  EXPECT_EQ(elfpe::PeEmitImportCall(b.data(), 0x20, 0, sites, indices, &count), 0x26u);
  // (A field inside the directory, only for its arithmetic: it lands on
  // the lookup table's closing entry.)
  sites[count] = d + 584 - 4;
  indices[count++] = 5;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 0x10, b.begin() + 0x16),
            (std::vector<uint8_t>{0xFF, 0x15, 0, 0, 0, 0}));
  uint32_t importRva = 0, importSize = 0, iatRva = 0, iatSize = 0;
  const uint64_t end =
      elfpe::WritePeImportDirectory(b.data(), d, r, sites, indices, count, &importRva, &importSize, &iatRva, &iatSize);
  EXPECT_EQ(end, d + 2455);
  EXPECT_EQ(importRva, r + d);
  EXPECT_EQ(importSize, 40u);
  EXPECT_EQ(iatRva, r + d + 584);
  EXPECT_EQ(iatSize, 544u);
  // The descriptor, the end of the list and both tables.
  EXPECT_EQ(U32At(b, d), r + d + 40);
  EXPECT_EQ(U32At(b, d + 4), 0u);
  EXPECT_EQ(U32At(b, d + 12), r + d + 2442);
  EXPECT_EQ(U32At(b, d + 16), r + d + 584);
  for (uint64_t i = 20; i < 40; ++i) EXPECT_EQ(b[d + i], 0) << i;
  EXPECT_EQ(U64At(b, d + 40), r + d + 1128);
  EXPECT_EQ(U64At(b, d + 584), r + d + 1128);
  EXPECT_EQ(U64At(b, d + 40 + 8), r + d + 1142);
  EXPECT_EQ(U64At(b, d + 40 + 16), r + d + 1158);
  EXPECT_EQ(U64At(b, d + 584 + 8 * 67), 0u);
  for (uint64_t i = 0; i < 67; ++i) {
    const uint64_t entry = U64At(b, d + 40 + 8 * i) - r;
    EXPECT_EQ(U64At(b, d + 584 + 8 * i) - r, entry);
    EXPECT_EQ(entry % 2, 0u) << i;
    EXPECT_EQ(U16At(b, entry), 0u) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[entry + 2]), elfpe::PeImportName(i)) << i;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[d + 2442])), "KERNEL32.dll");
  EXPECT_EQ(b[d + 2454], 0);
  EXPECT_EQ(b[d + 2455], 0xAA);
  // Each call reads its function's address-table slot.
  EXPECT_EQ(static_cast<int32_t>(U32At(b, 0x12)), static_cast<int32_t>(d + 584 + 8 - 0x16));
  EXPECT_EQ(static_cast<int32_t>(U32At(b, 0x22)), static_cast<int32_t>(d + 584 - 0x26));
  EXPECT_EQ(U32At(b, d + 584 - 4), 8u * 5);
}

TEST(PeImportDirectory, WithoutSitesOnlyTheDirectoryIsWritten) {
  std::vector<uint8_t> b(0x1000, 0xAA);
  uint32_t v[4];
  EXPECT_EQ(elfpe::WritePeImportDirectory(b.data(), 8, 0x1000, nullptr, nullptr, 0, &v[0], &v[1], &v[2], &v[3]),
            8u + 2455);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0xAA);
  EXPECT_EQ(U64At(b, 8 + 40 + 8 * 67), 0u);
  EXPECT_EQ(U64At(b, 8 + 584 + 8 * 67), 0u);
  for (uint64_t i = 8 + 2455; i < b.size(); ++i) ASSERT_EQ(b[i], 0xAA) << i;
}

TEST(PeImportDirectory, NamesAndHintEntries) {
  EXPECT_STREQ(elfpe::PeImportName(0), "ExitProcess");
  EXPECT_STREQ(elfpe::PeImportName(1), "VirtualAlloc");
  EXPECT_STREQ(elfpe::PeImportName(66), "GetDynamicTimeZoneInformation");
  EXPECT_STREQ(elfpe::PeImportName(67), "");
  EXPECT_STREQ(elfpe::PeImportName(~uint64_t{0}), "");
  uint8_t b[32];
  std::memset(b, 0xAA, sizeof b);
  EXPECT_EQ(elfpe::PeWriteHintName(b, 2, "Sleep"), 10u);  // 2 + 5 + 1 is odd: one pad byte
  EXPECT_EQ(std::vector<uint8_t>(b + 2, b + 10), (std::vector<uint8_t>{0, 0, 'S', 'l', 'e', 'e', 'p', 0}));
  EXPECT_EQ(b[10], 0xAA);
  EXPECT_EQ(elfpe::PeWriteHintName(b, 0, "ExitProcess"), 14u);
}

struct Page {
  std::vector<uint8_t> b = std::vector<uint8_t>(4096, 0xAA);
};

TEST(PeHeaders, OneSectionWithoutTheStubFlag) {
  Page p;
  elfpe::BuildPeHeaders(p.b.data(), 0x1040, 0x4010, 0, 0x10000000, 0x800000, 0, 0, 0, 0, 0);
  const auto& b = p.b;
  EXPECT_EQ(b[0], 'M');
  EXPECT_EQ(b[1], 'Z');
  EXPECT_EQ(U32At(b, 60), 64u);
  EXPECT_EQ(U32At(b, 64), 0x4550u);
  EXPECT_EQ(U16At(b, 68), 0x8664);
  EXPECT_EQ(U16At(b, 70), 1);
  EXPECT_EQ(U16At(b, 84), 240);
  EXPECT_EQ(U16At(b, 86), 0x23);
  EXPECT_EQ(U16At(b, 88), 0x20B);
  EXPECT_EQ(b[90], 14);
  EXPECT_EQ(U32At(b, 92), 0x4200u);  // SizeOfCode = the raw size
  EXPECT_EQ(U32At(b, 96), 0u);
  EXPECT_EQ(U32At(b, 104), 0x1040u);
  EXPECT_EQ(U32At(b, 108), 0x1000u);
  EXPECT_EQ(U64At(b, 112), 0x400000u);
  EXPECT_EQ(U32At(b, 120), 0x1000u);
  EXPECT_EQ(U32At(b, 124), 512u);
  EXPECT_EQ(U16At(b, 128), 6);
  EXPECT_EQ(U16At(b, 136), 6);
  EXPECT_EQ(U32At(b, 144), 0x6000u);
  EXPECT_EQ(U32At(b, 148), 0x1000u);
  EXPECT_EQ(U16At(b, 156), 3);
  EXPECT_EQ(U16At(b, 158), 0x8000);
  EXPECT_EQ(U64At(b, 160), 0x10000000u);
  EXPECT_EQ(U64At(b, 168), 0x800000u);
  EXPECT_EQ(U64At(b, 176), 0x100000u);
  EXPECT_EQ(U64At(b, 184), 0x1000u);
  EXPECT_EQ(U32At(b, 196), 16u);
  for (uint64_t i = 200; i < 328; ++i) ASSERT_EQ(b[i], 0) << i;  // no directories without imports
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[328]), 8), std::string(".text\0\0\0", 8));
  EXPECT_EQ(U32At(b, 336), 0x4010u);
  EXPECT_EQ(U32At(b, 340), 0x1000u);
  EXPECT_EQ(U32At(b, 344), 0x4200u);
  EXPECT_EQ(U32At(b, 348), 0x1000u);
  EXPECT_EQ(U32At(b, 364), 0xE0000060u);
  for (uint64_t i = 368; i < 0xE00; ++i) ASSERT_EQ(b[i], 0) << i;
  // The debug directory and its CodeView record, the GUID still zero.
  EXPECT_EQ(U32At(b, 0xE00 + 12), 2u);
  EXPECT_EQ(U32At(b, 0xE00 + 16), 25u);
  EXPECT_EQ(U32At(b, 0xE00 + 20), 0xE20u);
  EXPECT_EQ(U32At(b, 0xE00 + 24), 0xE20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0xE20]), 4), "RSDS");
  for (uint64_t i = 0xE24; i < 0xE34; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(U32At(b, 0xE34), 1u);
  for (uint64_t i = 0xE39; i < 4096; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(PeHeaders, CodeAndDataSectionsWithTheStubFlag) {
  // E = 0x5010 with a bss of 100 bytes: B = 0x6000.
  Page p;
  const uint64_t bssExtra = 0x6000 - 0x5010 + 100;
  elfpe::BuildPeHeaders(p.b.data(), 0x1000, 0x4010, bssExtra, 0x10100000, 0x800000, 0x1130, 40, 0x1378, 544,
                        0x3000);
  const auto& b = p.b;
  EXPECT_EQ(U16At(b, 70), 2);
  EXPECT_EQ(U32At(b, 92), 0x3000u);
  EXPECT_EQ(U32At(b, 96), 0x4200u - 0x3000);
  EXPECT_EQ(U32At(b, 144), 0x1000u + 0x6000);
  EXPECT_EQ(U64At(b, 160), 0x10100000u);
  EXPECT_EQ(U32At(b, 208), 0x1130u);
  EXPECT_EQ(U32At(b, 212), 40u);
  EXPECT_EQ(U32At(b, 296), 0x1378u);
  EXPECT_EQ(U32At(b, 300), 544u);
  // .text of the code part, .data of the rest with the bss past its raw data.
  EXPECT_EQ(U32At(b, 336), 0x3000u);
  EXPECT_EQ(U32At(b, 344), 0x3000u);
  EXPECT_EQ(U32At(b, 364), 0x60000020u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[368]), 8), std::string(".data\0\0\0", 8));
  EXPECT_EQ(U32At(b, 376), 0x4010u + bssExtra - 0x3000);
  EXPECT_EQ(U32At(b, 380), 0x4000u);
  EXPECT_EQ(U32At(b, 384), 0x4200u - 0x3000);
  EXPECT_EQ(U32At(b, 388), 0x4000u);
  EXPECT_EQ(U32At(b, 404), 0xC0000040u);
  EXPECT_EQ(U32At(b, 344) + U32At(b, 384), 0x4200u);
}

class PeImage : public ::testing::Test {
 protected:
  Scratch dir;
  std::string Put(const SbinBuilder& b) {
    const std::string path = dir / "in.sbin";
    WriteAll(path, b.Bytes());
    return path;
  }
  std::string Exe() const { return dir / "out.exe"; }
};

// main at 0x10: mov rax, [r15]; add rax, [r14+32]; mov [r13+0x18], rax;
// ret, with 8 bytes of data holding 13: exits with 13 + the argument count.
SbinBuilder Thirteen() {
  SbinBuilder b;
  b.code.assign(0x40, 0xC3);
  const uint8_t main[] = {0x49, 0x8B, 0x07, 0x49, 0x03, 0x46, 0x20, 0x49, 0x89, 0x45, 0x18, 0xC3};
  std::copy(std::begin(main), std::end(main), b.code.begin() + 0x10);
  b.data.assign(8, 0);
  b.data[0] = 13;
  b.Symbol("main", kSbinKindFunction, kSbinGlobal, kSbinSectionCode, 0x10, sizeof main);
  return b;
}

uint64_t Count(const std::string& text, const std::string& what) {
  uint64_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool HasTool(const std::string& name) { return system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

TEST_F(PeImage, ReadobjListsTheImportsHeadersAndSections) {
  if (!HasTool("llvm-readobj")) GTEST_SKIP() << "llvm-readobj is not installed";
  const Written r = Write(Put(Thirteen()), Exe(), "main", 1, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const std::string text = Shell("llvm-readobj --file-headers --sections --coff-imports '" + Exe() + "' 2>&1");
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  const char* expected[] = {"Machine: IMAGE_FILE_MACHINE_AMD64 (0x8664)", "SectionCount: 2",
                            "Magic: 0x20B",
                            "AddressOfEntryPoint: 0x1000",
                            "ImageBase: 0x400000",
                            "Subsystem: IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)",
                            "Name: .text (2E 74 65 78 74 00 00 00)",
                            "Name: .data (2E 64 61 74 61 00 00 00)",
                            "Name: KERNEL32.dll"};
  for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
  size_t at = text.find("Name: KERNEL32.dll");
  for (uint64_t i = 0; i < elfpe::kPeImportCount; ++i) {
    const std::string line = std::string("Symbol: ") + elfpe::PeImportName(i) + " (0)";
    at = text.find(line, at);
    ASSERT_NE(at, std::string::npos) << line;
  }
  const std::string headers = Shell("objdump -p '" + Exe() + "' 2>&1");
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos) << headers;
  EXPECT_NE(headers.find("DLL Name: KERNEL32.dll"), std::string::npos) << headers;
  EXPECT_NE(r.out.find("PE written: " + Exe() + " (image "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("entry rva 0x1000, 64 code, 8 data, stack 9232)\n"), std::string::npos) << r.out;
}

TEST_F(PeImage, StartUpCallsGoThroughTheAddressTable) {
  ASSERT_EQ(Write(Put(Thirteen()), Exe(), "main", 1, 1).result, 1);
  const auto f = ReadAll(Exe());
  const uint64_t iat = U32At(f, 296);
  const std::string text = Shell("objdump -D -b binary -m i386:x86-64 --adjust-vma=0x400000 --start-address=0x401000 "
                                 "--stop-address=0x401140 '" + Exe() + "'");
  // VirtualAlloc (slot 1), then ExitProcess (slot 0).
  size_t at = 0;
  for (const uint64_t index : {1, 0}) {
    char slot[64];
    std::snprintf(slot, sizeof slot, "(%%rip)        # 0x%llx", static_cast<unsigned long long>(0x400000 + iat + 8 * index));
    at = text.find(slot, at);
    EXPECT_NE(at, std::string::npos) << slot << "\n" << text;
  }
  EXPECT_EQ(Count(text, "call   *"), 2u) << text;
  EXPECT_NE(text.find("and    $0xfffffffffffffff0,%rsp"), std::string::npos) << text;
  EXPECT_NE(text.find("mov    0x18(%r13),%ecx"), std::string::npos) << text;
  EXPECT_EQ(text.find("syscall"), std::string::npos);
  // The directory follows the exit code on an 8-byte boundary.
  EXPECT_EQ(U32At(f, 208) % 8, 0u);
  EXPECT_LT(U32At(f, 208), 0x2000u);
}

TEST_F(PeImage, WithoutTheStubFlagOneSectionAndNoImports) {
  const Written r = Write(Put(Thirteen()), Exe(), "main", 1, 0);
  ASSERT_EQ(r.result, 1) << r.err;
  const auto f = ReadAll(Exe());
  EXPECT_EQ(U16At(f, 70), 1);
  EXPECT_EQ(U32At(f, 104), 0x1010u);
  EXPECT_EQ(U64At(f, 160), 0x10000000u);
  EXPECT_EQ(U32At(f, 208), 0u);
  EXPECT_EQ(U32At(f, 296), 0u);
  EXPECT_EQ(U32At(f, 364), 0xE0000060u);
  const uint64_t end = 0x1000 + 0x40 + elfpe::CodeToDataGap(0x40) + 8 + 4096 + 2424 + 2048 + 5000;
  EXPECT_EQ(U32At(f, 336), end - 0x1000);
  EXPECT_EQ(f.size(), 0x1000 + (end - 0x1000 + 511) / 512 * 512);
  EXPECT_NE(r.out.find("entry rva 0x1010, 64 code, 8 data, stack 0)\n"), std::string::npos) << r.out;
  if (HasTool("llvm-readobj")) {
    EXPECT_EQ(Shell("llvm-readobj --sections '" + Exe() + "' 2>&1").find("error"), std::string::npos);
  }
}

TEST_F(PeImage, IdIsStampedIntoTheCodeViewRecord) {
  const Written r = Write(Put(Thirteen()), Exe(), "main", 1, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const auto at = r.out.find("PE id ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string id = r.out.substr(at + 6, 32);
  EXPECT_NE(r.out.find("PE id " + id + ", map " + Exe() + ".emap\n"), std::string::npos) << r.out;
  EXPECT_EQ(id[12], '5');
  const auto f = ReadAll(Exe());
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", f[3620 + i]);
  EXPECT_EQ(std::string(hex), id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[3616]), 4), "RSDS");
  const auto map = ReadAll(Exe() + ".emap");
  EXPECT_NE(std::string(map.begin(), map.end()).find(" id=" + id + " "), std::string::npos);
  char again[33];
  ASSERT_EQ(maps::StampPeImageId(Exe().c_str(), 0, again), 1);
  EXPECT_EQ(std::string(again), id);
  // A file shorter than the header page is not stamped.
  std::vector<uint8_t> shortFile(f.begin(), f.begin() + 4095);
  WriteAll(dir / "short.exe", shortFile);
  EXPECT_EQ(maps::StampPeImageId((dir / "short.exe").c_str(), 0, again), 0);
  EXPECT_STREQ(again, "");
  EXPECT_EQ(ReadAll(dir / "short.exe"), shortFile);
}

// A thread-local variable: the descriptor names the TLS image and the
// table of the rewritten thread-pointer loads.
TEST_F(PeImage, TlsDescriptorAndFixupTable) {
  SbinBuilder b;
  // mov rax, fs:[0]; mov rcx, [rax+disp32]; ret
  b.code = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8B, 0x88, 0, 0, 0, 0, 0xC3};
  b.data.assign(8, 0);
  b.data[0] = 0x5A;
  b.Symbol("t", kSbinKindTls, kSbinLocal, kSbinSectionData, 0, 8);
  b.Reloc(12, 7, 0, kSbinSectionCode);
  const Written r = Write(Put(b), Exe(), nullptr, 1, 1);
  ASSERT_EQ(r.result, 1) << r.err;
  const auto f = ReadAll(Exe());
  const uint64_t g = 0x1000, c = b.code.size(), gap = elfpe::CodeToDataGap(c);
  EXPECT_EQ(f[0x1000 + g], 0x65);
  const uint64_t payload = g + c + gap + 8 + 4096 + 2424 + 2048 + 5000;
  const uint64_t t = (payload + 15) / 16 * 16, l = (t + 16 + 7) / 8 * 8;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[0xF00]), 8), "ZAVWTLS1");
  EXPECT_EQ(U32At(f, 0xF08), 0x1000 + t);
  EXPECT_EQ(U32At(f, 0xF0C), 16u);
  EXPECT_EQ(U32At(f, 0xF10), 1u);
  EXPECT_EQ(U32At(f, 0xF14), 0x1000 + l);
  EXPECT_EQ(f[0x1000 + t], 0x5A);
  EXPECT_EQ(U32At(f, 0x1000 + l), 0x1000 + g + 5);
  const uint64_t imageEnd = 0x1000 + l + 4;
  EXPECT_EQ(f.size(), 0x1000 + (imageEnd - 0x1000 + 511) / 512 * 512);
  EXPECT_NE(r.out.find("(image " + std::to_string(imageEnd) + " bytes,"), std::string::npos) << r.out;
}

// The wine that runs a PE image here, or "" when there is none.
std::string Wine() {
  if (HasTool("wine")) return "wine";
  if (access("/usr/lib/wine/wine64", X_OK) == 0) return "/usr/lib/wine/wine64";
  return "";
}

TEST_F(PeImage, StubImageRunsUnderWine) {
  const std::string wine = Wine();
  if (wine.empty()) GTEST_SKIP() << "wine is not installed";
  ASSERT_EQ(Write(Put(Thirteen()), Exe(), "main", 1, 1).result, 1);
  ASSERT_EQ(Write(Put(Thirteen()), dir / "out.elf", "main", 0, 1).result, 1);
  // Windows hands the start-up code no argument count: 13 + 0, where the
  // ELF form counts its own name.
  const std::string env = "WINEPREFIX='" + (dir / "wine") + "' WINEDEBUG=-all ";
  const std::string run = env + wine + " '" + Exe() + "' > /dev/null 2>&1";
  int status = system(run.c_str());
  // The first start in a fresh prefix sets the prefix up, and on a busy
  // machine wine's own set-up can fail there (seen: 53 after 0.6 s) before
  // the image runs at all; the image then has its one run in the prefix
  // that is set up by now. An image that answers wrongly answers so twice.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 13) status = system(run.c_str());
  const int stopped = system((env + "wineserver -k > /dev/null 2>&1").c_str());
  (void)stopped;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13);
  EXPECT_EQ(system(("'" + (dir / "out.elf") + "'").c_str()) >> 8, 14);
}

}  // namespace
}  // namespace zav::link::test
