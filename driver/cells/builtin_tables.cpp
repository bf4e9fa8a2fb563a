// The built-in tables of a process: the combined table that compiled code
// calls built-ins through (ExecFuncTable word 237), the numbering that
// gives every registration cell its id, the declaration list that every
// compilation declares, and the built-in classes.
//
// The built-in classes are those of the engine's class folders, in the
// order of the class list (V_System, V_File, V_Semaphore, V_Event, B_Hier,
// V_Ini, V_Syntax, V_Crypto, V_NetConn, V_Argon2, V_Calc, V_PackVariant,
// V_GM, V_Form, V_GPU, V_ImgOp, V_PNG, Arena), which numbers them in the
// compiler. The plug-ins linked into the engine are the
// network library (V_Socket, V_Server, V_Network) and V_ZAVV.
//
// The combined table and the declaration list are made once per process
// under one lock and only read afterwards: the first compile or the first
// run makes them, before any other script thread exists, and a compile
// that runs on a script thread later finds them made.
#include <cstring>

#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"

#include "builtins/builtins.h"
#include "driver/driver.h"
#include "frontend/frontend.h"
#include "image/image.h"
#include "image/zavv.h"
#include "memory/memory.h"
#include "net/net.h"
#include "parse/parse.h"
#include "persist/persist.h"
#include "text/text.h"
#include "ui/ui.h"

using namespace zav;

namespace {

PlatformMutex g_BuiltinTablesLock{};  // zero-filled: an unlocked plain mutex
uint64_t* g_CombinedTable = nullptr;  // null until built
bool g_DeclListFilled = false;
uint64_t g_DeclListBytes = 0;  // what the list's declarations take of a block, at most

// Allocator pages for that many bytes (PgMemoryAlloc counts its 16 KB
// pages).
int64_t PagesFor(uint64_t bytes) { return static_cast<int64_t>((bytes + kPgPageSize - 1) / kPgPageSize); }

// The file and directory functions return and take "CVN_UINT", a word
// the signature reader does not know; they are declared with it read as
// "int", the same 64-bit word in the same result place.
bool IsWordTable(int64_t index) { return index == kUnsignedWordTable; }

constexpr int64_t kWordTableCells = 14;
constexpr int64_t kWordTableFields = 10;  // the longest signature has 8 fields, then null
const char* g_WordTableFields[kWordTableCells][kWordTableFields] = {};

const char* IntForUnsignedWord(const char* field) {
  const struct {
    const char* from;
    const char* to;
  } kForms[] = {{"CVN_UINT", "int"}, {"const CVN_UINT ptr", "const int ptr"}, {"CVN_UINT ptr", "int ptr"}};
  for (const auto& f : kForms)
    if (std::strcmp(field, f.from) == 0) return f.to;
  return field;
}

// The fields of cell i of the file and directory table with CVN_UINT read
// as int; made once, under the tables' lock.
const char* const* WordTableFields(int64_t i, const char* const* fields) {
  const char** out = g_WordTableFields[i];
  int64_t k = 0;
  for (; fields[k] != nullptr && k + 1 < kWordTableFields; ++k) out[k] = IntForUnsignedWord(fields[k]);
  out[k] = nullptr;
  return out;
}

// The split fields of every cell, one null-ended list after another in
// joining order; made once, under the tables' lock, and kept for good
// (the declaration list points into it).
const char** g_FieldLists = nullptr;

const char* const* FieldListsLocked() {
  if (g_FieldLists != nullptr) return g_FieldLists;
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  // Counted by the same walk that fills the lists below: its fields and
  // the null after them.
  uint64_t words = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c) {
      for (const char* p = c->signature; *p != 0; p += std::strlen(p) + 1) ++words;
      ++words;
    }
  }
  auto* lists = static_cast<const char**>(PgMemoryAlloc(PagesFor(8 * words)));
  if (lists == nullptr) {
    platform_fprintf(platform_stderr, "zav: no memory for the built-in signatures\n");
    platform_exit(1);
  }
  uint64_t at = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c) {
      for (const char* p = c->signature; *p != 0; p += std::strlen(p) + 1) lists[at++] = p;
      lists[at++] = nullptr;
    }
  }
  g_FieldLists = lists;
  return lists;
}

