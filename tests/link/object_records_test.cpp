// The method symbols and the relocation and import records of an object,
// over compiler tables filled by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codegen/classes/symbol_names.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "link/objects/method_symbols.h"
#include "link/objects/object_records.h"
#include "tests/codegen/compiler_fixture.h"

namespace zav::link {
namespace {

using codegen_test::CompilerFixture;

// A compiler whose lists and data the test fills; given back empty.
class Records : public ::testing::Test {
 protected:
  // The lists point at records that funcs_ and classes_ own, and DataBuf can point into a test's
  // stack. This body runs before the members are destroyed, and f_, declared first, goes last, so
  // without the reset the compiler would still hold dangling heads when its own teardown starts.
  ~Records() override {
    c()->funcList = nullptr;
    c()->classList = nullptr;
    c()->ImportRefList = nullptr;
    c()->DataBuf = nullptr;
    c()->DataSize = 0;
    c()->CodeSize = 0;
  }
  TYantCompiler* c() { return f_.c; }
  // The record starts zeroed, so a test sets only the fields it is about. Tests pass 0 for a
  // function without code and -1 for one that is not compiled here.
  FuncRecord* Func(const char* name, int64_t code, int64_t kind = 1) {
    funcs_.push_back(std::make_unique<FuncRecord>());
    FuncRecord* f = funcs_.back().get();
    std::memset(f, 0, sizeof *f);
    f->name = const_cast<char*>(name);
    f->kind = kind;
    FuncCodeOffset(f) = code;
    return f;
  }
  ClassRecord* Class(const char* name, std::vector<FuncRecord*> methods) {
    classes_.push_back(std::make_unique<ClassRecord>());
    ClassRecord* cls = classes_.back().get();
    std::memset(cls, 0, sizeof *cls);
    cls->name = const_cast<char*>(name);
    // Writing the bound as i + 1 < size() keeps an empty list from wrapping below zero. The last
    // method keeps the null next that Func gave it.
    for (size_t i = 0; i + 1 < methods.size(); ++i) methods[i]->next = methods[i + 1];
    cls->methods = methods.empty() ? nullptr : methods[0];
    return cls;
  }
  // Expected names come from the same function the code under test uses, so these comparisons
  // check which text and record were passed; the literal prefix check on Point::len pins the
  // format itself.
  std::string Native(const char* text, const FuncRecord* f) {
    char out[1152];
    MakeNativeSymbolName(c(), text, f, out, sizeof out);
    return out;
  }
  static std::string Name(const SbinStrTab& t, uint32_t at) {
    return std::string(SbinName(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.data)),
                                static_cast<uint32_t>(t.size), at));
  }

  CompilerFixture<> f_;
  // Each record has its own allocation, so the raw pointers handed out stay valid while the vector
  // grows.
  std::vector<std::unique_ptr<FuncRecord>> funcs_;
  std::vector<std::unique_ptr<ClassRecord>> classes_;
};

