// The registration tables of the built-ins and the combined table: every
// id in its place (the examples 47, 418 and 624 and the table size), the
// numbering, the declaration list that the compile path fills once, the
// signatures that the declaration makes of the cells, and the entries'
// result words.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"
#include "frontend/frontend.h"
#include "text/print_builtins.h"

using namespace zav;

namespace {

// A script string variable: length, text.
struct ScriptString {
  uint64_t length;
  uint64_t text;
};
ScriptString Str(const char* s) { return {std::strlen(s), reinterpret_cast<uint64_t>(s)}; }

// The cell of the n-th registration of a name (from 0), or null.
const BuiltinCell* Find(const char* name, int n = 0) {
  (void)BuildBuiltinTable();
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  for (int64_t i = 0; i < kRegistrationTableCount; ++i) {
    for (const BuiltinCell* r = tables[i]; r->signature != nullptr; ++r) {
      if (std::strcmp(SignatureField(r->signature, 1), name) == 0 && n-- == 0) return r;
    }
  }
  return nullptr;
}

ScriptBuiltin EntryOf(const char* name) {
  const BuiltinCell* r = Find(name);
  return r == nullptr ? nullptr : reinterpret_cast<ScriptBuiltin>(r->entry);
}

int64_t CellCount(const BuiltinCell* table) {
  int64_t n = 0;
  while (table[n].signature != nullptr) ++n;
  return n;
}

}  // namespace

// The tables in joining order with their sizes, first and last names, and
// the ids that compiled images carry for them.
TEST(BuiltinTables, EveryIdInItsPlace) {
  uint64_t* table = BuildBuiltinTable();
  ASSERT_NE(table, nullptr);
  struct Row {
    int64_t cells;
    const char* first;
    const char* last;
    uint64_t firstId;
  };
  const Row rows[kRegistrationTableCount] = {
      {1, "sizeof", "sizeof", 47},
      {366, "DisablePrint", "ConsoleEcho", 48},
      {87, "s_Sym2Int", "U", 414},
      {7, "s_P", "s_SetFormat", 501},
      {14, "CreateDir", "GetWinStrError", 508},
      {87, "mix", "cvn_txn_begin2", 522},
      {16, "CompileZAVToBuf", "SecretRandHex", 609},
  };
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  uint64_t total = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    const BuiltinCell* cells = tables[t];
    ASSERT_EQ(CellCount(cells), rows[t].cells) << "table " << t;
    EXPECT_STREQ(SignatureField(cells[0].signature, 1), rows[t].first);
    EXPECT_STREQ(SignatureField(cells[rows[t].cells - 1].signature, 1), rows[t].last);
    EXPECT_EQ(cells[0].id, rows[t].firstId);
    for (int64_t i = 0; i < rows[t].cells; ++i) {
      EXPECT_EQ(cells[i].id, rows[t].firstId + static_cast<uint64_t>(i)) << SignatureField(cells[i].signature, 1);
      EXPECT_NE(cells[i].entry, 0u) << SignatureField(cells[i].signature, 1);
      EXPECT_EQ(table[cells[i].id], cells[i].entry) << SignatureField(cells[i].signature, 1);
      EXPECT_EQ(cells[i].flag, t == 0 ? 1u : 0u) << SignatureField(cells[i].signature, 1);
    }
    total += static_cast<uint64_t>(rows[t].cells);
  }
  EXPECT_EQ(kFirstBuiltinId + total, 625u);
  EXPECT_EQ(Find("sizeof")->id, 47u);
  EXPECT_EQ(Find("s_Print")->id, 418u);
  EXPECT_EQ(Find("SecretRandHex")->id, 624u);
  EXPECT_EQ(Find("printf")->id, 63u);
  EXPECT_EQ(Find("fopen")->id, 60u);
  EXPECT_EQ(Find("fclose")->id, 66u);
  EXPECT_EQ(Find("sha1", 1)->id, 170u);
  EXPECT_EQ(Find("CreateThread", 1)->id, 314u);
  EXPECT_EQ(Find("s_UCaseU")->id, 622u);
  EXPECT_EQ(table[0], 0u);
  // A second build changes nothing.
  EXPECT_EQ(BuildBuiltinTable(), table);
  EXPECT_EQ(Find("SecretRandHex")->id, 624u);
}

