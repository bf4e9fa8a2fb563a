// The module compilation: the start code on both targets, the order of the
// function bodies, which functions are compiled, the binding of global
// functions to classes, the placement of globals, library slots and
// external variables, the loader blocks and the side file's records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "codegen/compile_context.h"
#include "codegen/lowering/backend_records.h"
#include "codegen/image/image_context.h"
#include "frontend/front_context.h"
#include "text/text.h"

namespace zav::codegen_test {
namespace {

// ---- Start code ---------------------------------------------------------------

TEST(StartCode, TheEmptyModuleIsTheEntryAndTheExitOnX64) {
  ModuleFixture m(Target::X64);
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(m.CodeHex(), kX64EmptyBody);  // sub rsp, 8; add rsp, 8; ret
  EXPECT_EQ(m.c()->CodePos, 15u);
  EXPECT_EQ(m.c()->FunctionPass, 1u);
  EXPECT_EQ(m.c()->LoopStartPos, -1);
  EXPECT_EQ(GetRelocCount(m.c()), 0u);
  EXPECT_TRUE(m.errors().empty());
}

TEST(StartCode, TheEmptyModuleIsThreeWordsOnArm64) {
  ModuleFixture m(Target::Arm64);
  ASSERT_EQ(CompileLL(m.c()), 1);
  // str x30, [sp, #-16]!; ldr x30, [sp], #16; ret
  EXPECT_EQ(Words(m.c()->CodeBuf, m.c()->CodeSize),
            (std::vector<uint32_t>{0xF81F0FFE, 0xF84107FE, 0xD65F03C0}));
  EXPECT_EQ(m.c()->CodePos, 12u);
}

TEST(StartCode, NoTargetChosenMeansLinuxX64AndItsArgumentRegisters) {
  ModuleFixture m(Target::X64);
  g_CompilerState.TargetArch = 0;
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(g_CompilerState.TargetArch, 2);
  EXPECT_EQ(m.c()->AsmBin->arm64Code, 0);
  const int64_t* r = Cx().Lowering->CArgRegs;
  EXPECT_EQ((std::vector<int64_t>{r[0], r[1], r[2], r[3]}), (std::vector<int64_t>{8, 7, 3, 2}));
  g_CompilerState.TargetArch = 1;
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ((std::vector<int64_t>{r[0], r[1], r[2], r[3]}), (std::vector<int64_t>{2, 3, 21, 22}));
}

TEST(StartCode, Arm64SwitchesTheAssemblerToArm64CodeAndTakesX0ToX3) {
  ModuleFixture m(Target::Arm64);
  m.c()->AsmBin->arm64Code = 0;
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(m.c()->AsmBin->arm64Code, 1);
  const int64_t* r = Cx().Lowering->CArgRegs;
  EXPECT_EQ((std::vector<int64_t>{r[0], r[1], r[2], r[3]}), (std::vector<int64_t>{64, 65, 66, 67}));
}

// ---- Functions ------------------------------------------------------------------

TEST(ModuleFunctions, BodiesFollowTheStartCodeGlobalsFirstThenMethodsClassByClass) {
  ModuleFixture m(Target::X64);
  FuncRecord* g1 = m.Function("g1");
  FuncRecord* g2 = m.Function("g2");
  ClassRecord* a = m.Class("A");
  FuncRecord* a1 = ModuleFixture::Method(a, "a1");
  ClassRecord* b = m.Class("B");
  FuncRecord* b1 = ModuleFixture::Method(b, "b1");
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncCodeOffset(g1), 15);
  EXPECT_EQ(FuncCodeOffset(g2), 30);
  EXPECT_EQ(FuncCodeOffset(a1), 45);
  EXPECT_EQ(FuncCodeOffset(b1), 60);
  EXPECT_EQ(m.c()->CodeSize, 75u);
  EXPECT_EQ(m.CodeHex(45, 15), kX64EmptyBody);
  EXPECT_EQ(m.c()->CurClass, b);
}

TEST(ModuleFunctions, BuiltinsExternsInheritedCopiesAndBodilessMethodsAreNotCompiled) {
  ModuleFixture m(Target::X64, /*native=*/true);
  FuncRecord* builtin = m.Function("builtin");
  builtin->kind = 3;
  FuncRecord* compileTime = m.Function("compileTime");
  compileTime->kind = 7;
  FuncRecord* declared = m.Function("declared");
  declared->withoutBody = 1;
  FuncRecord* plain = m.Function("plain");
  ClassRecord* a = m.Class("A");
  FuncRecord* copy = ModuleFixture::Method(a, "copy");
  FuncInheritedCopy(copy) = 1;
  FuncRecord* elsewhere = ModuleFixture::Method(a, "elsewhere");
  FuncCodeOffset(elsewhere) = -1;
  FuncRecord* own = ModuleFixture::Method(a, "own");
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncCodeOffset(builtin), 0);
  EXPECT_EQ(FuncCodeOffset(compileTime), 0);
  EXPECT_EQ(FuncCodeOffset(declared), 0);
  EXPECT_EQ(FuncCodeOffset(plain), 15);
  EXPECT_EQ(FuncCodeOffset(copy), 0);
  EXPECT_EQ(FuncCodeOffset(elsewhere), -1);
  EXPECT_GT(FuncCodeOffset(own), FuncCodeOffset(plain)) << "compiled after the global functions";
}

