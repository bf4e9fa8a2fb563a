// Data references, the relocation step of an emission, the relocation
// table, and the call fixups with function addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "codegen/compile_context.h"

#include "codegen/image/image_context.h"
namespace zav::codegen_test {
namespace {

// ---- Address loads ------------------------------------------------------------

struct DataRefRow {
  Target target;
  bool native;
  int64_t reg;
  uint64_t offset;
  int kind;  // 0 plain, 1 thread-local, 2 extern (at Offset 0x200)
  std::string bytes;
  uint64_t result;
  uint64_t site;  // position of the queued field
};

// Each load written at position 4 of the buffer, as inside a longer emission.
TEST(DataRefs, AddressLoadsOfBothTargetsAndAllThreeForms) {
  const std::vector<DataRefRow> rows = {
      // adrp x0, page 0x12; add x0, x0, #0x345
      {Target::Arm64, false, 1, 0x12345, 0, "80 00 00 D0 00 14 0D 91", 8, 4},
      // ldr x9, [x21, #0x2f0]; movz x16, #0x10; movk x16, #0, lsl 16; add x9, x9, x16
      {Target::Arm64, true, 64 + 9, 0x10, 1, "A9 7A 41 F9 10 02 80 D2 10 00 A0 F2 29 01 10 8B", 16, 8},
      // mov r12, fs:[0]; lea r12, [r12 + disp32]
      {Target::X64, true, 25, 0x30, 1, "64 4C 8B 24 25 00 00 00 00 4D 8D A4 24 30 00 00 00", 17, 17},
      // mov rcx, fs:[0]; lea rcx, [rcx + disp32]
      {Target::X64, true, 2, 0x30, 1, "64 48 8B 0C 25 00 00 00 00 48 8D 89 30 00 00 00", 16, 16},
      // lea rax, [rip + 0x40]
      {Target::X64, false, 1, 0x40, 0, "48 8D 05 40 00 00 00", 7, 7},
      // lea r15, [rip + 0x40]
      {Target::X64, false, 28, 0x40, 0, "4C 8D 3D 40 00 00 00", 7, 7},
      // an extern variable: the field holds the offset inside it
      {Target::X64, true, 1, 0x208, 2, "48 8D 05 08 00 00 00", 7, 7},
      {Target::Arm64, true, 1, 0x208, 2, "00 00 00 90 00 20 00 91", 8, 4},
      // the default form has no thread-local or symbolic form
      {Target::X64, false, 1, 0x30, 1, "48 8D 05 30 00 00 00", 7, 7},
  };
  for (const DataRefRow& r : rows) {
    ModuleFixture m(r.target, r.native);
    VarRecord* v = nullptr;
    if (r.kind == 1) {
      v = m.Global("t", TypeCode::Int64);
      v->threadLocal = 1;
    } else if (r.kind == 2) {
      v = m.Global("e", TypeCode::Int64);
      v->linkage = 1;
      v->offset = 0x200;
    }
    uint8_t buffer[64] = {};
    const uint64_t n = EmitArmDataRef(m.c(), r.reg, buffer, 4, r.offset, v);
    EXPECT_EQ(n, r.result) << r.bytes;
    EXPECT_EQ(Hex(buffer + 4, n), r.bytes);
    const bool viaSymbol = r.kind == 2 && r.native;
    const bool viaTls = r.kind == 1 && r.native;
    if (viaSymbol) {
      ASSERT_EQ(Cx().Image->PendingRefs.ExternCount, 1u) << r.bytes;
      EXPECT_EQ(Cx().Image->PendingRefs.ExternVars[0], v);
      EXPECT_EQ(Cx().Image->PendingRefs.ExternPos[0], r.site);
    } else if (viaTls) {
      ASSERT_EQ(Cx().Image->PendingRefs.TlsCount, 1u) << r.bytes;
      EXPECT_EQ(Cx().Image->PendingRefs.TlsPos[0], r.site);
    } else {
      ASSERT_EQ(m.c()->ArmRelocCount, 1u) << r.bytes;
      EXPECT_EQ(m.c()->ArmRelocQueue[0], r.site);
    }
    ResetModuleTables(Cx());
  }
}

TEST(DataRefs, NothingIsQueuedInAMeasuringPass) {
  ModuleFixture m(Target::X64, /*native=*/true);
  VarRecord* t = m.Global("t", TypeCode::Int64);
  t->threadLocal = 1;
  m.c()->MeasurePass = 1;
  uint8_t buffer[32];
  EXPECT_EQ(EmitArmDataRef(m.c(), 1, buffer, 0, 8, t), 16u);
  EXPECT_EQ(EmitArmDataRef(m.c(), 1, buffer, 0, 8, nullptr), 7u);
  EXPECT_EQ(QueueDataReloc(m.c(), 3), 0u);
  EXPECT_EQ(QueueArmDataReloc(m.c(), 3), 0u);
  EXPECT_EQ(Cx().Image->PendingRefs.TlsCount, 0u);
  EXPECT_EQ(m.c()->ArmRelocCount + m.c()->RipRelocCount, 0u);
  m.c()->MeasurePass = 0;
}

TEST(DataRefs, AnX86RelocationInNativeArm64CodeIsAnInternalError) {
  ModuleFixture native(Target::Arm64, /*native=*/true);
  EXPECT_EQ(QueueDataReloc(native.c(), 3), 0u);
  EXPECT_EQ(native.AllErrors(),
            "Error: internal: an x86 data relocation (QueueDataReloc) in native ARM64 code (an emit "
            "site without the adrp form)\r\n");
  ModuleFixture high(Target::Arm64);
  EXPECT_EQ(QueueDataReloc(high.c(), 3), 0u);
  EXPECT_TRUE(high.errors().empty());
  EXPECT_EQ(high.c()->RipRelocCount, 0u);
}

TEST(DataRefs, TheSeventeenthQueuedSiteGrowsAQueueTo32) {
  ModuleFixture m(Target::X64);
  for (uint64_t i = 1; i <= 16; ++i) EXPECT_EQ(QueueArmDataReloc(m.c(), i), i);
  EXPECT_EQ(m.c()->ArmRelocCap, 16u);
  EXPECT_EQ(QueueArmDataReloc(m.c(), 17), 17u);
  EXPECT_EQ(m.c()->ArmRelocCap, 32u);
  for (uint64_t i = 0; i < 17; ++i) EXPECT_EQ(m.c()->ArmRelocQueue[i], i + 1);
}

TEST(DataRefs, FindTlsVarAtCoversEachThreadLocalRange) {
  ModuleFixture m(Target::X64, /*native=*/true);
  VarRecord* plain = m.Global("plain", TypeCode::Int64);
  VarRecord* t = m.Global("t", TypeCode::Int64);
  t->threadLocal = 1;
  VarRecord* ext = m.Global("ext", TypeCode::Int64);
  ext->threadLocal = 1;
  ext->linkage = 1;
  ASSERT_EQ(PlaceGlobalVars(m.c()), 1);
  EXPECT_EQ(t->offset, 8);
  const VarRecord* first = m.c()->globalVars;
  EXPECT_EQ(FindTlsVarAt(first, 8), t);
  EXPECT_EQ(FindTlsVarAt(first, 15), t);
  EXPECT_EQ(FindTlsVarAt(first, 16), nullptr);
  EXPECT_EQ(FindTlsVarAt(first, 4), nullptr);  // plain's bytes
  EXPECT_EQ(FindTlsVarAt(first, 0), nullptr);
  EXPECT_EQ(FindTlsVarAt(first, -8), nullptr);
  EXPECT_EQ(plain->offset, 0);
}

// ---- The relocation step of an emission ----------------------------------------

TEST(RelocationStep, QueuedSitesBecomeEntriesAtTheEmissionsOffset) {
  ModuleFixture m(Target::X64);
  m.Pad(0x1000);
  std::vector<uint8_t> bytes = {0x48, 0x8B, 0x05, 0x40, 0, 0, 0, 0x90};  // mov rax, [rip + 0x40]; nop
  EXPECT_EQ(QueueDataReloc(m.c(), 3), 3u);
  (void)QueueArmDataReloc(m.c(), 3);
  (void)QueueTlsReloc(m.c(), 3);
  (void)QueueDataReloc(m.c(), 6);  // its field would end past the emission
  m.Put(bytes);
  const std::vector<SbinReloc> r = m.Relocs();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{r[0].site, r[0].kind, r[0].symbol, r[0].siteSection}),
            (std::vector<uint32_t>{0x1003, 4, 0, 0}));
  EXPECT_EQ((std::vector<uint32_t>{r[1].site, r[1].kind}), (std::vector<uint32_t>{0x1003, 6}));
  EXPECT_EQ((std::vector<uint32_t>{r[2].site, r[2].kind}), (std::vector<uint32_t>{0x1003, 7}));
  EXPECT_EQ(m.c()->RipRelocCount + m.c()->ArmRelocCount + Cx().Image->PendingRefs.TlsCount, 0u);
}

