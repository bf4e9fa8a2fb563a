// The attribute-table built-ins. An attribute table in a module image (one
// per class, one inside each member record): u64 count, u64 byte length,
// then count entries {u16 K, K key bytes and a NUL, u16 V, V value bytes and
// a NUL} in the order the compiler wrote them. A value cursor is the address
// of an entry's value-length field.
#include "exec/detail/late_binding_internal.h"

namespace zav {
namespace {

using exec::IntArg;
using exec::IntResult;
using exec::StringResult;

// Does the key of the entry at p equal the key variable (its length word
// and its text, byte for byte)?
bool KeyMatches(uint64_t p, const StringSlot* key) {
  const char* text = exec::SlotText(key);
  const uint64_t k = ImageU16(p);
  if (key == nullptr || SlotLength(key) != k) return false;
  if (text == nullptr) return k == 0;
  const char* cursor = text;
  return g_StrUtil.CmpPrefix(&cursor, reinterpret_cast<const char*>(p + 2), k, 1) == 1;
}

// The value cursor of the first entry at or after start whose key matches,
// or 0.
uint64_t FindEntry(uint64_t table, uint64_t start, const StringSlot* key) {
  if (table == 0) return 0;
  const uint64_t count = ImageAttributeTable{table}.Count();
  uint64_t p = ImageAttributeTable{table}.FirstEntryAt();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t value_at = p + ImageTextBytes(ImageU16(p));
    if ((start == 0 || p >= start) && KeyMatches(p, key)) return value_at;
    p = value_at + ImageTextBytes(ImageU16(value_at));
  }
  return 0;
}

int64_t ValueResult(const ExecFuncTable* table, uint64_t cursor) {
  if (cursor == 0) return StringResult(table, "", 0);
  return StringResult(table, reinterpret_cast<const char*>(cursor + 2), ImageU16(cursor));
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

int64_t GetClassAttribTableWith(const uint64_t* args, ExecFuncTable* table) {
  const ModuleClassRecord* c =
      exec::ClassByName(exec::SlotText(reinterpret_cast<const StringSlot*>(args[0])), true);
  return IntResult(table, c != nullptr ? static_cast<int64_t>(c->attributeTable) : 0);
}

int64_t GetClassAttribTableFHWith(const uint64_t* args, ExecFuncTable* table) {
  const auto* c = reinterpret_cast<const ModuleClassRecord*>(IntArg(args, 0));
  return IntResult(table, c != nullptr ? static_cast<int64_t>(c->attributeTable) : 0);
}

int64_t GetMmAttribTableWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t m = IntArg(args, 0);
  if (m == 0) return IntResult(table, 0);
  const uint64_t at = ImageMemberRecord{m}.AttribTableAt();
  return IntResult(table, ImageAttributeTable{at}.Count() != 0 ? static_cast<int64_t>(at) : 0);
}

int64_t FindInAttribTableWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t t = IntArg(args, 0);
  return ValueResult(table, FindEntry(t, 0, reinterpret_cast<const StringSlot*>(args[1])));
}

int64_t MFindInAttribTableWith(const uint64_t* args, ExecFuncTable* table) {
  const uint64_t t = IntArg(args, 0);
  const uint64_t start = IntArg(args, 1);
  return IntResult(table, static_cast<int64_t>(
                              FindEntry(t, start, reinterpret_cast<const StringSlot*>(args[2]))));
}

int64_t GetAttribValueWith(const uint64_t* args, ExecFuncTable* table) {
  return ValueResult(table, IntArg(args, 0));
}

}  // extern "C"
