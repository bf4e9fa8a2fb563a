// Tests of the lookups by name (global functions, methods in a class and
// through its bases, the once-only import binding) and of the lock
// built-ins of objects, variants and arrays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <unistd.h>

#include "tests/exec/exec_test_util.h"
#include "exec/detail/array_internal.h"
#include "tests/exec/late_binding_test_util.h"

using namespace zav;
using namespace exec_test;

namespace {

// n modules without classes.
std::vector<std::vector<ClassPlan>> Modules(size_t n) { return std::vector<std::vector<ClassPlan>>(n); }

ClassPlan Named(const std::string& name, std::vector<MethodPlan> methods,
                std::vector<uint64_t> bases = {}) {
  ClassPlan s;
  s.name = name;
  s.methods = std::move(methods);
  s.bases = std::move(bases);
  return s;
}

TEST(MethodLookup, OwnListIsExactThenBasesDepthFirst) {
  // 1: C : 2, 3; 2: B : 4; 3: B2; 4: A (the base's own base).
  ClassWorld w({{Named("C", {{"own", 0x10}}, {2, 3}),
                 Named("B", {{"near", 0x20}, {"Deep", 0x21}}, {4}),
                 Named("B2", {{"near", 0x30}, {"second", 0x31}}),
                 Named("A", {{"near", 0x40}, {"deep", 0x41}, {"zero", 0}})}});
  const ModuleClassRecord* c = w.Class(0, 1);
  EXPECT_EQ(exec::FindMethodInClass(c, "own"), 0x10);
  EXPECT_EQ(exec::FindMethodInClass(c, "Own"), -1);
  EXPECT_EQ(exec::FindMethodInClass(c, "ow"), -1);
  EXPECT_EQ(exec::FindMethodInClass(nullptr, "own"), -1);
  uint64_t out = 0;
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), c, "near", &out, 0), w.Class(0, 2));
  EXPECT_EQ(out, 0x20u);
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), c, "deep", &out, 0), w.Class(0, 4));
  EXPECT_EQ(out, 0x41u);
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), c, "second", &out, 0), w.Class(0, 3));
  // An offset of 0 is no definition.
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), c, "zero", &out, 0), nullptr);
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), c, "none", &out, 0), nullptr);
}

TEST(MethodLookup, ImportedBasesAndOutOfRangeNumbers) {
  ClassPlan imported = Named("I", {});
  imported.sharing = 4;
  imported.def_module = 1;
  imported.def_class = 1;
  ClassPlan bad_import = Named("J", {{"own", 0x55}});
  bad_import.sharing = 4;
  bad_import.def_module = 7;
  bad_import.def_class = 1;
  ClassWorld w({{Named("C", {}, {9, 2, 3}), imported, bad_import}, {Named("I", {{"far", 0x99}})}});
  uint64_t out = 0;
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), w.Class(0, 1), "far", &out, 0), w.Class(1, 1));
  EXPECT_EQ(out, 0x99u);
  // An import whose defining module is out of range is searched itself.
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), w.Class(0, 1), "own", &out, 0), w.Class(0, 3));
}

TEST(MethodLookup, SeventeenLevelsAreSearched) {
  std::vector<ClassPlan> chain;
  for (uint64_t i = 1; i <= 19; ++i) chain.push_back(Named("L" + std::to_string(i), {}, {i + 1}));
  chain.back().bases.clear();
  chain[17].methods = {{"at18", 0x18}};  // the 17th base of class 1
  chain[18].methods = {{"at19", 0x19}};
  ClassWorld w({chain});
  uint64_t out = 0;
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), w.Class(0, 1), "at18", &out, 0), w.Class(0, 18));
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), w.Class(0, 1), "at19", &out, 0), nullptr);
  EXPECT_EQ(exec::FindMethodInBases(w.exec(), w.Class(0, 2), "at19", &out, 0), w.Class(0, 19));
}

TEST(EmptyMemberValue, IsZeroedOnEveryCall) {
  auto* area = static_cast<uint8_t*>(EmptyMemberValue());
  area[5] = 9;
  area[63] = 1;
  EXPECT_EQ(EmptyMemberValue(), area);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(area[i], 0) << i;
}

// An image with a function directory {name, descriptor offset}.
uint64_t ImageWithFunctions(const std::vector<std::string>& names) {
  ImageBuilder b;
  std::vector<std::pair<std::string, uint64_t>> dir;
  for (const std::string& n : names) dir.emplace_back(n, b.Function(0x10, 64, 16, 8));
  b.Directory(dir);
  return b.Build();
}

void SetImage(TScriptExec* exec, uint64_t fi, uint64_t image) {
  exec->ModuleTable[fi].image = image;
  exec->ModuleTable[fi].functions = image + ImageWord(image, kImageFuncDirAt);
}