// A compilation that writes no object keeps no table: the queued and the
// scanned sites are consumed with their emission and leave no entry, and
// the bytes go in as they would with the table kept.
TEST(RelocationStep, ACompilationWithoutObjectKeepsNoTable) {
  const std::vector<uint8_t> bytes = {0x48, 0x8B, 0x05, 0x40, 0, 0, 0,   // mov rax, [rip + 0x40]
                                      0x4D, 0x8B, 0x87, 0x10, 0, 0, 0};  // mov r8, [r15 + 0x10]
  for (const bool kept : {true, false}) {
    ModuleFixture m(Target::X64);
    m.c()->RelocTableUnread = kept ? 0 : 1;
    m.c()->BssEnd = 0x40;
    m.Pad(16);
    (void)QueueDataReloc(m.c(), 3);
    (void)QueueArmDataReloc(m.c(), 3);
    m.Put(bytes);
    AddRelocation(m.c(), 0x20, RelocKind::CodeBase, 0, 1);  // a code offset in the data
    EXPECT_EQ(GetRelocCount(m.c()), kept ? 4u : 0u);
    EXPECT_EQ(m.c()->RipRelocCount + m.c()->ArmRelocCount, 0u);
    EXPECT_EQ(Hex(m.c()->CodeBuf + 16, m.c()->CodeSize - 16), Hex(bytes.data(), bytes.size()));
  }
}

