// Tests of dispatch by declaration (check_func_decl) and of the member
// access by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/exec/exec_test_util.h"
#include "tests/exec/late_binding_test_util.h"

using namespace zav;
using namespace exec_test;

namespace {

// A descriptor with parameter pairs {type, storage class}.
std::vector<uint64_t> Descriptor(uint64_t any, std::vector<std::pair<uint64_t, uint64_t>> params,
                                 uint64_t stack = 256, uint64_t loc_var = 32) {
  std::vector<uint64_t> d = {0x40, stack, loc_var, 8, 2 * params.size(), any, 6};
  for (auto [t, c] : params) {
    d.push_back(t);
    d.push_back(c);
  }
  return d;
}

struct Call {
  ExecFuncTable* table;
  StackDataRecord* stack;
  std::vector<uint64_t> block;  // the DispatchArgBlock without object
  uint64_t sink = 0;
  uint64_t cell = 0;
  Call() {
    table = static_cast<ExecFuncTable*>(calloc(1, sizeof(ExecFuncTable)));
    *table = ExecFuncTemplate;
    stack = NewStackData();
    table->StackBlock = reinterpret_cast<uint64_t>(stack);
    table->AllocStackData = reinterpret_cast<uint64_t>(&AllocStackData);
  }
  ~Call() {
    DeleteStackData(stack);
    free(table);
  }
  // Arguments in call order: {type, value}; fi at byte 56.
  const uint64_t* Block(uint64_t fi, std::vector<std::pair<uint64_t, uint64_t>> args) {
    block.assign(8 + 2 * args.size(), 0);
    block[6] = reinterpret_cast<uint64_t>(&sink);
    block[7] = fi;
    for (size_t k = 0; k < args.size(); ++k) {
      const size_t at = 8 + 2 * (args.size() - 1 - k);
      block[at] = args[k].first;
      block[at + 1] = args[k].second;
    }
    return block.data();
  }
  // Descriptors lie packed in the compiler's images: each is handed over
  // from an odd address.
  std::vector<uint8_t> packed;
  uint64_t Run(const std::vector<uint64_t>* d, const uint64_t* b, uint64_t n, uint64_t line = 7,
               uint64_t* c = nullptr) {
    uint64_t at = 0;
    if (d != nullptr) {
      packed.assign(8 * d->size() + 1, 0);
      std::memcpy(packed.data() + 1, d->data(), 8 * d->size());
      at = reinterpret_cast<uint64_t>(packed.data() + 1);
    }
    return CheckFuncDeclWith(0, 64, c != nullptr ? c : &cell, at, n, line, reinterpret_cast<uint64_t>(b),
                             nullptr, table, platform_current_tc(), 0x1234);
  }
  uint64_t* Frame() const { return reinterpret_cast<uint64_t*>(table->PreparedFrame); }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { exec::LateBindingResetForTest(); }
  ClassWorld world{std::vector<std::vector<ClassPlan>>(2), {0x100000, 0x200000}};
};

TEST_F(Dispatch, RefusalsNameTheLookupAndTheReason) {
  Call call;
  const uint64_t* b = call.Block(0, {});
  ExecTableBlock* g = ExecThreadGlobals();
  g->LastLookupName = reinterpret_cast<uint64_t>("run");
  g->LastLookupKind = 1;
  g->LastLookupKey = 0;
  std::string out = Capture(1, [&] { EXPECT_EQ(call.Run(nullptr, b, 0), 0u); });
  EXPECT_EQ(out, "Error: Function run is not found in class ? (no declaration; lookup 1 key 0x0), "
                 "string 7, Halted\n");
  EXPECT_EQ(platform_current_tc()->CalleeRetType, 0u);
  EXPECT_NE(call.table->PreparedFrame, 0u);

  const std::string n64(64, 'n');
  g->LastLookupName = reinterpret_cast<uint64_t>(n64.c_str());
  auto big = Descriptor(1u << 31, {}, 0x100001);
  out = Capture(1, [&] { EXPECT_EQ(call.Run(&big, b, 0), 0u); });
  EXPECT_NE(out.find("Function " + n64 + " is not found in class ? (implausible declaration"),
            std::string::npos);
  const std::string n65(65, 'n');
  g->LastLookupName = reinterpret_cast<uint64_t>(n65.c_str());
  auto many = Descriptor(1u << 31, {});
  many[4] = 100001;
  out = Capture(1, [&] { EXPECT_EQ(call.Run(&many, b, 0), 0u); });
  EXPECT_NE(out.find("Function ? is not found"), std::string::npos);
  g->LastLookupName = reinterpret_cast<uint64_t>("tab\there");
  auto far = Descriptor(1u << 31, {});
  far[0] = 0x8000001;
  out = Capture(1, [&] { EXPECT_EQ(call.Run(&far, b, 0), 0u); });
  EXPECT_NE(out.find("Function ? is not found"), std::string::npos);
  // The limits themselves pass.
  auto edge = Descriptor(1u << 31, {}, 0x100000);
  edge[4] = 0;
  EXPECT_EQ(call.Run(&edge, b, 0), 1u);
}

TEST_F(Dispatch, AFileIndexThatNamesNoModuleIsRefusedWithTheReport) {
  Call call;
  ExecTableBlock* g = ExecThreadGlobals();
  g->LastLookupName = reinterpret_cast<uint64_t>("run");
  g->LastLookupKind = 3;
  g->LastLookupKey = 0x40;
  auto d = Descriptor(1u << 31, {});
  call.cell = 0x77;
  for (uint64_t fi : {2u, 9u}) {
    const uint64_t* b = call.Block(fi, {});
    const std::string out = Capture(1, [&] { EXPECT_EQ(call.Run(&d, b, 0), 0u); });
    EXPECT_EQ(out, "Error: Function run is not found in class ? (no module at file index " + std::to_string(fi) +
                       "; lookup 3 key 0x40), string 7, Halted\n");
    EXPECT_EQ(platform_current_tc()->CalleeRetType, 0u);
    EXPECT_NE(call.table->PreparedFrame, 0u);
    EXPECT_EQ(call.cell, 0x77u) << "the cell gets no code address";
  }
}

TEST_F(Dispatch, CellsPastTheThreadTableAreRefused) {
  Call call;
  const uint64_t* b = call.Block(0, {});
  ThreadContext* tc = platform_current_tc();
  const uint64_t saved_ptr = tc->FptPtr, saved_size = tc->FptSize;
  std::vector<uint64_t> fpt(16);
  tc->FptPtr = reinterpret_cast<uint64_t>(fpt.data());
  tc->FptSize = 128;
  auto d = Descriptor(1u << 31, {});
  auto* at_end = reinterpret_cast<uint64_t*>(tc->FptPtr + 128);
  std::string both = CaptureBoth([&] { EXPECT_EQ(call.Run(&d, b, 0, 9, at_end), 0u); });
  EXPECT_NE(both.find("(call-site cell past the func-ptr table; lookup"), std::string::npos);
  EXPECT_NE(both.find("[FPT-FLOOR] call-site cell"), std::string::npos);
  EXPECT_NE(both.find("- call refused (string 9)\n"), std::string::npos);
  // At the end of the window the floor does not refuse (the missing
  // declaration does, without touching the cell).
  auto* beyond = reinterpret_cast<uint64_t*>(tc->FptPtr + 128 + 0x1000000);
  both = CaptureBoth([&] { EXPECT_EQ(call.Run(nullptr, b, 0, 9, beyond), 0u); });
  EXPECT_EQ(both.find("[FPT-FLOOR]"), std::string::npos);
  EXPECT_NE(both.find("(no declaration;"), std::string::npos);
  EXPECT_EQ(call.Run(&d, b, 0, 9, &fpt[3]), 1u);
  // Ten floor lines per process, then only the refusals.
  for (int i = 0; i < 9; ++i) Capture(1, [&] { call.Run(&d, b, 0, 9, at_end); });
  both = CaptureBoth([&] { EXPECT_EQ(call.Run(&d, b, 0, 9, at_end), 0u); });
  EXPECT_EQ(both.find("[FPT-FLOOR]"), std::string::npos);
  EXPECT_NE(both.find("call-site cell past"), std::string::npos);
  tc->FptPtr = saved_ptr;
  tc->FptSize = saved_size;
}

TEST_F(Dispatch, DynamicCalleesTakeRawWordsAndTheCellGetsTheCode) {
  Call call;
  auto d = Descriptor(1u << 31, {{kTypeString, 18}});
  const uint64_t* b = call.Block(1, {{kTypeInt, 41}, {kTypeFloat, 0x4000}});
  std::string err = Capture(2, [&] { EXPECT_EQ(call.Run(&d, b, 2), 1u); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(call.cell, 0x200000u + 0x40);
  EXPECT_EQ(call.sink, reinterpret_cast<uint64_t>(call.table));
  EXPECT_EQ(platform_current_tc()->CalleeRetType, 6u);
  uint64_t* f = call.Frame();
  EXPECT_EQ(f[2], 0u);
  EXPECT_EQ(f[3], 0x1234u);
  EXPECT_EQ(f[4], 41u);
  EXPECT_EQ(f[5], 0x4000u);
  EXPECT_EQ(call.table->ActiveFrame, call.table->PreparedFrame);
}

// The frame comes from the block of the calling code's context, which gives
// it back there, not from the table's (a constructor of another thread's
// context runs on a table whose block is not its own).
TEST_F(Dispatch, TheFrameComesFromTheBlockOfTheCallersContext) {
  Call call;
  StackDataRecord* own = NewStackData();
  ThreadContext* tc = platform_current_tc();
  const uint64_t saved = tc->StackDataRec;
  tc->StackDataRec = reinterpret_cast<uint64_t>(own);
  auto d = Descriptor(1u << 31, {{kTypeString, 18}});
  const uint64_t* b = call.Block(1, {{kTypeInt, 41}});
  std::string err = Capture(2, [&] { EXPECT_EQ(call.Run(&d, b, 1), 1u); });
  tc->StackDataRec = saved;
  EXPECT_EQ(err, "");
  EXPECT_EQ(call.stack->LastBlok, 0u);  // the table's block is untouched
  ASSERT_NE(own->LastBlok, 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(call.Frame()), own->LastBlok + sizeof(StackDataBlock));
  EXPECT_EQ(call.Frame()[4], 41u);
  FreeStackData(own);
  EXPECT_EQ(own->LastBlok, 0u);
  DeleteStackData(own);
}

TEST_F(Dispatch, NonDynamicCalleesAreCheckedAndWarnedThreeTimes) {
  Call call;
  auto d = Descriptor(0, {{kTypeInt, 18}, {kTypeInt, 19}});
  std::string err;
  for (int i = 0; i < 4; ++i) {
    const uint64_t* b = call.Block(0, {{kTypeInt, 5}, {kTypeInt, 6}});
    err += Capture(2, [&] { EXPECT_EQ(call.Run(&d, b, 2), 1u); });
  }
  size_t n = 0;
  for (size_t at = err.find("is not 'dynamic'"); at != std::string::npos; at = err.find("is not 'dynamic'", at + 1)) ++n;
  EXPECT_EQ(n, 3u);
  EXPECT_NE(err.find("ZAV WARNING: Function at offset 0x40 (StackSize=256, LocVar=32, nOper=4, "
                     "iAny=0x0) called by $Off is not 'dynamic' (file: ?, line: 7)\n"),
            std::string::npos);

  // A string for a declared int is a mismatch.
  const uint64_t* b = call.Block(0, {{kTypeString, 5}, {kTypeInt, 6}});
  std::string out = Capture(1, [&] { EXPECT_EQ(call.Run(&d, b, 2), 0u); });
  EXPECT_EQ(out, "Error: Function operand types mismatch, string 7, Halted\n");
  EXPECT_EQ(platform_current_tc()->CalleeRetType, 0u);

  // A variant for an int parameter is converted; by reference it is pointed to.
  Variant v{kTypeFloat, 0, 0};
  double seven = 7.0;
  CopyBytes(&v.value, &seven, 8);
  b = call.Block(0, {{kTypeVariant, reinterpret_cast<uint64_t>(&v)}, {kTypeVariant, reinterpret_cast<uint64_t>(&v)}});
  EXPECT_EQ(call.Run(&d, b, 2), 1u);
  uint64_t* f = call.Frame();
  EXPECT_EQ(f[4], 7u);
  EXPECT_EQ(f[5], reinterpret_cast<uint64_t>(&v.value));
}

// The code after a call found at run time (a method, or a function by
// name) pops a frame of the thread call stack whether the call was made or
// refused: a refused one pushes a frame that switches nothing, so that the
// pop takes no frame of an outer call.
TEST_F(Dispatch, ARefusedMethodCallLeavesTheFrameItsPopTakes) {
  Call call;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t savedBuf = g->ThrStackBuf, savedCap = g->ThrStackCap, savedTop = g->ThrStackTop;
  std::vector<uint8_t> stack(kThrStackCapacity);
  g->ThrStackBuf = reinterpret_cast<uint64_t>(stack.data());
  g->ThrStackCap = kThrStackCapacity;
  g->ThrStackTop = kThrFrameBytes;  // an outer call's frame
  uint64_t number = 0;  // an object word that names no object: the report shows class "?"
  uint64_t ref = reinterpret_cast<uint64_t>(&number);
  const uint64_t* b = call.Block(0, {});
  const std::string out = Capture(1, [&] {
    EXPECT_EQ(CheckFuncDeclWith(reinterpret_cast<uint64_t>(&ref), 64, &call.cell, 0, 0, 7,
                                reinterpret_cast<uint64_t>(b), nullptr, call.table, platform_current_tc(), 0),
              0u);
  });
  EXPECT_NE(out.find("(no declaration;"), std::string::npos);
  EXPECT_EQ(g->ThrStackTop, 2 * kThrFrameBytes);
  // A call by name, refused and made, pushes one frame each.
  Capture(1, [&] { EXPECT_EQ(call.Run(nullptr, b, 0), 0u); });
  EXPECT_EQ(g->ThrStackTop, 3 * kThrFrameBytes);
  auto d = Descriptor(1u << 31, {});
  Capture(2, [&] { EXPECT_EQ(call.Run(&d, b, 0), 1u); });
  EXPECT_EQ(g->ThrStackTop, 4 * kThrFrameBytes);
  EXPECT_EQ(call.cell, 0x100000u + 0x40);
  g->ThrStackBuf = savedBuf;
  g->ThrStackCap = savedCap;
  g->ThrStackTop = savedTop;
}

TEST_F(Dispatch, AnExtraArgumentWordRefusesSurplusArguments) {
  Call call;
  auto d = Descriptor((1u << 31) | 2, {});
  const uint64_t* b = call.Block(0, {{kTypeInt, 1}});
  std::string out = Capture(1, [&] { EXPECT_EQ(call.Run(&d, b, 1), 0u); });
  EXPECT_EQ(out, "");
  auto plain = Descriptor(1u << 31, {});
  EXPECT_EQ(call.Run(&plain, b, 1), 1u);
  EXPECT_EQ(call.Frame()[4], 1u);
}

void DisabledDispatch(uint64_t fi, const char* site = nullptr) {
  dup2(2, 1);
  ExecThreadGlobals()->SiteSource = reinterpret_cast<uint64_t>(site);
  ClassWorld w(std::vector<std::vector<ClassPlan>>(1));
  Call call;
  uint64_t one = 1;
  uint64_t cells[1] = {reinterpret_cast<uint64_t>(&one)};
  disable_dynamic(cells);
  auto d = Descriptor(0, {});
  call.Run(&d, call.Block(fi, {}), 0);
}

TEST(DispatchDeathTest, DisableDynamicEndsWith72) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint64_t fi : {0u, 5u}) {  // 5 names no module: the stop comes all the same
    EXPECT_EXIT(DisabledDispatch(fi), testing::ExitedWithCode(72),
                "ZAV FATAL \\[disable_dynamic\\]: \\$Off dispatch to NON-'dynamic' function at "
                "offset 0x40 \\(file: \\?, line: 7\\) -- mark the target 'dynamic'/virtual.")
        << fi;
  }
}

// While a module's main code runs the site source is the empty text: the
// module the thread runs names the file.
TEST(DispatchDeathTest, MainCodeSiteIsTheRunningModule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DisabledDispatch(0, ""), testing::ExitedWithCode(72),
              "\\(file: module0, line: 7\\) -- mark the target");
  EXPECT_EXIT(DisabledDispatch(0, "site.zav"), testing::ExitedWithCode(72),
              "\\(file: site.zav, line: 7\\) -- mark the target");
}

