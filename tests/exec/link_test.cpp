// The link step: data fixes, global data and its warning, class libraries,
// the class list with its sharing modes, the virtual tables across modules,
// binary bases and the read-only data.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ClassEntryBuilder;
using exec_test::ImageBuilder;

namespace {

// Sets the engine's quiet flag for one scope and puts the earlier value back in the destructor, so
// it is restored even when a failed ASSERT leaves the test early.
struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

// Encodes the entries back to back into one table and sets three header words. The class count is
// passed separately from the number of entries so that a test can make them differ: three entries
// with a count of 2, or no entries with a large count.
void SetClasses(ImageBuilder& b, const std::vector<ClassEntryBuilder>& entries, uint64_t count) {
  Bytes list;
  for (const ClassEntryBuilder& e : entries) list.Append(e.Encode());
  b.Set(kImageClassListAt, b.Table(list));
  b.Set(kImageClassListCountAt, entries.size());
  b.Set(kImageClassCountAt, count);
}

// Class numbers start at 1 and the record array at 0, so number 3 reads element 2. Nothing is
// checked here: number 0 or one above the module's class count reads outside the array.
ModuleClassRecord& Class(TScriptExec* exec, uint64_t fi, uint64_t number) {
  return reinterpret_cast<ModuleClassRecord*>(exec->ModuleTable[fi].classes)[number - 1];
}

// Table entries lie 24 bytes apart and the code address is the first word of each, so slot 2 is
// read at vtable + 48. The caller must keep s below the record's slot count.
uint64_t Slot(const ModuleClassRecord& r, uint64_t s) {
  return ImageU64(r.vtable + 24 * s);
}

TEST(Link, DataFixesPointEachStringHeadAtItsText) {
  ImageBuilder b;
  const uint64_t s1 = b.String("one");
  const uint64_t s2 = b.String("second");
  const uint64_t s3 = b.String("");
  // Three ordinary words with no text behind them. The third sits at offset 16, where a string
  // head has its text pointer, so a fix applied to every data block would overwrite 0x3333.
  const uint64_t plain = b.Data(Bytes().U64(0x1111).U64(0x2222).U64(0x3333));
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  // An ASSERT, because the lines below follow pointers out of the module record and would read
  // nonsense after a failed link.
  ASSERT_EQ(exec->SetMainModule(image, "strings", 1), 1u);
  const uint64_t data = exec->ModuleTable[0].data;
  EXPECT_EQ(data, image + ImageWord(image, kImageDataAt));
  // A head is 24 bytes with the pointer in its last word, so the link must store the address just
  // past it. The empty string gets a pointer as well, not null.
  for (uint64_t o : {s1, s2, s3}) EXPECT_EQ(*reinterpret_cast<uint64_t*>(data + o + 16), data + o + 24);
  EXPECT_STREQ(reinterpret_cast<const char*>(*reinterpret_cast<uint64_t*>(data + s2 + 16)), "second");
  EXPECT_EQ(*reinterpret_cast<uint64_t*>(data + plain + 16), 0x3333u);  // not in the list
  // Setting a main module makes its executive the current one; clearing that keeps it from leaking
  // into the next test.
  SetCurExec(nullptr);
}

TEST(Link, RecordFieldsComeFromTheHeader) {
  // The pair means value 7 at byte offset 8, which is why word 1 of the globals reads 7 below
  // while word 0 stays zero.
  ImageBuilder b({{7, 8}});
  b.Set(kImageGlobDataSizeAt, 40);
  b.Set(kImageExtLocDataSizeAt, 24);
  b.Set(kImageLinkedFlagsAt, 3);
  b.Directory({{"main", b.Function(0, 0, 0, -1)}});
  b.Code(Bytes().Raw({0xC3, 0x90, 0x90}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  EXPECT_EQ(exec->SetMainModule(image, "fields", 1), 1u);
  const ModuleRecord& m = exec->ModuleTable[0];
  EXPECT_EQ(m.image, image);
  EXPECT_EQ(m.functions, image + ImageWord(image, kImageFuncDirAt));
  EXPECT_EQ(m.codeSize, 3u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.codeBase)[0], 0xC3);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(m.globals)[1], 7u);  // the initial-value pair
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(m.globals)[0], 0u);
  // 24 bytes of external-location data are three words, all expected to be zero.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<const uint64_t*>(m.extLocData)[i], 0u);
  const auto* instance = reinterpret_cast<const DataInstance*>(m.dataInstances);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->globals, m.globals);
  EXPECT_EQ(instance->next, nullptr);
  // The three linked flags are one byte each; OR-ing them gives zero only if none is set.
  EXPECT_EQ(instance->linkedFlags[0] | instance->linkedFlags[1] | instance->linkedFlags[2], 0);
  SetCurExec(nullptr);
}