TEST(GlobalLookup, CaseInsensitiveAndTheLowerModuleWins) {
  ClassWorld w(Modules(2));
  SetImage(w.exec(), 0, ImageWithFunctions({"Alpha"}));
  SetImage(w.exec(), 1, ImageWithFunctions({"ALPHA", "beta"}));
  uint64_t d = 0, fi = 99;
  ResolveGlobalFuncByNameWith("alpha", &d, &fi, 5, nullptr);
  EXPECT_EQ(fi, 0u);
  EXPECT_GT(d, w.exec()->ModuleTable[0].image);
  EXPECT_EQ(reinterpret_cast<const FuncDescriptor*>(d)->StackSize, 64u);
  ResolveGlobalFuncByNameWith("BETA\x01" "caller text", &d, &fi, 5, nullptr);
  EXPECT_EQ(fi, 1u);
}

// A context of a thread that runs a module's code: its data word names the
// module's data, shared by every thread that runs the module's code
// directly (a V_Server handler beside the main code), and its
// function-pointer table is its own.
struct SiteContext {
  std::unique_ptr<ThreadContext> tc = std::make_unique<ThreadContext>();
  std::vector<uint64_t> fpt = std::vector<uint64_t>(16, ~uint64_t{0});
  SiteContext(uint64_t* data, uint64_t fpt_bytes) {
    tc->ModuleData = reinterpret_cast<uint64_t>(data);
    tc->FptPtr = reinterpret_cast<uint64_t>(fpt.data());
    tc->FptSize = fpt_bytes;
  }
  // The call site's run on this thread; its pair at the site's offset.
  const uint64_t* Run(const char* name, uint64_t* cells) {
    ResolveGlobalFuncByNameWith(name, cells, cells + 1, 7, tc.get());
    return fpt.data() + (cells - reinterpret_cast<uint64_t*>(tc->ModuleData));
  }
};

uint64_t DescriptorOf(const char* name) {
  uint64_t d = 0, fi = 0;
  ResolveGlobalFuncByNameWith(name, &d, &fi, 1, nullptr);
  return d;
}

TEST(GlobalLookup, EachThreadTakesItsOwnAnswerAndTheSiteKeepsOnlyAFarCallee) {
  ClassWorld w(Modules(2));
  SetImage(w.exec(), 0, ImageWithFunctions({"one", "two"}));
  SetImage(w.exec(), 1, ImageWithFunctions({"far"}));
  alignas(8) uint64_t data[8] = {};
  uint64_t* cells = data + 2;
  SiteContext main(data, 128), handler(data, 128);
  // The two threads make the one call with different names: the second's
  // answer does not reach the first's pair, and the cells keep nothing.
  const uint64_t* mine = main.Run("one", cells);
  const uint64_t* theirs = handler.Run("two", cells);
  EXPECT_EQ(mine[0], DescriptorOf("one"));
  EXPECT_EQ(mine[1], 0u);
  EXPECT_EQ(theirs[0], DescriptorOf("two"));
  EXPECT_EQ(cells[0], 0u);
  EXPECT_EQ(cells[1], 0u);
  // A callee of another module answers every later run of the site, on
  // any thread and whatever name it then holds.
  mine = main.Run("far", cells);
  EXPECT_EQ(mine[0], DescriptorOf("far"));
  EXPECT_EQ(mine[1], 1u);
  EXPECT_EQ(cells[0], DescriptorOf("far"));
  EXPECT_EQ(cells[1], 1u);
  theirs = handler.Run("two", cells);
  EXPECT_EQ(theirs[0], DescriptorOf("far"));
  EXPECT_EQ(theirs[1], 1u);
  // Cells off the words' alignment (the globals before them decide) work
  // alike.
  alignas(8) uint8_t bytes[80] = {};
  auto* odd = reinterpret_cast<uint64_t*>(bytes + 4);
  SiteContext other(reinterpret_cast<uint64_t*>(bytes), 128);
  ResolveGlobalFuncByNameWith("far", odd, odd + 1, 7, other.tc.get());
  uint64_t kept = 0;
  std::memcpy(&kept, bytes + 12, 8);
  EXPECT_EQ(kept, 1u);
  uint64_t pair[2];
  std::memcpy(pair, reinterpret_cast<const uint8_t*>(other.fpt.data()) + 4, 16);
  EXPECT_EQ(pair[0], DescriptorOf("far"));
  EXPECT_EQ(pair[1], 1u);
}

// A thread whose table ends before the call site's entry (a module linked
// after its context was made) cannot make the call: reported, and the run
// ends.
void PastTheTable() {
  dup2(2, 1);
  ClassWorld w(Modules(1));
  SetImage(w.exec(), 0, ImageWithFunctions({"one"}));
  alignas(8) uint64_t data[16] = {};
  SiteContext short_table(data, 64);
  (void)short_table.Run("one", data + 6);
}