// ---- Member access by name ----------------------------------------------------------

ClassPlan Base() {
  ClassPlan s;
  s.name = "Base";
  s.methods = {{"hello", 0x70}};
  return s;
}
ClassPlan Derived() {
  ClassPlan s;
  s.name = "Derived";
  s.members = {{"count", 40, {}, "", 0}, {"any", 48, {}, "", 0}};
  s.member_types = {6, 8};
  s.methods = {{"hello", 0}, {"own", 0x90}};
  s.bases = {1};
  return s;
}

TEST(MemberByName, MembersExactlyByNameWithTheirTypeChecks) {
  exec::MemberByNameResetForTest();
  ClassWorld w({{Base(), Derived()}});
  const uint64_t body = w.NewObject(0, 2);
  Variant v{kTypeObject, body, 0};
  uint64_t result = 0, cell[2] = {0, 0};
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, 0);
  EXPECT_EQ(result, body + 40);
  EXPECT_EQ(cell[0], 2u);
  EXPECT_EQ(cell[1], 40u);
  EXPECT_EQ(ExecThreadGlobals()->LastLookupKind, 0u);
  for (const char* miss : {"Count", "coun", "counts"}) {
    result = 5;
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>(miss), &result, cell, 0);
    EXPECT_EQ(result, 5u) << miss;
  }
  std::string out = Capture(1, [&] {
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, 4 << 8);
  });
  EXPECT_EQ(out, "Run-time error: member count of class Derived has type 6, read as type 4 - the "
                 "value is empty\r\n");
  EXPECT_EQ(result, reinterpret_cast<uint64_t>(EmptyMemberValue()));
  out = Capture(1, [&] {
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, 8 << 8);
  });
  EXPECT_EQ(out, "");
  out = Capture(1, [&] {
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>("nope"), &result, cell, 6 << 8);
  });
  EXPECT_EQ(out, "Run-time error: member nope not found (the variant holds no object of a class "
                 "with that member) - the value is empty\r\n");
  // Kind 2: the member must be a variant.
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("any"), &result, cell, 2);
  EXPECT_EQ(result, body + 48);
  out = Capture(1, [&] { GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, 2); });
  EXPECT_NE(out.find("Run-time error: non-variant member count of class Derived read via variant base"),
            std::string::npos);
  EXPECT_EQ(reinterpret_cast<const Variant*>(result)->type, kTypeInt);
}