// The module's data blocks are not cleared again after the S heap hands
// them out: they read zero even where blocks of the same sizes were just
// written and freed (a small block, a page block from the thread's kept
// runs, one the page allocator clears, one whose pages went back to the
// kernel).
TEST(Link, ModuleDataReadsZeroOverFreedDirtyBlocks) {
  const uint64_t sizes[] = {40, 3000, 20000, 300000, 9000000};
  for (const uint64_t size : sizes) {
    SCOPED_TRACE(size);
    // The extra one makes the record array a little larger than size and keeps the count above
    // zero for the smallest size, so the link has class arrays to allocate.
    const uint64_t class_count = size / sizeof(ModuleClassRecord) + 1;
    // In order: globals, external-location data, linked flags, class records and class names, the
    // same five sizes that are checked after the link.
    const uint64_t dirty_sizes[] = {size, size, size, class_count * sizeof(ModuleClassRecord), class_count * 8};
    for (int round = 0; round < 2; ++round) {
      void* dirty[5];
      // All five blocks are held at once before any is freed, so they are distinct blocks, and
      // each is filled with 0xAB so that a reused one that was not cleared shows up.
      for (int k = 0; k < 5; ++k) {
        dirty[k] = AllocS(static_cast<int64_t>(dirty_sizes[k]));
        std::memset(dirty[k], 0xAB, dirty_sizes[k]);
      }
      for (int k = 4; k >= 0; --k) FreeS(dirty[k]);
    }
    ImageBuilder b;
    b.Set(kImageGlobDataSizeAt, size);
    b.Set(kImageExtLocDataSizeAt, size);
    b.Set(kImageLinkedFlagsAt, size);
    // An empty list with a nonzero count makes the link allocate the record and name arrays with
    // no entry to write into them, so every byte must still be zero.
    SetClasses(b, {}, class_count);
    b.Code(Bytes().Raw({0xC3}));
    const uint64_t image = b.Build();
    TScriptExec* exec = exec_test::NewQuietExec();
    (void)exec_test::Capture(2, [&] { EXPECT_EQ(exec->SetMainModule(image, "zeroed", 1), 1u); });
    const ModuleRecord& m = exec->ModuleTable[0];
    const auto* instance = reinterpret_cast<const DataInstance*>(m.dataInstances);
    ASSERT_NE(instance, nullptr);
    const struct {
      const void* at;
      uint64_t bytes;
    } blocks[] = {{reinterpret_cast<const void*>(m.globals), size},
                  {reinterpret_cast<const void*>(m.extLocData), size},
                  {instance->linkedFlags, size},
                  {reinterpret_cast<const void*>(m.classes), class_count * sizeof(ModuleClassRecord)},
                  {reinterpret_cast<const void*>(m.classNames), class_count * 8}};
    for (const auto& block : blocks) {
      ASSERT_NE(block.at, nullptr);
      const auto* bytes = static_cast<const uint8_t*>(block.at);
      uint64_t nonzero = 0;
      // The nonzero bytes are counted first and checked once, so a dirty block of 9000000 bytes
      // gives one failure with a count and not millions of them.
      for (uint64_t i = 0; i < block.bytes; ++i) nonzero += bytes[i] != 0 ? 1 : 0;
      EXPECT_EQ(nonzero, 0u);
    }
  }
  SetCurExec(nullptr);
}

