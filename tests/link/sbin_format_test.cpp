/*
 * Checks the SBIN object format against bytes and offsets written out by hand, so a change to an
 * encoder, a flag constant or the part order shows up as a fixed mismatch. Header and record tests
 * encode a struct, compare the buffer with its expected little-endian bytes, then decode the same
 * buffer again. Later tests work on offsets and names alone, without a whole file. The tests share
 * no state and can run in any order.
 */
#include "link/link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace zav::link {
namespace {

TEST(SbinFormat, ObjectHeaderBytes) {
  SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
  // Every byte differs, so a swapped or truncated 64-bit write cannot pass; symbolCount does the
  // same for the 32-bit fields.
  h.codeSize = 0x0102030405060708ull;
  h.dataSize = 0x10;
  h.bssSize = 0x28;
  h.relocCount = 3;
  h.symbolCount = 0x0A0B0C0D;
  h.importCount = 2;
  h.stringsSize = 0x21;
  h.entryOffset = 0;
  h.flags = kSbinFlagDebug;
  std::array<uint8_t, kSbinHeaderBytes> out{};
  EncodeSbinHeader(h, out.data());
  const std::array<uint8_t, kSbinHeaderBytes> want = {
      'S', 'B', 'I', 'N', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
      0x10, 0, 0, 0, 0, 0, 0, 0,
      0x28, 0, 0, 0, 0, 0, 0, 0,
      3, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 2, 0, 0, 0, 0x21, 0, 0, 0,
      0, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(out, want);

  SbinHeader back{};
  ASSERT_TRUE(DecodeSbinHeader(out.data(), out.size(), &back));
  // back starts zeroed, so a nonzero field that the decoder skips shows up as a difference.
  EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST(SbinFormat, Arm64ObjectHeader) {
  const SbinHeader h = MakeSbinObjectHeader(kSbinArchArm64);
  EXPECT_EQ(h.arch, 3u);
  EXPECT_EQ(h.headerWord12, 1u);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_EQ(h.codeSize + h.dataSize + h.bssSize, 0u);
}

TEST(SbinFormat, HeaderNeedsSixtyFourBytesAndMagic) {
  std::array<uint8_t, kSbinHeaderBytes> bytes{};
  EncodeSbinHeader(MakeSbinObjectHeader(kSbinArchX64), bytes.data());
  SbinHeader h{};
  EXPECT_TRUE(DecodeSbinHeader(bytes.data(), 64, &h));
  // With every size and count at 0, all parts are empty and the end offset equals the header size.
  EXPECT_EQ(SbinPartOffsets(h).debug, 64u);
  EXPECT_FALSE(DecodeSbinHeader(bytes.data(), 63, &h));
  // The length stays 64, so only the changed magic can cause the refusal.
  bytes[3] = 'M';
  EXPECT_FALSE(DecodeSbinHeader(bytes.data(), 64, &h));
}

TEST(SbinFormat, RecordBytes) {
  // Sized for the symbol, the largest record at 32 bytes; relocations and imports fill just the
  // first 16.
  uint8_t out[kSbinSymbolBytes];
  EncodeSbinReloc(SbinReloc{0x11223344, kRelocRipData, kSbinNoSymbol, kSbinSectionCode}, out);
  const uint8_t reloc[] = {0x44, 0x33, 0x22, 0x11, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, reloc, sizeof reloc), 0);
  const SbinReloc r = DecodeSbinReloc(out);
  EXPECT_EQ(r.site, 0x11223344u);
  EXPECT_EQ(r.symbol, kSbinNoSymbol);

  const SbinSymbol s{1, kSbinKindData, kSbinLocal, kSbinSectionBss, 0x0807060504030201ull, 0x40};
  EncodeSbinSymbol(s, out);
  const uint8_t sym[] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0,
                         1, 2, 3, 4, 5, 6, 7, 8, 0x40, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, sym, sizeof sym), 0);
  const SbinSymbol sb = DecodeSbinSymbol(out);
  EXPECT_EQ(std::memcmp(&sb, &s, sizeof s), 0);