TEST(ModuleFunctions, TheDefaultFormCompilesADeclarationItsFunctionCompilerCompletes) {
  ModuleFixture m(Target::X64);
  FuncRecord* declared = m.Function("declared");
  declared->withoutBody = 1;
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncCodeOffset(declared), 15);
}

TEST(ModuleFunctions, NativeFunctionsNamedLikeAMethodAreBoundToTheFirstClassThatHasIt) {
  ModuleFixture m(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 0;
  ClassRecord* binary = m.Class("Binary", 2);
  ModuleFixture::Method(binary, "run");
  ClassRecord* first = m.Class("First");
  ModuleFixture::Method(first, "other");
  ClassRecord* second = m.Class("Second");
  ModuleFixture::Method(second, "run");
  ClassRecord* third = m.Class("Third");
  ModuleFixture::Method(third, "run");
  FuncRecord* run = m.Function("run");
  FuncRecord* lone = m.Function("lone");
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncImportSource(run), second);
  EXPECT_EQ(FuncImportSource(lone), nullptr);
}

TEST(ModuleFunctions, BindingByNameNeedsTheSemanticsOffOrBindingByParameters) {
  ModuleFixture m(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* a = m.Class("A");
  ModuleFixture::Method(a, "run");
  ClassRecord* b = m.Class("B");
  ModuleFixture::Member(b, "count", TypeCode::Int);
  FuncRecord* run = m.Function("run");
  FuncRecord* byParams = m.Function("tally");
  FuncCallByParams(byParams) = 1;
  ModuleFixture::AddParam(byParams, "count", TypeCode::Int);
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncImportSource(run), nullptr);
  EXPECT_EQ(FuncImportSource(byParams), b);
}

TEST(ModuleFunctions, TheDefaultFormBindsNoFunction) {
  ModuleFixture m(Target::X64);
  Fx().Decl.cppClassSemantics = 0;
  ClassRecord* a = m.Class("A");
  ModuleFixture::Method(a, "run");
  FuncRecord* run = m.Function("run");
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(FuncImportSource(run), nullptr);
}

// ---- Global variables -----------------------------------------------------------

struct PlacedVar {
  const char* name;
  int64_t type;
  std::vector<int64_t> dims;
  uint8_t threadLocal;
  int64_t linkage;
  int64_t slot;  // -1: no numbered slot
  int64_t offset;
  int64_t tlsSize;
  uint8_t initialised = 0;  // an initializer was written for it
};