TEST(RelocationStep, ExternReferencesBecomeExternDataReferences) {
  ModuleFixture m(Target::X64, /*native=*/true);
  VarRecord* e = m.Global("e", TypeCode::Int64);
  e->linkage = 1;
  m.Pad(16);
  uint8_t buffer[16];
  const uint64_t n = EmitArmDataRef(m.c(), 1, buffer, 0, 0, e);
  m.Put(std::vector<uint8_t>(buffer, buffer + n));
  ASSERT_EQ(GetExternDataRefCount(m.c()), 1u);
  EXPECT_EQ(GetExternDataRefVar(m.c(), 0), e);
  EXPECT_EQ(GetExternDataRefSite(m.c(), 0), 19u);
  EXPECT_EQ(GetExternDataRefSite(m.c(), 1), ~uint64_t{0});
  EXPECT_EQ(GetExternDataRefVar(m.c(), 1), nullptr);
  EXPECT_EQ(GetRelocCount(m.c()), 0u);
  EXPECT_EQ(Cx().Image->PendingRefs.ExternCount, 0u);
}

// The scan finds the displacements of [r15 + disp32] and of the load
// through the module's variable base that the generators did not queue.
TEST(RelocationStep, TheScanFindsUnqueuedDataDisplacements) {
  struct Row {
    std::vector<uint8_t> bytes;
    uint64_t bssEnd;
    std::vector<uint32_t> sites;
  };
  const std::vector<Row> rows = {
      {{0x4D, 0x8B, 0x87, 0x10, 0, 0, 0}, 0x10, {3}},         // mov r8, [r15 + 0x10]
      {{0x4D, 0x8B, 0x87, 0x10, 0, 0, 0}, 0x0F, {}},          // beyond the data
      {{0x49, 0x8D, 0x87, 0x08, 0, 0, 0}, 0x10, {3}},         // lea rax, [r15 + 8]
      {{0x48, 0x8B, 0x87, 0x08, 0, 0, 0}, 0x10, {}},          // [rdi + 8]: no REX.B
      // mov rax, [r13 + 0x1E8]; mov rcx, [rax + 0x20]
      {{0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0, 0x48, 0x8B, 0x88, 0x20, 0, 0, 0}, 0x40, {10}},
      // ... but through another register than the one loaded
      {{0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0, 0x48, 0x8B, 0x89, 0x20, 0, 0, 0}, 0x40, {}},
      // both patterns in one emission: r15 first, then the load
      {{0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0, 0x48, 0x8B, 0x88, 0x20, 0, 0, 0,
        0x4D, 0x8B, 0x87, 0x10, 0, 0, 0}, 0x40, {17, 10}},
      // a match inside the displacement of a match is passed over
      {{0x4D, 0x8B, 0x87, 0x41, 0x8B, 0x87, 0, 0, 0, 0}, 0x1000000, {3}},
      // ... and a load inside the second half of a load
      {{0x4D, 0x8B, 0xAD, 0xE8, 0x01, 0, 0, 0x4D, 0x8B, 0xAD, 0xE8, 0x01, 0, 0,
        0x4D, 0x8B, 0xAD, 0x20, 0, 0, 0}, 0x200, {10}},
  };
  for (const Row& r : rows) {
    ModuleFixture m(Target::X64);
    m.c()->BssEnd = r.bssEnd;
    m.Put(r.bytes);
    std::vector<uint32_t> sites;
    for (const SbinReloc& e : m.Relocs()) {
      EXPECT_EQ(e.kind, RelocKind::DataDisp);
      sites.push_back(e.site);
    }
    EXPECT_EQ(sites, r.sites) << Hex(r.bytes.data(), r.bytes.size());
  }
  ModuleFixture arm(Target::Arm64);
  arm.c()->BssEnd = 0x10;
  arm.Put({0x4D, 0x8B, 0x87, 0x10, 0, 0, 0, 0});  // words of ARM64 code are not scanned
  EXPECT_EQ(GetRelocCount(arm.c()), 0u);
}

