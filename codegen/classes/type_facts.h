// The facts of a scalar type code in one table: its width in bytes, its
// sign, and whether it is an integer, a floating-point value or a C-only
// type (one that only C declarations give). The generators' questions
// about a type code's width and kind read this table.
#pragma once

#include <cstdint>

#include "frontend/frontend.h"

namespace zav {

struct TypeFacts {
  int8_t width;   // bytes of the value; 8 for every code the table does not list
  bool isSigned;  // read with sign extension
  bool integer;   // an integer of the script or of C
  bool floating;  // a double or a C float
  bool cOnly;     // given by C declarations only
};

constexpr TypeFacts TypeFactsOf(int64_t type) {
  switch (type) {
    case TypeCode::Int: return {8, true, true, false, false};
    case TypeCode::Int64: return {8, true, true, false, false};
    case TypeCode::Float: return {8, true, false, true, false};
    case TypeCode::Byte: return {1, false, true, false, true};
    case TypeCode::Word: return {2, false, true, false, true};
    case TypeCode::Dword: return {4, false, true, false, true};
    case TypeCode::Qword: return {8, false, true, false, true};
    case TypeCode::CFloat: return {4, true, false, true, true};
    case TypeCode::CDouble: return {8, true, false, true, true};
    case TypeCode::Char: return {1, true, true, false, true};
    case TypeCode::SWord: return {2, true, true, false, true};
    case TypeCode::SDword: return {4, true, true, false, true};
    case TypeCode::SQword: return {8, true, true, false, true};
    default: return {8, false, false, false, false};
  }
}

// An integer held in fewer than 8 bytes: the 1-, 2- and 4-byte C integers.
constexpr bool IsNarrowInteger(int64_t type) {
  const TypeFacts f = TypeFactsOf(type);
  return f.integer && f.width < 8;
}

// A signed integer of the script or of C.
constexpr bool IsSignedInteger(int64_t type) {
  const TypeFacts f = TypeFactsOf(type);
  return f.integer && f.isSigned;
}

// The width a load reads for a code of the C range (BYTE up to below
// m_ptr): the table's width for the codes it lists. A code of the range
// that the table does not list answers by its low four bits, as the C codes
// are numbered (1, 2, 3: 1, 2 and 4 bytes; any other 8). Every code outside
// the range is 8 bytes.
constexpr int64_t CRangeWidth(int64_t type) {
  if (type < TypeCode::Byte || type >= TypeCode::Pointer) return 8;
  const TypeFacts f = TypeFactsOf(type);
  if (f.integer || f.floating) return f.width;
  switch (type & 0xF) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return 8;
  }
}

}  // namespace zav
