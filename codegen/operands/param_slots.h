// The slot of a parameter as its storage and type shape it: the rule that
// the call's argument stores, the function's frame layout, its by-value
// stub and its exits share.
#pragma once

#include <cstdint>

#include "codegen/records.h"

namespace zav {

// A parameter of storage 18 (the parameter code of the declarations) or 19
// (by reference): its 8-byte slot holds an address, whatever its type, so
// it is neither sized by its type, nor referenced, nor released.
constexpr int64_t kStorageParamWord = 18;
inline bool HoldsAddressSlot(const VarRecord* v) {
  return v->storage == kStorageParamWord || v->storage == Storage::ByRef;
}

// A by-value array parameter of the default form: its slot holds the
// array's variant (24 bytes), which the caller's argument store copies.
inline bool IsVariantArrayParam(const VarRecord* p, bool native) {
  return !native && p->dims != 0 && p->type < static_cast<int64_t>(TypeCode::Byte) &&
         p->type != TypeCode::Variant && !HoldsAddressSlot(p);
}

}  // namespace zav