// A plain byte-by-byte walk of both patterns: the sites the scan must
// queue, in its order.
std::vector<uint32_t> PlainWalk(const std::vector<uint8_t>& b, uint64_t bssEnd) {
  auto le32 = [&](uint64_t at) {
    return static_cast<uint64_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<uint64_t>(b[at + 3]) << 24;
  };
  std::vector<uint32_t> sites;
  const uint64_t n = b.size();
  for (uint64_t i = 0; i + 7 <= n;) {
    if ((b[i] & 0xF0) == 0x40 && (b[i] & 1) == 1 && (b[i + 1] == 0x8B || b[i + 1] == 0x8D) &&
        (b[i + 2] & 0xC7) == 0x87 && le32(i + 3) <= bssEnd) {
      sites.push_back(static_cast<uint32_t>(i + 3));
      i += 7;
    } else {
      ++i;
    }
  }
  for (uint64_t i = 0; i + 14 <= n;) {
    const uint8_t g = (b[i + 2] >> 3) & 7, r = (b[i] >> 2) & 1;
    if ((b[i] & 0xF9) == 0x49 && b[i + 1] == 0x8B && (b[i + 2] & 0xC7) == 0x85 &&
        b[i + 3] == 0xE8 && b[i + 4] == 0x01 && b[i + 5] == 0 && b[i + 6] == 0 &&
        (b[i + 7] & 0xF8) == 0x48 && (b[i + 7] & 1) == r &&
        (b[i + 8] == 0x8B || b[i + 8] == 0x8D) && (b[i + 9] >> 6) == 2 && (b[i + 9] & 7) == g &&
        le32(i + 10) <= bssEnd) {
      sites.push_back(static_cast<uint32_t>(i + 10));
      i += 14;
    } else {
      ++i;
    }
  }
  return sites;
}

