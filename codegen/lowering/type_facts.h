// The generators' widths of type codes beyond the table of type facts
// (TypeFactsOf, frontend/records/decl_records.h), which their questions about a
// type code's width and kind read.
#pragma once

#include <cstdint>

#include "frontend/frontend.h"

namespace zav {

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