// Places the table's variables and checks their offsets; the end of the
// variable space is the result.
uint64_t PlaceTable(ModuleFixture& m, const std::vector<PlacedVar>& rows) {
  std::vector<VarRecord*> vars;
  for (const PlacedVar& r : rows) {
    VarRecord* v = m.Global(r.name, r.type);
    if (!r.dims.empty()) {
      v->dims = static_cast<int64_t>(r.dims.size());
      v->dimList = static_cast<int64_t*>(AllocSFill(static_cast<int64_t>(r.dims.size() * 8), 0));
      for (size_t i = 0; i < r.dims.size(); ++i) v->dimList[i] = r.dims[i];
    }
    v->threadLocal = r.threadLocal;
    v->initialised = r.initialised;
    v->linkage = r.linkage;
    if (r.slot >= 0) {
      v->slotAssigned = 1;
      v->slot = r.slot;
    }
    vars.push_back(v);
  }
  EXPECT_EQ(PlaceGlobalVars(m.c()), 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(vars[i]->offset, rows[i].offset) << rows[i].name;
    EXPECT_EQ(VarTlsSize(vars[i]), rows[i].tlsSize) << rows[i].name;
  }
  return m.c()->BssEnd;
}

TEST(GlobalPlacement, NativeCodeAlignsEachVariable) {
  ModuleFixture m(Target::X64, /*native=*/true);
  EXPECT_EQ(PlaceTable(m, {{"a", TypeCode::Int64, {}, 0, 0, -1, 0, 0},
                           {"b", TypeCode::Byte, {}, 0, 0, -1, 8, 0},
                           {"c", TypeCode::Qword, {}, 0, 0, -1, 16, 0},
                           {"d", TypeCode::Byte, {}, 0, 0, -1, 24, 0},
                           {"e", TypeCode::Word, {}, 0, 0, -1, 26, 0},
                           {"f", TypeCode::Dword, {}, 0, 0, -1, 28, 0}}),
            32u);
  // the variable space is zero data at the start of the initialised data
  EXPECT_EQ(m.c()->DataSize, 32u);
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(m.c()->DataBuf[i], 0) << i;
}

TEST(GlobalPlacement, AThreadLocalVariableNeverGetsOffsetZero) {
  ModuleFixture m(Target::X64, /*native=*/true);
  EXPECT_EQ(PlaceTable(m, {{"t", TypeCode::Int64, {}, 1, 0, -1, 8, 8},
                           {"u", TypeCode::Byte, {}, 1, 0, -1, 16, 1}}),
            17u);
}

TEST(GlobalPlacement, TheDefaultFormAddsSizesAsTheyAreAndRoundsArraysToWords) {
  ModuleFixture m(Target::X64);
  EXPECT_EQ(PlaceTable(m, {{"bytes", TypeCode::Byte, {5}, 0, 0, -1, 0, 0},
                           {"i", TypeCode::Int, {}, 0, 0, -1, 8, 0},
                           {"narrow", TypeCode::Byte, {}, 0, 0, -1, 16, 0},
                           {"s", TypeCode::String, {}, 0, 0, -1, 24, 0}}),
            40u);
  EXPECT_EQ(m.c()->DataSize, 0u);  // the default form's variables have a space of their own
}

// The numbered slots open the variable space (slots 0 to 3 take 96 bytes),
// so a variable placed by size lies behind them, never over one.
TEST(GlobalPlacement, ExternsTakeNoSpaceInNativeCodeAndNumberedSlotsAre24Bytes) {
  ModuleFixture m(Target::X64, /*native=*/true);
  EXPECT_EQ(PlaceTable(m, {{"ext", TypeCode::Int64, {}, 0, 1, -1, 0, 0},
                           {"slot", TypeCode::Variant, {}, 0, 0, 3, 72, 0},
                           {"x", TypeCode::Int64, {}, 0, 0, -1, 96, 0}}),
            104u);
  ModuleFixture high(Target::X64);
  EXPECT_EQ(PlaceTable(high, {{"slot", TypeCode::Variant, {}, 0, 0, 3, 72, 0},
                              {"ext", TypeCode::Int64, {}, 0, 1, -1, 96, 0}}),
            104u);
  // Two shared globals of the default form, each in its slot, and a plain
  // global behind them: the image's data size covers both slots.
  ModuleFixture shared(Target::X64);
  EXPECT_EQ(PlaceTable(shared, {{"k", TypeCode::Int, {}, 0, 3, 1, 24, 0},
                                {"plain", TypeCode::Int, {}, 0, 0, -1, 48, 0},
                                {"a", TypeCode::Int, {}, 0, 3, 0, 0, 0}}),
            56u);
}

