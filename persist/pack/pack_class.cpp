// The script class V_PackVariant: a script sizes a value (Prepare), packs
// it into a buffer of its own (Pack), frees the class list that sizing
// built (Free) and reads a packed value back (Unpack).
//
// The object keeps its class list between the calls, and the size of its
// last successful Prepare: Pack writes no more than that many bytes, so a
// buffer of the size Prepare reported is never overrun, whatever value Pack
// is then given. Unpack is told no length: it reads no further than the end
// of the allocator run that holds the buffer, and refuses a buffer that lies
// in none.
#include "persist/detail/pack_internal.h"

namespace zav {
namespace {

constexpr uint64_t kBlockObject = 2;     // the script object in the argument block
constexpr uint64_t kBlockParams = 4;     // the first parameter's address
constexpr uint64_t kObjectInstance = 2;  // the native instance in the object

struct PackVariantInstance {
  PackClassNode* classList;
  uint64_t preparedSize;  // bytes of the last successful Prepare, 0 none
};
static_assert(sizeof(PackVariantInstance) == 16);

PackVariantInstance* InstanceOf(const uint64_t* block) {
  if (block == nullptr || block[kBlockObject] == 0) return nullptr;
  return reinterpret_cast<PackVariantInstance*>(reinterpret_cast<const uint64_t*>(block[kBlockObject])[kObjectInstance]);
}

template <typename T>
T* Param(const uint64_t* block, uint64_t i) {
  return reinterpret_cast<T*>(block[kBlockParams + i]);
}

uint64_t Return(ThreadContext* tc, int64_t value) {
  if (tc != nullptr) tc->Result = static_cast<uint64_t>(value);
  return static_cast<uint64_t>(value);
}

const uint64_t kPackVariantMethods[] = {
    reinterpret_cast<uint64_t>("int Prepare variant ptr int ptr"),
    reinterpret_cast<uint64_t>(&PackVariant_Prepare),
    reinterpret_cast<uint64_t>("int Pack variant ptr BYTE*"),
    reinterpret_cast<uint64_t>(&PackVariant_Pack),
    reinterpret_cast<uint64_t>("int Free"),
    reinterpret_cast<uint64_t>(&PackVariant_Free),
    reinterpret_cast<uint64_t>("int Unpack BYTE* variant ptr"),
    reinterpret_cast<uint64_t>(&PackVariant_Unpack),
    0,
    0,
};

const BinaryClassDesc kPackVariantClassDesc = {
    "V_PackVariant",        reinterpret_cast<uint64_t>(&PackVariantConstruct),
    reinterpret_cast<uint64_t>(&PackVariantDestroy), {0, 0, 0, 0, 0}, kPackVariantMethods,
};

}  // namespace

const BinaryClassDesc* PackVariantClassDescriptor() { return &kPackVariantClassDesc; }

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t PackVariantConstruct() {
  return reinterpret_cast<uint64_t>(AllocSFill(sizeof(PackVariantInstance), 0));
}

ZAV_ENTRY uint64_t PackVariantDestroy(uint64_t instance) {
  auto* p = reinterpret_cast<PackVariantInstance*>(instance);
  if (p == nullptr) return 0;
  PackFreeClassList(&p->classList);
  (void)FreeS(p);
  return 0;
}

ZAV_ENTRY uint64_t PackVariant_Prepare(uint64_t* block, uint64_t, ThreadContext* tc) {
  PackVariantInstance* p = InstanceOf(block);
  auto* value = Param<const Variant>(block, 0);
  auto* size = Param<uint64_t>(block, 1);
  if (p == nullptr || value == nullptr || size == nullptr) return Return(tc, 0);
  p->preparedSize = 0;
  uint64_t total = 0;
  const int64_t ok = PackMeasure(value, &p->classList, 8, &total);
  *size = total;
  if (ok == 1) p->preparedSize = total;
  return Return(tc, ok == 1 ? 1 : 0);
}

ZAV_ENTRY uint64_t PackVariant_Pack(uint64_t* block, uint64_t, ThreadContext* tc) {
  PackVariantInstance* p = InstanceOf(block);
  auto* value = Param<const Variant>(block, 0);
  auto* buffer = Param<uint8_t*>(block, 1);
  if (p == nullptr || value == nullptr || buffer == nullptr || *buffer == nullptr) return Return(tc, 0);
  PackCursor cursor{*buffer, *buffer + p->preparedSize};
  const int64_t ok = PackWrite(value, &cursor, p->classList, kPackLayoutPlain);
  *buffer = cursor.at;
  return Return(tc, ok == 1 ? 1 : 0);
}

ZAV_ENTRY uint64_t PackVariant_Free(uint64_t* block, uint64_t, ThreadContext* tc) {
  PackVariantInstance* p = InstanceOf(block);
  if (p != nullptr) PackFreeClassList(&p->classList);
  return Return(tc, 1);
}

ZAV_ENTRY uint64_t PackVariant_Unpack(uint64_t* block, uint64_t, ThreadContext* tc) {
  auto* buffer = Param<uint8_t*>(block, 0);
  auto* value = Param<Variant>(block, 1);
  if (block == nullptr || buffer == nullptr || *buffer == nullptr || value == nullptr) return Return(tc, 0);
  const uint64_t room = PgRunBytesFrom(reinterpret_cast<uint64_t>(*buffer));
  if (room == 0) return Return(tc, 0);
  PackCursor cursor{*buffer, *buffer + room};
  const int64_t ok = UnpackVariant(&cursor, value, kPackLayoutPlain);
  *buffer = cursor.at;
  return Return(tc, ok);
}

}  // extern "C"