// A compiled read carries its source line above the kind and the type: the
// reports name the running module and the line, and a non-variant member
// read as a variant names the type to state for it.
TEST(MemberByName, ACompiledSitesLineIsNamedInTheReports) {
  exec::MemberByNameResetForTest();
  ClassWorld w({{Base(), Derived()}});
  const uint64_t body = w.NewObject(0, 2);
  Variant v{kTypeObject, body, 0};
  uint64_t result = 0, cell[2] = {0, 0};
  ThreadContext* tc = platform_current_tc();
  const uint64_t savedFi = tc->CurFI;
  const char* savedName = w.exec()->ModuleTable[0].name;
  tc->CurFI = 0;
  w.exec()->ModuleTable[0].name = "main.zav";
  const uint64_t line = uint64_t{19} << 32;
  std::string out = Capture(1, [&] {
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, line | (7 << 8));
  });
  EXPECT_EQ(out, "Run-time error: member count of class Derived has type 6, read as type 7 - the "
                 "value is empty (main.zav, string 19)\r\n");
  EXPECT_EQ(result, reinterpret_cast<uint64_t>(EmptyMemberValue()));
  // The line does not change the kind or the type: the right type is read.
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, line | (6 << 8));
  EXPECT_EQ(result, body + 40);
  out = Capture(1, [&] {
    GetObjMemberByName(&v, reinterpret_cast<uint64_t>("nope"), &result, cell, line | (6 << 8));
  });
  EXPECT_NE(out.find("- the value is empty (main.zav, string 19)\r\n"), std::string::npos) << out;
  out = Capture(1, [&] { GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, line | 2); });
  EXPECT_NE(out.find(") (main.zav, string 19)\r\n  state the member's type to read or write it: .(int)count\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(reinterpret_cast<const Variant*>(result)->type, kTypeInt) << "the empty cell";

  // A site that preset an empty value of its own (bit 31) keeps it where no
  // member of the right kind is found, and a missing member is reported
  // for it whatever the kind; a member that fits is handed over as ever.
  const uint64_t own = uint64_t{1} << 31;
  uint64_t mine = 0;
  const uint64_t preset = reinterpret_cast<uint64_t>(&mine);
  for (uint64_t request : {own | line | 2, own | line | (7 << 8)}) {
    result = preset;
    Capture(1, [&] { GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, request); });
    EXPECT_EQ(result, preset) << request;
  }
  result = preset;
  out = Capture(1, [&] { GetObjMemberByName(&v, reinterpret_cast<uint64_t>("nope"), &result, cell, own | line | 2); });
  EXPECT_EQ(out, "Run-time error: member nope not found (the variant holds no object of a class with that "
                 "member) - the value is empty (main.zav, string 19)\r\n");
  EXPECT_EQ(result, preset);
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("any"), &result, cell, own | line | 2);
  EXPECT_EQ(result, body + 48);
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("count"), &result, cell, own | line | (6 << 8));
  EXPECT_EQ(result, body + 40);
  w.exec()->ModuleTable[0].name = savedName;
  tc->CurFI = savedFi;
}