// The sites of an emission of bytes at the very end of the code buffer,
// where no byte may be read past it, relative to the emission.
std::vector<uint32_t> SitesAtTheBufferEnd(const std::vector<uint8_t>& bytes, uint64_t bssEnd) {
  ModuleFixture m(Target::X64);
  m.c()->BssEnd = bssEnd;
  m.Pad(16);
  m.c()->CodeSize = m.c()->CodeCap - bytes.size();
  const uint64_t at = m.Put(bytes);
  EXPECT_EQ(m.c()->CodeSize, m.c()->CodeCap);  // the buffer did not grow
  std::vector<uint32_t> sites;
  for (const SbinReloc& e : m.Relocs()) sites.push_back(static_cast<uint32_t>(e.site - at));
  return sites;
}

// The scan against a plain byte-by-byte walk of both patterns, over long
// emissions of bytes drawn mostly from the patterns' own (so that partial,
// overlapping and adjacent matches occur at every alignment), each with
// room after it in the code buffer and at the buffer's very end.
TEST(RelocationStep, TheScanOfLongEmissionsFindsWhatAPlainWalkFinds) {
  const uint8_t pool[] = {0x41, 0x49, 0x4D, 0x4C, 0x48, 0x8B, 0x8D, 0x87, 0x8F, 0xBF, 0x85,
                          0x88, 0xE8, 0x01, 0x00, 0x00, 0x00, 0x10, 0x90, 0xC3, 0xFF};
  uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  uint64_t found = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> bytes(1 + next() % 400);
    for (uint8_t& x : bytes) x = (next() % 8 == 0) ? static_cast<uint8_t>(next()) : pool[next() % sizeof pool];
    // Plant whole patterns at drawn places.
    const uint8_t r15[] = {0x4D, 0x8B, 0x87, 0x10, 0, 0, 0};
    const uint8_t load[] = {0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0, 0x48, 0x8B, 0x88, 0x20, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const bool big = next() % 2 == 0;
      const uint64_t len = big ? sizeof load : sizeof r15;
      if (bytes.size() < len) continue;
      const uint64_t at = next() % (bytes.size() - len + 1);
      std::copy_n(big ? load : r15, len, bytes.begin() + static_cast<int64_t>(at));
    }
    const uint64_t bssEnd = 0x40;
    ModuleFixture m(Target::X64);
    m.c()->BssEnd = bssEnd;
    m.Put(bytes);
    std::vector<uint32_t> sites;
    for (const SbinReloc& e : m.Relocs()) sites.push_back(e.site);
    const std::vector<uint32_t> expected = PlainWalk(bytes, bssEnd);
    EXPECT_EQ(sites, expected) << Hex(bytes.data(), bytes.size());
    EXPECT_EQ(SitesAtTheBufferEnd(bytes, bssEnd), expected) << Hex(bytes.data(), bytes.size());
    found += expected.size();
  }
  EXPECT_GT(found, 40u);  // the streams did hold matches
}

