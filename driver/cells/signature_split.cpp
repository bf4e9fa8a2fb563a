// Signatures written as one text ("int|s_Len|const string ptr") become the
// split form that registration cells carry: the text is copied into the
// signature arena with each "|" turned into a NUL, followed by the array of
// its field addresses, and the built-in is declared from that array. The
// arena only grows; nothing in it is freed.
#include "driver/cells/builtin_cells.h"

#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;

namespace {

uint64_t RoundUp8(uint64_t n) { return (n + 7) / 8 * 8; }

}  // namespace

extern "C" {

SignatureArena g_SignatureArena{};

int64_t TakeSignatureArena(SignatureArena* arena) {
  auto* base = static_cast<char*>(AllocSFill(static_cast<int64_t>(kSignatureArenaBytes), 0));
  if (base == nullptr) return 0;
  arena->base = base;
  arena->offset = 0;
  return 1;
}

const char* const* SplitSignatureInto(SignatureArena* arena, const char* text) {
  if (arena->base == nullptr || text == nullptr) return nullptr;
  uint64_t length = 0;
  uint64_t fields = 1;
  for (; text[length] != 0; ++length) {
    if (text[length] == '|') ++fields;
  }
  // The copy and its NUL, raised to 8 bytes, then the field array and its
  // null address; a signature that does not fit is refused whole.
  const uint64_t copyAt = arena->offset;
  const uint64_t arrayAt = RoundUp8(copyAt + length + 1);
  const uint64_t end = arrayAt + (fields + 1) * 8;
  if (end > kSignatureArenaBytes) return nullptr;
  char* copy = arena->base + copyAt;
  auto* array = reinterpret_cast<const char**>(arena->base + arrayAt);
  uint64_t field = 0;
  array[field++] = copy;
  for (uint64_t i = 0; i < length; ++i) {
    if (text[i] == '|') {
      copy[i] = 0;
      array[field++] = copy + i + 1;
    } else {
      copy[i] = text[i];
    }
  }
  copy[length] = 0;
  array[field] = nullptr;
  arena->offset = end;
  return array;
}

void* SplitBuiltinSignature(TYantCompiler* compiler, uint64_t flag, int64_t id, const char* text) {
  const char* const* fields = SplitSignatureInto(&g_SignatureArena, text);
  if (fields == nullptr) return nullptr;
  VarRecord* owner = flag == 1 ? kCompileTimeOwner : nullptr;
  return DeclareBuiltin(compiler, owner, fields, id, nullptr);
}

}  // extern "C"