TEST(GlobalPlacement, LargeNativeLinuxVariablesMoveToTheirOwnArea) {
  ModuleFixture m(Target::X64, /*native=*/true);
  EXPECT_EQ(PlaceTable(m, {{"small", TypeCode::Int64, {}, 0, 0, -1, 0, 0},
                           {"big", TypeCode::Byte, {4096}, 0, 0, -1, 0x40000000, 0},
                           {"almost", TypeCode::Byte, {4095}, 0, 0, -1, 8, 0},
                           {"big2", TypeCode::Int64, {513}, 0, 0, -1, 0x40000000 + 4096, 0}}),
            4104u);  // the padding before big2 stays
  EXPECT_EQ(Cx().Image->ModuleState.BssAreaSize, 4096u + 4104u);
}

// Of both targets whose images have a zero-filled section, a large
// variable with an initializer keeps its place in the data (its bytes are
// written there), while one without moves.
TEST(GlobalPlacement, LargeVariablesWithAnInitializerStayInTheData) {
  for (const Target target : {Target::X64, Target::Arm64}) {
    ModuleFixture m(target, /*native=*/true);
    EXPECT_EQ(PlaceTable(m, {{"list", TypeCode::Int64, {600}, 0, 0, -1, 0, 0, 1},
                             {"zero", TypeCode::Byte, {8192}, 0, 0, -1, 0x40000000, 0},
                             {"text", TypeCode::Byte, {5000}, 0, 0, -1, 4800, 0, 1}}),
              9800u);
    EXPECT_EQ(Cx().Image->ModuleState.BssAreaSize, 8192u);
  }
}

TEST(GlobalPlacement, D530NobssAndOtherTargetsKeepLargeVariablesInPlace) {
  {
    ModuleFixture m(Target::X64, /*native=*/true);
    Cx().Image->ModuleState.NoBssSetting = 1;
    EXPECT_EQ(PlaceTable(m, {{"big", TypeCode::Byte, {4096}, 0, 0, -1, 0, 0}}), 4096u);
  }
  {
    ModuleFixture m(Target::X64, /*native=*/true);
    g_CompilerState.TargetArch = 1;
    EXPECT_EQ(PlaceTable(m, {{"big", TypeCode::Byte, {4096}, 0, 0, -1, 0, 0}}), 4096u);
  }
  {
    ModuleFixture m(Target::X64);
    EXPECT_EQ(PlaceTable(m, {{"big", TypeCode::Byte, {4096}, 0, 0, -1, 0, 0}}), 4096u);
  }
}

TEST(GlobalPlacement, AnUnsizedNativeArrayTakesOnePointer) {
  ModuleFixture m(Target::X64, /*native=*/true);
  EXPECT_EQ(PlaceTable(m, {{"rows", TypeCode::Int, {0, 4}, 0, 0, -1, 0, 0},
                           {"after", TypeCode::Int, {}, 0, 0, -1, 8, 0}}),
            16u);
}

