// What a compilation leaves for the object writer: method tables in the
// data with their fixups, static storage, the function table, the extern
// and data-base tables (empty at each compilation's start, failing it when
// they cannot grow), native symbol names and the listing lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codegen/calls/members.h"
#include "codegen/classes/symbol_names.h"
#include "codegen/codegen.h"
#include "codegen/expressions/keyword_operators.h"
#include "codegen/compile_context.h"
#include "codegen/image/image_context.h"
#include "codegen/image/module_tables.h"
#include "codegen/image/relocations.h"
#include "codegen/module/module.h"
#include "codegen/wiring/wiring.h"
#include "operand_test_util.h"
#include "text/files.h"

namespace zav::codegen_test {
namespace {

char* Name(const char* s) { return const_cast<char*>(s); }

// A class of n slots with its methods, for the method-table tests.
struct TableClass {
  explicit TableClass(RecordPool& p, int64_t slots) : cls(p.Class(ClassKind::Class)) { cls->virtualCount = slots; }
  FuncRecord* Method(RecordPool& p, const char* name, int64_t kind, int64_t slot, ClassRecord* source) {
    FuncRecord* m = p.Func();
    m->name = Name(name);
    m->virtualKind = kind;
    m->virtualNumber = slot;
    SetFuncImportSource(m, source);
    m->next = cls->methods;
    cls->methods = m;
    return m;
  }
  ClassRecord* cls;
};

TEST(MethodTables, AClassWithoutVirtualMethodsGetsNone) {
  OperandBench b;
  b.ReserveData(8);
  for (int64_t count : {-1, 0}) {
    TableClass t(b.p, count);
    EXPECT_EQ(PlaceDataConstant(b.c(), t.cls), 0u);
  }
  EXPECT_EQ(PlaceDataConstant(b.c(), nullptr), 0u);
  EXPECT_EQ(b.c()->DataSize, 8u);
  OperandBench high(Target::X64, false);
  TableClass t(high.p, 3);
  EXPECT_EQ(PlaceDataConstant(high.c(), t.cls), 0u) << "the default form has none";
}

TEST(MethodTables, TheTableIsAlignedZeroedAndPlacedOnce) {
  OperandBench b;
  b.ReserveData(13);
  std::memset(b.c()->DataBuf, 0xEE, 13);
  TableClass t(b.p, 3);
  ClassRecord* source = b.p.Class(ClassKind::Class);
  (void)t.Method(b.p, "a", 1, 1, source);
  (void)t.Method(b.p, "b", 1, 3, source);
  EXPECT_EQ(PlaceDataConstant(b.c(), t.cls), 16u);
  EXPECT_EQ(b.c()->DataSize, 40u);
  for (uint64_t i = 13; i < 40; ++i) EXPECT_EQ(b.c()->DataBuf[i], 0) << i;
  EXPECT_EQ(GetDataFuncFixupCount(b.c()), 2u);
  EXPECT_EQ(PlaceDataConstant(b.c(), t.cls), 16u);
  EXPECT_EQ(b.c()->DataSize, 40u);
  EXPECT_EQ(GetDataFuncFixupCount(b.c()), 2u) << "no second set of fixups";
}

TEST(MethodTables, SlotsBindAlongTheOverrideChainAndPureSlotsStayZero) {
  OperandBench b;
  TableClass t(b.p, 4);
  ClassRecord* source = b.p.Class(ClassKind::Class);
  FuncRecord* pure = t.Method(b.p, "p", 1, 1, source);
  pure->pureVirtual = 1;
  FuncRecord* inherits = t.Method(b.p, "q", 0, 2, source);
  FuncRecord* bound = b.p.Func();
  bound->name = Name("r");
  SetFuncImportSource(bound, source);
  FuncRecord* own = t.Method(b.p, "r", 1, 3, nullptr);
  SetFuncOverrides(own, bound);
  FuncRecord* unbound = t.Method(b.p, "s", 1, 4, nullptr);
  SetFuncOverrides(unbound, b.p.Func());
  const uint64_t off = PlaceDataConstant(b.c(), t.cls);
  ASSERT_EQ(GetDataFuncFixupCount(b.c()), 2u);
  // The methods list is newest first: r (slot 3), then q (slot 2).
  EXPECT_EQ(GetDataFuncFixupOffset(b.c(), 0), off + 16);
  EXPECT_EQ(GetDataFuncFixupFunc(b.c(), 0), bound);
  EXPECT_EQ(GetDataFuncFixupOffset(b.c(), 1), off + 8);
  EXPECT_EQ(GetDataFuncFixupFunc(b.c(), 1), inherits);
  EXPECT_EQ(GetDataFuncFixupFlag(b.c(), 0), 0u);
  EXPECT_EQ(GetDataFuncFixupOffset(b.c(), 2), ~uint64_t{0});
  EXPECT_EQ(GetDataFuncFixupFunc(b.c(), 2), nullptr);
  EXPECT_EQ(GetDataFuncFixupFlag(b.c(), 2), 0u);
}

TEST(StaticStorage, TheDefaultFormAdvancesTheEndOfTheVariables) {
  OperandBench b(Target::X64, false);
  b.c()->BssEnd = 1000;
  EXPECT_EQ(ReserveBssSpace(b.c(), 16), 1000u);
  EXPECT_EQ(b.c()->BssEnd, 1016u);
}

TEST(StaticStorage, NativeBlocksNeverOverlapDataPlacedBeforeOrAfter) {
  OperandBench b;
  b.ReserveData(24);
  b.c()->BssEnd = 16;
  const uint64_t block = ReserveBssSpace(b.c(), 32);
  EXPECT_EQ(block, 24u);
  EXPECT_EQ(b.c()->DataSize, 56u) << "what is placed afterwards lies behind the block";
}

TEST(FunctionTable, SlotsAreKeptByName) {
  OperandBench b;
  FuncRecord* f = b.p.Func();
  f->name = Name("f");
  FuncRecord* g = b.p.Func();
  g->name = Name("g");
  FuncRecord* again = b.p.Func();
  again->name = Name("f");
  EXPECT_EQ(AddFnTableSlot(b.c(), f), 0);
  EXPECT_EQ(AddFnTableSlot(b.c(), g), 1);
  EXPECT_EQ(AddFnTableSlot(b.c(), again), 0);
  EXPECT_EQ(AddFnTableSlot(b.c(), nullptr), -1);
  EXPECT_EQ(AddFnTableSlot(b.c(), b.p.Func()), -1) << "no name";
  EXPECT_EQ(GetFnTableSlotCount(b.c()), 2u);
  EXPECT_EQ(GetFnTableSlotFunc(b.c(), 1), g);
  EXPECT_EQ(GetFnTableSlotFunc(b.c(), 2), nullptr);
  ClearFnTableSlots(b.c());
  EXPECT_EQ(GetFnTableSlotCount(b.c()), 0u);
}

TEST(ObjectWriterTables, ExternTablesGrowAndAnswerOutOfRange) {
  OperandBench b;
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  for (uint64_t i = 0; i < 17; ++i) AddExternDataFixup(b.c(), v, i * 8);
  EXPECT_EQ(b.c()->Context->Image->ModuleTables.ExternFixups.capacity, 32u);
  AddExternDataFixup(b.c(), nullptr, 0);
  EXPECT_EQ(GetExternDataFixupCount(b.c()), 17u);
  EXPECT_EQ(GetExternDataFixupOffset(b.c(), 16), 128u);
  EXPECT_EQ(GetExternDataFixupVar(b.c(), 17), nullptr);
  EXPECT_EQ(GetExternDataFixupOffset(b.c(), 17), ~uint64_t{0});
  for (uint64_t i = 0; i < 33; ++i) AddExternDataRef(b.c(), v, i);
  AddExternDataRef(b.c(), nullptr, 99);
  EXPECT_EQ(b.c()->Context->Image->ModuleTables.ExternRefs.capacity, 64u);
  EXPECT_EQ(GetExternDataRefCount(b.c()), 33u);
  EXPECT_EQ(GetExternDataRefSite(b.c(), 33), ~uint64_t{0});
  const void* array = b.c()->Context->Image->ModuleTables.ExternRefs.entries;
  ResetExternDataRefs(Cx());
  EXPECT_EQ(GetExternDataRefCount(b.c()), 0u);
  AddExternDataRef(b.c(), v, 5);
  EXPECT_EQ(b.c()->Context->Image->ModuleTables.ExternRefs.entries, array) << "the old array is reused";
  EXPECT_EQ(b.c()->Context->Image->ModuleTables.ExternRefs.capacity, 64u);
}

TEST(ObjectWriterTables, DataBaseSitesAreTakenOnlyAtTheEndOfTheCode) {
  OperandBench b;
  b.c()->CodePos = b.c()->CodeSize + 4;
  AddDataBaseSite(b.c(), 3);
  EXPECT_EQ(GetDataBaseSiteCount(b.c()), 0u);
  b.c()->CodePos = b.c()->CodeSize;
  AddDataBaseSite(b.c(), 3);
  ASSERT_EQ(GetDataBaseSiteCount(b.c()), 1u);
  EXPECT_EQ(GetDataBaseSite(b.c(), 0), 3u);
  EXPECT_EQ(GetDataBaseSite(b.c(), 1), ~uint64_t{0});
  ResetDataBaseSites(b.c());
  EXPECT_EQ(GetDataBaseSiteCount(b.c()), 0u);
  EXPECT_EQ(b.c()->Context->Image->ModuleTables.DataBaseSites.capacity, 0u);
}

TEST(ObjectWriterTables, TheCompilersListsAreHandedOut) {
  OperandBench b;
  EXPECT_EQ(GetClassList(b.c()), b.c()->classList);
  EXPECT_EQ(GetDllTableList(b.c()), b.c()->dllRecords);
  EXPECT_EQ(GetImportRefList(b.c()), b.c()->ImportRefList);
  SetRelocCount(b.c(), 0);
  EXPECT_EQ(GetRelocCount(b.c()), 0u);
}

void* Refuse(uint64_t) { return nullptr; }

TEST(ObjectWriterTables, ATableThatCannotGrowFailsTheCompilation) {
  OperandBench b;
  VarRecord* v = b.p.Var(TypeCode::Int, Storage::Global);
  b.c()->Context->Image->ModuleTables.Alloc = &Refuse;
  AddExternDataFixup(b.c(), v, 8);
  EXPECT_EQ(b.c()->errorSeen, 1);
  EXPECT_NE(b.m.AllErrors().find(kMsgTableCannotGrow), std::string::npos) << b.m.AllErrors();
  b.c()->errorSeen = 0;
  AddExternDataRef(b.c(), v, 8);
  EXPECT_EQ(b.c()->errorSeen, 1);
  b.c()->errorSeen = 0;
  AddDataBaseSite(b.c(), 8);
  EXPECT_EQ(b.c()->errorSeen, 1);
  b.c()->errorSeen = 0;
  EXPECT_EQ(AddDataFuncFixup(b.c(), 8, b.p.Func()), 0);
  EXPECT_EQ(b.c()->errorSeen, 1);
  b.c()->Context->Image->ModuleTables.Alloc = nullptr;
  EXPECT_EQ(GetExternDataFixupCount(b.c()), 0u);
  EXPECT_EQ(GetExternDataRefCount(b.c()), 0u);
  EXPECT_EQ(GetDataBaseSiteCount(b.c()), 0u);
}

TEST(ObjectWriterTables, EachCompilationStartsWithEmptyTables) {
  OperandBench first;
  VarRecord* v = first.p.Var(TypeCode::Int, Storage::Global);
  AddExternDataFixup(first.c(), v, 8);
  AddExternDataRef(first.c(), v, 8);
  first.c()->CodePos = first.c()->CodeSize;
  AddDataBaseSite(first.c(), 8);
  EXPECT_EQ(AddInitFuncFixup(first.c(), 8, first.p.Func()), 1);
  BeginCompilation(Cx());
  EXPECT_EQ(GetExternDataFixupCount(first.c()), 0u);
  EXPECT_EQ(GetExternDataRefCount(first.c()), 0u);
  EXPECT_EQ(GetDataBaseSiteCount(first.c()), 0u);
  EXPECT_EQ(GetDataFuncFixupCount(first.c()), 0u);
  AddExternDataFixup(first.c(), v, 16);
  {
    OperandBench second;
    EXPECT_EQ(GetExternDataFixupCount(second.c()), 0u) << "another compiler sees none of the first's";
    // The first compiler, handed while the second one's compilation is the
    // thread's current, still keeps and answers its own tables.
    AddExternDataFixup(first.c(), v, 24);
    AddExternDataRef(first.c(), v, 24);
    FuncRecord* f = first.p.Func();
    f->name = Name("f");
    EXPECT_EQ(AddFnTableSlot(first.c(), f), 0);
    EXPECT_EQ(GetExternDataFixupCount(first.c()), 2u);
    EXPECT_EQ(GetExternDataRefCount(first.c()), 1u);
    EXPECT_EQ(GetFnTableSlotCount(first.c()), 1u);
    EXPECT_EQ(GetExternDataFixupCount(second.c()), 0u);
    EXPECT_EQ(GetExternDataRefCount(second.c()), 0u);
    EXPECT_EQ(GetFnTableSlotCount(second.c()), 0u);
    ClearFnTableSlots(first.c());
  }
  EXPECT_EQ(GetExternDataFixupCount(first.c()), 2u);
}

// ---- Native symbol names ------------------------------------------------------

TEST(NativeSymbolNames, TheNameCarriesTheParameterSignature) {
  RecordPool p;
  char out[1152];
  FuncRecord* f = p.Func();
  (void)p.Param(f, TypeCode::Int);
  (void)p.Param(f, TypeCode::String);
  MakeNativeSymbolName(nullptr, "f", f, out, sizeof out);
  EXPECT_STREQ(out, "f$$2:0i0s");
  MakeNativeSymbolName(nullptr, "f", p.Func(), out, sizeof out);
  EXPECT_STREQ(out, "f$$0:");
  FuncRecord* g = p.Func();
  (void)p.Param(g, TypeCode::CDouble);
  (void)p.Param(g, TypeCode::Object);
  (void)p.Param(g, TypeCode::Variant);
  (void)p.Param(g, TypeCode::CFloat);
  (void)p.Param(g, TypeCode::Float);
  MakeNativeSymbolName(nullptr, "g", g, out, sizeof out);
  EXPECT_STREQ(out, "g$$5:0f0o0v0f0f");
  MakeNativeSymbolName(nullptr, "foo$$bar", g, out, sizeof out);
  EXPECT_STREQ(out, "foo$$bar");
  MakeNativeSymbolName(nullptr, "foo$bar", nullptr, out, sizeof out);
  EXPECT_STREQ(out, "foo$bar$$0:");
  FuncRecord* one = p.Func();
  (void)p.Param(one, TypeCode::Int);
  MakeNativeSymbolName(nullptr, nullptr, one, out, sizeof out);
  EXPECT_STREQ(out, "$$1:0i");
}

TEST(NativeSymbolNames, CountsDepthsPointeesAndCuts) {
  RecordPool p;
  char out[1152];
  FuncRecord* ten = p.Func();
  for (int i = 0; i < 10; ++i) (void)p.Param(ten, TypeCode::Int);
  MakeNativeSymbolName(nullptr, "t", ten, out, sizeof out);
  EXPECT_EQ(std::string(out).substr(0, 7), "t$$10:0");
  FuncRecord* many = p.Func();
  for (int i = 0; i < 112; ++i) (void)p.Param(many, TypeCode::Int);
  MakeNativeSymbolName(nullptr, "m", many, out, sizeof out);
  EXPECT_EQ(std::string(out).substr(0, 6), "m$$12:");
  FuncRecord* ptrs = p.Func();
  VarRecord* deep = p.Param(ptrs, TypeCode::Pointer);
  deep->level = 12;
  VarRecord* chars = p.Param(ptrs, TypeCode::Pointer);
  chars->level = 1;
  chars->pointee = TypeCode::Char;
  VarRecord* words = p.Param(ptrs, TypeCode::Pointer);
  words->level = 1;
  words->pointee = TypeCode::Word;
  VarRecord* dwords = p.Param(ptrs, TypeCode::Pointer);
  dwords->level = 1;
  dwords->pointee = TypeCode::Dword;
  MakeNativeSymbolName(nullptr, "p", ptrs, out, sizeof out);
  EXPECT_STREQ(out, "p$$4:9i1b1w1i");
  char small[8];
  MakeNativeSymbolName(nullptr, "abcdefgh", nullptr, small, sizeof small);
  EXPECT_STREQ(small, "abcdefg");
}

TEST(NativeSymbolNames, FindGlobalFunctionSkipsImportsAndMatchesCase) {
  OperandBench b;
  FuncRecord* imported = b.p.Func();
  imported->name = Name("Foo");
  SetFuncImportSource(imported, b.p.Class(ClassKind::Class));
  FuncRecord* lower = b.p.Func();
  lower->name = Name("foo");
  FuncRecord* longer = b.p.Func();
  longer->name = Name("Foobar");
  imported->next = lower;
  lower->next = longer;
  longer->next = b.c()->funcList;
  FuncRecord* saved = b.c()->funcList;
  b.c()->funcList = imported;
  EXPECT_EQ(FindGlobalFunction(b.c(), "Foo"), nullptr);
  EXPECT_EQ(FindGlobalFunction(b.c(), "foo"), lower);
  EXPECT_EQ(FindGlobalFunction(b.c(), "Foobar"), longer);
  EXPECT_EQ(FindGlobalFunction(b.c(), nullptr), nullptr);
  b.c()->funcList = saved;
}

// ---- The listing ----------------------------------------------------------------

TEST(Listing, LinesCarryTheOffsetTheBytesAndTheTextColumn) {
  OperandBench b;
  const uint8_t bytes[8] = {0x48, 0x89, 0xE5, 0x90, 0x11, 0x22, 0x33, 0x44};
  WriteListing(b.c(), bytes, 3);
  EXPECT_EQ(b.c()->ListedBytes, 0u) << "no listing file, nothing counted";
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/zav_listing_%d.lst", static_cast<int>(getpid()));
  b.c()->ListingFile = FileOpen(path, "w");
  ASSERT_NE(b.c()->ListingFile, 0);
  b.c()->CodeSize = 0x20;
  WriteListing(b.c(), bytes, 3);
  WriteListing(b.c(), bytes, 8);
  WriteListing(b.c(), bytes, 0);
  (void)FileClose(b.c()->ListingFile);
  b.c()->ListingFile = 0;
  EXPECT_EQ(b.c()->ListedBytes, 11u);
  FILE* in = std::fopen(path, "rb");
  ASSERT_NE(in, nullptr);
  char text[512] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  std::remove(path);
  // The text column holds as many instructions as fit (the last one read
  // whole from zeros after the listed bytes); no bytes, no text.
  EXPECT_EQ(std::string(text, n),
            "00000020:  48 89 e5 " + std::string(12, ' ') + " mov rbp, rsp\r\n" +
                "00000023:  48 89 e5 90 11 22 33 44 mov rbp, rsp\r\nnop\r\nadc dword ptr [rdx], esp\r\n" +
                "xor eax, dword ptr [rax+rax]\r\n" + "0000002b:  " + std::string(21, ' ') + " \r\n");
}

}  // namespace
}  // namespace zav::codegen_test