TEST(MemberByName, FunctionsThroughTheBasesAndWordKinds) {
  ClassWorld w({{Base(), Derived()}}, {0x300000});
  const uint64_t body = w.NewObject(0, 2);
  Variant v{kTypeObject | kVariantLockBit, body, 0};
  uint64_t cell[2] = {0, 0};
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("hello"), nullptr, cell, 1);
  EXPECT_EQ(cell[0], 2u);  // the object's own class
  // The descriptor's address in the image of the class's module.
  const uint64_t image = w.exec()->ModuleTable[0].image;
  EXPECT_EQ(cell[1], image + 0x70);
  EXPECT_EQ(ExecThreadGlobals()->LastLookupName, reinterpret_cast<uint64_t>("hello"));
  uint64_t keep[2] = {~uint64_t{0}, 0};
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>("own"), nullptr, keep, 1);
  EXPECT_EQ(keep[0], ~uint64_t{0});
  EXPECT_EQ(keep[1], image + 0x90);
  uint64_t word = 0xABC;
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>(&word), nullptr, cell, 3);
  EXPECT_EQ(cell[1], 0xABCu);
  EXPECT_EQ(ExecThreadGlobals()->LastLookupKey, 0xABCu);
  Variant num{kTypeInt, 77, 0};
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>(&num), nullptr, cell, 4);
  EXPECT_EQ(cell[1], 77u);
  StrVar fname("own");
  Variant str{kTypeString, fname.slot.length, fname.slot.buffer};
  cell[1] = 0;
  GetObjMemberByName(&v, reinterpret_cast<uint64_t>(&str), nullptr, cell, 4);
  EXPECT_EQ(cell[1], image + 0x90);
  // No object: nothing is written.
  Variant i{kTypeInt, body, 0};
  uint64_t untouched[2] = {3, 4};
  GetObjMemberByName(&i, reinterpret_cast<uint64_t>("own"), nullptr, untouched, 1);
  EXPECT_EQ(untouched[1], 4u);
  EXPECT_STREQ(ClassDiagName(nullptr), "(nullclass)");
  EXPECT_STREQ(ClassDiagName(w.Class(0, 2)), "Derived");
}