TEST(Link, GlobalDataAboveTheFloorsIsWarnedAbout) {
  struct Case {
    uint64_t glob, extloc;
    bool warns;
  };
  // The first case sits exactly on both floors and must stay silent. The other two go one byte
  // over a single floor with the other size at zero, so either size alone is enough for the
  // warning.
  const Case cases[] = {{262144, 65536, false}, {262145, 0, true}, {0, 65537, true}};
  for (const Case& c : cases) {
    ImageBuilder b;
    b.Set(kImageGlobDataSizeAt, c.glob);
    b.Set(kImageExtLocDataSizeAt, c.extloc);
    b.Code(Bytes().Raw({0xC3}));
    const uint64_t image = b.Build();
    TScriptExec* exec = exec_test::NewQuietExec();
    const std::string err = exec_test::Capture(2, [&] { EXPECT_EQ(exec->SetMainModule(image, "big", 1), 1u); });
    if (c.warns) {
      const std::string expected = "[FPT-FLOOR] WARNING: module FI0 has GlobDataSize=" + std::to_string(c.glob) +
                                   " ExtLocDataSize=" + std::to_string(c.extloc) +
                                   ", above the per-thread table floors (262144/65536) - raise "
                                   "FPT_MIN_SIZE/EXTLOC_MIN_SIZE in ScriptExec\n";
      // The whole captured text is compared, so a second line or other output on the error stream
      // fails the test too.
      EXPECT_EQ(err, expected);
    } else {
      EXPECT_EQ(err, "");
    }
  }
  SetCurExec(nullptr);
}

// Each entry is the length of the name, its text and a closing zero byte that the length does not
// count.
Bytes DllList(const std::vector<std::string>& names) {
  Bytes b;
  for (const std::string& n : names) b.U64(n.size()).Text(n).U8(0);
  return b;
}

TEST(Link, ClassLibrariesAddTheirDescriptorsAndMissingOnesAreReported) {
  Quiet quiet;
  ImageBuilder b;
  // The library that cannot be loaded comes first, so finding the second one's classes below shows
  // that the link goes on after a failed load.
  b.Set(kImageDllListAt, b.Table(DllList({"/nonexistent/libnothing.so", ZAV_TEST_CLASSLIB})));
  b.Set(kImageDllCountAt, 2);
  ClassEntryBuilder bin;
  bin.origin = 2;
  bin.number = 1;
  bin.name = "V_TestOne";
  ClassEntryBuilder missing;
  missing.origin = 2;
  missing.number = 2;
  missing.name = "V_Missing";
  ClassEntryBuilder script;
  script.number = 3;
  script.name = "Mine";
  // Bases are given by class number, so this is V_TestOne. The two -2 slots are empty and must be
  // filled from its native methods; 40 is an offset into the module's own code.
  script.bases = {1};
  script.vtable = b.Table(exec_test::VirtualTable({-2, -2, 40}));
  script.vcount = 3;
  SetClasses(b, {bin, missing, script}, 3);
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  // Starts at a value that is not expected, so the 0 checked below must have come from the call.
  uint64_t result = 9;
  const std::string out = exec_test::CaptureBoth([&] { result = exec->SetMainModule(image, "libs", 1); });
  // The link reports failure, yet the checks below find the other classes fully set up: a missing
  // binary class does not stop the rest from being linked.
  EXPECT_EQ(result, 0u);
  EXPECT_NE(out.find("Coudln't load dll: /nonexistent/libnothing.so\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Class V_Missing is not Found, Halted"), std::string::npos) << out;
  const BinaryClassDesc* one = exec->FindBinaryClass("V_TestOne");
  ASSERT_NE(one, nullptr);
  // No entry in the class list names V_TestTwo, so finding it shows that a library's descriptors
  // are added whether or not the module uses them.
  EXPECT_NE(exec->FindBinaryClass("V_TestTwo"), nullptr);
  EXPECT_EQ(Class(exec, 0, 1).binaryDesc, one);
  EXPECT_EQ(Class(exec, 0, 2).binaryDesc, nullptr);
  // The script class deriving from the binary one has its native methods.
  const ModuleClassRecord& mine = Class(exec, 0, 3);
  EXPECT_EQ(mine.binaryDesc, one);
  // The code addresses checked here are the odd elements of Methods: slot 0 pairs with element 1
  // and slot 1 with element 3.
  EXPECT_EQ(Slot(mine, 0), one->Methods[1]);
  EXPECT_EQ(Slot(mine, 1), one->Methods[3]);
  EXPECT_EQ(Slot(mine, 2), exec->ModuleTable[0].codeBase + 40);
  // Binary classes have no name entry.
  EXPECT_EQ(reinterpret_cast<const char* const*>(exec->ModuleTable[0].classNames)[0], nullptr);
  EXPECT_STREQ(reinterpret_cast<const char* const*>(exec->ModuleTable[0].classNames)[2], "Mine");
  SetCurExec(nullptr);
}