TEST_F(Records, MethodSymbolsAreSizedByTheNextCodeStart) {
  FuncRecord* len = Func("len", 0x40);
  FuncRecord* area = Func("area", 0x120);                 // the last code: sized to the code size
  FuncRecord* noCode = Func("none", 0);
  FuncRecord* external = Func("ext", 0x60);
  external->withoutBody = 1;
  FuncRecord* builtin = Func("bi", 0x70, 3);
  FuncRecord* other = Func("g", 0x90);                     // a global function bounds len
  const std::string longName(250, 'm');
  FuncRecord* tooLong = Func(longName.c_str(), 0x100);
  ClassRecord* point = Class("Point", {len, noCode, external, builtin, tooLong, area});
  FuncRecord* hidden = Func("h", 0x50);                    // a nameless class: no symbol, but a bound
  ClassRecord* nameless = Class(nullptr, {hidden});
  point->nextClass = nameless;
  c()->classList = point;
  c()->funcList = other;
  c()->CodeSize = 0x200;

  // The method at offset 0, the one without a body and the one of kind 3 are not counted.
  EXPECT_EQ(CountMethodSymbols(c()), 3u);  // len, tooLong and area
  // A null buffer asks for the number alone. Bounds are a wider set than symbols: ext and h get no
  // symbol, yet their starts still end the method before them.
  EXPECT_EQ(CollectCodeStarts(c(), nullptr), 6u);
  SbinSymbol symbols[8] = {};
  SbinStrTab t;
  StrTabInit(&t);
  // Filling starts at index 1, and the result is the index after the last symbol, not the number
  // added: 1 + 2 = 3. The 250-character name was counted above but gets no symbol, so
  // CountMethodSymbols is an upper limit for the array.
  ASSERT_EQ(AddMethodSymbols(c(), symbols, 1, &t), 3u);
  EXPECT_EQ(Name(t, symbols[1].name), Native("Point::len", len));
  EXPECT_EQ(Name(t, symbols[1].name).rfind("Point::len$$0:", 0), 0u);
  EXPECT_EQ(symbols[1].kind, kSbinKindFunction);
  EXPECT_EQ(symbols[1].visibility, kSbinGlobal);
  EXPECT_EQ(symbols[1].section, kSbinSectionCode);
  EXPECT_EQ(symbols[1].value, 0x40u);
  EXPECT_EQ(symbols[1].size, 0x10u) << "h at 0x50 ends it";
  EXPECT_EQ(Name(t, symbols[2].name), Native("Point::area", area));
  EXPECT_EQ(symbols[2].value, 0x120u);
  // No code starts above 0x120, so the code size is the bound: 0x200 - 0x120 = 0xE0.
  EXPECT_EQ(symbols[2].size, 0xE0u);
  StrTabFree(&t);

  // Two functions at the same offset do not end each other.
  hidden->name = const_cast<char*>("h");
  // h now shares 0x40 with len, and the bound at 0x50 is gone. Only a strictly greater start may
  // end a method, or len would get size 0; the next one is 0x60, and 0x60 - 0x40 = 0x20.
  FuncCodeOffset(hidden) = 0x40;
  FuncCodeOffset(other) = 0x90;
  StrTabInit(&t);
  ASSERT_EQ(AddMethodSymbols(c(), symbols, 0, &t), 2u);
  EXPECT_EQ(symbols[0].size, 0x20u) << "the external method's code start at 0x60 ends it";
  StrTabFree(&t);
}

TEST_F(Records, CodeStartsSortAndTheStubTest) {
  // The input has a duplicate, which must survive, and the largest 64-bit value, which a signed
  // comparison would put first.
  uint64_t starts[] = {9, 3, ~uint64_t{0}, 0, 3, 7, 1};
  SortCodeStarts(starts, 7);
  EXPECT_EQ(std::vector<uint64_t>(starts, starts + 7), (std::vector<uint64_t>{0, 1, 3, 3, 7, 9, ~uint64_t{0}}));
  SortCodeStarts(starts, 0);

  std::vector<uint8_t> code(40, 0x90);
  const uint8_t stub[] = {0x81, 0xC4, 0x08, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(code.data() + 4, stub, sizeof stub);
  // The arguments are the buffer, the start of the range, its length and the size of the whole
  // code.
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 4, 7, 40), 1);
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 0, 12, 40), 1);
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 0, 17, 40), 0) << "only short ranges";
  // The seven bytes lie at 4 to 10, while a range of 10 bytes from 0 ends at 9, so the last one is
  // outside.
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 0, 10, 40), 0) << "the bytes must lie inside the range";
  // The limit counts from the start of the range: 4 + 15 = 19 just fits, and a code size of 18
  // does not.
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 4, 7, 19), 1) << "15 bytes before the end";
  EXPECT_EQ(HasAddRsp8Ret(code.data(), 4, 7, 18), 0) << "closer to the end";
  EXPECT_EQ(HasAddRsp8Ret(nullptr, 4, 7, 40), 0);
  EXPECT_EQ(SbinStrLen("abc"), 3u);
}