TEST(GlobalLookupDeathTest, ACallSitePastTheThreadsTableIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PastTheTable(), testing::ExitedWithCode(1),
              "FPT-FLOOR\\] call-site cell off=0x30 is past this thread's func-ptr table \\(64 "
              "B\\)(.|\n)*Incorrect function call, string 7, Halted");
}

// The not-found report and the stop (status 1), in a child process whose
// standard output goes to its error stream, where the death test looks.
void NotFound(const char* name, uint64_t module_fi, const char* site) {
  dup2(2, 1);
  ClassWorld w(Modules(1));
  SetImage(w.exec(), 0, ImageWithFunctions({"there"}));
  ExecThreadGlobals()->CurModuleFI = module_fi;
  ExecThreadGlobals()->SiteSource = reinterpret_cast<uint64_t>(site);
  uint64_t d = 1, fi = 0;
  ResolveGlobalFuncByNameWith(name, &d, &fi, 12, nullptr);
}

TEST(GlobalLookupDeathTest, NotFoundReportsAndStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NotFound("missing\x01Obj::run", 0, "site.zav"), testing::ExitedWithCode(1),
              "Error: The function not found missing \\(called from Obj::run; no global "
              "function and no method of the calling class or its bases has this name; "
              "module0\\), string 12, Halted");
  EXPECT_EXIT(NotFound("", 5, "site.zav"), testing::ExitedWithCode(1),
              "Error: The function not found <empty name> \\(no global function and no "
              "method of the calling class or its bases has this name; site.zav\\), string "
              "12, Halted");
  EXPECT_EXIT(NotFound("x", 5, ""), testing::ExitedWithCode(1), "has this name; \\?\\)");
  // A 0x01 at position 255 splits; one at 256 does not.
  const std::string at255 = std::string(255, 'a') + "\x01" + "who";
  EXPECT_EXIT(NotFound(at255.c_str(), 0, ""), testing::ExitedWithCode(1),
              "a \\(called from who;");
  const std::string at256 = std::string(256, 'a') + "\x01" + "who";
  EXPECT_EXIT(NotFound(at256.c_str(), 0, ""), testing::ExitedWithCode(1),
              "a\x01who \\(no global");
}

TEST(GlobalLookup, ImportsAreLinkedOnceInModeZero) {
  ClassWorld w(Modules(1));
  std::vector<uint8_t> data(64, 0);
  w.exec()->ModuleTable[0].data = reinterpret_cast<uint64_t>(data.data());
  ExecThreadGlobals()->CurModuleFI = 0;
  LinkImportedGlobalsOnceWith(0, 8, 0, nullptr);
  EXPECT_EQ(data[8], 1);
  data[8] = 0;
  LinkImportedGlobalsOnceWith(0, 8, 2, nullptr);  // other modes do nothing
  EXPECT_EQ(data[8], 0);
  data[8] = 5;
  LinkImportedGlobalsOnceWith(0, 8, 0, nullptr);
  EXPECT_EQ(data[8], 5);  // already linked: untouched
  LinkImportedGlobalsOnceWith(0, 8, 1, nullptr);
  EXPECT_EQ(data[8], 1);
}

// ---- Locks -------------------------------------------------------------------------

struct LockArgs {
  uint64_t cells[2];
  uint64_t timeout;
  LockArgs(void* v, int64_t t) : timeout(static_cast<uint64_t>(t)) {
    cells[0] = reinterpret_cast<uint64_t>(v);
    cells[1] = reinterpret_cast<uint64_t>(&timeout);
  }
};

TEST(Locks, VariantLockSetsBit62AndTimesOut) {
  ClassWorld w(Modules(1));
  Variant v{kTypeInt, 7, 0};
  EXPECT_EQ(variant_lockWith(LockArgs(&v, 0).cells, nullptr), 1);
  EXPECT_EQ(ContextResult(), 1u);
  EXPECT_EQ(v.type, kTypeInt | kVariantLockBit);
  EXPECT_EQ(VariantTypeCode(&v), kTypeInt);
  EXPECT_EQ(variant_lockWith(LockArgs(&v, 0).cells, nullptr), 0);
  EXPECT_EQ(variant_lockWith(LockArgs(&v, -5).cells, nullptr), 0);
  // Only the low 32 bits count: 2^32 is a timeout of 0.
  EXPECT_EQ(variant_lockWith(LockArgs(&v, int64_t{1} << 32).cells, nullptr), 0);
  variant_unlockWith(LockArgs(&v, 0).cells, nullptr);
  EXPECT_EQ(v.type, kTypeInt);
  variant_unlockWith(LockArgs(&v, 0).cells, nullptr);
  EXPECT_EQ(v.type, kTypeInt);
  EXPECT_EQ(variant_lockWith(LockArgs(&v, 0).cells, nullptr), 1);
  EXPECT_EQ(variant_lockWith(LockArgs(nullptr, 0).cells, nullptr), 0);
}