TEST(GlobalPlacement, AVirtualClassInstanceWithoutConstructorIsRefused) {
  ModuleFixture m(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* shape = m.Class("Shape");
  shape->size = 16;
  shape->virtualCount = 2;
  VarRecord* v = m.Global("shape", TypeCode::Object);
  v->classRecord = shape;
  VarRecord* after = m.Global("after", TypeCode::Int64);
  after->offset = 77;
  EXPECT_EQ(CompileLL(m.c()), 0);
  EXPECT_EQ(m.AllErrors(),
            "Error: A global instance of a class with virtual methods and no constructor is not "
            "supported yet\r\n");
  EXPECT_EQ(after->offset, 77);  // nothing after it is placed
  EXPECT_EQ(m.c()->CodeSize, 0u);
  // with a constructor it takes its instance size
  ModuleFixture ok(Target::X64, /*native=*/true);
  Fx().Decl.cppClassSemantics = 1;
  ClassRecord* made = ok.Class("Made");
  made->size = 16;
  made->virtualCount = 2;
  made->constructorMark = -1;
  ok.Global("made", TypeCode::Object)->classRecord = made;
  EXPECT_EQ(CompileLL(ok.c()), 1);
  EXPECT_EQ(ok.c()->BssEnd, 16u);
}

// ---- Library tables and external variables -----------------------------------------

TEST(LibraryTables, SlotsFollowTheVariablesAndFunctionsGetTheirFrames) {
  ModuleFixture m(Target::X64);
  m.Global("x", TypeCode::Int64);
  DllImportRecord* first = m.Library("libm.so.6", {"cos", "pow"});
  DllImportRecord* second = m.Library("libz.so.1", {"crc32"});
  FuncRecord* pow = FuncDllNext(first->firstFunction);
  for (const char* p : {"x", "y", "z"}) ModuleFixture::AddParam(pow, p, TypeCode::Float);
  PlaceLibraryTables(m.c());
  EXPECT_EQ(first->handleSlot, 0);  // PlaceGlobalVars has not run: BssEnd is 0
  EXPECT_EQ(second->handleSlot, 8);
  EXPECT_EQ(first->functionCount, 2);
  EXPECT_EQ(second->functionCount, 1);
  EXPECT_EQ(FuncDllSlot(first->firstFunction), 0);
  EXPECT_EQ(FuncDllSlot(pow), 1);
  EXPECT_EQ(FuncFrameSize(pow), 24);
  EXPECT_EQ(FuncLocVarSize(pow), 0);
  std::vector<int64_t> offsets;
  for (VarRecord* p = pow->params; p != nullptr; p = p->next) offsets.push_back(p->offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 8, 16}));
}

TEST(ExternVars, SlotsHoldAHeadAndTheValue) {
  ModuleFixture m(Target::X64);
  VarRecord* i = m.External(nullptr, "count", TypeCode::Int, 11);
  VarRecord* s = m.External(nullptr, "title", TypeCode::String, 12);
  uint64_t count = 0;
  PlaceExternVars(m.c(), m.c()->externVars, &count);
  EXPECT_EQ(i->offset, 0);
  EXPECT_EQ(s->offset, 16);
  EXPECT_EQ(m.c()->BssEnd, 40u);
  EXPECT_EQ(count, 2u);
  uint64_t strings = 0;
  CountExternStrings(m.c(), m.c()->externVars, &strings);
  EXPECT_EQ(strings, 1u);
  uint8_t slots[16] = {};
  uint8_t* cursor = slots;
  uint64_t bytes = 0;
  CollectExternStringSlots(m.c(), m.c()->externVars, &cursor, &bytes);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(cursor - slots, 8);
  EXPECT_EQ(Hex(slots, 8), "18 00 00 00 00 00 00 00");  // the value of title at 24
}

TEST(ExternVars, AGroupStandsForItsChildrenInTreeOrder) {
  ModuleFixture m(Target::X64);
  VarRecord* first = m.External(nullptr, "first", TypeCode::Int64, 1);
  VarRecord* group = m.External(nullptr, "group", TypeCode::OwnerVar, 99);
  VarRecord* a = m.External(group, "a", TypeCode::Int64, 2);
  VarRecord* nested = m.External(a, "nested", TypeCode::Int64, 3);
  VarRecord* b = m.External(group, "b", TypeCode::Int64, 4);
  VarRecord* last = m.External(nullptr, "last", TypeCode::Int64, 5);
  m.c()->BssEnd = 8;
  uint64_t count = 0;
  PlaceExternVars(m.c(), m.c()->externVars, &count);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ((std::vector<int64_t>{first->offset, a->offset, nested->offset, b->offset, last->offset}),
            (std::vector<int64_t>{8, 24, 40, 56, 72}));
  EXPECT_EQ(group->offset, 0);
  uint8_t table[5 * 16] = {};
  uint8_t* cursor = table;
  FillExternVarTable(m.c(), &cursor, m.c()->externVars);
  ASSERT_EQ(cursor - table, 80);
  EXPECT_EQ(Hex(table + 16, 16), "02 00 00 00 00 00 00 00 18 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(table + 32, 16), "03 00 00 00 00 00 00 00 28 00 00 00 00 00 00 00");

  char path[] = "/tmp/zav_extern_table_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const int64_t h = FileOpen(path, "wn");
  ASSERT_NE(h, -1);
  EXPECT_EQ(WriteExternVarTable(m.c(), h, m.c()->externVars), 1);
  FileClose(h);
  FILE* in = std::fopen(path, "rb");
  ASSERT_NE(in, nullptr);
  uint8_t back[96] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, in), 80u);
  std::fclose(in);
  unlink(path);
  EXPECT_EQ(Hex(back, 80), Hex(table, 80));
}