  const SbinImport im{5, 0, kImportNativeSlot | kSbinKindFunction, 16};
  EncodeSbinImport(im, out);
  const uint8_t imp[] = {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x80, 16, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, imp, sizeof imp), 0);
  const SbinImport ib = DecodeSbinImport(out);
  EXPECT_EQ(ib.flags & kImportKindMask, kSbinKindFunction);
  // The site is a byte offset into 8-byte slots: 16 is slot 2.
  EXPECT_EQ(ib.site / 8, 2u);
}

TEST(SbinFormat, ImportFlagForms) {
  struct Form {
    uint32_t flags;
    uint32_t want;
  };
  // The kind sits in the low bits and the form in the high ones: 0x40000000 + 0x10000000 +
  // 0x08000000 + 1 gives 0x58000001.
  const Form forms[] = {
      {kSbinKindFunction, 1},
      {kImportPcrel | kImportAddress | kImportWeak | kSbinKindFunction, 0x58000001},
      {kImportNativeSlot | kSbinKindFunction, 0x80000001},
      {kImportDataSlot | kImportAddress | kSbinKindFunction, 0x30000001},
      {kImportDataSlot | kSbinKindData, 0x20000002},
      {kImportPcrel | kSbinKindData, 0x40000002},
      {kImportPcrel | kSbinKindTls, 0x40000005},
  };
  for (const Form& f : forms) EXPECT_EQ(f.flags, f.want);
}

TEST(SbinFormat, PartOffsets) {
  SbinHeader h = MakeSbinObjectHeader(kSbinArchX64);
  h.codeSize = 100;
  h.dataSize = 24;
  h.bssSize = 4096;  // occupies no bytes
  h.relocCount = 2;
  h.symbolCount = 3;
  h.importCount = 1;
  h.stringsSize = 30;
  // Parts follow each other without padding: 64 + 100 = 164, + 24 = 188, + 2 * 16 = 220, + 3 * 32
  // = 316, + 16 = 332, + 30 = 362.
  const SbinLayout l = SbinPartOffsets(h);
  EXPECT_EQ(l.code, 64u);
  EXPECT_EQ(l.data, 164u);
  EXPECT_EQ(l.relocs, 188u);
  EXPECT_EQ(l.symbols, 220u);
  EXPECT_EQ(l.imports, 316u);
  EXPECT_EQ(l.strings, 332u);
  EXPECT_EQ(l.debug, 362u);

  // The products need more than 32 bits, so the offsets must be widened before multiplying or they
  // would wrap to a small value.
  h.relocCount = 0xFFFFFFFF;
  h.symbolCount = 0xFFFFFFFF;
  EXPECT_EQ(SbinPartOffsets(h).imports, 188u + 16ull * 0xFFFFFFFF + 32ull * 0xFFFFFFFF);
}

TEST(SbinFormat, NamesOfTheStringTable) {
  const char table[] = "\0_data_anchor\0_bss_anchor\0main$$0:";
  const auto* t = reinterpret_cast<const uint8_t*>(table);
  // This gives 34, leaving out the literal's own terminator: the name at 26 has 8 characters and
  // must be ended by the size, not by a zero byte.
  const uint32_t size = sizeof table - 1;  // the last name runs to the end
  EXPECT_EQ(SbinName(t, size, 1), kSbinDataAnchor);
  EXPECT_EQ(SbinName(t, size, 14), kSbinBssAnchor);
  EXPECT_EQ(SbinName(t, size, 0), "");
  // An offset at or past the end gives an empty name instead of a read outside the table.
  EXPECT_EQ(SbinName(t, size, size), "");
  EXPECT_EQ(SbinName(t, size, 0xFFFFFFFF), "");
  EXPECT_EQ(SbinName(t, size, 26), "main$$0:");
  EXPECT_EQ(SbinName(nullptr, 0, 0), "");
}

}  // namespace
}  // namespace zav::link
