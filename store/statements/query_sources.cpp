// The light row sources of query statements: the objects of an array the
// caller passed, read afresh at every fetch, and the source of nothing.
#include "store/statements/query_sources.h"

#include <new>

#include "exec/arrays.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {

// The block goes back without a destructor call, so a source can't own anything that needs one.
int64_t TQuerySource::Release() {
  FreeS(this);
  return 0;
}

TArgArraySource* NewArgArraySource() {
  void* memory = AllocSFill(sizeof(TArgArraySource), 0);
  return memory != nullptr ? new (memory) TArgArraySource() : nullptr;
}

TNullSource* NewNullSource() {
  void* memory = AllocSFill(sizeof(TNullSource), 0);
  return memory != nullptr ? new (memory) TNullSource() : nullptr;
}

int64_t TArgArraySource::Bind(QueryNode* entry) {
  // The statement must be set before this call, since the argument is read through its parser.
  if (statement == nullptr || statement->parser == nullptr || entry == nullptr) return 0;
  const QueryNode* argument = entry->subNext;
  if (argument == nullptr || argument->kind != QnInteger) return 0;
  Variant v{};
  if (!statement->parser->ReadVariable(argument->value, &v)) return 0;
  // The type isn't tested here: an argument that is no array still binds with 1, and each fetch
  // then answers 0.
  boundType = v.type & kVariantTypeMask;
  boundValue = v.value;
  return 1;
}

int64_t TArgArraySource::FetchElement(Variant* out, uint64_t i) {
  if (boundType != kTypeArray || boundValue == 0) return 0;
  // Looked up again on each fetch, so no header pointer is kept between rows.
  VarrayHeader* h = VarrayHeaderOfNumber(boundValue);
  if (h == nullptr || i >= h->ArrNum) return 0;
  const Variant* cell = VarrayCells(h) + i;
  if ((cell->type & kVariantTypeMask) != kTypeObject) return 0;
  (void)ExecEqVariantWith(nullptr, out, cell, kTypeVariant, 0);
  return 1;
}

int64_t TArgArraySource::First(Variant* out, uint64_t* outPosition) {
  position = 1;
  *outPosition = 1;
  return FetchElement(out, 0);
}

int64_t TArgArraySource::Next(Variant* out, uint64_t* outPosition, uint64_t* outPositionCopy) {
  // The position moves even when the fetch gives no row. After First it is 1, so Next makes it 2
  // and reads element 1.
  ++position;
  *outPosition = position;
  *outPositionCopy = position;
  return FetchElement(out, position - 1);
}

int64_t TArgArraySource::Seek(Variant* out, const uint64_t* at) {
  // Positions start at 1; 0 minus 1 would wrap to a huge index. Seek leaves the position Next
  // counts from unchanged.
  if (*at == 0) return 0;
  return FetchElement(out, *at - 1);
}

}  // namespace zav
