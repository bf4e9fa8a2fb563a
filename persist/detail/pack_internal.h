// Private to persist/pack/: the bounded cursors of the writer and the
// reader, the walk over a class's member table, and the object hooks
// (PrepareToSend, DoSend, DoReceive) with their cache in the class record.
#pragma once

#include <cstdint>
#include <cstring>

#include "persist/persist.h"

namespace zav::pack {

// The writer's cursor: every store checks the room before the end it was
// given; a store that does not fit leaves the cursor failed where it was.
struct WriteCursor {
  uint8_t* at;
  uint8_t* end;
  bool ok = true;
  bool Fits(uint64_t n) const { return ok && at <= end && static_cast<uint64_t>(end - at) >= n; }
  bool Word(uint64_t w) {
    if (!Fits(8)) return Fail();
    std::memcpy(at, &w, 8);
    at += 8;
    return true;
  }
  bool Bytes(const void* p, uint64_t n) {
    if (!Fits(n)) return Fail();
    if (n != 0) std::memcpy(at, p, n);
    at += n;
    return true;
  }
  bool Zeros(uint64_t n) {
    if (!Fits(n)) return Fail();
    if (n != 0) std::memset(at, 0, n);
    at += n;
    return true;
  }
  // A text field: length, the bytes and a zero byte.
  bool Text(const void* p, uint64_t n) { return Word(n) && Bytes(p, n) && Zeros(1); }
  bool Fail() {
    ok = false;
    return false;
  }
};

// The bytes a member of a declared type takes in an object (the engine's
// type-size rule); 0 for type 0.
inline uint64_t MemberBytes(uint64_t type) { return type == 0 ? 0 : GetTypeSize(type - 1); }

// Typed members whose storage refers to engine memory (a string's text, an
// array's number, an object's body): never written out as such, never
// taken from a buffer.
inline bool IsReferenceType(uint64_t type) {
  return type == kTypeString || type == kTypeArray || type == kTypeObject;
}

// One record of a class's member table: u16 name length, the name and a
// zero byte, u64 storage offset, u64 word, u64 attribute length L and L
// bytes, u16 class-name length k (k bytes and a zero when k != 0), one
// creation byte.
struct MemberRecord {
  const char* name;
  uint64_t nameLength;
  uint64_t offset;
};
inline uint64_t MemberCount(const ModuleClassRecord* c) { return c->members != 0 ? ImageU64(c->members) : 0; }
// The record at `at`, and where the next one begins.
inline MemberRecord ReadMemberRecord(uint64_t at, uint64_t* next) {
  MemberRecord m{};
  m.nameLength = ImageU16(at);
  m.name = reinterpret_cast<const char*>(at + 2);
  const uint64_t offsetAt = at + 2 + m.nameLength + 1;
  m.offset = ImageU64(offsetAt);
  const uint64_t classNameAt = offsetAt + 8 + 16 + ImageU64(offsetAt + 16);
  const uint64_t k = ImageU16(classNameAt);
  *next = classNameAt + 2 + (k != 0 ? k + 1 : 0) + 1;
  return m;
}
// The declared type of member i (the lock-bit position masked off); 0 when
// the type table has no entry for it.
inline uint64_t MemberType(const ModuleClassRecord* c, uint64_t i) {
  if (c->memberTypes == 0 || i >= ImageU64(c->memberTypes)) return 0;
  return ImageU64(c->memberTypes + 8 + 8 * i) & kVariantTypeMask;
}
// The class's name in its module's name table, or null.
const char* ClassNameOf(TScriptExec* exec, const ModuleClassRecord* c);
// The class record of the object whose body is given, read under the
// executive semaphore; null when there is none.
const ModuleClassRecord* ClassOfBody(TScriptExec* exec, uint64_t body);

// Whether a buffer may make Unpack build the class of that name (n bytes):
// the list ZAV_PACK_CLASSES gives, or every class while it is unset.
bool ClassAdmitted(const uint8_t* name, uint64_t n);

// ---- Hooks ---------------------------------------------------------------------

enum class Hook { Prepare, Send, Receive };
constexpr uint64_t kNoHook = ~uint64_t{0};
// The handle of the hook for the object's class, looked up once per class
// and kept in the class record; kNoHook when the class has none.
uint64_t HookHandle(ModuleClassRecord* c, uint64_t body, Hook hook);
// Calls the hook on the object with argument words (as script functions
// take them: a pointer parameter its value, an int parameter the address of
// one) on the calling thread; its int result.
int64_t CallHook(uint64_t handle, uint64_t body, const uint64_t* args, uint64_t count);

}  // namespace zav::pack
