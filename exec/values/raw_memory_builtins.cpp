// The built-ins on raw memory: comparing, copying, filling and clearing
// bytes and 32-bit words at addresses the script names, heap blocks taken
// and given back, string blocks handed to scripts as integer handles,
// descriptor duplication, and the plain exchanges of two variables.
//
// The script owns the memory it names: nothing here tests an address, a
// count or an overlap beyond what the routine it hands them to does. Two
// refusals stand where the argument itself tells the call cannot be made:
// a heap block of a size the S heap cannot describe is no block (0), and a
// string-block handle below 0x10000 (0 is what a failed StrBlok_Alloc
// gives) is no block.
#include <cstddef>

#include "exec/library_builtins.h"
#include "exec/values.h"
#include "memory/memory.h"
#include "platform/files.h"
#include "text/text.h"

using namespace zav;

namespace {

// The 64-bit value of argument i (0 when it is missing).
uint64_t Word(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i && args[i] != nullptr ? LoadWordAt(args[i]) : 0;
}
template <class T = void>
T* Address(uint64_t* const* args, int64_t count, int64_t i) {
  return reinterpret_cast<T*>(Word(args, count, i));
}

// The largest block the S heap can describe (its header keeps a 32-bit
// total); larger requests, and negative ones, are no block.
constexpr int64_t kLargestBlock = 0x7FFF0000;

// Handles below this are no block and no entry.
inline bool IsHandle(uint64_t h) { return h >= kPlausibleAddressMin; }

// One string kept in a block: the next (older) entry, the length, then the
// bytes without a NUL. Entries follow one another with no padding, so an
// entry's words are read and written by copy (EntryWord, SetEntryWord).
struct StrBlokEntry {
  uint64_t next;
  uint64_t length;
};
static_assert(sizeof(StrBlokEntry) == 16);
uint64_t EntryWord(uint64_t entry, size_t field) { return LoadWordAt(reinterpret_cast<const char*>(entry) + field); }
void SetEntryWord(void* entry, size_t field, uint64_t w) { StoreWordAt(static_cast<char*>(entry) + field, w); }

// Two words exchanged where the call left them: a constant's word in the
// call's argument area may sit at any byte.
void Exchange(uint64_t* a, uint64_t* b) {
  const uint64_t t = LoadWordAt(a);
  StoreWordAt(a, LoadWordAt(b));
  StoreWordAt(b, t);
}

// The types xchgV exchanges: int, float and the two 32-bit C integers.
bool Exchangeable(uint64_t type) {
  return type == kTypeInt || type == kTypeFloat || type == kRawDword || type == kRawInt32;
}

}  // namespace

