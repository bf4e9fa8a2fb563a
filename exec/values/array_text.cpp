// Arrays made from and read as text: the array of string pieces that the
// splitting built-in builds in one step, the array of C strings that the
// driver makes of the script's arguments, and the header lookup by array
// number that the joining built-in reads.
#include <cstring>

#include "exec/detail/array_internal.h"
#include "exec/library_builtins.h"
#include "memory/memory.h"
#include "platform/platform.h"

using namespace zav;
using namespace zav::exec;

extern "C" {

int64_t VarrayFromPieces(Variant* v, const char* text, const uint64_t* lengths, uint64_t count,
                         uint64_t gap) {
  if (VariantTypeCode(v) == kTypeArray) (void)ArrElemRelease(v, 17);
  NewVarray(v);
  v->value2 = 0;
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || v->value == 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(ArrBlockBytes(count));
  auto* h = static_cast<VarrayHeader*>(AllocSLargePages(static_cast<int64_t>(bytes)));
  if (h == nullptr) return 0;
  ArrAdviseLarge(h, bytes, true);
  std::memset(h, 0, sizeof(VarrayHeader));
  h->ArrNum = count;
  h->RefNum = 1;
  h->Owner = CurThreadId();
  Variant* cells = VarrayCells(h);
  const char* piece = text;
  for (uint64_t i = 0; i < count; ++i) {
    cells[i].type = kTypeString;
    cells[i].value = lengths[i];
    cells[i].value2 = 0;
    char* chunk = AllocCh(&cells[i].value2, static_cast<int64_t>(lengths[i] + 1));
    if (chunk == nullptr) {
      cells[i].value = 0;
    } else {
      if (lengths[i] != 0) std::memcpy(chunk, piece, lengths[i]);
      chunk[lengths[i]] = 0;
    }
    piece += lengths[i] + gap;
  }
  ArrSetTableWord(exec, v->value - 1, Word(h));
  return 0;
}

VarrayHeader* VarrayHeaderOfNumber(uint64_t num) {
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || num == 0) return nullptr;
  const uint64_t word = ArrTableWord(exec, num - 1);
  return ArrHdrSaneIn(exec, word) ? Hdr(word) : nullptr;
}

// The block is installed under the executive semaphore; without an
// executive the variant stays empty.
void MakeStrArrayVariant(Variant* v, char* const* words, int64_t count) {
  (void)ClearVariant(v);
  TScriptExec* exec = ArrCurExec();
  if (exec == nullptr || count < 0) return;
  ExecSemScope scope = ExecSemEnter(exec, true, true);
  NewVarray(v);
  const auto n = static_cast<uint64_t>(count);
  if (v->value != 0) {
    VarrayHeader* h = ArrNewBlock(exec, v->value - 1, n, CurThreadId());
    Variant* cells = VarrayCells(h);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t length = words[i] != nullptr ? std::strlen(words[i]) : 0;
      cells[i].type = kTypeString;
      cells[i].value = length;
      char* chunk = AllocCh(&cells[i].value2, static_cast<int64_t>(length + 1));
      if (chunk == nullptr) {
        cells[i].value = 0;
        continue;
      }
      if (length != 0) std::memcpy(chunk, words[i], length);
      chunk[length] = 0;
    }
    __atomic_store_n(&h->ArrNum, n, __ATOMIC_RELEASE);
  }
  ExecSemLeave(exec, scope);
}

}  // extern "C"