// A not-built entry stands only for the routine of its own id: distinct
// cells never share one, so each halts naming itself. Every cell of the
// tables has its own routine.
TEST(BuiltinTables, NotBuiltEntriesAreOnePerId) {
  const BuiltinCell* b = Find("ZAV_DumpTrace");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->entry, UnbuiltBuiltinEntry(b->id));
  EXPECT_NE(UnbuiltBuiltinEntry(b->id), 0u);
  EXPECT_NE(UnbuiltBuiltinEntry(b->id), UnbuiltBuiltinEntry(b->id + 1));
  EXPECT_EQ(UnbuiltBuiltinEntry(46), 0u);
  EXPECT_EQ(UnbuiltBuiltinEntry(625), 0u);
  EXPECT_NE(Find("printf")->entry, UnbuiltBuiltinEntry(63));  // built: its own routine
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  for (int64_t i = 0; i < kRegistrationTableCount; ++i) {
    for (const BuiltinCell* r = tables[i]; r->signature != nullptr; ++r)
      EXPECT_NE(r->entry, UnbuiltBuiltinEntry(r->id)) << SignatureField(r->signature, 1) << " has no routine";
  }
}

// Every id of the tables has a guard entry of its own, the same at each ask.
TEST(BuiltinTables, EveryIdHasItsOwnNotBuiltEntry) {
  std::vector<uint64_t> entries;
  for (uint64_t id = kFirstBuiltinId; id < kBuiltinTableWords; ++id) {
    const uint64_t entry = UnbuiltBuiltinEntry(id);
    ASSERT_NE(entry, 0u) << id;
    EXPECT_EQ(UnbuiltBuiltinEntry(id), entry) << id;
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
  EXPECT_EQ(entries.size(), kRegisteredBuiltins);
}

// The hexadecimal text of an integer, an object and an address is one
// routine under three names and ids.
TEST(BuiltinTables, TheThreeHexNamesShareOneEntry) {
  const BuiltinCell* hex = Find("s_Hex");
  ASSERT_NE(hex, nullptr);
  ASSERT_NE(Find("s_ObjAdr"), nullptr);
  ASSERT_NE(Find("s_Pointer"), nullptr);
  EXPECT_EQ(Find("s_ObjAdr")->entry, hex->entry);
  EXPECT_EQ(Find("s_Pointer")->entry, hex->entry);
  EXPECT_NE(Find("s_ObjAdr")->id, hex->id);
}

TEST(BuiltinTables, NumberingContinuesAcrossTables) {
  const char* const f = "int\0" "x\0";
  BuiltinCell first[4] = {{f, 11, 0, 0}, {f, 12, 0, 0}, {f, 13, 0, 0}, {}};
  BuiltinCell second[3] = {{f, 21, 0, 0}, {f, 22, 0, 0}, {}};
  BuiltinCell empty[1] = {{}};
  std::vector<uint64_t> table(64, 0);
  uint64_t next = 0;
  NumberBuiltinTable(empty, &next, table.data());
  EXPECT_EQ(next, 0u);
  NumberBuiltinTable(first, &next, table.data());
  NumberBuiltinTable(empty, &next, table.data());
  NumberBuiltinTable(second, &next, table.data());
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(first[0].id, 47u);
  EXPECT_EQ(first[2].id, 49u);
  EXPECT_EQ(second[0].id, 50u);
  EXPECT_EQ(second[1].id, 51u);
  EXPECT_EQ(table[47], 11u);
  EXPECT_EQ(table[49], 13u);
  EXPECT_EQ(table[51], 22u);
  EXPECT_EQ(table[52], 0u);
}

// A signature's fields read one by one, with null past the last.
TEST(BuiltinTables, SignatureFieldsEndWithNull) {
  const char* const s = "int\0" "x\0" "const int ptr\0";
  EXPECT_STREQ(SignatureField(s, 0), "int");
  EXPECT_STREQ(SignatureField(s, 1), "x");
  EXPECT_STREQ(SignatureField(s, 2), "const int ptr");
  EXPECT_EQ(SignatureField(s, 3), nullptr);
  EXPECT_EQ(SignatureField(s, 9), nullptr);
  EXPECT_EQ(SignatureField("\0", 0), nullptr);
}

// The list grows one 4096-byte step at a time and keeps what it holds.
TEST(BuiltinTables, TheDeclarationListGrowsInSteps) {
  const char* const f[] = {"int", "x", nullptr};
  BuiltinDeclList list{};
  for (uint64_t i = 0; i < 257; ++i) {
    ASSERT_EQ(AddBuiltinDeclTo(&list, 0, f, 1000 + i, i), 0);
    if (i == 127) {
      EXPECT_EQ(list.capacity, 4096u);
    }
    if (i == 128 || i == 255) {
      EXPECT_EQ(list.capacity, 8192u);
    }
  }
  EXPECT_EQ(list.capacity, 12288u);
  EXPECT_EQ(list.used, 257u * 32);
  for (uint64_t i = 0; i < 257; ++i) {
    EXPECT_EQ(list.block[i].id, 1000 + i);
    EXPECT_EQ(list.block[i].entry, i);
    EXPECT_EQ(list.block[i].fields, f);
  }
  ReleaseBuiltinDeclList(&list);
  EXPECT_EQ(list.block, nullptr);
}

// Compiled code hands its thread context as the result record; the caller
// takes the call's value from its fourth word, also for fprint and fclose,
// which do not store it themselves.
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

namespace {

const FuncRecord* Declared(const TYantCompiler* c, const char* name, int64_t id) {
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->name != nullptr && std::strcmp(f->name, name) == 0 && f->id == id) return f;
  }
  return nullptr;
}