// The scan reads past the end of an emission where the code buffer has
// room: bytes already lying there never complete a pattern that the
// emission only begins, and a pattern that ends with the emission counts.
TEST(RelocationStep, BytesPastTheEmissionNeverCompleteAPattern) {
  const std::vector<uint8_t> r15 = {0x4D, 0x8B, 0x87, 0x10, 0, 0, 0};  // mov r8, [r15 + 0x10]
  const std::vector<uint8_t> load = {0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0,
                                     0x48, 0x8B, 0x88, 0x20, 0, 0, 0};  // the module-data load
  struct Row {
    std::vector<uint8_t> pattern;
    uint64_t lead;   // nops before it
    uint64_t cut;    // its last bytes left out of the emission
    std::vector<uint32_t> sites;
  };
  const std::vector<Row> rows = {
      {r15, 0, 0, {3}},   {r15, 0, 1, {}},  {r15, 9, 0, {12}}, {r15, 9, 1, {}},
      {r15, 15, 3, {}},   {r15, 16, 0, {19}}, {r15, 25, 6, {}},
      {load, 0, 0, {10}}, {load, 0, 1, {}}, {load, 9, 0, {19}}, {load, 17, 4, {}},
      {load, 33, 0, {43}}, {load, 3, 13, {}},
  };
  for (const Row& r : rows) {
    ModuleFixture m(Target::X64);
    m.c()->BssEnd = 0x40;
    m.Pad(16);
    std::vector<uint8_t> whole(r.lead, 0x90);
    whole.insert(whole.end(), r.pattern.begin(), r.pattern.end());
    // The whole pattern lies in the buffer beyond the emission already.
    std::copy(whole.begin(), whole.end(), m.c()->CodeBuf + m.c()->CodeSize);
    const auto end = whole.end() - static_cast<int64_t>(r.cut);
    const uint64_t at = m.Put(std::vector<uint8_t>(whole.begin(), end));
    std::vector<uint32_t> sites;
    for (const SbinReloc& e : m.Relocs()) sites.push_back(static_cast<uint32_t>(e.site - at));
    EXPECT_EQ(sites, r.sites) << Hex(whole.data(), whole.size()) << " less " << r.cut;
  }
}

// An emission that holds no reference leaves nothing behind for the next
// ones: each finds its own, at its own offset, also after an emission whose
// bytes only resemble a reference (a call's 0xE8, a ModRM byte of mod 10).
TEST(RelocationStep, EachEmissionFindsItsOwnReferences) {
  ModuleFixture m(Target::X64);
  m.c()->BssEnd = 0x40;
  m.Pad(5);
  m.Put({0xE8, 0, 0, 0, 0, 0x48, 0x8B, 0x87, 0x10, 0, 0, 0});  // call; mov rax, [rdi + 0x10]
  const uint64_t first = m.Put({0x90, 0x4D, 0x8B, 0x87, 0x10, 0, 0, 0});
  m.Put({0x48, 0x89, 0xC1, 0x90, 0x90, 0x90, 0x90, 0x90});  // mov rcx, rax; nops
  const uint64_t second =
      m.Put({0x49, 0x8B, 0x85, 0xE8, 0x01, 0, 0, 0x48, 0x8B, 0x88, 0x20, 0, 0, 0});
  std::vector<uint32_t> sites;
  for (const SbinReloc& e : m.Relocs()) sites.push_back(e.site);
  EXPECT_EQ(sites, (std::vector<uint32_t>{static_cast<uint32_t>(first + 4),
                                          static_cast<uint32_t>(second + 10)}));
}