void BuildLocked() {
  if (g_CombinedTable != nullptr) return;
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  uint64_t n = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
    for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c) ++n;
  }
  // Zero-filled: words 0 to 46 stay 0 until an executive fills the math.
  auto* table = static_cast<uint64_t*>(PgMemoryAlloc(PagesFor(8 * (kFirstBuiltinId + n))));
  if (table == nullptr) {
    platform_fprintf(platform_stderr, "zav: no memory for the built-in function table\n");
    platform_exit(1);
  }
  uint64_t next = 0;
  for (int64_t t = 0; t < kRegistrationTableCount; ++t) NumberBuiltinTable(tables[t], &next, table);
  g_CombinedTable = table;
}

template <typename F>
uint64_t Entry(F f) {
  return reinterpret_cast<uint64_t>(f);
}

const BuiltinPluginEntry kLinkedPlugins[3] = {
    {"V_Network", "libV_Network.so", Entry(&net::VnInit), Entry(&net::VnGetConstructor), Entry(&net::VnCleanup)},
    {"V_ZAVV", "v_zavv.so", Entry(&zavv::ZavvInit), Entry(&zavv::ZavvGetConstructor), Entry(&zavv::ZavvCleanup)},
    {nullptr, nullptr, 0, 0, 0}};

}  // namespace

extern "C" {

const BuiltinPluginEntry* BuiltinPluginTable() { return kLinkedPlugins; }

BuiltinDeclList g_BuiltinDeclList{};

BuiltinCell* const* BuiltinRegistrationTables() {
  static BuiltinCell* const tables[kRegistrationTableCount] = {
      g_SizeofCells, g_SystemCells, g_StringCellsB, g_StringCellsA,
      g_FileCells,   g_VectorCells, g_LateSystemCells,
  };
  return tables;
}

// A cell whose routine is not built yet gets the entry that halts and
// names it, in the cell as in the table, so that the declaration binds the
// same entry that the table holds.
void NumberBuiltinTable(BuiltinCell* cells, uint64_t* next, uint64_t* idTable) {
  uint64_t i = 0;
  for (; cells[i].signature != nullptr; ++i) {
    const uint64_t id = kFirstBuiltinId + *next + i;
    if (cells[i].entry == 0) cells[i].entry = UnbuiltBuiltinEntry(id);
    idTable[id] = cells[i].entry;
    cells[i].id = id;
  }
  *next += i;
}

uint64_t* BuildBuiltinTable() {
  if (__atomic_load_n(&g_CombinedTable, __ATOMIC_ACQUIRE) != nullptr) return g_CombinedTable;
  (void)platform_pthread_mutex_lock(&g_BuiltinTablesLock);  // a plain mutex: cannot fail here
  BuildLocked();
  (void)platform_pthread_mutex_unlock(&g_BuiltinTablesLock);
  return g_CombinedTable;
}

int64_t AddBuiltinDeclTo(BuiltinDeclList* list, uint64_t flag, const char* const* fields, uint64_t id,
                         uint64_t entry) {
  if (list->block == nullptr || list->used + sizeof(BuiltinDeclEntry) > list->capacity) {
    const uint64_t steps = list->block == nullptr ? 1 : (list->used + sizeof(BuiltinDeclEntry)) / kDeclListStep + 1;
    auto* grown = static_cast<BuiltinDeclEntry*>(PgMemoryAlloc(PagesFor(steps * kDeclListStep)));
    if (grown == nullptr) {
      platform_fprintf(platform_stderr, "zav: no memory for the built-in declaration list\n");
      platform_exit(1);
    }
    if (list->block != nullptr) {
      CopyBytes(grown, list->block, list->capacity);
      (void)PgMemoryFree(list->block);  // a release: nothing to act on if it fails
    }
    list->block = grown;
    list->capacity = steps * kDeclListStep;
  }
  list->block[list->used / sizeof(BuiltinDeclEntry)] = BuiltinDeclEntry{id, fields, flag, entry};
  list->used += sizeof(BuiltinDeclEntry);
  return 0;
}

void ReleaseBuiltinDeclList(BuiltinDeclList* list) {
  if (list->block != nullptr) (void)PgMemoryFree(list->block);
  *list = BuiltinDeclList{};
}

// The list is filled once per process: a second compile finds it filled
// and declares the same cells, never a second copy of them.
void ListBuiltinTables(TYantCompiler*) {
  (void)BuildBuiltinTable();
  (void)platform_pthread_mutex_lock(&g_BuiltinTablesLock);
  if (!g_DeclListFilled) {
    BuiltinCell* const* tables = BuiltinRegistrationTables();
    const char* const* split = FieldListsLocked();
    // The list's blocks for every cell at once: it would otherwise grow a
    // block at a time, each growth a copy of all it held.
    if (g_BuiltinDeclList.block == nullptr) {
      uint64_t cells = 0;
      for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
        for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c) ++cells;
      }
      const uint64_t steps = (cells * sizeof(BuiltinDeclEntry) + kDeclListStep - 1) / kDeclListStep;
      if (steps > 1) {
        auto* block = static_cast<BuiltinDeclEntry*>(PgMemoryAlloc(PagesFor(steps * kDeclListStep)));
        if (block == nullptr) {
          platform_fprintf(platform_stderr, "zav: no memory for the built-in declaration list\n");
          platform_exit(1);
        }
        g_BuiltinDeclList.block = block;
        g_BuiltinDeclList.capacity = steps * kDeclListStep;
      }
    }
    for (int64_t t = 0; t < kRegistrationTableCount; ++t) {
      int64_t i = 0;
      for (const BuiltinCell* c = tables[t]; c->signature != nullptr; ++c, ++i) {
        const char* const* fields = IsWordTable(t) && i < kWordTableCells ? WordTableFields(i, split) : split;
        (void)AddBuiltinDeclTo(&g_BuiltinDeclList, c->flag, fields, c->id, c->entry);
        g_DeclListBytes += BuiltinDeclBytes(fields);
        while (*split != nullptr) ++split;
        ++split;
      }
    }
    g_DeclListFilled = true;
  }
  (void)platform_pthread_mutex_unlock(&g_BuiltinTablesLock);
}