int64_t ParamCount(const FuncRecord* f) {
  int64_t n = 0;
  for (const VarRecord* v = f->params; v != nullptr; v = v->next) ++n;
  return n;
}

}  // namespace

// Every element of the declaration list carries its cell's fields one by
// one, null-ended, with "CVN_UINT" read as "int" in the file and directory
// table; a second listing keeps the same elements.
TEST(BuiltinTables, TheDeclarationListSplitsEveryCellsSignature) {
  ListBuiltinTables(nullptr);
  ASSERT_EQ(g_BuiltinDeclList.used, 578u * 32);
  // Whole steps of the list, as many as the cells fill.
  EXPECT_EQ(g_BuiltinDeclList.capacity, (578u * 32 + kDeclListStep - 1) / kDeclListStep * kDeclListStep);
  const BuiltinDeclEntry* first = g_BuiltinDeclList.block;
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  uint64_t at = 0;
  int64_t unsignedWords = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c, ++at) {
      const BuiltinDeclEntry& e = g_BuiltinDeclList.block[at];
      const char* name = SignatureField(c->signature, 1);
      EXPECT_EQ(e.id, c->id) << name;
      EXPECT_EQ(e.entry, c->entry) << name;
      EXPECT_EQ(e.flag, c->flag) << name;
      int64_t k = 0;
      for (; SignatureField(c->signature, k) != nullptr; ++k) {
        ASSERT_NE(e.fields[k], nullptr) << name << " field " << k;
        std::string want = SignatureField(c->signature, k);
        if (t == kUnsignedWordTable && want.find("CVN_UINT") != std::string::npos) {
          ++unsignedWords;
          want.replace(want.find("CVN_UINT"), 8, "int");
        }
        EXPECT_EQ(want, e.fields[k]) << name << " field " << k;
      }
      EXPECT_EQ(e.fields[k], nullptr) << name;
    }
  }
  EXPECT_GT(unsignedWords, 0);
  ListBuiltinTables(nullptr);
  EXPECT_EQ(g_BuiltinDeclList.used, 578u * 32);
  EXPECT_EQ(g_BuiltinDeclList.block, first);
}

