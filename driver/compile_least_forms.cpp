// Least forms of the routines of later work that the compile driver and
// the script runner call: the built-in registration tables and their
// declaration, the built-in classes, the plug-ins linked into the engine,
// the executive's built-in function table and the SBIN object writer.
// Each answers as a build without that work must: of the built-in
// functions only the print module's seven are registered (any other is an
// unknown name), no built-in class is declared, no plug-in is linked in,
// and an SBIN compile says it cannot be written.
#include "driver/detail/compile_driver.h"

#include "driver/driver.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/print_builtins.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kBuiltinTableWords = 1024;
constexpr int64_t kSystemTable = 1;  // the system-function table, second in joining order

// The print module's built-ins at the numbers they have in the combined
// table (the system-function table numbers from 48 on, in its
// registration order), in that order.
struct PrintBuiltinNumber {
  const char* name;
  int64_t id;
};
constexpr PrintBuiltinNumber kPrintNumbers[] = {
    {"fopen", 60},  {"s_fopen", 61}, {"s_fclose", 62}, {"printf", 63},
    {"fprint", 64}, {"fprintn", 65}, {"fclose", 66},
};
constexpr int64_t kPrintCount = sizeof kPrintNumbers / sizeof kPrintNumbers[0];
static_assert(kPrintCount == sizeof PrintBuiltinTable / sizeof PrintBuiltinTable[0]);

// The entry of a registered built-in: the module's routine, whose value is
// also left in the result word of the cell it is handed (compiled code
// hands its thread context), where the caller takes a call's value.
template <ScriptBuiltin F>
__attribute__((force_align_arg_pointer)) int64_t EntryOf(uint64_t* const* args, int64_t count,
                                                         uint64_t* cell) {
  const int64_t value = F(args, count, cell);
  if (cell != nullptr) cell[3] = static_cast<uint64_t>(value);
  return value;
}

ScriptBuiltin EntryOfRoutine(ScriptBuiltin f) {
  if (f == Bi_printf) return EntryOf<Bi_printf>;
  if (f == Bi_fprint) return EntryOf<Bi_fprint>;
  if (f == Bi_fprintn) return EntryOf<Bi_fprintn>;
  if (f == Bi_fopen) return EntryOf<Bi_fopen>;
  if (f == Bi_fclose) return EntryOf<Bi_fclose>;
  if (f == Bi_s_fopen) return EntryOf<Bi_s_fopen>;
  if (f == Bi_s_fclose) return EntryOf<Bi_s_fclose>;
  return nullptr;
}

// A signature cut at its bars into at most six fields (the print
// module's have five at most).
constexpr int64_t kMaxFields = 6;
constexpr int64_t kMaxSignatureBytes = 96;
struct SplitSignature {
  char text[kMaxSignatureBytes];
  const char* fields[kMaxFields + 1];
};

// false when the signature does not fit the record.
bool Split(const char* signature, SplitSignature* out) {
  int64_t n = 0;
  int64_t field = 0;
  out->fields[field++] = out->text;
  for (const char* p = signature; *p != 0; ++p) {
    if (n + 1 >= kMaxSignatureBytes) return false;
    if (*p == '|') {
      if (field == kMaxFields) return false;
      out->text[n++] = 0;
      out->fields[field++] = out->text + n;
    } else {
      out->text[n++] = *p;
    }
  }
  out->text[n] = 0;
  out->fields[field] = nullptr;
  return true;
}

bool SameName(const char* signature, const char* name) {
  const char* p = signature;
  while (*p != 0 && *p != '|') ++p;  // past the return type
  if (*p == 0) return false;
  ++p;
  while (*name != 0 && *p == *name) {
    ++p;
    ++name;
  }
  return *name == 0 && (*p == '|' || *p == 0);
}

// The registration tables, made once: the print module's records in the
// system-function table, every other table empty.
struct Tables {
  SplitSignature signatures[kPrintCount];
  BuiltinRecord system[kPrintCount + 1];
  const BuiltinRecord* list[kBuiltinTableCount];
};

