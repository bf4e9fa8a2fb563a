// Backslash doubling in place, the process-wide thread-id slot, and the
// five predefined entity references of XML markup in both directions.
#include "builtins/string_args.h"
#include "builtins/text/text_builtins.h"
#include "memory/memory.h"
#include "text/text.h"

using namespace zav;
using namespace zav::strings;

namespace {

// Written only by put_thr_id; nothing else reads it.
uint64_t g_ThreadIdSlot = 0;  // atomic stores: any thread may write it

// The references in the order the reader tries them.
struct EntityRef {
  char character;
  const char* name;  // between the ampersand and the semicolon
  uint64_t length;   // of the whole reference
};
constexpr EntityRef kEntities[] = {
    {'<', "lt", 4}, {'>', "gt", 4}, {'&', "amp", 5}, {'\'', "apos", 6}, {'"', "quot", 6},
};

const EntityRef* EntityOf(char c) {
  for (const EntityRef& e : kEntities) {
    if (e.character == c) return &e;
  }
  return nullptr;
}

// The reference whose name and semicolon follow the ampersand at p; the
// NUL after a text differs from every letter, so a cut reference matches
// none.
const EntityRef* EntityAt(const char* p) {
  for (const EntityRef& e : kEntities) {
    uint64_t k = 0;
    while (e.name[k] != 0 && p[1 + k] == e.name[k]) ++k;
    if (e.name[k] == 0 && p[1 + k] == ';') return &e;
  }
  return nullptr;
}

// The source's text up to its first NUL; a source without a buffer reads
// as the empty text.
const char* SourceText(const StringSlot* s, uint64_t* n) {
  if (StrNoBuffer(SlotBuffer(s))) {
    *n = 0;
    return "";
  }
  *n = static_cast<uint64_t>(g_StrUtil.StrLen(StrText(s)));
  return StrText(s);
}

}  // namespace

extern "C" {

// Doubles every backslash over the string's whole length, zero bytes
// included; a string without a backslash keeps its chunk. The integer
// result is not set.
ZAV_ENTRY int64_t Bi_s_escape(uint64_t* const* args, int64_t, uint64_t*) {
  StringSlot* s = OutStrArg(args, 0);
  if (StrNoBuffer(SlotBuffer(s))) return 0;
  const char* text = StrText(s);
  const uint64_t length = SlotLength(s);
  uint64_t count = 0;
  for (uint64_t i = 0; i < length; ++i) count += text[i] == '\\' ? 1 : 0;
  if (count == 0 || length + count >= kStrLengthLimit) return 0;
  uint64_t fresh = 0;
  char* out = AllocCh(&fresh, static_cast<int64_t>(length + count + 1));
  if (out == nullptr || StrNoBuffer(fresh)) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < length; ++i) {
    out[n++] = text[i];
    if (text[i] == '\\') out[n++] = '\\';
  }
  out[n] = 0;
  FreeCh(SlotBufferWord(s));
  MoveCh(&fresh, SlotBufferWord(s));
  SetSlotLength(s, n);
  return 0;
}

// Stores the value in the thread-id slot. The integer result is not set.
ZAV_ENTRY int64_t Bi_put_thr_id(uint64_t* const* args, int64_t, uint64_t*) {
  __atomic_store_n(&g_ThreadIdSlot, WordArg(args, 0), __ATOMIC_RELAXED);
  return 0;
}

// The source with <, >, &, ' and " written as their references.
ZAV_ENTRY int64_t Bi_XMLCharsToSymbols(uint64_t* const* args, int64_t, uint64_t*) {
  uint64_t n = 0;
  const char* text = SourceText(StrArg(args, 0), &n);
  uint64_t room = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const EntityRef* e = EntityOf(text[i]);
    room += e != nullptr ? e->length : 1;
  }
  ConvertInto(OutStrArg(args, 1), room, [&](char* out) {
    uint64_t m = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const EntityRef* e = EntityOf(text[i]);
      if (e == nullptr) {
        out[m++] = text[i];
        continue;
      }
      out[m++] = '&';
      for (const char* p = e->name; *p != 0; ++p) out[m++] = *p;
      out[m++] = ';';
    }
    return m;
  });
  return 0;
}

// The source with the five references read back into their characters,
// once: the result is not decoded again. An ampersand that starts none of
// them is copied as it stands.
ZAV_ENTRY int64_t Bi_XMLSymbolsToChars(uint64_t* const* args, int64_t, uint64_t*) {
  uint64_t n = 0;
  const char* text = SourceText(StrArg(args, 0), &n);
  ConvertInto(OutStrArg(args, 1), n, [&](char* out) {
    uint64_t m = 0;
    for (uint64_t i = 0; i < n;) {
      const EntityRef* e = text[i] == '&' ? EntityAt(text + i) : nullptr;
      if (e == nullptr) {
        out[m++] = text[i++];
        continue;
      }
      out[m++] = e->character;
      i += e->length;
    }
    return m;
  });
  return 0;
}

}  // extern "C"