TEST(ExternVars, AnEmptyTreeChangesNothing) {
  ModuleFixture m(Target::X64);
  m.c()->BssEnd = 24;
  uint64_t count = 0;
  PlaceExternVars(m.c(), nullptr, &count);
  EXPECT_EQ(m.c()->BssEnd, 24u);
  EXPECT_EQ(count, 0u);
}

// In native code the library slots and the external variables join the
// zero data of the variables, so data placed later lies behind them.
TEST(ModuleData, LibrarySlotsAndExternSlotsNeverShareOffsetsWithLaterData) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Global("x", TypeCode::Int64);
  DllImportRecord* lib = m.Library("libm.so.6", {"cos"});
  VarRecord* ext = m.External(nullptr, "limit", TypeCode::Int64, 7);
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(lib->handleSlot, 8);
  EXPECT_EQ(ext->offset, 16);
  EXPECT_EQ(m.c()->BssEnd, 32u);
  EXPECT_EQ(m.c()->DataSize, 32u);  // the next data goes to 32
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(m.c()->DataBuf[i], 0) << i;
}

// ---- Loader blocks -------------------------------------------------------------------

// The default-form x86-64 block for a table at slot 16 with two functions,
// its names after four bytes of earlier data.
// Four bytes of earlier data, then one block of two functions whose table
// slot is at 16.
void EmitTwoFunctionBlock(ModuleFixture& m) {
  ReserveDataSpace(m.c(), 4);
  m.c()->DataSize = 4;
  DllImportRecord* lib = m.Library("libm.so.6", {"cos", "pow"});
  lib->handleSlot = 16;
  lib->functionCount = 2;
  EmitLoaderBlocks(m.c());
  EXPECT_TRUE(m.errors().empty()) << m.AllErrors();
}

TEST(LoaderBlocks, TheDefaultFormCallsTheExecutivesLibraryLoader) {
  ModuleFixture m(Target::X64);
  EmitTwoFunctionBlock(m);
  EXPECT_EQ(m.CodeHex(),
            "41 54 41 55 41 56 41 57 "          // push r12, r13, r14, r15
            "4D 8B 85 E8 01 00 00 "             // mov r8, [r13 + 488]
            "49 8D 4D 10 "                      // lea rcx, [r13 + 16]
            "49 8B 95 F8 01 00 00 "             // mov rdx, [r13 + 504]
            "48 81 C2 0E 00 00 00 "             // add rdx, 14 (the names)
            "48 BE 02 00 00 00 00 00 00 00 "    // mov rsi, 2
            "49 8B 85 F8 01 00 00 "             // mov rax, [r13 + 504]
            "48 05 04 00 00 00 "                // add rax, 4 (the library name)
            "50 68 07 00 00 00 "                // push rax; push 7
            "48 89 E7 49 89 E6 "                // mov rdi, rsp; mov r14, rsp
            "48 83 E4 F0 "                      // and rsp, -16
            "49 8B 84 24 08 07 00 00 "          // mov rax, [r12 + 1800]
            "48 FF 90 98 00 00 00 "             // call [rax + 152]
            "4C 89 F4 48 81 C4 10 00 00 00 "    // mov rsp, r14; add rsp, 16
            "41 5F 41 5E 41 5D 41 5C");         // pop r15, r14, r13, r12
  EXPECT_EQ(m.c()->CodePos, m.c()->CodeSize);
  EXPECT_EQ(m.c()->DataSize, 4u + 10 + 4 + 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.c()->DataBuf) + 4, 22),
            std::string("libm.so.6\0cos\0pow\0", 18) + std::string(4, '\0'));
}