// Two threads run one compiled site: a method call through a variant, then a
// member read. Each context's twin of the site's cell (its function-pointer
// table at the cell's offset in the module's data) takes its own answer; the
// cell both share is not written.
struct SiteThread {
  std::unique_ptr<ThreadContext> tc = std::make_unique<ThreadContext>();
  std::vector<uint64_t> fpt;
  SiteThread(uint64_t* data, uint64_t fpt_bytes) : fpt(fpt_bytes / 8 + 4, 0) {
    tc->ModuleData = reinterpret_cast<uint64_t>(data);
    tc->FptPtr = reinterpret_cast<uint64_t>(fpt.data());
    tc->FptSize = fpt_bytes;
  }
  const uint64_t* Twin(const uint64_t* cell) {
    return fpt.data() + (cell - reinterpret_cast<uint64_t*>(tc->ModuleData));
  }
};

ClassPlan WithCheck(const char* name, uint64_t at) {
  ClassPlan s;
  s.name = name;
  s.members = {{"count", 40, {}, "", 0}};
  s.member_types = {6};
  s.methods = {{"Check", at}};
  return s;
}

TEST(MemberByName, EachThreadOfACompiledSiteTakesItsOwnAnswer) {
  ClassWorld w({{WithCheck("One", 0x70), WithCheck("Two", 0x90), Base()}});
  const uint64_t image = w.exec()->ModuleTable[0].image;
  Variant one{kTypeObject, w.NewObject(0, 1), 0};
  Variant two{kTypeObject, w.NewObject(0, 2), 0};
  Variant base{kTypeObject, w.NewObject(0, 3), 0};
  alignas(8) uint64_t data[8] = {};
  uint64_t* cell = data + 2;
  SiteThread main(data, 64), handler(data, 64);
  GetObjMemberByNameWith(&one, reinterpret_cast<uint64_t>("Check"), nullptr, cell, 1, main.tc.get());
  GetObjMemberByNameWith(&two, reinterpret_cast<uint64_t>("Check"), nullptr, cell, 1, handler.tc.get());
  EXPECT_EQ(main.Twin(cell)[0], 1u);
  EXPECT_EQ(main.Twin(cell)[1], image + 0x70);
  EXPECT_EQ(handler.Twin(cell)[0], 2u);
  EXPECT_EQ(handler.Twin(cell)[1], image + 0x90);
  // A method by its word and by a variant's text go the same way.
  uint64_t word = 0xABC;
  GetObjMemberByNameWith(&two, reinterpret_cast<uint64_t>(&word), nullptr, cell, 3, handler.tc.get());
  EXPECT_EQ(handler.Twin(cell)[1], 0xABCu);
  StrVar fname("Check");
  Variant text{kTypeString, fname.slot.length, fname.slot.buffer};
  GetObjMemberByNameWith(&two, reinterpret_cast<uint64_t>(&text), nullptr, cell, 4, handler.tc.get());
  EXPECT_EQ(handler.Twin(cell)[1], image + 0x90);
  // An object without the method leaves no earlier answer of the thread for
  // the declaration check, which then refuses the call.
  GetObjMemberByNameWith(&base, reinterpret_cast<uint64_t>("Check"), nullptr, cell, 1, main.tc.get());
  EXPECT_EQ(main.Twin(cell)[1], 0u);
  EXPECT_EQ(handler.Twin(cell)[1], image + 0x90);
  // A member read: the result is the thread's object's member.
  uint64_t mine = 0, theirs = 0;
  GetObjMemberByNameWith(&one, reinterpret_cast<uint64_t>("count"), &mine, cell, 0, main.tc.get());
  GetObjMemberByNameWith(&two, reinterpret_cast<uint64_t>("count"), &theirs, cell, 0, handler.tc.get());
  EXPECT_EQ(mine, one.value + 40);
  EXPECT_EQ(theirs, two.value + 40);
  EXPECT_EQ(main.Twin(cell)[1], 40u);
  for (uint64_t word_of_data : data) EXPECT_EQ(word_of_data, 0u);
  // A member read past a thread's table still gives its result.
  SiteThread small(data, 16);
  mine = 0;
  GetObjMemberByNameWith(&one, reinterpret_cast<uint64_t>("count"), &mine, cell, 0, small.tc.get());
  EXPECT_EQ(mine, one.value + 40);
  EXPECT_EQ(small.fpt[2], 0u);
  EXPECT_EQ(cell[0], 0u);
  EXPECT_EQ(cell[1], 0u);
}

// A method call past the thread's table is refused, and the run ends.
void MethodPastTheTable() {
  dup2(2, 1);
  ClassWorld w({{WithCheck("One", 0x70)}});
  Variant one{kTypeObject, w.NewObject(0, 1), 0};
  alignas(8) uint64_t data[16] = {};
  SiteThread short_table(data, 64);
  GetObjMemberByNameWith(&one, reinterpret_cast<uint64_t>("Check"), nullptr, data + 6, 1,
                         short_table.tc.get());
}

TEST(MemberByNameDeathTest, AMethodCallPastTheThreadsTableIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MethodPastTheTable(), testing::ExitedWithCode(1),
              "FPT-FLOOR\\] call-site cell off=0x30 is past this thread's func-ptr table \\(64 "
              "B\\)(.|\n)*Incorrect function call, Halted");
}


}  // namespace