// The compile's preparation lists the seven tables once per process and
// the declaration makes one record per cell, with its id, its entry and its
// parameters as the signature gives them; the file and directory functions
// are declared with their "CVN_UINT" words read as "int".
TEST(BuiltinTables, TheDeclarationMakesTheCompilersBuiltinRecords) {
  SetExeDir(ZAV_DATA_DIR "/");  // the compiler's instruction tables
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  CompilePrepare(c, "decl.zav");
  const uint64_t listed = g_BuiltinDeclList.used;
  EXPECT_EQ(listed, 578u * 32);
  DeclareBuiltinTables(c);
  int64_t builtins = 0;
  for (const FuncRecord* f = c->funcList; f != nullptr; f = f->next) {
    if (f->kind == 3 && f->id >= 47) ++builtins;
  }
  EXPECT_EQ(builtins, 578 - 1);
  const FuncRecord* size = Declared(c, "sizeof", 47);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->kind, 7);
  const FuncRecord* createDir = Declared(c, "CreateDir", 508);
  ASSERT_NE(createDir, nullptr);
  EXPECT_EQ(createDir->returnType, TypeCode::Int);
  EXPECT_EQ(ParamCount(createDir), 2);
  EXPECT_EQ(createDir->entry, reinterpret_cast<void*>(Find("CreateDir")->entry));
  const FuncRecord* clear = Declared(c, "ClearAttribute", 519);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(ParamCount(clear), 3);
  for (const VarRecord* p = clear->params; p != nullptr; p = p->next) {
    EXPECT_TRUE(p->type == TypeCode::Int || p->type == TypeCode::String);
  }
  const FuncRecord* execFunc = Declared(c, "ExecFunc", 518);
  ASSERT_NE(execFunc, nullptr);
  EXPECT_EQ(execFunc->variadicKind, 2);
  EXPECT_EQ(ParamCount(execFunc), 1);
  const FuncRecord* cancel = Declared(c, "CancelOperation", 520);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->returnType, TypeCode::Void);
  const FuncRecord* winError = Declared(c, "GetWinStrError", 521);
  ASSERT_NE(winError, nullptr);
  EXPECT_EQ(winError->returnType, TypeCode::String);

  const FuncRecord* printf = Declared(c, "printf", 63);
  ASSERT_NE(printf, nullptr);
  EXPECT_EQ(printf->variadicKind, 3);
  EXPECT_EQ(ParamCount(printf), 2);
  EXPECT_EQ(printf->entry, reinterpret_cast<void*>(Find("printf")->entry));

  const FuncRecord* array = Declared(c, "array", 195);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->variadicKind, 1);
  EXPECT_EQ(array->variadicVariants, 1);
  EXPECT_EQ(ParamCount(array), 0);
  EXPECT_EQ(array->returnType, TypeCode::Variant);

  const FuncRecord* apush = Declared(c, "apush", 199);
  ASSERT_NE(apush, nullptr);
  EXPECT_EQ(apush->variadicKind, 4);
  EXPECT_EQ(ParamCount(apush), 1);

  const FuncRecord* print = Declared(c, "s_Print", 418);
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->variadicKind, 3);
  EXPECT_EQ(ParamCount(print), 1);
  EXPECT_EQ(print->returnType, TypeCode::String);

  // "char *" and "char*": the same pointer parameter.
  const FuncRecord* toStr = Declared(c, "CharToStr", 289);
  const FuncRecord* symFind = Declared(c, "b_SymFind", 439);
  ASSERT_NE(toStr, nullptr);
  ASSERT_NE(symFind, nullptr);
  ASSERT_NE(toStr->params, nullptr);
  ASSERT_NE(symFind->params, nullptr);
  EXPECT_EQ(toStr->params->type, symFind->params->type);
  EXPECT_EQ(toStr->params->storage, symFind->params->storage);
  EXPECT_EQ(toStr->params->level, symFind->params->level);

  const FuncRecord* fclose = Declared(c, "fclose", 66);
  ASSERT_NE(fclose, nullptr);
  EXPECT_EQ(fclose->returnType, TypeCode::Void);
  ReleaseCompiler(c);

  // A second compile finds the list filled: nothing is appended again.
  TYantCompiler* again = TYantCompiler::Create();
  ASSERT_NE(again, nullptr);
  CompilePrepare(again, "decl.zav");
  EXPECT_EQ(g_BuiltinDeclList.used, listed);
  ReleaseCompiler(again);
}