TEST_F(Records, RelocationsKeepTheFirstCodeBaseRecordOfASite) {
  AddRelocation(c(), 0x40, kRelocCodeBase, 0, kSbinSectionData);
  AddRelocation(c(), 0x40, kRelocCodeBase, 7, kSbinSectionData);  // a repeat: the symbol is not compared
  AddRelocation(c(), 0x40, kRelocCodeBase, 0, kSbinSectionCode);
  AddRelocation(c(), 0x10, kRelocRipData, 0, kSbinSectionCode);
  AddRelocation(c(), 0x10, kRelocRipData, 0, kSbinSectionCode);
  AddDataBaseSite(c(), 0x22);
  // Six records go in and one is dropped. A code-base record repeats another when site and section
  // both match, so 0x40 in the code section stays beside 0x40 in the data section. The equal
  // kRelocRipData pair stays whole, and the data-base site is appended last, with symbol
  // 0xFFFFFFFF.
  ASSERT_EQ(BuildSbinRelocs(c(), 0x100, 0), 5u);
  const SbinReloc* r = GetRelocTable(c());
  auto row = [](const SbinReloc& e) { return std::vector<uint32_t>{e.site, e.kind, e.symbol, e.siteSection}; };
  EXPECT_EQ(row(r[0]), (std::vector<uint32_t>{0x40, 5, 0, 1}));
  EXPECT_EQ(row(r[1]), (std::vector<uint32_t>{0x40, 5, 0, 0}));
  EXPECT_EQ(row(r[2]), (std::vector<uint32_t>{0x10, 6, 0, 0}));
  EXPECT_EQ(row(r[3]), (std::vector<uint32_t>{0x10, 6, 0, 0}));
  EXPECT_EQ(row(r[4]), (std::vector<uint32_t>{0x22, 6, 0xFFFFFFFF, 0}));
  EXPECT_EQ(GetRelocCount(c()), 5u);
  // The data-base sites are kept apart from the relocation count, so both must be cleared before a
  // build can return 0.
  ResetDataBaseSites(c());
  SetRelocCount(c(), 0);
  EXPECT_EQ(BuildSbinRelocs(c(), 0x100, 0), 0u);
}

// Many code-base records in a scattered order, a third of them repeats of
// an earlier site, between other kinds: what stays is the first of each
// site in its place, every other kind untouched.
TEST_F(Records, ManyRelocationsKeepTheFirstCodeBaseRecordOfEachSiteInOrder) {
  std::vector<std::vector<uint32_t>> want;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (uint32_t i = 0; i < 3000; ++i) {
    // 2003 is prime and does not divide 7919, so the first 2003 records get different sites and
    // record i + 2003 returns to the site of record i. It is a repeat only if the section matches
    // too. The factor 8 spaces the sites a word apart.
    const uint32_t site = 8 * ((i * 7919u) % 2003u);
    const uint32_t section = (i / 5) % 2 != 0 ? kSbinSectionData : kSbinSectionCode;
    const uint32_t kind = i % 4 == 3 ? kRelocRipData : kRelocCodeBase;
    AddRelocation(c(), site, kind, i, section);
    // The short circuit matters: a record of another kind never enters seen, so it cannot make a
    // later code-base record at its site look like a repeat.
    if (kind != kRelocCodeBase || seen.insert({section, site}).second) want.push_back({site, kind, i, section});
  }
  ASSERT_EQ(BuildSbinRelocs(c(), 0x100000, 0), want.size());
  const SbinReloc* r = GetRelocTable(c());
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ((std::vector<uint32_t>{r[k].site, r[k].kind, r[k].symbol, r[k].siteSection}), want[k]) << k;
  }
  SetRelocCount(c(), 0);
}

