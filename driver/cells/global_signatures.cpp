// The numbered set of the global built-ins: 550 signatures declared to a
// compiler in one call, each written joined ("int|s_Len|const string ptr")
// and split into the signature arena with its id and no entry. The set is
// the registration cells of the declared lists but for the last eight cells
// of the first system list (spin_unlock ... ConsoleEcho) and the cells
// fsync ... cvn_txn_durable and SecretRandHex of the second; the file and
// directory functions stand in it neither.
//
// Each row carries the id of its registration cell, never an id counted
// over the set's own rows: a call compiled from a row reads the combined
// table at that id, which holds the entry of the very built-in the row
// names (s_Print is 418 there, not the 410 of its place in the set).
#include "driver/cells/builtin_cells.h"
#include "driver/compile/compile_driver.h"

using namespace zav;

namespace {

// A run of consecutive cells of one registration table that the set holds.
struct GlobalRun {
  int64_t table;  // index in joining order
  int64_t first;  // the run's first cell in that table
  int64_t cells;
};

constexpr GlobalRun kGlobalRuns[] = {
    {0, 0, 1},    // sizeof
    {1, 0, 358},  // DisablePrint ... array_extended_shrink
    {2, 0, 87},   // string list B: s_Sym2Int ... U
    {3, 0, 7},    // string list A: s_P ... s_SetFormat
    {5, 0, 87},   // mix ... cvn_txn_begin2
    {6, 0, 8},    // CompileZAVToBuf ... ThreadIntSet
    {6, 13, 2},   // s_UCaseU, s_LCaseU
};

// The longest joined row has 113 bytes.
constexpr uint64_t kJoinedBytes = 512;

// The signature's fields joined with "|" into out (size bytes with the
// NUL); false when they do not fit.
bool JoinFields(const char* signature, char* out, uint64_t size) {
  uint64_t n = 0;
  const char* field = signature;
  for (int64_t f = 0; (field = SignatureField(signature, f)) != nullptr; ++f) {
    if (f != 0) {
      if (n + 1 >= size) return false;
      out[n++] = '|';
    }
    for (const char* p = field; *p != 0; ++p) {
      if (n + 1 >= size) return false;
      out[n++] = *p;
    }
  }
  out[n] = 0;
  return true;
}

}  // namespace

extern "C" {

const char* GlobalBuiltinRow(int64_t index, char* out, uint64_t size, uint64_t* id, uint64_t* flag) {
  if (index < 0) return nullptr;  // no row: a negative index would read before the first table
  BuiltinCell* const* tables = BuiltinRegistrationTables();
  for (const GlobalRun& run : kGlobalRuns) {
    if (index >= run.cells) {
      index -= run.cells;
      continue;
    }
    const BuiltinCell& cell = tables[run.table][run.first + index];
    if (cell.signature == nullptr || !JoinFields(cell.signature, out, size)) return nullptr;
    *id = cell.id;
    *flag = cell.flag;
    return out;
  }
  return nullptr;
}

// A refused row is skipped and the next one follows; none of the set is.
int64_t DeclareGlobalBuiltins(TYantCompiler* compiler) {
  (void)BuildBuiltinTable();  // the cells take their ids here, once per process
  if (TakeSignatureArena(&g_SignatureArena) == 0) return 0;
  char text[kJoinedBytes];
  for (int64_t i = 0; i < kGlobalBuiltinRows; ++i) {
    uint64_t id = 0;
    uint64_t flag = 0;
    if (GlobalBuiltinRow(i, text, sizeof text, &id, &flag) == nullptr) continue;
    (void)SplitBuiltinSignature(compiler, flag, static_cast<int64_t>(id), text);
  }
  return 0;
}

}  // extern "C"