extern "C" {

// ---- Raw memory ----------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_MemCmp) {
  BuiltinSetInt(result, g_StrUtil.MemCmp(Address(args, count, 0), Address(args, count, 1), Word(args, count, 2)));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_MemCopyBackOff) {
  g_StrUtil.MemCopyBackOff(Address<char>(args, count, 0), static_cast<int64_t>(Word(args, count, 1)),
                           Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_MemCopyBack) {
  g_StrUtil.MemCopyBack(Address<char>(args, count, 0), Word(args, count, 1));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_FillMemQw) {
  g_StrUtil.FillMemQw(Address(args, count, 0), Word(args, count, 1), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_FillMemDw) {
  g_StrUtil.FillMemDw(Address(args, count, 0), static_cast<uint32_t>(Word(args, count, 1)), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_FillMem) {
  g_StrUtil.FillMem(Address(args, count, 0), static_cast<uint8_t>(Word(args, count, 1)), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_ZeroMem) {
  g_StrUtil.ZeroMem(Address(args, count, 0), Word(args, count, 1));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_MemCopyDwExchgRB) {
  g_StrUtil.MemCopyDwExchgRB(Address(args, count, 0), Address(args, count, 1), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_MemCopyDwNegAlpha) {
  g_StrUtil.MemCopyDwNegAlpha(Address(args, count, 0), Address(args, count, 1), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_MemCopyDw) {
  g_StrUtil.MemCopyDw(Address(args, count, 0), Address(args, count, 1), Word(args, count, 2));
  return 0;
}

// memcpy is the same built-in: nothing is copied when either address is 0.
ZAV_BUILTIN_ENTRY(Bi_MemCopy) {
  (void)CopyBytes(Address(args, count, 0), Address(args, count, 1), Word(args, count, 2));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_malloc) {
  const auto size = static_cast<int64_t>(Word(args, count, 0));
  BuiltinSetInt(result, size < 0 || size > kLargestBlock
                            ? 0
                            : static_cast<int64_t>(reinterpret_cast<uint64_t>(AllocSFill(size, 0))));
  return 0;
}

// The S heap checks the address, the header and the guard bytes itself.
ZAV_BUILTIN_ENTRY(Bi_free) {
  (void)FreeS(Address(args, count, 0));  // its refusals are reported by the heap
  return 0;
}

// ---- String blocks -------------------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_StrBlok_Alloc) {
  BuiltinSetInt(result, static_cast<int64_t>(reinterpret_cast<uint64_t>(StrBlokAlloc())));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_StrBlok_Free) {
  const uint64_t block = Word(args, count, 0);
  if (IsHandle(block)) StrBlokFree(reinterpret_cast<StrBlok*>(block));
  return 0;
}

// The new entry becomes the first; it links to the one that was first
// before it (read before the reservation, which names a block's first
// area as its first entry).
ZAV_BUILTIN_ENTRY(Bi_StrBlok_Add) {
  const uint64_t block = Word(args, count, 0);
  if (!IsHandle(block) || count < 2 || args[1] == nullptr) return 0;
  const auto* text = reinterpret_cast<const StringSlot*>(args[1]);
  const uint64_t buffer = SlotBuffer(text);
  const uint64_t n = SlotLength(text);
  if (n == 0 || StrNoBuffer(buffer)) return 0;
  auto* b = reinterpret_cast<StrBlok*>(block);
  const uint64_t before = StrBlokFirst(b);
  auto* entry = static_cast<char*>(StrBlokAdd(b, n + sizeof(StrBlokEntry)));
  if (entry == nullptr) return 0;
  SetEntryWord(entry, offsetof(StrBlokEntry, next), before);
  SetEntryWord(entry, offsetof(StrBlokEntry, length), n);
  (void)CopyBytes(entry + sizeof(StrBlokEntry), reinterpret_cast<const void*>(buffer), n);
  StrBlokSetFirst(b, reinterpret_cast<uint64_t>(entry));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetFirst) {
  const uint64_t block = Word(args, count, 0);
  BuiltinSetInt(result, IsHandle(block) ? static_cast<int64_t>(StrBlokFirst(reinterpret_cast<StrBlok*>(block))) : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetNext) {
  const uint64_t entry = Word(args, count, 0);
  BuiltinSetInt(result, IsHandle(entry) ? static_cast<int64_t>(EntryWord(entry, offsetof(StrBlokEntry, next))) : 0);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_StrBlok_GetBuf) {
  const uint64_t entry = Word(args, count, 0);
  if (!IsHandle(entry) || count < 3 || args[1] == nullptr || args[2] == nullptr) return 0;
  StoreWordAt(args[1], entry + sizeof(StrBlokEntry));
  StoreWordAt(args[2], EntryWord(entry, offsetof(StrBlokEntry, length)));
  return 0;
}

// ---- Descriptors and exchanges ----------------------------------------------------------------

ZAV_BUILTIN_ENTRY(Bi_dup) {
  BuiltinSetInt(result, platform_dup(static_cast<int32_t>(Word(args, count, 0))));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_dup2) {
  BuiltinSetInt(result, platform_dup2(static_cast<int32_t>(Word(args, count, 0)),
                                      static_cast<int32_t>(Word(args, count, 1))));
  return 0;
}

// xchg_int and xchg_float: the 64-bit words of two variables.
ZAV_BUILTIN_ENTRY(Bi_xchg_word) {
  if (args != nullptr && count >= 2 && args[0] != nullptr && args[1] != nullptr) Exchange(args[0], args[1]);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_xchg_vec) {
  if (args == nullptr || count < 2 || args[0] == nullptr || args[1] == nullptr) return 0;
  for (int i = 0; i < 3; ++i) Exchange(&args[0][i], &args[1][i]);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_xchgV) {
  if (args == nullptr || count < 2 || args[0] == nullptr || args[1] == nullptr) return 0;
  if (!Exchangeable(LoadWordAt(args[0])) || !Exchangeable(LoadWordAt(args[1]))) return 0;
  for (int i = 0; i < 3; ++i) Exchange(&args[0][i], &args[1][i]);
  return 0;
}

}  // extern "C"
