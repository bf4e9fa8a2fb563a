// What the declarations hang from a parser goes with its release: built-ins
// with their parameters, owner variables, class headers, imported classes
// with members waiting for their class and rebuilt parameter lists,
// unresolved-name records and include_bin nodes.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "tests/fd_capture.h"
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

// What the declarations set, field by field, of every record they made.
std::string BuiltinFields(const FuncRecord* f) {
  std::string out = std::string(f->name != nullptr ? f->name : "-") + " kind=" + std::to_string(f->kind) +
                    " id=" + std::to_string(f->id) + " ret=" + std::to_string(f->returnType) + "/" +
                    std::to_string(f->returnPointee) + "/" + std::to_string(f->returnLevel) +
                    " var=" + std::to_string(f->variadicKind) + "/" + std::to_string(f->variadicVariants) +
                    " bytes=" + std::to_string(f->paramBytes) + "/" + std::to_string(f->paramBytesFinal) +
                    " virt=" + std::to_string(f->virtualKind) + "/" + std::to_string(f->virtualNumber) + " (";
  for (const VarRecord* v = f->params; v != nullptr; v = v->next) {
    out += std::to_string(v->storage) + ":" + std::to_string(v->type) + ":" + std::to_string(v->isConst) + ":" +
           std::to_string(v->offset) + (v->classRecord != nullptr ? ":object" : "") +
           (v->name != nullptr ? std::string(":") + v->name : "") + (v->prev != nullptr ? "" : "^") + " ";
  }
  return out + ")\n";
}

std::string BuiltinRecords(const TPardex* p) {
  std::string out;
  for (const FuncRecord* f = p->funcList; f != nullptr; f = f->next) out += BuiltinFields(f);
  for (const VarRecord* v = p->externVars; v != nullptr; v = v->next) {
    for (const FuncRecord* f = v->ownFunctions; f != nullptr; f = f->next) out += "  in " + BuiltinFields(f);
  }
  for (const ClassRecord* c = p->classList; c != nullptr; c = c->nextClass) {
    out += std::string(c->name) + " kind=" + std::to_string(c->kind) + " n=" + std::to_string(c->number) + "\n";
    for (const FuncRecord* f = c->methods; f != nullptr; f = f->next) out += "  " + BuiltinFields(f);
  }
  return out;
}

// Every record of the built-in declarations has a place in a block while
// one is open; one that finds no room (all spans full) is the S heap's.
// Either way the records read the same, and the parser's release gives
// back all of them and what hangs from them, the blocks' pages included:
// also S-heap records linked to records of a block, and names set later.
TEST(DeclRelease, BuiltinsMadeInBlocksReadAsTheHeapsAndGoWithTheParser) {
  struct Mode {
    const char* what;
    bool open;
    uint64_t spanBytes;
  };
  const Mode kModes[] = {
      {"no block", false, 0},
      {"one block", true, 1 << 20},
      {"small spans, then the S heap", true, 2000},
  };
  const char* const kSignatures[][8] = {
      {"int", "Len", "string", nullptr},
      {"void", "Clear", nullptr},
      {"string", "Pick", "const string ptr", "int64_3", "BYTE", "...variant ptr", nullptr},
      {"int", "Sum", "int", "...", nullptr},
      {"int", "", "float *", nullptr},
      {"int", nullptr},
      {"bogus", "Refused", "int", nullptr},
      {"int", "Half", "bogus", nullptr},
      {"DWORD*", "AVeryLongNameOfABuiltinFunctionThatTakesManyBytes", "ext_int", "variant", "int ptr", nullptr},
  };
  const uint64_t methodsA[] = {reinterpret_cast<uint64_t>("int Get int ptr object"), 0,
                               reinterpret_cast<uint64_t>("DWORD* Buffer"), 0,
                               reinterpret_cast<uint64_t>("void Set string ptr ... ptr"), 0, 0, 0};
  const uint64_t methodsB[] = {reinterpret_cast<uint64_t>("string Name"), 0,
                               reinterpret_cast<uint64_t>("bogus Stop int"), 0,
                               reinterpret_cast<uint64_t>("int Never"), 0, 0, 0};
  ClassTableEntry a{};
  a.Name = "V_BlockA";
  a.Methods = methodsA;
  ClassTableEntry b{};
  b.Name = "V_BlockB";
  b.Methods = methodsB;
  const ClassTableEntry* entries[] = {&a, &b, nullptr};

  MakeTheSharedTables();
  std::string plain;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.what);
    const HeapUse before = MeasureHeap();
    TPardex* p = TPardex::Create();
    DeclareBinaryClasses(p, entries);  // opens and closes a block of its own
    if (mode.open) OpenBuiltinBlock(p, mode.spanBytes);
    VarRecord* owner = DeclareExternalVariable(p, nullptr, "ns", 27, 0);
    for (int64_t round = 0; round < 5; ++round) {
      for (const auto& sig : kSignatures) {
        DeclareBuiltin(p, nullptr, sig, 70 + 3 * round, nullptr);
        DeclareBuiltin(p, owner, sig, 71 + 3 * round, nullptr);
        DeclareBuiltin(p, kCompileTimeOwner, sig, 72 + 3 * round, nullptr);
      }
    }
    CloseBuiltinBlock(p);
    FuncRecord* late = DeclareBuiltin(p, nullptr, kSignatures[0], 99, nullptr);  // after the close
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(InBuiltinBlock(p, late));
    EXPECT_FALSE(InBuiltinBlock(p, late->name));

    bool inBlock = false;
    bool onHeap = false;
    for (FuncRecord* f = p->funcList; f != nullptr; f = f->next) {
      if (f == late) continue;
      (InBuiltinBlock(p, f) ? inBlock : onHeap) = true;
    }
    ASSERT_NE(p->classList, nullptr);
    EXPECT_TRUE(InBuiltinBlock(p, p->classList));  // the classes' own block
    EXPECT_EQ(inBlock, mode.open);
    EXPECT_EQ(onHeap, !mode.open || mode.spanBytes < 4096);

    // What later steps hang from records of a block is the S heap's.
    FuncRecord* f = p->funcList->next;
    auto* extra = static_cast<VarRecord*>(AllocSFill(sizeof(VarRecord), 0));
    extra->name = HeapName("extra");
    extra->type = 6;
    VarRecord* last = f->params;
    while (last != nullptr && last->next != nullptr) last = last->next;
    if (last == nullptr) {
      f->params = extra;
    } else {
      last->next = extra;
      extra->prev = last;
    }
    if (f->params != extra) f->params->name = HeapName("named");
    auto* method = static_cast<FuncRecord*>(AllocSFill(sizeof(FuncRecord), 0));
    method->next = p->classList->methods;
    p->classList->methods->prev = method;
    p->classList->methods = method;

    const std::string records = BuiltinRecords(p);
    if (plain.empty()) {
      plain = records;
    } else {
      EXPECT_EQ(records, plain);
    }
    // Nothing of a block goes to a heap's free (which would refuse it, and say so).
    EXPECT_EQ(zav_test::CaptureBoth([&] { ReleaseParser(p); }), "");
    EXPECT_EQ(MeasureHeap(), before);
  }
}

}  // namespace
}  // namespace zav::frontend_test