TEST(RelocationStep, AThreadLocalReachedThroughAPlainDisplacementIsReported) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Global("plain", TypeCode::Int64);
  VarRecord* t = m.Global("counter", TypeCode::Int64);
  t->threadLocal = 1;
  ASSERT_EQ(PlaceGlobalVars(m.c()), 1);
  Cx().Image->ModuleState.ActiveGlobalVars = m.c()->globalVars;
  ASSERT_EQ(t->offset, 8);
  (void)QueueArmDataReloc(m.c(), 3);
  m.Put({0x48, 0x8D, 0x05, 0x08, 0, 0, 0});  // lea rax, [rip + 8]
  EXPECT_EQ(m.AllErrors(),
            "Error: T187: the tls variable counter is reached through a non-tls data reference here "
            "(an emit site without the tls form)\r\n");
  EXPECT_EQ(GetRelocCount(m.c()), 1u);  // the entry is made all the same
  (void)QueueArmDataReloc(m.c(), 3);
  m.Put({0x48, 0x8D, 0x05, 0x00, 0, 0, 0});  // plain's offset 0 is no thread-local's
  EXPECT_EQ(m.errors().size(), 1u);
}

// ---- The relocation table -------------------------------------------------------

TEST(RelocTable, GrowsFrom64AndKeepsTheLow32BitsOfEachField) {
  ModuleFixture m(Target::X64);
  EXPECT_EQ(GetRelocTable(m.c()), nullptr);
  AddRelocation(m.c(), 0x123456789ull, 0x100000005ull, 0x200000000ull, 1);
  EXPECT_EQ(m.c()->RelocCap, 64u);
  const SbinReloc first = GetRelocTable(m.c())[0];
  EXPECT_EQ((std::vector<uint32_t>{first.site, first.kind, first.symbol, first.siteSection}),
            (std::vector<uint32_t>{0x23456789, 5, 0, 1}));
  for (uint64_t i = 1; i < 63; ++i) AddRelocation(m.c(), i, RelocKind::Abs64, 0, 1);
  EXPECT_EQ(m.c()->RelocCap, 64u);
  AddRelocation(m.c(), 63, RelocKind::Abs64, 0, 1);  // count 63 before it
  EXPECT_EQ(m.c()->RelocCap, 128u);
  ASSERT_EQ(GetRelocCount(m.c()), 64u);
  for (uint64_t i = 1; i < 64; ++i) EXPECT_EQ(GetRelocTable(m.c())[i].site, i);
  SetRelocCount(m.c(), 10);
  EXPECT_EQ(GetRelocCount(m.c()), 10u);
}

// ---- Call fixups --------------------------------------------------------------------

TEST(CallFixups, OnlySitesThatReachTheCodeAreRecorded) {
  ModuleFixture m(Target::X64);
  FuncRecord* f = m.Function("f");
  AddCallFixup(m.c(), nullptr, 1);
  m.c()->MeasurePass = 1;
  AddCallFixup(m.c(), f, 1);
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 1), 1);
  m.c()->MeasurePass = 0;
  m.c()->CodePos = 5;  // differs from CodeSize
  AddCallFixup(m.c(), f, 1);
  EXPECT_EQ(GetCallFixupCount(m.c()), 0u);
  m.c()->CodePos = m.c()->CodeSize;
  AddCallFixup(m.c(), f, 1);
  m.c()->CodePos = 7;
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 2), 1);  // nothing recorded: the mark stays off
  ASSERT_EQ(GetCallFixupCount(m.c()), 1u);
  EXPECT_EQ(GetCallFixupTarget(m.c(), 0), 0u);
  EXPECT_EQ(GetCallFixupSite(m.c(), 1), ~uint64_t{0});
  EXPECT_EQ(GetCallFixupFunc(m.c(), 1), nullptr);
  EXPECT_EQ(GetCallFixupTarget(m.c(), 1), 0u);
}