TEST(SystemModule, Sha1HexOfText) {
  char out[41] = {};
  out[40] = 'x';
  Sha1HexOfText("", out);
  EXPECT_EQ(std::string(out, 40), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(out[40], 'x') << "no NUL is written after the digits";
  Sha1HexOfText("abc", out);
  EXPECT_EQ(std::string(out, 40), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(IncludeScan, OnlyIzavFilesAndTheMaskCutOff) {
  IncludeScanEntry e{};
  struct Row {
    const char* name;
    uint32_t attributes;
    int64_t include;
  } rows[] = {{"lib.izav", 0, 1}, {"a.b.izav", 0, 1}, {"lib.zav", 0, 0}, {"izav", 0, 0},
              {"lib.izavx", 0, 0}, {"lib.IZAV", 0, 0}, {"dir.izav", 0x10, 0}, {"lib.izav", 0x20, 1}};
  for (const Row& r : rows) {
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.name, r.name);
    e.attributes = r.attributes;
    EXPECT_EQ(IsIncludeFileEntry(&e), r.include) << r.name;
    EXPECT_EQ(OnIncludeFileFound("/src/*.*", &e, 0), 0) << r.name;
  }
  char out[32];
  ASSERT_EQ(IncludeScanPath("/src/*.*", "lib.izav", out, sizeof out), 1);
  EXPECT_STREQ(out, "/src/lib.izav");
  ASSERT_EQ(IncludeScanPath("/src/", "lib.izav", out, sizeof out), 1);
  EXPECT_STREQ(out, "/src/lib.izav");
  EXPECT_EQ(IncludeScanPath("/a/very/long/search/path/", "lib.izav", out, sizeof out), 0)
      << "nothing is written past the block";
  EXPECT_EQ(IncludeScanAccept(0, 0, 0), 1);
  EXPECT_EQ(IncludeScanDone(0, 0), 0);
}

namespace {

int64_t MethodCount(const ClassRecord* c) {
  int64_t n = 0;
  for (const FuncRecord* m = c->methods; m != nullptr; m = m->next) ++n;
  return n;
}

}  // namespace

// The class list in its order, each class declared with its methods; the
// compile declares them as binary classes (kind 2).
TEST(BuiltinTables, TheBuiltClassesStandInTheClassList) {
  const BinaryClassDesc* const* list = BuiltinClassList();
  struct Row {
    const char* name;
    int64_t methods;
  } rows[] = {{"V_System", 20}, {"V_File", 15},  {"V_Semaphore", 4},    {"V_Event", 3},
              {"B_Hier", 17},   {"V_Ini", 4},    {"V_Syntax", 21},      {"V_Crypto", 14},
              {"V_NetConn", 8}, {"V_Argon2", 40}, {"V_Calc", 1},        {"V_PackVariant", 4},
              {"V_GM", 40},     {"V_Form", 100}, {"V_GPU", 10},         {"V_ImgOp", 68},
              {"V_PNG", 3},     {"Arena", 63}};
  int64_t i = 0;
  for (const Row& r : rows) {
    ASSERT_NE(list[i], nullptr) << r.name;
    EXPECT_STREQ(list[i]->Name, r.name);
    EXPECT_NE(list[i]->Constructor, 0u) << r.name;
    int64_t n = 0;
    for (const uint64_t* m = list[i]->Methods; m[0] != 0; m += 2) {
      EXPECT_NE(m[1], 0u) << r.name << " method " << n + 1 << " has an entry";
      ++n;
    }
    EXPECT_EQ(n, r.methods) << r.name;
    ++i;
  }
  EXPECT_EQ(list[i], nullptr);

  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  CompilePrepare(c, "classes.zav");
  for (const Row& r : rows) {
    const ClassRecord* found = nullptr;
    for (const ClassRecord* k = c->classList; k != nullptr; k = k->nextClass) {
      if (k->name != nullptr && std::strcmp(k->name, r.name) == 0) found = k;
    }
    ASSERT_NE(found, nullptr) << r.name;
    EXPECT_EQ(found->kind, 2) << r.name;
    EXPECT_EQ(MethodCount(found), r.methods) << r.name;
  }
  ReleaseCompiler(c);
}

TEST(SignatureSplit, FieldsAndTheArenaSteps) {
  SignatureArena arena{};
  EXPECT_EQ(SplitSignatureInto(&arena, "int|sizeof"), nullptr) << "no block yet";
  ASSERT_EQ(TakeSignatureArena(&arena), 1);
  const char* const* f = SplitSignatureInto(&arena, "int|sizeof");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f[0], "int");
  EXPECT_STREQ(f[1], "sizeof");
  EXPECT_EQ(f[2], nullptr);
  EXPECT_EQ(arena.offset, 16u + 3 * 8) << "11 bytes raised to 16, then three addresses";
  f = SplitSignatureInto(&arena, "int|x||y|");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f[1], "x");
  EXPECT_STREQ(f[2], "");
  EXPECT_STREQ(f[3], "y");
  EXPECT_STREQ(f[4], "");
  EXPECT_EQ(f[5], nullptr);
  // A signature that does not fit what is left is refused and writes nothing.
  arena.offset = kSignatureArenaBytes - 16;
  EXPECT_EQ(SplitSignatureInto(&arena, "int|s_Len|const string ptr"), nullptr);
  EXPECT_EQ(arena.offset, kSignatureArenaBytes - 16);
  FreeS(arena.base);
}

TEST(SignatureSplit, TheSplitSignatureIsDeclared) {
  ASSERT_EQ(TakeSignatureArena(&g_SignatureArena), 1);
  SetExeDir(ZAV_DATA_DIR "/");
  TYantCompiler* c = TYantCompiler::Create();
  ASSERT_NE(c, nullptr);
  auto* size = static_cast<FuncRecord*>(SplitBuiltinSignature(c, 1, 47, "int|sizeof"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->kind, 7);
  auto* print = static_cast<FuncRecord*>(SplitBuiltinSignature(c, 0, 410, "string|s_Print|const string ptr|const ... ptr"));
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->id, 410);
  EXPECT_EQ(print->variadicKind, 3);
  EXPECT_EQ(print->entry, nullptr);
  EXPECT_EQ(SplitBuiltinSignature(c, 0, 411, "...|bad"), nullptr) << "a return field ... is refused";
  ReleaseCompiler(c);
  FreeS(g_SignatureArena.base);
  g_SignatureArena = SignatureArena{};
}