TEST(Link, ScriptClassEntriesAreRelocated) {
  ImageBuilder b;
  ClassEntryBuilder c;
  c.number = 1;
  c.name = "Point";
  c.instance_size = 64;
  c.ctor = 0x20;
  c.ctor_stack = 16;
  c.dtor = 0;
  // A slot count of 2, then two entries of three words each. The code offsets are therefore words
  // 1 and 4, the two that must be relocated.
  const uint64_t base_slots = b.Table(Bytes().U64(2).U64(0x30).U64(0).U64(0).U64(0x38).U64(0).U64(0));
  // The same base twice; the single slot table in the next line belongs to the second of them.
  c.bases = {2, 2};
  c.base_tables = {base_slots};
  c.vtable = b.Table(exec_test::VirtualTable({0x10, -2}));
  c.vcount = 2;
  ClassEntryBuilder outside;  // number beyond the class count: read past
  outside.number = 7;
  outside.name = "Nowhere";
  ClassEntryBuilder base;
  base.number = 2;
  base.name = "Base";
  SetClasses(b, {c, outside, base}, 2);
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  std::string err;
  err = exec_test::Capture(2, [&] { EXPECT_EQ(exec->SetMainModule(image, "classes", 1), 1u); });
  const uint64_t code = exec->ModuleTable[0].codeBase;
  const ModuleClassRecord& p = Class(exec, 0, 1);
  EXPECT_EQ(p.instanceSize, 64u);
  EXPECT_EQ(p.origin, 1u);
  EXPECT_EQ(p.classNo, 1u);
  EXPECT_EQ(p.module, 0u);
  EXPECT_EQ(p.ctor, code + 0x20);
  EXPECT_EQ(p.ctorStackSize, 16u);
  // A zero offset means there is no destructor and must stay zero; adding the code base would turn
  // it into a callable address.
  EXPECT_EQ(p.dtor, 0u);
  EXPECT_EQ(p.vcount, 2u);
  EXPECT_EQ(Slot(p, 0), code + 0x10);
  EXPECT_EQ(Slot(p, 1), 0u);  // -2 marks an empty slot
  EXPECT_EQ(p.attributes, p.attributeTable);
  EXPECT_GT(p.entryEnd, p.methods);
  // The slot table of the second base: an address now, its entries relocated.
  const auto* triple = reinterpret_cast<const uint64_t*>(p.bases + 8 + 24);
  EXPECT_EQ(triple[2], image + base_slots);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(triple[2])[1], code + 0x30);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(triple[2])[4], code + 0x38);
  // Base follows the out-of-range entry in the list, so a filled record shows that the walk
  // skipped that entry and did not stop at it.
  EXPECT_EQ(Class(exec, 0, 2).classNo, 2u);
  SetCurExec(nullptr);
}

