// The built-in registration tables as far as they are built: the print
// module's seven built-ins, each at the number it has in the combined
// table, their split signatures, the executive's table holding each entry
// at its number, and the entries leaving their value in the result word
// of the cell they are handed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/detail/compile_driver.h"
#include "frontend/frontend.h"
#include "text/print_builtins.h"

using namespace zav;

namespace {

struct Expected {
  const char* name;
  uint64_t id;
  const char* fields[6];
};

constexpr Expected kExpected[] = {
    {"fopen", 60, {"int", "fopen", "const string ptr", "const string ptr", nullptr}},
    {"s_fopen", 61, {"int", "s_fopen", "const string ptr", "const string ptr", nullptr}},
    {"s_fclose", 62, {"void", "s_fclose", "const int ptr", nullptr}},
    {"printf", 63, {"int", "printf", "const int ptr", "const string ptr", "const ... ptr", nullptr}},
    {"fprint", 64, {"int", "fprint", "const int ptr", "const string ptr", "const ... ptr", nullptr}},
    {"fprintn", 65, {"int", "fprintn", "const int ptr", "const string ptr", "const ... ptr", nullptr}},
    {"fclose", 66, {"void", "fclose", "const int ptr", nullptr}},
};

// A script string variable: length, text.
struct ScriptString {
  uint64_t length;
  uint64_t text;
};
ScriptString Str(const char* s) {
  return {std::strlen(s), reinterpret_cast<uint64_t>(s)};
}

const BuiltinRecord* Find(const char* name) {
  const BuiltinRecord* const* tables = BuiltinRegistrationTables();
  for (int64_t i = 0; i < kBuiltinTableCount; ++i) {
    for (const BuiltinRecord* r = tables[i]; r->signature != nullptr; ++r) {
      if (std::strcmp(r->signature[1], name) == 0) return r;
    }
  }
  return nullptr;
}

ScriptBuiltin EntryOf(const char* name) {
  const BuiltinRecord* r = Find(name);
  return r == nullptr ? nullptr : reinterpret_cast<ScriptBuiltin>(r->entry);
}

}  // namespace

TEST(BuiltinTables, ThePrintModulesBuiltinsInTheSystemTableAtTheirNumbers) {
  const BuiltinRecord* const* tables = BuiltinRegistrationTables();
  for (int64_t i = 0; i < kBuiltinTableCount; ++i) {
    ASSERT_NE(tables[i], nullptr);
    if (i != 1) {
      EXPECT_EQ(tables[i][0].signature, nullptr) << "table " << i;
    }
  }
  const BuiltinRecord* system = tables[1];
  int64_t n = 0;
  for (const Expected& e : kExpected) {
    const BuiltinRecord& r = system[n++];
    ASSERT_NE(r.signature, nullptr) << e.name;
    EXPECT_EQ(r.zero, e.id) << e.name;
    EXPECT_EQ(r.flag, 0u) << e.name;
    EXPECT_NE(r.entry, 0u) << e.name;
    int64_t f = 0;
    for (; e.fields[f] != nullptr; ++f) EXPECT_STREQ(r.signature[f], e.fields[f]) << e.name;
    EXPECT_EQ(r.signature[f], nullptr) << e.name;
  }
  EXPECT_EQ(system[n].signature, nullptr);
}

TEST(BuiltinTables, TheExecutivesTableHoldsEachEntryAtItsNumberOnce) {
  uint64_t* table = BuildBuiltinTable();
  ASSERT_NE(table, nullptr);
  for (const Expected& e : kExpected) {
    const BuiltinRecord* r = Find(e.name);
    ASSERT_NE(r, nullptr) << e.name;
    EXPECT_EQ(table[e.id], r->entry) << e.name;
  }
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[47], 0u);  // sizeof: its table is not built yet
  EXPECT_EQ(BuildBuiltinTable(), table);
  EXPECT_EQ(table[63], Find("printf")->entry);
}

// Compiled code hands its thread context as the cell; the caller takes the
// call's value from its fourth word, also for fprint and fclose, which do
// not store it themselves.
TEST(BuiltinTables, AnEntryLeavesItsValueInTheResultWord) {
  char path[] = "/tmp/zav_builtin_tables_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);

  uint64_t cell[12] = {};
  ScriptString name = Str(path);
  ScriptString mode = Str("w");
  uint64_t* openArgs[] = {&name.length, &mode.length};
  const int64_t handle = EntryOf("fopen")(openArgs, 2, cell);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(cell[3], static_cast<uint64_t>(handle));

  uint64_t h = static_cast<uint64_t>(handle);
  ScriptString format = Str("n=%d;");
  uint64_t value = 12;
  uint64_t* printArgs[] = {&h, &format.length, &value};
  cell[3] = 0;
  EXPECT_EQ(EntryOf("fprint")(printArgs, 3, cell), 5);
  EXPECT_EQ(cell[3], 5u);

  uint64_t* closeArgs[] = {&h};
  cell[3] = 99;
  EXPECT_EQ(EntryOf("fclose")(closeArgs, 1, cell), 0);
  EXPECT_EQ(cell[3], 0u);

  char text[16] = {};
  const int in = open(path, O_RDONLY);
  ASSERT_GE(in, 0);
  EXPECT_EQ(read(in, text, sizeof text - 1), 5);
  close(in);
  unlink(path);
  EXPECT_STREQ(text, "n=12;");
}

// The compile's preparation lists the tables and the declaration makes one
// built-in record (kind 3) per registered built-in, with its number, its
// entry and its parameters; the list is empty again after the release.
TEST(BuiltinTables, TheDeclarationMakesTheCompilersBuiltinRecords) {
  SetExeDir(ZAV_DATA_DIR "/");  // the compiler's instruction tables
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  CompilePrepare(c, "decl.zav");
  EXPECT_EQ(g_BuiltinListUsed, 7u);
  DeclareBuiltinTables(c);
  int64_t found = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->name == nullptr || f->kind != 3) continue;
    ++found;
    const BuiltinRecord* r = Find(f->name);
    ASSERT_NE(r, nullptr) << f->name;
    EXPECT_EQ(static_cast<uint64_t>(f->id), r->zero) << f->name;
    EXPECT_EQ(reinterpret_cast<uint64_t>(f->entry), r->entry) << f->name;
    if (std::strcmp(f->name, "printf") == 0) {
      EXPECT_EQ(f->variadicKind, 3);
      ASSERT_NE(f->params, nullptr);
      ASSERT_NE(f->params->next, nullptr);
      EXPECT_EQ(f->params->next->next, nullptr);
      EXPECT_EQ(f->returnType, TypeCode::Int);
    }
    if (std::strcmp(f->name, "fclose") == 0) {
      EXPECT_EQ(f->returnType, TypeCode::Void);
    }
  }
  EXPECT_EQ(found, 7);
  ReleaseCompiler(c);
  ReleaseBuiltinList();
  EXPECT_EQ(g_BuiltinListUsed, 0u);
}