TEST(CallFixups, TheTableGrowsFrom32ByDoublingAndKeepsItsEntries) {
  ModuleFixture m(Target::X64);
  FuncRecord* f = m.Function("f");
  FuncRecord* g = m.Function("g");
  for (uint64_t i = 0; i < 65; ++i) {
    if (i == 32) {
      EXPECT_EQ(Cx().Image->CallFixups.Capacity, 32u);
    }
    if (i == 64) {
      EXPECT_EQ(Cx().Image->CallFixups.Capacity, 64u);
    }
    if (i % 2 == 0) {
      AddCallFixup(m.c(), f, i);
    } else {
      EXPECT_EQ(EmitFunctionAddress(m.c(), g, i), 1);
    }
  }
  EXPECT_EQ(Cx().Image->CallFixups.Capacity, 128u);
  ASSERT_EQ(GetCallFixupCount(m.c()), 65u);
  for (uint64_t i = 0; i < 65; ++i) {
    EXPECT_EQ(GetCallFixupSite(m.c(), i), i);
    EXPECT_EQ(GetCallFixupFunc(m.c(), i), i % 2 == 0 ? f : g);
    EXPECT_EQ(GetCallFixupTarget(m.c(), i), i % 2);
  }
  ResetCallFixups(Cx());
  EXPECT_EQ(GetCallFixupCount(m.c()), 0u);
  EXPECT_EQ(Cx().Image->CallFixups.Entries, nullptr);
}

TEST(CallFixups, NativeCodeRefusesTheAddressOfAFunctionWithDoubleParameters) {
  ModuleFixture m(Target::X64, /*native=*/true);
  FuncRecord* f = m.Function("scale");
  ModuleFixture::AddParam(f, "factor", TypeCode::CDouble);
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 3), 0);
  EXPECT_EQ(m.AllErrors(), std::string("Error: ") + kMsgAddressOfFloatParams + "\r\n");
  EXPECT_EQ(GetCallFixupCount(m.c()), 0u);

  Cx().Image->ModuleState.CCallbackArgFlag = 1;  // passed by name to a C call
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 3), 1);
  Cx().Image->ModuleState.CCallbackArgFlag = 0;
  Cx().Image->ModuleState.OutputName = "platform_exports";
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 4), 1);
  Cx().Image->ModuleState.OutputName = "platform_exports/x.sbin";
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 5), 1);
  Cx().Image->ModuleState.OutputName = "platform_exports2";
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 6), 0);
  EXPECT_EQ(GetCallFixupCount(m.c()), 3u);
  EXPECT_EQ(GetCallFixupTarget(m.c(), 2), 1u);

  ModuleFixture high(Target::X64);
  FuncRecord* h = high.Function("scale");
  ModuleFixture::AddParam(h, "factor", TypeCode::Float);
  EXPECT_EQ(EmitFunctionAddress(high.c(), h, 3), 1);
  EXPECT_TRUE(high.errors().empty());
}

TEST(CallFixups, NativeCodeRefusesTheAddressOfAFunctionReturningAStruct) {
  ModuleFixture m(Target::X64, /*native=*/true);
  ClassRecord* point = m.Class("Point", ClassKind::Struct);
  point->size = 16;
  FuncRecord* f = m.Function("origin");
  f->returnType = TypeCode::Pointer;
  f->returnPointee = TypeCode::StructType;
  f->returnClass = point;
  ASSERT_NE(ReturnsStructByValue(f), 0);
  EXPECT_EQ(EmitFunctionAddress(m.c(), f, 3), 0);
  EXPECT_EQ(m.AllErrors(), std::string("Error: ") + kMsgAddressOfStructReturn + "\r\n");
  EXPECT_EQ(GetCallFixupCount(m.c()), 0u);
}

TEST(CallFixups, ReturnSitesGrowFrom256) {
  ModuleFixture m(Target::X64);
  for (uint64_t i = 0; i < 257; ++i) {
    if (i == 256) {
      EXPECT_EQ(m.c()->ReturnFixupCap, 256u);
    }
    AddReturnFixupSite(m.c(), i * 4);
  }
  EXPECT_EQ(m.c()->ReturnFixupCap, 512u);
  ASSERT_EQ(m.c()->ReturnFixupCount, 257u);
  EXPECT_EQ(m.c()->ReturnFixupSites[256], 1024u);
  EXPECT_EQ(m.c()->ReturnFixupSites[3], 12u);
}

}  // namespace
}  // namespace zav::codegen_test