TEST(VirtualTables, EmptySlotsComeFromTheBaseWithTheirLines) {
  ImageBuilder b;
  ClassEntryBuilder y;
  y.number = 1;
  y.name = "Y";
  y.vtable = b.Table(exec_test::VirtualTable({0x10, 0x18}));
  y.vcount = 2;
  ClassEntryBuilder x;
  x.number = 2;
  x.name = "X";
  x.bases = {1};
  // Slot 0 is empty and takes Y's 0x10. Slot 1 has its own 0x30 and must keep it although Y has
  // 0x18 there.
  x.vtable = b.Table(exec_test::VirtualTable({-2, 0x30}));
  x.vcount = 2;
  ClassEntryBuilder none;  // empty in the class and in its base
  none.number = 3;
  none.name = "N";
  none.bases = {4};
  none.vtable = b.Table(exec_test::VirtualTable({-2}));
  none.vcount = 1;
  ClassEntryBuilder none_base;
  none_base.number = 4;
  none_base.name = "NB";
  none_base.vtable = b.Table(exec_test::VirtualTable({-2}));
  none_base.vcount = 1;
  SetClasses(b, {y, x, none, none_base}, 4);
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  const std::string err = exec_test::Capture(2, [&] { EXPECT_EQ(exec->SetMainModule(image, "vt", 1), 1u); });
  const uint64_t code = exec->ModuleTable[0].codeBase;
  char fixed[64];
  std::snprintf(fixed, sizeof fixed, "  FIXED vtbl[0] = %lx fi=0\n", static_cast<unsigned long>(code + 0x10));
  // X is complete after the first pass and is reported once. N still has an empty slot, because
  // its base has nothing to give, so the second pass visits and reports it again without a FIXED
  // line.
  EXPECT_EQ(err, std::string("VtblFixup: 'X' parent 'Y' (fi=0) VirtFuncCount=2\n") + fixed +
                     "VtblFixup: 'N' parent 'NB' (fi=0) VirtFuncCount=1\n"
                     "VtblFixup: 'N' parent 'NB' (fi=0) VirtFuncCount=1\n");
  const ModuleClassRecord& xr = Class(exec, 0, 2);
  EXPECT_EQ(Slot(xr, 0), code + 0x10);
  EXPECT_EQ(Slot(xr, 1), code + 0x30);
  EXPECT_EQ(xr.slotOwners[0], 0u);
  const ModuleClassRecord& nr = Class(exec, 0, 3);
  EXPECT_EQ(Slot(nr, 0), 0u);
  EXPECT_EQ(nr.slotOwners[0], 0u);
  SetCurExec(nullptr);
}

TEST(VirtualTables, SecondPassReachesABaseFilledLate) {
  ImageBuilder b;
  ClassEntryBuilder x;  // X : Y, Y : Z, with Y after X
  // X is listed before the base it depends on. In the first pass its slot 0 finds Y's slot 0 still
  // empty, while slot 1 takes 0x111; Y then takes 0x100 and 0x120 from Z. Only the second pass can
  // bring 0x100 on to X. Slot 2 keeps its own 0x122 throughout.
  x.number = 1;
  x.name = "X";
  x.bases = {2};
  x.vtable = b.Table(exec_test::VirtualTable({-2, -2, 0x122}));
  x.vcount = 3;
  ClassEntryBuilder y;
  y.number = 2;
  y.name = "Y";
  y.bases = {3};
  y.vtable = b.Table(exec_test::VirtualTable({-2, 0x111, -2}));
  y.vcount = 3;
  ClassEntryBuilder z;
  z.number = 3;
  z.name = "Z";
  z.vtable = b.Table(exec_test::VirtualTable({0x100, 0x110, 0x120}));
  z.vcount = 3;
  SetClasses(b, {x, y, z}, 3);
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  TScriptExec* exec = exec_test::NewQuietExec();
  exec_test::Capture(2, [&] { EXPECT_EQ(exec->SetMainModule(image, "chain", 1), 1u); });
  const uint64_t code = exec->ModuleTable[0].codeBase;
  const ModuleClassRecord& xr = Class(exec, 0, 1);
  EXPECT_EQ(Slot(xr, 0), code + 0x100);
  EXPECT_EQ(Slot(xr, 1), code + 0x111);
  EXPECT_EQ(Slot(xr, 2), code + 0x122);
  SetCurExec(nullptr);
}

// Module 0 defines Shape (sharing 3) and Base (sharing 3); module 1 declares
// them extern, shared and optional.
uint64_t DefiningImage() {
  ImageBuilder b;
  ClassEntryBuilder shape;
  shape.number = 1;
  shape.sharing = 3;
  shape.name = "Shape";
  shape.instance_size = 80;
  shape.ctor = 0x40;
  shape.ctor_stack = 24;
  shape.vtable = b.Table(exec_test::VirtualTable({0x10, 0x20}));
  shape.vcount = 2;
  // Shape is the single class in this image, so it has class number 1 in whichever module the
  // image becomes.
  SetClasses(b, {shape}, 1);
  b.Code(Bytes().Raw({0xC3}));
  return b.Build();
}