TEST_F(Records, FunctionSlotsGetTheirCodeOffsetOnce) {
  uint8_t data[0x40] = {};
  data[0x18] = 0x77;  // slot 3 already holds a value
  c()->DataBuf = data;
  FuncRecord* a = Func("a", 0x30);
  a->slot = 1;
  FuncRecord* noSlot = Func("b", 0x34);
  FuncRecord* noCode = Func("c", 0);
  noCode->slot = 2;
  FuncRecord* held = Func("d", 0x38);
  held->slot = 3;
  FuncRecord* outside = Func("e", 0x3C);
  outside->slot = 8;  // 0x40 + 8 passes the data
  FuncRecord* beyond = Func("f", 0x500);
  beyond->slot = 4;
  a->next = noSlot;
  noSlot->next = noCode;
  noCode->next = held;
  held->next = outside;
  outside->next = beyond;
  c()->funcList = a;
  // Slot n is the eight bytes at 8 * n. Only a qualifies: b has slot 0, c has no code, d's slot is
  // not zero, e's slot 8 starts at 0x40 where the data ends, and f's offset 0x500 passes the code
  // size 0x100.
  AddTableCodeBaseRelocs(c(), 0x100, sizeof data);
  EXPECT_EQ(SbinGet64(data, 8), 0x30u);
  EXPECT_EQ(SbinGet64(data, 16), 0u);
  EXPECT_EQ(SbinGet64(data, 0x18), 0x77u);
  EXPECT_EQ(SbinGet64(data, 0x20), 0u);
  // A slot that is skipped gets no relocation either, so value and record stay paired.
  ASSERT_EQ(GetRelocCount(c()), 1u);
  EXPECT_EQ(GetRelocTable(c())[0].site, 8u);
  EXPECT_EQ(GetRelocTable(c())[0].kind, kRelocCodeBase);
  EXPECT_EQ(GetRelocTable(c())[0].siteSection, kSbinSectionData);
  SetRelocCount(c(), 0);
  c()->DataBuf = nullptr;
  AddTableCodeBaseRelocs(c(), 0x100, sizeof data);  // no data: nothing
  EXPECT_EQ(GetRelocCount(c()), 0u);
}

TEST_F(Records, ImportNamesTakeTheClassPrefixAndAreCut) {
  ClassRecord* point = Class("Point", {});
  FuncRecord* m = Func("len", -1);
  m->ownerClass = point;
  char name[1024];
  char out[1152];
  MakeImportName(c(), m, name, out);
  EXPECT_EQ(std::string(out), Native("Point::len", m));
  m->ownerClass = reinterpret_cast<ClassRecord*>(8);  // below 4096: no class
  MakeImportName(c(), m, name, out);
  EXPECT_EQ(std::string(out), Native("len", m));
  const std::string longName(1100, 'n');
  FuncRecord* big = Func(longName.c_str(), -1);
  MakeImportName(c(), big, name, out);
  // The buffer holds 1024 bytes, so a name of 1100 is cut to 1023 and its terminator.
  EXPECT_EQ(std::strlen(name), 1023u);
}