// The largest timeout spins for as long as any release can take, however
// late the releasing thread gets to run.
TEST(Locks, ATimeoutWaitsForARelease) {
  ClassWorld w(Modules(1));
  Variant v{kTypeString, 0, 0};
  ASSERT_EQ(variant_lockWith(LockArgs(&v, 0).cells, nullptr), 1);
  std::atomic<int> started{0};
  std::thread releaser([&] {
    started = 1;
    for (int i = 0; i < 2000; ++i) platform_cpu_relax(0);
    LockArgs a(&v, 0);
    variant_unlockWith(a.cells, nullptr);
  });
  while (started == 0) {
  }
  EXPECT_EQ(variant_lockWith(LockArgs(&v, INT32_MAX).cells, nullptr), 1);
  releaser.join();
}

TEST(Locks, ObjectLockLivesInTheEntry) {
  ClassWorld w({{Named("C", {})}});
  const uint64_t body = w.NewObject(0, 1);
  Variant a{kTypeObject, body, 0}, b{kTypeObject | kVariantLockBit, body, 0};
  ObjEntry* e = w.Entry(body);
  EXPECT_EQ(ObjLockWith(LockArgs(&a, 0).cells, nullptr), 1);
  EXPECT_EQ(e->RefNum, 1 | (uint64_t{1} << 62));
  EXPECT_EQ(a.type, kTypeObject);
  EXPECT_EQ(ObjLockWith(LockArgs(&b, 0).cells, nullptr), 0);
  // Released from another thread.
  OnThread([&] {
    SetCurExec(w.exec());
    ObjUnlockWith(LockArgs(&b, 0).cells, nullptr);
  });
  EXPECT_EQ(e->RefNum, 1u);
  ObjUnlockWith(LockArgs(&a, 0).cells, nullptr);
  EXPECT_EQ(e->RefNum, 1u);

  Variant i{kTypeInt, body, 0}, s{kTypeString, 0, 0};
  EXPECT_EQ(ObjLockWith(LockArgs(&i, 5).cells, nullptr), 0);
  EXPECT_EQ(ObjLockWith(LockArgs(&s, 5).cells, nullptr), 0);
  std::vector<uint64_t> low = {42, 0};
  Variant l{kTypeObject, reinterpret_cast<uint64_t>(low.data()), 0};
  EXPECT_EQ(ObjLockWith(LockArgs(&l, 0).cells, nullptr), 0);
  // Past the count: the empty entry, all ones, never locks.
  std::vector<uint64_t> past = {10050, 0};
  Variant p{kTypeObject, reinterpret_cast<uint64_t>(past.data()), 0};
  EXPECT_EQ(ObjLockWith(LockArgs(&p, 0).cells, nullptr), 0);
  EXPECT_EQ(ExecEmptyObjEntry.RefNum, ~uint64_t{0});
}

TEST(Locks, ArrayLockLivesInTheHeader) {
  ClassWorld w({{Named("C", {})}});
  Variant v{0, 0, 0};
  NewVarray(&v);
  uint64_t zero = 0;
  IndexDescriptor idx{0, 0, reinterpret_cast<uint64_t>(&zero), 0};
  ArraySet(1, &v, 0, 0, &idx);
  ArrDrainPendingElem();
  Variant copy = v;
  const uint64_t word = exec::ArrTableWord(w.exec(), v.value - 1);
  ASSERT_NE(VarrayHdrIsPointer(word), 0);
  auto* h = reinterpret_cast<VarrayHeader*>(word);
  const uint64_t before = h->RefNum;
  EXPECT_EQ(array_lockWith(LockArgs(&v, 0).cells, nullptr), 1);
  EXPECT_EQ(h->RefNum, before | (uint64_t{1} << 62));
  EXPECT_EQ(array_lockWith(LockArgs(&copy, 0).cells, nullptr), 0);
  array_unlockWith(LockArgs(&copy, 0).cells, nullptr);
  EXPECT_EQ(h->RefNum, before);
  array_unlockWith(LockArgs(&copy, 0).cells, nullptr);
  EXPECT_EQ(h->RefNum, before);
  const uint64_t body = w.NewObject(0, 1);
  Variant o{kTypeObject, body, 0};
  EXPECT_EQ(array_lockWith(LockArgs(&o, 0).cells, nullptr), 0);
  Variant none{kTypeArray, 0, 0};
  EXPECT_EQ(array_lockWith(LockArgs(&none, 0).cells, nullptr), 0);
}

}  // namespace