TEST(SharedClasses, DeclarationsBindToTheirDefinitions) {
  TScriptExec* exec = exec_test::NewQuietExec();
  // Takes module index 0, so the definition lands in module 1 and a defModule of 1 cannot be
  // mistaken for a field left at zero.
  ImageBuilder filler;
  filler.Code(Bytes().Raw({0xC3}));
  EXPECT_EQ(exec->SetMainModule(filler.Build(), "filler", 1), 1u);
  EXPECT_EQ(exec->AddModule(DefiningImage(), "defs", 1), 1u);
  Class(exec, 1, 1).slotOwners[0] = 7;  // as if a base in module 7 filled it
  ImageBuilder b;
  ClassEntryBuilder ext;
  ext.number = 1;
  ext.sharing = 1;
  ext.name = "Shape";
  // One slot more than the definition's two, so that slot 2 has no counterpart there and its owner
  // must come from the defining module itself.
  ext.vtable = b.Table(exec_test::VirtualTable({-2, -2, -2}));
  ext.vcount = 3;
  ClassEntryBuilder shared;
  shared.number = 2;
  shared.sharing = 4;
  shared.name = "Shape";
  // Differs from the definition's 80 on purpose. The mismatch is only reported: the class is still
  // bound and the link still returns 1.
  shared.instance_size = 96;
  shared.vcount = 0;
  ClassEntryBuilder optional;
  optional.number = 3;
  optional.sharing = 2;
  optional.name = "Absent";
  ClassEntryBuilder lonely;
  lonely.number = 4;
  lonely.sharing = 4;
  lonely.name = "NoEarlier";
  ClassEntryBuilder silent;  // instance size 0: no size message
  silent.number = 5;
  silent.sharing = 4;
  silent.name = "Shape";
  silent.instance_size = 0;
  silent.vcount = 0;
  SetClasses(b, {ext, shared, optional, lonely, silent}, 5);
  b.Code(Bytes().Raw({0xC3}));
  const uint64_t image = b.Build();
  std::string out;
  out = exec_test::CaptureBoth([&] { EXPECT_EQ(exec->AddModule(image, "uses", 1), 1u); });
  // An exact match, so the other four declarations, including the two without a definition, must
  // print nothing.
  EXPECT_EQ(out, "shared class Shape: size mismatch (import=96, shared=80)\n");
  const ModuleClassRecord& e = Class(exec, 2, 1);
  EXPECT_EQ(e.sharing, 1u);
  EXPECT_EQ(e.defModule, 1u);
  EXPECT_EQ(e.defClassNo, 1);
  // Slot owners from the definition slot by slot, its module beyond.
  ASSERT_NE(e.slotOwners, nullptr);
  EXPECT_EQ(e.slotOwners[0], 7u);
  EXPECT_EQ(e.slotOwners[1], 1u);
  EXPECT_EQ(e.slotOwners[2], 1u);
  EXPECT_EQ(Slot(e, 0), 0u);  // its own table is left as it is
  const ModuleClassRecord& s = Class(exec, 2, 2);
  EXPECT_EQ(s.sharing, 4u);
  EXPECT_EQ(s.defModule, 1u);
  EXPECT_EQ(s.defClassNo, 1);
  EXPECT_EQ(s.ctor, Class(exec, 1, 1).ctor);  // taken from the definition
  EXPECT_EQ(s.ctorStackSize, 24u);
  // An optional class with no definition is marked -1, while the shared one without an earlier
  // definition, checked below, stays at 0. Code that reads defClassNo has to tell the two apart.
  EXPECT_EQ(Class(exec, 2, 3).defClassNo, -1);
  EXPECT_EQ(Class(exec, 2, 3).sharing, 2u);
  EXPECT_EQ(Class(exec, 2, 4).defClassNo, 0);
  // Shape has four records by now, one in module 1 and three in module 2; the last two arguments
  // decide which of them is returned.
  EXPECT_EQ(exec->FindClassByName("Shape", 2, 1), &Class(exec, 1, 1));
  EXPECT_EQ(exec->FindClassByName("Shape", 1, 1), &Class(exec, 2, 2));
  EXPECT_EQ(exec->FindClassByName("Shape", 1, 0), &Class(exec, 2, 1));
  EXPECT_EQ(exec->FindClassByName("Nothing", 9, 0), nullptr);
  SetCurExec(nullptr);
}