TEST_F(Records, ImportsComeInSourceOrderWithTheirFlags) {
  FuncRecord* ext = Func("ext", -1);
  FuncRecord* local = Func("local", 0x20);
  FuncRecord* weak = Func("weakling", -1);
  AddWeakName(c(), weak);
  CallRecord calls[3] = {};
  calls[0].Callee = ext;
  calls[0].Site = 0x11;
  calls[0].Next = &calls[1];
  calls[1].Callee = local;  // compiled here: no import
  calls[1].Site = 0x12;
  calls[1].Next = &calls[2];
  calls[2].Callee = ext;
  calls[2].Site = -1;  // no site
  c()->ImportRefList = calls;
  // An import needs both a callee without code here and a real site: the third call has the same
  // callee as the first and fails on its site of -1 alone.
  EXPECT_EQ(IsImportedCall(&calls[0]), 1);
  EXPECT_EQ(IsImportedCall(&calls[1]), 0);
  EXPECT_EQ(IsImportedCall(&calls[2]), 0);

  ASSERT_EQ(AddFnTableSlot(c(), ext), 0);
  ASSERT_EQ(AddFnTableSlot(c(), weak), 1);
  c()->CodePos = c()->CodeSize = 0;
  AddCallFixup(c(), weak, 0x30);
  ASSERT_EQ(EmitFunctionAddress(c(), weak, 0x40), 1);
  VarRecord tls{}, plain{};
  tls.name = const_cast<char*>("tlsvar");
  tls.threadLocal = 1;
  plain.name = const_cast<char*>("datavar");
  AddExternDataFixup(c(), &plain, 0x48);
  AddExternDataRef(c(), &tls, 0x50);
  AddExternDataRef(c(), &plain, 0x58);
  ASSERT_EQ(AddDataFuncFixup(c(), 0x60, local), 1);
  ASSERT_EQ(AddInitFuncFixup(c(), 0x68, ext), 1);

  SbinStrTab t;
  StrTabInit(&t);
  const uint64_t n = BuildSbinImports(c(), &t);
  ASSERT_EQ(n, 10u);
  const uint8_t* records = SbinImportRecords();
  struct Want {
    std::string name;
    uint32_t flags;
    uint32_t site;
  };
  // The order follows the sources: call list, table slots, call fixups, function addresses, data
  // fixups, data references, then function pointers in data. A table slot's site is 8 times its
  // index, so weakling in slot 1 gets 8. local makes no record as a callee, but a pointer to it in
  // data does.
  const std::vector<Want> want = {
      {Native("ext", ext), 0x00000001, 0x11},      {Native("ext", ext), 0x80000001, 0},
      {Native("weakling", weak), 0x80000001, 8},  {Native("weakling", weak), 0x40000001, 0x30},
      {Native("weakling", weak), 0x58000001, 0x40}, {"datavar", 0x20000002, 0x48},
      {"tlsvar", 0x40000005, 0x50},                {"datavar", 0x40000002, 0x58},
      {Native("local", local), 0x20000001, 0x60},  {Native("ext", ext), 0x30000001, 0x68}};
  for (uint64_t i = 0; i < n; ++i) {
    const SbinImport r = DecodeSbinImport(records + 16 * i);
    EXPECT_EQ(Name(t, r.name), want[i].name) << i;
    EXPECT_EQ(r.name2, 0u) << i;
    EXPECT_EQ(r.flags, want[i].flags) << i;
    EXPECT_EQ(r.site, want[i].site) << i;
  }
  StrTabFree(&t);
  // The destructor resets only the lists, the data and the sizes, so what this test added
  // elsewhere is dropped here, while tls and plain still exist.
  ResetCallFixups(*c()->Context);
  ClearFnTableSlots(c());
  ResetExternDataRefs(*c()->Context);
}

TEST_F(Records, AModuleWithoutImportsLeavesTheArray) {
  const uint8_t* before = SbinImportRecords();
  SbinStrTab t;
  StrTabInit(&t);
  EXPECT_EQ(BuildSbinImports(c(), &t), 0u);
  EXPECT_EQ(SbinImportRecords(), before);
  EXPECT_EQ(t.size, 0u);
}

TEST(ImportRecord, FieldsAreLittleEndianAndTheSiteIsCut) {
  uint8_t a[32] = {};
  // Index 1 selects the second 16-byte record. The site 0x100000010 does not fit its four bytes
  // and keeps the low half, 0x10.
  PutSbinImport(a, 1, 0x01020304, 0x80000001, 0x1'0000'0010);
  const uint8_t want[] = {4, 3, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0x80, 0x10, 0, 0, 0};
  EXPECT_EQ(std::memcmp(a + 16, want, 16), 0);
}

}  // namespace
}  // namespace zav::link