// A refused signature is skipped: the declaration goes on with the next.
// The records are made in one block (the parser's release gives it back
// whole).
void DeclareBuiltinTables(TYantCompiler* compiler) {
  OpenBuiltinBlock(compiler, g_DeclListBytes);
  for (uint64_t i = 0; i < g_BuiltinDeclList.used / sizeof(BuiltinDeclEntry); ++i) {
    const BuiltinDeclEntry& e = g_BuiltinDeclList.block[i];
    VarRecord* owner = e.flag == 1 ? kCompileTimeOwner : nullptr;
    (void)DeclareBuiltin(compiler, owner, e.fields, static_cast<int64_t>(e.id), reinterpret_cast<void*>(e.entry));
  }
  CloseBuiltinBlock(compiler);
}

// The classes that are built, in the order of the engine's class list
// (V_System ... Arena); the others join it where they stand in that order
// as they are built.
const BinaryClassDesc* const* BuiltinClassList() {
  static const BinaryClassDesc* const classes[] = {
      SystemClassDescriptor(),      FileClassDescriptor(),        SemaphoreClassDescriptor(),
      EventClassDescriptor(),       HierClassDescriptor(),        IniClassDescriptor(),
      SyntaxClassDescriptor(),      CryptoClassDescriptor(),      net::NetConnClassDescriptor(),
      Argon2ClassDescriptor(),      CalcClassDescriptor(),        PackVariantClassDescriptor(),
      VgmClassDescriptor(),         FormClassDescriptor(),        VgpuClassDescriptor(),
      ImgOpClassDescriptor(),       PngClassDescriptor(),         ArenaClassDescriptor(),
      nullptr,
  };
  return classes;
}

void DeclareBuiltinClasses(TYantCompiler* compiler, const BinaryClassDesc* const* classes) {
  (void)DeclareBinaryClasses(compiler, classes);  // 1 always; a malformed line ends only its class
}

}  // extern "C"
