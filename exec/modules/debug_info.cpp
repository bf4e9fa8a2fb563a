// A module's debug information and the lookup of a code address that rests
// on it.
//
// Debug-information file (no writer exists in the engine; this reader and
// the compiler agree on it): a u64 function count, then records, each
// starting with a u64 kind:
//
//   40-byte records  {kind, number, offset, length, name offset}
//   kind 4, 64 bytes {kind, number, offset, length, name offset, 3 x u64}
//   kind 5, 48 bytes skipped
//   kind 10, a class: 56-byte header with the u16 name length at byte 48,
//            then the NUL-terminated name
//
// Kind 1 sets the code origin to the code base + offset, kind 7 advances
// it by length, kind 9 closes the current function. Every other kind is a
// function or an item nested in one, entered at its number and in the code
// index chain of the origin (one chain per 120 bytes of code); the origin
// then advances by its length, except after kinds 8 and 11. The name
// offset of a record counts from the start of the file (0: no name).
#include "exec/detail/exec_internal.h"
#include "text/text.h"

namespace zav {
namespace {

constexpr uint64_t kCodeIndexBytes = 120;

}  // namespace

void TScriptExec::LoadDebugInfo(uint64_t index, const char* path) {
  if (index >= ModuleCount) return;
  int64_t size = 0;
  char* file = ReadFileToBuf(path, &size);
  if (file == nullptr) return;
  ModuleRecord& m = ModuleTable[index];
  // The reader counts the NUL it adds.
  const uint64_t bytes = size > 0 ? static_cast<uint64_t>(size) - 1 : 0;
  if (bytes < 8) {
    PgMemoryFree(file);
    return;
  }
  const uint64_t heads = m.codeSize / kCodeIndexBytes + 1;
  auto** index_heads = static_cast<exec::DebugRecord**>(AllocSFill(static_cast<int64_t>(8 * heads), 0));
  g_StrUtil.ZeroMem(index_heads, 8 * heads);
  uint64_t count;
  CopyBytes(&count, file, 8);
  if (count > bytes) count = bytes;  // a count no file of this size can hold
  auto** table = static_cast<exec::DebugRecord**>(AllocSFill(static_cast<int64_t>(8 * (count + 1)), 0));
  g_StrUtil.ZeroMem(table, 8 * (count + 1));
  m.debugIndex = reinterpret_cast<uint64_t>(index_heads);
  m.debugCount = count;
  m.debugTable = reinterpret_cast<uint64_t>(table);

  auto** hash = reinterpret_cast<exec::DebugClass**>(ClassNameHash);
  if (hash == nullptr) {
    hash = static_cast<exec::DebugClass**>(AllocSFill(256 * 8, 0));
    g_StrUtil.ZeroMem(hash, 256 * 8);
    ClassNameHash = reinterpret_cast<uint64_t>(hash);
  }

  uint64_t origin = m.codeBase;
  bool origin_valid = true;
  exec::DebugRecord* function = nullptr;
  exec::DebugRecord* owner_class = nullptr;
  uint64_t at = 8;
  auto word = [&](uint64_t offset) {
    uint64_t v;
    CopyBytes(&v, file + offset, 8);
    return v;
  };
  auto name_at = [&](uint64_t offset) -> const char* {
    if (offset == 0 || offset >= bytes) return nullptr;
    const uint64_t n = g_StrUtil.StrLen(file + offset);
    auto* copy = static_cast<char*>(AllocSFill(static_cast<int64_t>(n + 1), 0));
    CopyBytes(copy, file + offset, n);
    copy[n] = 0;
    return copy;
  };
  while (at + 8 <= bytes) {
    const uint64_t kind = word(at);
    if (kind == exec::kDebugSkip) {
      at += 48;
      continue;
    }
    if (kind == exec::kDebugClass) {
      if (at + 56 > bytes) break;
      uint16_t n;
      CopyBytes(&n, file + at + 48, 2);
      if (at + 56 + n + 1 > bytes) break;
      const char* class_name = file + at + 56;
      exec::DebugClass** chain = &hash[static_cast<uint8_t>(class_name[0])];
      exec::DebugClass* found = *chain;
      for (; found != nullptr; found = found->next) {
        uint64_t k = 0;
        while (k < n && found->name[k] == class_name[k]) ++k;
        if (k == n && found->name[n] == 0) break;
      }
      if (found == nullptr) {
        found = static_cast<exec::DebugClass*>(AllocSFill(sizeof(exec::DebugClass), 0));
        auto* copy = static_cast<char*>(AllocSFill(n + 1, 0));
        CopyBytes(copy, class_name, n);
        copy[n] = 0;
        found->name = copy;
        found->next = *chain;
        *chain = found;
      }
      auto* r = static_cast<exec::DebugRecord*>(AllocSFill(sizeof(exec::DebugRecord), 0));
      g_StrUtil.ZeroMem(r, sizeof(exec::DebugRecord));
      r->kind = kind;
      r->text = found->name;
      owner_class = r;
      at += 56 + n + 1;
      continue;
    }
    const uint64_t length_bytes = kind == exec::kDebugItem ? 64 : 40;
    if (at + length_bytes > bytes) break;
    const uint64_t number = word(at + 8);
    const uint64_t offset = word(at + 16);
    const uint64_t length = word(at + 24);
    if (kind == exec::kDebugOrigin) {
      origin = m.codeBase + offset;
      origin_valid = true;
    } else if (kind == exec::kDebugAdvance) {
      origin += length;
    } else if (kind == exec::kDebugEnd) {
      function = nullptr;
      origin_valid = false;
    } else {
      auto* r = static_cast<exec::DebugRecord*>(AllocSFill(sizeof(exec::DebugRecord), 0));
      g_StrUtil.ZeroMem(r, sizeof(exec::DebugRecord));
      r->kind = kind;
      r->number = number;
      r->length = length;
      r->entry = origin;
      r->text = name_at(word(at + 32));
      exec::DebugRecord* parent = function != nullptr ? function : owner_class;
      r->parent = parent;
      if (parent != nullptr) {
        r->sibling = parent->sibling;
        parent->sibling = r;
      }
      if (function == nullptr) function = r;
      if (number <= count) table[number] = r;
      if (origin_valid && origin >= m.codeBase && origin - m.codeBase < m.codeSize) {
        exec::DebugRecord** chain = &index_heads[(origin - m.codeBase) / kCodeIndexBytes];
        r->link = *chain;
        *chain = r;
      }
      if (kind != 8 && kind != 11) origin += length;
    }
    at += length_bytes;
  }
  PgMemoryFree(file);
}

const char* TScriptExec::DescribeCodeAddress(uint64_t address) {
  for (uint64_t fi = 0; fi < ModuleCount; ++fi) {
    const ModuleRecord& m = ModuleTable[fi];
    if (address >= m.codeBase && address - m.codeBase < m.codeSize) return DescribeCodeAddressIn(address, fi);
  }
  return nullptr;
}

// "<function> (class <name>) +0x<offset>" of the innermost record whose
// range holds the address, in a per-thread buffer.
const char* TScriptExec::DescribeCodeAddressIn(uint64_t address, uint64_t index) {
  if (index >= ModuleCount) return nullptr;
  const ModuleRecord& m = ModuleTable[index];
  if (m.debugIndex == 0 || address < m.codeBase || address - m.codeBase >= m.codeSize) return nullptr;
  const auto* heads = reinterpret_cast<exec::DebugRecord* const*>(m.debugIndex);
  const exec::DebugRecord* best = nullptr;
  for (uint64_t bucket = (address - m.codeBase) / kCodeIndexBytes + 1; bucket-- > 0 && best == nullptr;) {
    for (const exec::DebugRecord* r = heads[bucket]; r != nullptr; r = r->link) {
      if (r->entry <= address && address - r->entry < (r->length != 0 ? r->length : 1)) {
        best = r;
        break;
      }
    }
  }
  if (best == nullptr) return nullptr;
  const exec::DebugRecord* cls = best->parent;
  while (cls != nullptr && cls->kind != exec::kDebugClass) cls = cls->parent;
  static thread_local char text[512];
  platform_snprintf(text, sizeof text, "%s%s%s%s +0x%lx", best->text != nullptr ? best->text : "?",
                    cls != nullptr ? " (class " : "", cls != nullptr ? cls->text : "",
                    cls != nullptr ? ")" : "", static_cast<unsigned long>(address - best->entry));
  return text;
}

}  // namespace zav
