// The sources of a query statement: the access check that makes and binds
// one source per item of the access list, the CID_OUT output of their
// collection ids, and the release of the statement with its sources.
#include <cstring>

#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/query/query_parser.h"
#include "store/statements/query_sources.h"

namespace zav {

int64_t TQueryStatement::CheckAccess(ClauseRecord* access, uint64_t) {
  ForgetCollectionNotFound();
  uint64_t count = 0;
  for (QueryNode* n = access->first; n != nullptr; n = n->next) ++count;
  sourceCount = count;
  if (count == 0) return 1;
  accessTable = static_cast<AccessEntry*>(AllocSFill(static_cast<int64_t>(count * sizeof(AccessEntry)), 0));
  if (accessTable == nullptr) {
    sourceCount = 0;
    return 0;
  }
  bool allAnswered2 = true;
  uint64_t i = 0;
  for (QueryNode* n = access->first; n != nullptr; n = n->next, ++i) {
    // A bracketed statement is no source.
    if (n->kind == QnGroup) return 0;
    AccessEntry* entry = accessTable + i;
    entry->descriptor.chainLink = reinterpret_cast<SourceDescriptor*>(parser->valueList);
    parser->valueList = reinterpret_cast<uint64_t>(&entry->descriptor);
    const bool selector = n->kind == QnSelector;
    TQuerySource* source = nullptr;
    if (n->kind == QnName || (selector && n->value == SelCid)) {
      source = MakeCollectionSource(i);
    } else if (selector && n->value == SelPa) {
      source = NewArgArraySource();
    } else if (selector && n->value == kNullSelector) {
      source = NewNullSource();
    } else {
      (void)parser->Fail("Incorrect access string");
      return 0;
    }
    if (source == nullptr) return 0;
    entry->source = source;
    source->statement = this;
    source->txnMode = parser->txnMode;
    const int64_t bound = source->Bind(n);
    if (bound == 0) return 0;
    if (bound != 2) allAnswered2 = false;
  }
  StoreCollectionIds(access, static_cast<int64_t>(count));
  return allAnswered2 ? 2 : 1;
}

void TQueryStatement::StoreCollectionIds(ClauseRecord* access, int64_t n) {
  StatementRecord* r = parser->current;
  if (r == nullptr) return;
  // A statement may name another clause for the ids than its CID_OUT.
  const ClauseRecord* clause = cidOutClause != nullptr ? cidOutClause : &r->cidOut;
  if (clause->first == nullptr) return;
  QueryNode* output = clause->first;
  if (output->kind == QnAlias) {
    QueryCell* cell = parser->VariableCell(output);
    if (cell == nullptr) return;
    QueryCell* element = parser->CellElement(cell, 0);
    if (element == nullptr) return;
    (void)parser->ClearCell(element);
    int64_t id = 0;
    if (n == -1) {
      // The current list of the connection's collection; -1 while none
      // is resolved.
      const TCollection* c = CurrentCollection(0);
      id = c != nullptr ? c->listId : -1;
    } else if (accessTable != nullptr && accessTable[0].source != nullptr) {
      TQuerySource* first = accessTable[0].source;
      id = first->CollectionId();
      if (id == -1) id = first->CollectionIdFallback();
    }
    element->type = kTypeInt;
    element->value = static_cast<uint64_t>(id);
    return;
  }
  if (output->kind == QnVariable && output->subNext == nullptr && output->argNext == nullptr) {
    UnshiftCollectionIds(this, output, access, n);
    return;
  }
  (void)parser->Fail("Incorrect corvane syntax(cid)");
}

int64_t TQueryStatement::Release() {
  if (accessTable != nullptr) {
    for (uint64_t i = 0; i < sourceCount; ++i) {
      AccessEntry* entry = accessTable + i;
      // A source over the connection's own collection leaves the collection.
      if (entry->source != nullptr) (void)entry->source->Release();
      entry->source = nullptr;
      if (entry->descriptor.fields != nullptr) {
        FreeS(entry->descriptor.fields);
        entry->descriptor.fields = nullptr;
      }
    }
    // The chain goes back to what it was before the first entry joined.
    SourceDescriptor* first = &accessTable[0].descriptor;
    for (auto* d = reinterpret_cast<SourceDescriptor*>(parser->valueList); d != nullptr; d = d->chainLink) {
      if (d == first) {
        parser->valueList = reinterpret_cast<uint64_t>(first->chainLink);
        break;
      }
    }
    FreeS(accessTable);
    accessTable = nullptr;
  }
  FreeS(this);
  return 0;
}

}  // namespace zav
