// What variant values share with the array layer: the array header lookup
// and the readers of C-typed values.
#include "exec/detail/values_internal.h"

using namespace zav;
using namespace zav::exec;

namespace zav::exec {

// Array numbers count from 1, so number 1 reads table word 0; zero, a number above VarrayCount or
// an absent table gives null.
VarrayHeader* VarrayHeaderOf(TScriptExec* exec, uint64_t num) {
  if (exec == nullptr || num == 0 || num > exec->VarrayCount || exec->VarrayTbl == 0)
    return nullptr;
  const uint64_t word = reinterpret_cast<const uint64_t*>(exec->VarrayTbl)[num - 1];
  // The count check matters once the table is large: with 70000 arrays, a word of 69000 passes the
  // 0x10000 floor but is still refused.
  if (word < kPlausibleAddressMin || word <= exec->VarrayCount) return nullptr;
  return reinterpret_cast<VarrayHeader*>(word);
}

uint64_t RawWidth(uint64_t type) {
  switch (type) {
    case kRawByte:
    case kRawChar:
      return 1;
    case kRawWord:
    case kRawShort:
      return 2;
    case kRawDword:
    case kRawInt32:
    case kRawFloat32:
      return 4;
    case kRawQword:
    case kRawInt64:
    case kRawPtr:
    case kRawDouble:
      return 8;
    default:
      return 0;
  }
}

}  // namespace zav::exec

extern "C" {

// ---- Readers of C-typed values ---------------------------------------------------

int64_t IsRawNumType(uint64_t type) {
  // Assignment and operand resolving test the two float codes first, so a 1 there leads to
  // ReadRawInt.
  return (type >= 0x101 && type <= 0x104) || (type >= 0x201 && type <= 0x204) || type == kRawPtr
             ? 1
             : 0;
}

// Widens to 64 bits by signedness: byte 0xFF gives 255 as kRawByte but -1 as kRawChar. The copies
// allow a misaligned address.
uint64_t ReadRawInt(const void* address, uint64_t type) {
  const auto* p = static_cast<const uint8_t*>(address);
  switch (type) {
    case kRawByte:
      return p[0];
    case kRawWord: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kRawDword: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kRawChar:
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[0])));
    case kRawShort: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return static_cast<uint64_t>(int64_t{v});
    }
    case kRawInt32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<uint64_t>(int64_t{v});
    }
    // Any code not listed above also reads a full word, so callers must check the type first.
    default:
      return LoadU(p);
  }
}

// Widening is exact; callers store the double's bits as a kTypeFloat value.
double ReadRawFloat32(const void* address) {
  float f;
  std::memcpy(&f, address, 4);
  return static_cast<double>(f);
}

}  // extern "C"
