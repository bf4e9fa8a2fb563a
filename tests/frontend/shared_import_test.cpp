// The shared class import: which class of which module is taken, the
// records built from its tables, the three ways to a method's declaration,
// inherited virtual signatures, the warning and the trace; and one import
// from a module that the executive really loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/module_fixture.h"
#include "tests/frontend/parse_dump.h"

namespace zav::frontend_test {
namespace {

struct Parser {
  TPardex* p = TPardex::Create();
  ~Parser() { ReleaseParser(p); }
};

// The trace switch of the parser as a test wants it, restored afterwards.
struct Trace {
  Trace(TPardex* parser, bool on) : p(parser), saved(parser->frontContext->Decl.importTrace) {
    p->frontContext->Decl.importTrace = on ? 1 : 2;
  }
  ~Trace() { p->frontContext->Decl.importTrace = saved; }
  TPardex* p;
  uint64_t saved;
};

ClassPlan Full(const char* name, uint64_t sharing = 4, uint64_t size = 32) {
  ClassPlan c;
  c.name = name;
  c.sharing = sharing;
  c.size = size;
  c.cloneTypes = std::vector<uint64_t>{6};
  c.members = std::vector<MemberPlan>{{"v", 0, "", ""}};
  c.exports = std::vector<ExportPlan>{};
  return c;
}

ClassPlan Stub(const char* name, uint64_t sharing = 4) {
  ClassPlan c;
  c.name = name;
  c.sharing = sharing;
  c.cloneTypes = std::vector<uint64_t>{};
  c.members = std::vector<MemberPlan>{};
  c.exports = std::vector<ExportPlan>{};
  return c;
}

TEST(ImportSharedClass, NoExecutiveNoClass) {
  Parser t;
  Trace off(t.p, false);
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = nullptr;
  EXPECT_EQ(ImportSharedClass(t.p, "A", nullptr), nullptr);
  EXPECT_EQ(ImportSharedClass(t.p, "A", "P"), nullptr);
  g_ProcessExec = saved;
  FakeExec none({});
  EXPECT_EQ(ImportSharedClass(t.p, "A", nullptr), nullptr);
  EXPECT_EQ(t.p->classList->nextClass, nullptr);
}

// Which entry each request takes: the size of the class tells.
struct ChoiceCase {
  const char* what;
  const char* name;
  const char* parent;
  int64_t size;  // 0: not found
};

TEST(ImportSharedClass, TheEntryTaken) {
  ModulePlan m0;
  m0.classes = {Full("Header", 1, 1), Full("HdrRnt", 2, 2), Full("Plain", 0, 3), Full("Body", 3, 4),
                Stub("Shared"),       Full("Shared", 4, 5), Full("Parent", 1, 6),
                Full("Child", 1, 7),  ClassPlan{},           Full("Dup", 4, 8)};
  ModulePlan m1;
  m1.classes = {Full("Dup", 4, 9), Full("Child", 2, 10), Stub("StubParent", 1), Full("StubParent", 1, 11),
                Full("AfterStub", 0, 12), Full("Lower", 4, 13), Full("lower", 4, 14)};
  // A stub only when all three tables are present and empty.
  ClassPlan noClone = Stub("NoClone");
  noClone.cloneTypes.reset();
  ClassPlan withSlots = Stub("WithSlots");
  withSlots.vcount = 2;
  noClone.size = 15;
  withSlots.size = 16;
  m1.classes.push_back(noClone);
  m1.classes.push_back(withSlots);
  m1.classes.push_back(Stub("OnlyStub"));
  FakeExec exec({m0, m1});

  const ChoiceCase cases[] = {
      {"header classes are never found alone", "Header", nullptr, 0},
      {"nor hdr_rnt", "HdrRnt", nullptr, 0},
      {"nor classes without modifier", "Plain", nullptr, 0},
      {"body classes are", "Body", nullptr, 4},
      {"a stub is skipped for the full entry", "Shared", nullptr, 5},
      {"the lower file index wins", "Dup", nullptr, 8},
      {"class names compare exactly", "lower", nullptr, 14},
      {"", "Lower", nullptr, 13},
      {"an entry without a clone table is no stub", "NoClone", nullptr, 15},
      {"an entry with virtual slots is no stub", "WithSlots", nullptr, 16},
      {"only a stub", "OnlyStub", nullptr, 0},
      {"unknown", "Nowhere", nullptr, 0},
      {"with a parent any modifier qualifies, after it", "Child", "Parent", 7},
      {"the parent's module only", "Lower", "Parent", 0},
      {"after the parent in its module", "Dup", "Parent", 8},
      {"a class before the parent is not found", "Header", "Parent", 0},
      {"a stub is no parent", "AfterStub", "StubParent", 12},
      {"unknown parent", "Child", "NoParent", 0},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.name);
    Parser t;
    Trace off(t.p, false);
    ClassRecord* r = ImportSharedClass(t.p, c.name, c.parent);
    if (c.size == 0) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(t.p->classList->nextClass, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, c.size);
    EXPECT_EQ(t.p->classList, r);
  }
}

TEST(ImportSharedClass, TheClassAndItsMembers) {
  ModulePlan m;
  ClassPlan c;
  c.name = "Shape";
  c.size = 48;
  c.cloneTypes = std::vector<uint64_t>{6, 10, 10};  // shorter than the member table
  c.members = std::vector<MemberPlan>{{"count", 0, "xyz", ""},
                                      {"known", 8, "", "Known"},
                                      {"later", 16, "12345678", "NotYet"},
                                      {"rest", 24, "", "Known"}};
  c.exports = std::vector<ExportPlan>{};
  m.classes = {c};
  FakeExec exec({m});
  Parser t;
  Trace off(t.p, false);
  ClassRecord* known = AddClass(t.p, "Known");
  const int64_t count = t.p->classCount;
  std::string requested = "Shape";
  ClassRecord* r = ImportSharedClass(t.p, requested.c_str(), nullptr);
  ASSERT_NE(r, nullptr);
  requested[0] = 'X';
  EXPECT_STREQ(r->name, "Shape");
  EXPECT_EQ(r->kind, 1);
  EXPECT_EQ(r->number, count + 1);
  EXPECT_EQ(r->modifier, 4);
  EXPECT_EQ(r->size, 48);
  EXPECT_EQ(r->size2, 48);
  EXPECT_EQ(r->memberCount, 4);
  EXPECT_EQ(r->memberCount2, 3);  // the clone table's count
  EXPECT_EQ(r->virtualCount, -1);
  EXPECT_EQ(r->membersLast, nullptr);
  EXPECT_EQ(r->methods, nullptr);
  EXPECT_EQ(r->nextClass, known);
  EXPECT_EQ(DumpVar(r->membersFirst), "count type=6");
  VarRecord* v = r->membersFirst->next;
  EXPECT_EQ(DumpVar(v), "known type=10 class=Known");
  EXPECT_EQ(v->offset, 8);
  EXPECT_EQ(v->prev, r->membersFirst);
  v = v->next;
  EXPECT_EQ(DumpVar(v), "later type=10");
  EXPECT_STREQ(v->pendingClassName, "NotYet");
  EXPECT_EQ(v->offset, 16);
  v = v->next;
  EXPECT_EQ(DumpVar(v), "rest type=8");  // past the clone table: variant, and no class
  EXPECT_EQ(v->classRecord, nullptr);
  EXPECT_EQ(v->next, nullptr);
  // A second import makes a second record.
  ClassRecord* again = ImportSharedClass(t.p, "Shape", nullptr);
  EXPECT_NE(again, r);
  EXPECT_EQ(again->nextClass, r);
}

TEST(ImportSharedClass, WithoutACloneTableEveryMemberIsAVariant) {
  ModulePlan m;
  ClassPlan c;
  c.name = "Loose";
  c.members = std::vector<MemberPlan>{{"a", 0, "", ""}, {"b", 24, "", "Loose"}};
  m.classes = {c};
  FakeExec exec({m});
  Parser t;
  Trace off(t.p, false);
  ClassRecord* r = ImportSharedClass(t.p, "Loose", nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(DumpVar(r->membersFirst), "a type=8");
  EXPECT_EQ(DumpVar(r->membersFirst->next), "b type=8");
  EXPECT_EQ(r->membersFirst->next->pendingClassName, nullptr);
  EXPECT_EQ(r->memberCount2, 2);
}

// Declarations 0 to 5 of the module: each method's signature tells which
// one it took.
ModulePlan MethodModule() {
  ModulePlan m;
  m.codeBase = 0x50000000;
  m.decls = {
      {0x100, 0, 6, {{6, 0}}},            // 0 Direct
      {0x200, 1, 7, {{7, 19}, {8, 0}}},   // 1 byName, first candidate
      {0x300, 3, 5, {}},                  // 2 BYNAME, the slot's code
      {0x400, 0, 4, {{4, 0}}},            // 3 by code offset only
      {0x500, 0, 10, {{10, 0}}},          // 4 Rest
      {0x600, 0, 6, {}},                  // 5
  };
  m.directory = {{"Direct", 0}, {"byName", 1}, {"BYNAME", 2}, {"Rest", 4}};
  ClassPlan c;
  c.name = "M";
  c.cloneTypes = std::vector<uint64_t>{};
  c.members = std::vector<MemberPlan>{};
  // Export e uses slot e when e is below VirtFC.
  c.slots = {0x999, 0x300, 0x400, 0x777};
  c.exports = std::vector<ExportPlan>{
      {"Direct", m.DeclOffset(0), 1},   // 0: in the area
      {"ByName", 3, 0},                  // 1: not in the area, slot 1 → 0x300 → decl 2
      {"Scanned", 5, 0},                 // 2: no such name, slot 2 → 0x400 → decl 3
      {"Missing", 0, 0},                 // 3: slot 3 → 0x777 nowhere
      {"rest", m.AreaEnd() + 8, 0},      // 4: past VirtFC: the first candidate
  };
  m.classes = {c};
  return m;
}

TEST(ImportSharedClass, TheWaysToAMethodsDeclaration) {
  FakeExec exec({MethodModule()});
  Parser t;
  Trace off(t.p, false);
  StdoutCapture out;
  ClassRecord* r = ImportSharedClass(t.p, "M", nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(out.text(), "  WARN: method Missing NOT FOUND in export table, using variant defaults\n");
  EXPECT_EQ(r->virtualCount, 4);
  std::vector<std::string> lines;
  for (FuncRecord* f = r->methods; f != nullptr; f = f->next) {
    EXPECT_EQ(f->kind, 4);
    EXPECT_EQ(f->withoutBody, 1);
    EXPECT_EQ(f->ownerClass, r);
    lines.push_back(DumpFunction(f) + " variadic=" + std::to_string(f->variadicKind) +
                    " virtual=" + std::to_string(f->virtualKind) + "/" +
                    std::to_string(f->virtualNumber));
  }
  const std::vector<std::string> expected = {  // the reverse of the export order
      "rest kind=4 ret=10 params=(? type=10) locals=() variadic=0 virtual=0/0",
      "Missing kind=4 ret=8 params=() locals=() variadic=2 virtual=0/0",
      "Scanned kind=4 ret=4 params=(? type=4) locals=() variadic=0 virtual=0/0",
      "ByName kind=4 ret=5 params=() locals=() variadic=3 virtual=0/0",
      "Direct kind=4 ret=6 params=(? type=6) locals=() variadic=0 virtual=1/1",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(r->methods->next->next->next->next->params->storage, 0);
}

std::string Dumped(FuncRecord* f) { return DumpFunction(f) + " variadic=" + std::to_string(f->variadicKind); }

TEST(ImportSharedClass, TheNameWalkEndsAtAnEmptyOrOverlongName) {
  for (uint64_t length : {uint64_t{0}, uint64_t{4097}}) {
    SCOPED_TRACE(length);
    ModulePlan m = MethodModule();
    m.rawDirectory = {{length, 0}};  // before every named record
    FakeExec exec({m});
    Parser t;
    Trace off(t.p, false);
    StdoutCapture out;
    ClassRecord* r = ImportSharedClass(t.p, "M", nullptr);
    ASSERT_NE(r, nullptr);
    // "ByName" falls back on the code-offset scan; "rest" finds nothing.
    EXPECT_EQ(Dumped(r->methods->next->next->next), "ByName kind=4 ret=5 params=() locals=() variadic=3");
    EXPECT_EQ(Dumped(r->methods), "rest kind=4 ret=8 params=() locals=() variadic=2");
    EXPECT_NE(out.text().find("WARN: method rest NOT FOUND"), std::string::npos);
  }
}

TEST(ImportSharedClass, AnInheritedVirtualTakesTheSignatureOfTheSlotsModule) {
  ModulePlan base;
  base.name = "base.zav";
  base.codeBase = 0x60000000;
  base.decls = {{0x10, 0, 6, {}}, {0x80, 4, 7, {{7, 19}, {6, 0}, {5, 0}}}};
  ModulePlan derived;
  derived.name = "derived.zav";
  derived.codeBase = 0x70000000;
  derived.decls = {{0x20, 0, 6, {{6, 0}}}};
  derived.directory = {{"Draw", 0}};
  ClassPlan c;
  c.name = "D";
  c.cloneTypes = std::vector<uint64_t>{};
  c.members = std::vector<MemberPlan>{};
  c.exports = std::vector<ExportPlan>{{"Draw", 0, 3}, {"Draw", 0, 1}};
  // Slot 2's code lies in the base module; its address less the base's
  // code start is the base's declaration 1.
  c.slots = {0x20, 0x30, uint64_t{0x60000080} - uint64_t{0x70000000}};
  c.slotOwners = {1, 1, 0};
  derived.classes = {c};
  FakeExec exec({base, derived});
  Parser t;
  Trace off(t.p, false);
  ClassRecord* r = ImportSharedClass(t.p, "D", nullptr);
  ASSERT_NE(r, nullptr);
  FuncRecord* inherited = r->methods->next;
  EXPECT_EQ(Dumped(inherited), "Draw kind=4 ret=7 params=(? type=7 storage=19, ? type=6, ? type=5) locals=() variadic=4");
  EXPECT_EQ(inherited->virtualKind, 1);
  EXPECT_EQ(inherited->virtualNumber, 3);
  // Slot 0 belongs to module 1 itself: the same declaration again.
  EXPECT_EQ(Dumped(r->methods), "Draw kind=4 ret=6 params=(? type=6) locals=() variadic=0");
}

TEST(ImportSharedClass, AnInheritingModuleOutOfRangeKeepsWhatWasFound) {
  ModulePlan m;
  m.decls = {{0x20, 0, 6, {{6, 0}}}};
  m.directory = {{"F", 0}};
  ClassPlan c;
  c.name = "C";
  c.exports = std::vector<ExportPlan>{{"F", 0, 1}};
  c.slots = {0x20};
  c.slotOwners = {7};
  ModulePlan imageless;
  imageless.noImage = true;
  ClassPlan c2 = c;
  c2.name = "C2";
  c2.slotOwners = {1};
  m.classes = {c, c2};
  FakeExec exec({m, imageless});
  Parser t;
  Trace off(t.p, false);
  for (const char* name : {"C", "C2"}) {
    ClassRecord* r = ImportSharedClass(t.p, name, nullptr);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(Dumped(r->methods), "F kind=4 ret=6 params=(? type=6) locals=() variadic=0") << name;
  }
}

TEST(ImportSharedClass, TheTraceOnStandardError) {
  ModulePlan m0;
  m0.name = "first.zav";
  m0.classes = {Full("Other", 4), Full("Header", 1)};
  ModulePlan m1;
  m1.name = "second.zav";
  m1.decls = {{0x40, 0, 6, {}}};
  m1.directory = {{"Get", 0}};
  ClassPlan c = Stub("T");
  ClassPlan full;
  full.name = "T";
  full.size = 40;
  full.cloneTypes = std::vector<uint64_t>{5};
  full.members = std::vector<MemberPlan>{{"m", 0, "", ""}};
  full.exports = std::vector<ExportPlan>{{"Get", 0, 1}, {"Plain", 1, 0}};
  full.slots = {0x40};
  m1.classes = {ClassPlan{}, c, full};
  FakeExec exec({m0, m1});
  Parser t;
  Trace on(t.p, true);
  StdoutCapture out;
  ::testing::internal::CaptureStderr();
  ClassRecord* r = ImportSharedClass(t.p, "T", nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(r, nullptr);
  const ModuleClassRecord* classes = reinterpret_cast<const ModuleClassRecord*>(exec.exec()->ModuleTable[1].classes);
  char head[200], stub[300], match[300];
  std::snprintf(head, sizeof head, "[IMPORT] ImportSharedClass(\"T\")  MainExec=%p FileIndex=2\n",
                static_cast<void*>(exec.exec()));
  std::snprintf(stub, sizeof stub,
                "[IMPORT]      MATCH name=T CloneTbl=%p[0] MmbrTbl=%p[0] VirtFC=0 ExpFT=%p[0] Size=32\n",
                reinterpret_cast<void*>(classes[1].memberTypes), reinterpret_cast<void*>(classes[1].members),
                reinterpret_cast<void*>(classes[1].methods));
  std::snprintf(match, sizeof match,
                "[IMPORT]      MATCH name=T CloneTbl=%p[1] MmbrTbl=%p[1] VirtFC=1 ExpFT=%p[2] Size=40\n",
                reinterpret_cast<void*>(classes[2].memberTypes), reinterpret_cast<void*>(classes[2].members),
                reinterpret_cast<void*>(classes[2].methods));
  EXPECT_EQ(err, std::string(head) +
                     "[IMPORT]  FI 0: ClCount=2  FileName=first.zav\n"
                     "[IMPORT]    ci=0 name=Other iHeader=4\n"
                     "[IMPORT]      StrComp(\"Other\", \"T\") = -1\n"
                     "[IMPORT]    ci=1 name=Header iHeader=1\n"
                     "[IMPORT]  FI 1: ClCount=3  FileName=second.zav\n"
                     "[IMPORT]    ci=1 name=T iHeader=4\n"
                     "[IMPORT]      StrComp(\"T\", \"T\") = 1\n" +
                     stub +
                     "[IMPORT]      SKIP stub\n"
                     "[IMPORT]    ci=2 name=T iHeader=4\n"
                     "[IMPORT]      StrComp(\"T\", \"T\") = 1\n" +
                     match +
                     "[IMPORT]      ACCEPT\n"
                     "  [EXPFN] fName=Get len=3 expDeclOff=0 expVirtNum=1\n"
                     "    [RM3] inherited-virtual fName=Get -> iVirtualNum=1 RetType=6\n"
                     "  [EXPFN] fName=Plain len=5 expDeclOff=1 expVirtNum=0\n");
  EXPECT_EQ(out.text(), "  WARN: method Plain NOT FOUND in export table, using variant defaults\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ImportSharedClass(t.p, "U", "P"), nullptr);
  char parentHead[200];
  std::snprintf(parentHead, sizeof parentHead,
                "[IMPORT] ImportSharedClass(\"U\" parent=\"P)  MainExec=%p FileIndex=2\n",
                static_cast<void*>(exec.exec()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), parentHead);
}

TEST(ImportSharedClass, WithTheTraceOffNothingGoesToStandardError) {
  ModulePlan m;
  m.classes = {Full("Q")};
  FakeExec exec({m});
  Parser t;
  Trace off(t.p, false);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(ImportSharedClass(t.p, "Q", nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A compiled image with one shared class, linked by the executive: the
// import reads the class tables and the declarations the way the link step
// leaves them.
uint64_t ShapeImage() {
  Packed prefix;
  auto at = [&prefix] { return kImageHeaderBytes + prefix.b.size(); };
  const uint64_t area = at();
  const uint64_t area0 = at();  // Area(int): string
  prefix.U64(0x0).U64(64).U64(16).U64(0).U64(2).U64(0).U64(7).U64(6).U64(0);
  const uint64_t grow = at();  // Grow(...): int64
  prefix.U64(0x8).U64(64).U64(16).U64(8).U64(0).U64(1).U64(5);
  const uint64_t directory = at();
  prefix.U64(4).Text("Area").U64(area0).U64(4).Text("grow").U64(grow);
  const uint64_t vtable = at();
  prefix.U64(0x0).U64(0).U64(0).U64(0x8).U64(0).U64(0);
  const uint64_t classList = at();
  prefix.U64(1).U64(1).U64(4).Name16("Shape");
  prefix.U64(48);
  prefix.U64(2).U64(6).U64(10);
  prefix.U64(2);
  prefix.Name16("count").U64(0).U64(0).U64(0).U16(0).U8(0);
  prefix.Name16("next").U64(8).U64(0).U64(3).Text("abc").U16(5).Text("Shape").U8(0).U8(0);
  prefix.U64(0).U64(0);                // attributes
  prefix.U64(0).U64(0).U64(0).U64(0);  // constructor, destructor
  prefix.U64(vtable).U64(2);
  prefix.U64(0).U64(0);                // bases, parents
  prefix.U64(2).Name16("Area").U64(area0).U64(1).Name16("Grow").U64(1).U64(2);

  const uint64_t codeBytes = 16;
  const uint64_t codeStart = kImageHeaderBytes + prefix.b.size();
  const uint64_t dataAt = (codeStart + codeBytes + 15) / 16 * 16;
  const uint64_t total = dataAt + 16;
  auto* image = static_cast<uint8_t*>(AllocSFill(static_cast<int64_t>(total), 0));
  std::memset(image, 0, total);
  auto put = [image](uint64_t offset, uint64_t v) { std::memcpy(image + offset, &v, 8); };
  put(kImageFuncCountAt, 2);
  put(kImageFuncRecordsAt, area);
  put(kImageFuncDirAt, directory);
  put(kImageCodePrefixAt, prefix.b.size());
  put(kImageCodeSizeAt, codeBytes);
  put(kImageDataAt, dataAt);
  put(kImageDataFixAt, dataAt);
  put(kImageClassCountAt, 1);
  put(kImageClassListCountAt, 1);
  put(kImageClassListAt, classList);
  std::memcpy(image + kImageHeaderBytes, prefix.b.data(), prefix.b.size());
  std::memset(image + codeStart, 0xC3, codeBytes);  // ret
  return reinterpret_cast<uint64_t>(image);
}

TEST(ImportSharedClass, FromAModuleTheExecutiveLoaded) {
  auto* exec = static_cast<TScriptExec*>(AllocSFill(sizeof(TScriptExec), 0));
  const int64_t quiet = EngineQuietFlag;
  EngineQuietFlag = 1;
  exec->Init();
  ASSERT_EQ(exec->SetMainModule(ShapeImage(), "shape.zav", 1), 1u);
  EngineQuietFlag = quiet;
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = exec;
  {
    Parser t;
    Trace off(t.p, false);
    StdoutCapture out;
    ClassRecord* r = ImportSharedClass(t.p, "Shape", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(r->size, 48);
    EXPECT_EQ(r->virtualCount, 2);
    EXPECT_EQ(r->memberCount, 2);
    EXPECT_EQ(r->memberCount2, 2);
    EXPECT_EQ(DumpVar(r->membersFirst), "count type=6");
    EXPECT_EQ(DumpVar(r->membersFirst->next), "next type=10");
    EXPECT_STREQ(r->membersFirst->next->pendingClassName, "Shape");
    EXPECT_EQ(r->membersFirst->next->offset, 8);
    EXPECT_EQ(Dumped(r->methods), "Grow kind=4 ret=5 params=() locals=() variadic=1");
    EXPECT_EQ(r->methods->virtualNumber, 2);
    EXPECT_EQ(Dumped(r->methods->next), "Area kind=4 ret=7 params=(? type=6) locals=() variadic=0");
    EXPECT_EQ(r->methods->next->virtualNumber, 1);
    EXPECT_EQ(ImportSharedClass(t.p, "shape", nullptr), nullptr);
  }
  g_ProcessExec = saved;
  SetCurExec(nullptr);
}

}  // namespace
}  // namespace zav::frontend_test
