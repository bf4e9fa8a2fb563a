// What the declarations hang from a parser goes with its release: built-ins
// with their parameters, owner variables, class headers, imported classes
// with members waiting for their class and rebuilt parameter lists,
// unresolved-name records and include_bin nodes.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/frontend/decl_test_util.h"
#include "tests/frontend/heap_count.h"
#include "tests/frontend/module_fixture.h"

namespace zav::frontend_test {
namespace {

// What the process keeps for good once first used: the folding tables,
// the printf family's cached format record, the chunk heap's own tables,
// the plug-in registry and the page buffers of the messages.
void MakeTheSharedTables() {
  TPardex* p = TPardex::Create();
  DeclareBinaryClasses(p, nullptr);
  ReleaseParser(p);
  char text[8];
  PrintfToString(text, "%s", "x");
  uint64_t chunk = 0;
  AllocCh(&chunk, 8);
  FreeCh(&chunk);
  PgFreeSized(PgAllocSized(4000));
}

TEST(DeclRelease, EverythingDeclaredIsFreedWithTheParser) {
  ModulePlan m;
  m.decls = {{0x10, 0, 6, {{6, 0}, {7, 19}}}};
  m.directory = {{"Run", 0}};
  ClassPlan c;
  c.name = "Imported";
  c.cloneTypes = std::vector<uint64_t>{10, 10};
  c.members = std::vector<MemberPlan>{{"a", 0, "", "Unknown"}, {"b", 8, "", "Imported"}};
  c.exports = std::vector<ExportPlan>{{"Run", 0, 1}, {"Gone", 0, 0}};
  c.slots = {0x10};
  c.slotOwners = {0};  // the inherited signature replaces the parameter list
  m.classes = {c};
  FakeExec exec({m});
  MakeTheSharedTables();
  const HeapUse before = MeasureHeap();
  {
    StdoutCapture out;
    TPardex* p = TPardex::Create();
    p->frontContext->Decl.importTrace = 2;  // no import tracing
    const char* sig[] = {"int", "f", "int ptr", "string", "bogus", nullptr};
    DeclareBuiltin(p, nullptr, sig, 60, nullptr);
    VarRecord* owner = DeclareExternalVariable(p, nullptr, "ns", 27, 0);
    DeclareBuiltin(p, owner, sig, 61, nullptr);
    DeclareExternalVariable(p, owner, "inner", 6, 1);
    const uint64_t methods[] = {reinterpret_cast<uint64_t>("int Get int ptr object"), 0, 0, 0};
    ClassTableEntry entry{};
    entry.Name = "V_Header";
    entry.Methods = methods;
    DeclareClassHeader(p, &entry);
    ASSERT_NE(ImportSharedClass(p, "Imported", nullptr), nullptr);
    ASSERT_NE(ImportSharedClass(p, "Imported", nullptr), nullptr);
    auto* ref = static_cast<QualifiedRef*>(AllocSFill(sizeof(QualifiedRef), 0));
    ref->name = HeapName("later");
    p->qualifiedRefs = ref;
    const std::string path = ZAV_TEST_HEADER_PLUGIN;
    DeclareHeaderLibrary(p, path.c_str());
    ReleaseParser(p);
  }
  EXPECT_EQ(MeasureHeap(), before);
}

}  // namespace
}  // namespace zav::frontend_test