TEST(SharedClassesDeathTest, ClassBodyErrorsEndTheRunWithAFailure) {
  // In this style the child process runs the test binary anew up to the death statement, so it
  // does not inherit threads or locks from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard output goes to the error stream, where the expectation looks.
  auto twice = [] {
    dup2(2, 1);
    TScriptExec* exec = exec_test::NewQuietExec();
    EXPECT_EQ(exec->SetMainModule(DefiningImage(), "one", 1), 1u);
    EXPECT_EQ(exec->AddModule(DefiningImage(), "two", 1), 1u);
  };
  // Passes only if the child exits with status 1 and prints the message; a second AddModule that
  // simply returned would fail the test.
  EXPECT_EXIT(twice(), testing::ExitedWithCode(1), "body of class Shape is already defined\n");
  auto missing = [] {
    dup2(2, 1);
    ImageBuilder b;
    ClassEntryBuilder ext;
    ext.number = 1;
    // With sharing 1 a missing definition ends the run, unlike sharing 2, which only marks the
    // class with -1.
    ext.sharing = 1;
    ext.name = "Elsewhere";
    SetClasses(b, {ext}, 1);
    b.Code(Bytes().Raw({0xC3}));
    const uint64_t image = b.Build();
    TScriptExec* exec = exec_test::NewQuietExec();
    EXPECT_EQ(exec->SetMainModule(image, "one", 1), 1u);
  };
  EXPECT_EXIT(missing(), testing::ExitedWithCode(1), "body of class Elsewhere is not defined\n");
}

TEST(LinkDeathTest, ProtectedDataFaultsOnWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto protect = [] {
    // Must be set before the module is linked. It happens in the child process, so the environment
    // of the other tests is unchanged.
    setenv("ZAV_PROTECT_IDATASEG", "1", 1);
    ImageBuilder b;
    b.Data(Bytes().U64(1).U64(2));
    b.Code(Bytes().Raw({0xC3}));
    // Write protection works on whole pages, hence the page-based build here in place of Build.
    const uint64_t image = b.BuildOnPages();
    TScriptExec* exec = exec_test::NewQuietExec();
    EXPECT_EQ(exec->SetMainModule(image, "ro", 1), 1u);
    // volatile keeps the compiler from dropping the read or the store, whose effects are the whole
    // point of the test.
    volatile uint64_t* data = reinterpret_cast<uint64_t*>(exec->ModuleTable[0].data);
    // Each way out has its own status: 3 if the data reads wrong, 4 if the store went through.
    // Neither is the SIGSEGV expected below.
    if (data[1] != 2) _exit(3);  // still readable
    data[0] = 5;
    _exit(4);
  };
  EXPECT_EXIT(protect(), testing::KilledBySignal(SIGSEGV), "");
  auto other = [] {
    // The variable is set but to 0, so its mere presence must not turn protection on. Here the
    // store has to succeed, and reaching exit status 4 is the pass.
    setenv("ZAV_PROTECT_IDATASEG", "0", 1);
    ImageBuilder b;
    b.Data(Bytes().U64(1).U64(2));
    b.Code(Bytes().Raw({0xC3}));
    const uint64_t image = b.BuildOnPages();
    TScriptExec* exec = exec_test::NewQuietExec();
    EXPECT_EQ(exec->SetMainModule(image, "rw", 1), 1u);
    reinterpret_cast<volatile uint64_t*>(exec->ModuleTable[0].data)[0] = 5;
    _exit(4);
  };
  EXPECT_EXIT(other(), testing::ExitedWithCode(4), "");
}

}  // namespace