TEST(LoaderBlocks, ANameAtDataOffsetZeroNeedsNoAddButTheFunctionNamesDo) {
  ModuleFixture m(Target::X64);
  DllImportRecord* lib = m.Library("l", {"f"});
  lib->functionCount = 1;
  EmitLoaderBlocks(m.c());
  const std::string code = m.CodeHex();
  EXPECT_NE(code.find("48 81 C2 02 00 00 00"), std::string::npos) << code;  // add rdx, 2
  EXPECT_EQ(code.find("48 05"), std::string::npos) << code;                  // no add rax
}

TEST(LoaderBlocks, BlocksWithoutFunctionsOrLibraryNameEmitAndPlaceNothing) {
  ModuleFixture m(Target::X64);
  m.Library("libempty.so", {});
  DllImportRecord* unnamed = m.Library(nullptr, {"f"});
  unnamed->functionCount = 1;
  EmitLoaderBlocks(m.c());
  EXPECT_EQ(m.c()->CodeSize, 0u);
  EXPECT_EQ(m.c()->DataSize, 0u);
}

TEST(LoaderBlocks, TwoBlocksComeInListOrderEachWithItsPushesAndPops) {
  ModuleFixture m(Target::X64);
  ASSERT_EQ(CompileLL(m.c()), 1);  // the start code alone, for its length
  const uint64_t empty = m.c()->CodeSize;
  ModuleFixture two(Target::X64);
  two.Library("liba.so", {"a"});
  two.Library("libb.so", {"b"});
  ASSERT_EQ(CompileLL(two.c()), 1);
  const std::string code = two.CodeHex();
  size_t pushes = 0;
  for (size_t at = code.find("41 54 41 55 41 56 41 57"); at != std::string::npos;
       at = code.find("41 54 41 55 41 56 41 57", at + 1)) {
    ++pushes;
  }
  EXPECT_EQ(pushes, 2u);
  EXPECT_GT(two.c()->CodeSize, empty);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two.c()->DataBuf), 18),
            std::string("liba.so\0a\0libb.so\0b\0", 18));
  EXPECT_EQ(two.CodeHex(0, 7), "48 81 EC 08 00 00 00");
  EXPECT_EQ(two.CodeHex(two.c()->CodeSize - 8, 8), "48 81 C4 08 00 00 00 C3");
}

// The names of one block get the room they need, however long.
TEST(LoaderBlocks, FunctionNamesBeyondAKilobyteAllGetTheirRoom) {
  ModuleFixture m(Target::X64);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("function_with_a_rather_long_name_" + std::to_string(i));
  DllImportRecord* lib = m.Library("libwide.so", {});
  FuncRecord* last = nullptr;
  for (const std::string& n : names) {
    FuncRecord* r = ModuleFixture::NewFunc(n.c_str());
    if (last == nullptr) lib->firstFunction = r; else SetFuncDllNext(last, r);
    last = r;
  }
  lib->functionCount = static_cast<int64_t>(names.size());
  EmitLoaderBlocks(m.c());
  std::string expected = std::string("libwide.so") + '\0';
  for (const std::string& n : names) expected += n + '\0';
  ASSERT_GT(expected.size(), 1024u);
  ASSERT_EQ(m.c()->DataSize, expected.size());
  EXPECT_GE(m.c()->DataCap, expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.c()->DataBuf), expected.size()), expected);
}