// Fills the tables in place: their records point into them.
void FillTables(Tables* t) {
  static const BuiltinRecord kEmptyTable[1] = {{nullptr, 0, 0, 0}};
  int64_t used = 0;
  for (const PrintBuiltinNumber& number : kPrintNumbers) {
    for (const BuiltinEntry& e : PrintBuiltinTable) {
      if (!SameName(e.Signature, number.name) || !Split(e.Signature, &t->signatures[used])) continue;
      ScriptBuiltin entry = EntryOfRoutine(e.Entry);
      if (entry == nullptr) continue;
      t->system[used] = BuiltinRecord{t->signatures[used].fields, reinterpret_cast<uint64_t>(entry),
                                      static_cast<uint64_t>(number.id), 0};
      ++used;
      break;
    }
  }
  t->system[used] = BuiltinRecord{nullptr, 0, 0, 0};
  for (int64_t i = 0; i < kBuiltinTableCount; ++i) t->list[i] = kEmptyTable;
  t->list[kSystemTable] = t->system;
}

const Tables& RegistrationTables() {
  static Tables tables{};
  static const bool filled = (FillTables(&tables), true);
  (void)filled;
  return tables;
}

const BinaryClassDesc* const kNoClasses[1] = {nullptr};
const BuiltinPluginEntry kNoPlugins[1] = {{nullptr, nullptr, 0, 0, 0}};

}  // namespace

extern "C" {

// Least form: the six registration tables of the built-in families
// (sizeof, the system built-ins, the two string tables, the vector
// functions, the late system built-ins); until the built-in tables are
// built they hold only the print module's table, in the system table,
// each record with the number it has in the combined table.
const BuiltinRecord* const* BuiltinRegistrationTables() { return RegistrationTables().list; }

// Least form: the declaration of the built-in list to the compiler, in
// list order; until the built-in tables are built the list holds only the
// print module's table. A refused signature is skipped.
void DeclareBuiltinTables(TYantCompiler* compiler) {
  for (uint64_t i = 0; i < g_BuiltinListUsed; ++i) {
    const BuiltinRecord& r = g_BuiltinList[i];
    VarRecord* owner = r.flag == 1 ? kCompileTimeOwner : nullptr;
    (void)DeclareBuiltin(compiler, owner, r.signature, static_cast<int64_t>(r.zero),
                         reinterpret_cast<void*>(r.entry));
  }
}

// Least form: the built-in script classes (V_System, V_File, ... Arena);
// none is declared yet.
const BinaryClassDesc* const* BuiltinClassList() { return kNoClasses; }
void DeclareBuiltinClasses(TYantCompiler*, const BinaryClassDesc* const*) {}

// Least form: the plug-ins linked into the engine (V_Network, V_ZAVV);
// none yet, so the loader finds only the libraries of V_Objects/.
const BuiltinPluginEntry* BuiltinPluginTable() { return kNoPlugins; }

// Least form: the executive's built-in function table: a zero table of
// 1024 words, made once, which the executive fills with its math entries;
// until the built-in tables are built it holds only the print module's
// entries, each at its number.
uint64_t* BuildBuiltinTable() {
  static uint64_t* table = nullptr;
  if (table != nullptr) return table;
  table = static_cast<uint64_t*>(AllocSFill(8 * kBuiltinTableWords, 0));
  if (table == nullptr) return nullptr;
  const BuiltinRecord* const* tables = BuiltinRegistrationTables();
  for (int64_t i = 0; i < kBuiltinTableCount; ++i) {
    for (const BuiltinRecord* r = tables[i]; r->signature != nullptr; ++r) {
      if (r->zero < kBuiltinTableWords) table[r->zero] = r->entry;
    }
  }
  return table;
}

// Least form: the SBIN object writer; says it is not there.
int64_t CompileToSbin(TYantCompiler*, const char* name) {
  platform_fprintf(platform_stderr, "zav: this build cannot write SBIN objects yet: %s\n", name);
  __atomic_add_fetch(&HaltErrorCount, 1, __ATOMIC_RELAXED);  // the compile failed
  return 0;
}

}  // extern "C"