// The AArch64 form puts the loader's arguments into x0 to x4.
TEST(LoaderBlocks, Arm64HandsTheLoaderItsArgumentsInX0ToX4) {
  ModuleFixture m(Target::Arm64);
  EmitTwoFunctionBlock(m);
  EXPECT_EQ(Words(m.c()->CodeBuf, m.c()->CodeSize),
            (std::vector<uint32_t>{
                0xD10043FF,  // sub sp, sp, #16
                0xD28000E9,  // mov x9, #7
                0xF90003E9,  // str x9, [sp]
                0xF940FEA9,  // ldr x9, [x21, #504]
                0xD2800090,  // mov x16, #4
                0x8B100129,  // add x9, x9, x16
                0xF90007E9,  // str x9, [sp, #8]
                0x910003E0,  // mov x0, sp
                0xD2800041,  // mov x1, #2
                0xF940FEA2,  // ldr x2, [x21, #504]
                0xD28001D0,  // mov x16, #14
                0x8B100042,  // add x2, x2, x16
                0xD2800210,  // mov x16, #16
                0x8B1002A3,  // add x3, x21, x16
                0xF940F6A4,  // ldr x4, [x21, #488]
                0xF9438690,  // ldr x16, [x20, #1800]
                0xF9404E10,  // ldr x16, [x16, #152]
                0xD63F0200,  // blr x16
                0x910043FF,  // add sp, sp, #16
            }));
}

TEST(LoaderBlocks, NativeModulesCannotLoadALibraryThisWay) {
  ModuleFixture m(Target::X64, /*native=*/true);
  m.Library("libm.so.6", {"cos"});
  ASSERT_EQ(CompileLL(m.c()), 1);
  EXPECT_EQ(m.AllErrors(),
            "Error: DLL_LoadFunctions needs the executive: a native module cannot load the library "
            "libm.so.6 (declare its functions extern and link the library)\r\n");
  EXPECT_EQ(m.CodeHex(), kX64EmptyBody);
  EXPECT_EQ(m.c()->errorSeen, 1);
}

// ---- The side file -------------------------------------------------------------------

std::string CompileWithSideFile(ModuleFixture& m) {
  char path[] = "/tmp/zav_side_file_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  m.c()->DgFile = FileOpen(path, "wn");
  EXPECT_NE(m.c()->DgFile, -1);
  EXPECT_EQ(CompileLL(m.c()), 1);
  FileClose(m.c()->DgFile);
  m.c()->DgFile = 0;
  std::string bytes;
  FILE* in = std::fopen(path, "rb");
  if (in != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    std::fclose(in);
  }
  unlink(path);
  return bytes;
}

TEST(SideFile, TheHeaderWordAndOneRecordPerGlobalInBothForms) {
  ModuleFixture high(Target::X64);
  VarRecord* v = high.Global("abc", TypeCode::Int64);
  const std::string h = CompileWithSideFile(high);
  ASSERT_EQ(h.size(), 8u + 56 + 4);
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  EXPECT_EQ(Hex(p + 8, 56),
            "0A 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 0D 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "03 00 00 00 00 00 00 00");
  EXPECT_EQ(h.substr(64), std::string("abc\0", 4));
  EXPECT_EQ(v->offset, 0);

  ModuleFixture native(Target::X64, /*native=*/true);
  native.Global("x", TypeCode::Int64);
  native.Global("yz", TypeCode::Int);
  const std::string n = CompileWithSideFile(native);
  ASSERT_EQ(n.size(), 8u + (50 + 2) + (50 + 3));
  const auto* q = reinterpret_cast<const uint8_t*>(n.data());
  EXPECT_EQ(Hex(q + 8 + 48, 2), "01 00");
  EXPECT_EQ(n.substr(8 + 50, 2), std::string("x\0", 2));
  EXPECT_EQ(Hex(q + 8 + 52 + 24, 8), "08 00 00 00 00 00 00 00");  // yz at offset 8
  EXPECT_EQ(n.substr(8 + 52 + 50, 3), std::string("yz\0", 3));
}

TEST(SideFile, ANameOfMoreThan65535BytesIsCutToItsLengthModulo65536) {
  ModuleFixture native(Target::X64, /*native=*/true);
  const std::string name(70000, 'n');
  native.Global(name.c_str(), TypeCode::Int64);
  const std::string bytes = CompileWithSideFile(native);
  ASSERT_EQ(bytes.size(), 8u + 50 + 4465);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(Hex(p + 8 + 48, 2), "70 11");  // 4464
  EXPECT_EQ(bytes.substr(8 + 50), std::string(4465, 'n'));
}

}  // namespace
}  // namespace zav::codegen_test
