// The parser's named query variables: their bindings, the cells that hold
// their values (integers, texts and arrays of cells), the lookups from a
// name node with its subscripts to a value or a cell, and array growth.
#include <cstring>

#include "exec/arrays.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {

namespace {

// The subscripts of a name node: the first index node, then its chain.
const QueryNode* FirstSubscript(const QueryNode* name) {
  const QueryNode* first = name->subNext == nullptr ? name->subLast : nullptr;
  return first != nullptr && first->kind == QnInteger ? first : nullptr;
}

const QueryNode* NextSubscript(const QueryNode* index) {
  const QueryNode* next = index->argNext;
  return next != nullptr && next->kind == QnInteger ? next : nullptr;
}

// The element cell the subscripts name, or null when one does not fit.
QueryCell* WalkSubscripts(QueryCell* cell, const QueryNode* index) {
  for (; index != nullptr; index = NextSubscript(index)) {
    if (cell->type != kTypeArray || index->value >= cell->count) return nullptr;
    cell = reinterpret_cast<QueryCell*>(cell->value) + index->value;
  }
  return cell;
}

}  // namespace

QueryVariable* TQueryParser::FindOrAddVariable(const char* name) {
  for (QueryVariable* v = namedVariables; v != nullptr; v = v->next) {
    if (v->name != nullptr && std::strcmp(v->name, name) == 0) return v;
  }
  auto* v = static_cast<QueryVariable*>(AllocSFill(sizeof(QueryVariable), 0));
  if (v == nullptr) return nullptr;
  const uint64_t n = std::strlen(name);
  v->name = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  if (v->name == nullptr) {
    FreeS(v);
    return nullptr;
  }
  std::memcpy(v->name, name, n + 1);
  v->next = namedVariables;
  namedVariables = v;
  return v;
}

uint64_t TQueryParser::SetIntVariable(const char* name, const Variant* value) {
  QueryVariable* v = FindOrAddVariable(name);
  if (v == nullptr) {
    // Without memory for the name the value still has a binding.
    v = static_cast<QueryVariable*>(AllocSFill(sizeof(QueryVariable), 0));
    if (v == nullptr) return value->value;
    v->next = namedVariables;
    namedVariables = v;
  }
  (void)ClearCell(&v->cell);
  v->cell.type = kTypeInt;
  v->cell.value = value->value;
  return value->value;
}

int64_t TQueryParser::VariableValue(const QueryNode* name, uint64_t* value, uint64_t* type) {
  auto* variable = reinterpret_cast<QueryVariable*>(name->value);
  if (variable == nullptr) {
    *value = *type = 0;
    return 0;
  }
  const QueryNode* index = FirstSubscript(name);
  if (index == nullptr) {
    QueryCell* cell = &variable->cell;
    if (cell->type == kTypeInt || cell->type == 259 || cell->type == 515) {
      *value = cell->value;
      *type = cell->type;
    } else if (cell->type == kTypeString) {
      *value = reinterpret_cast<uint64_t>(&cell->textLength);
      *type = kTypeString;
    }
    return 1;
  }
  QueryCell* element = WalkSubscripts(&variable->cell, index);
  if (element == nullptr) {
    *value = *type = 0;
    return 0;
  }
  *value = element->value;
  *type = element->type;
  return 1;
}

QueryCell* TQueryParser::VariableCell(const QueryNode* name) {
  auto* variable = reinterpret_cast<QueryVariable*>(name->value);
  if (variable == nullptr) return nullptr;
  return WalkSubscripts(&variable->cell, FirstSubscript(name));
}

QueryCell* TQueryParser::CellElement(QueryCell* cell, uint64_t index) {
  const uint64_t need = index + 1;
  // Cells beyond the script arrays' own limit are refused, not attempted.
  if (need == 0 || need > kArrCellLimit) return nullptr;
  if (cell->type == kTypeArray) {
    if (need > cell->count) {
      auto* grown = static_cast<QueryCell*>(AllocSFill(static_cast<int64_t>(need * sizeof(QueryCell)), 0));
      if (grown == nullptr) return nullptr;
      if (cell->value != 0) {
        auto* old = reinterpret_cast<QueryCell*>(cell->value);
        std::memcpy(grown, old, cell->count * sizeof(QueryCell));
        // A text chunk knows the word that holds it: it moves word to word.
        for (uint64_t i = 0; i < cell->count; ++i) {
          if (old[i].type == kTypeString && old[i].value != 0) {
            grown[i].value = 0;
            (void)MoveCh(&old[i].value, &grown[i].value);
          }
        }
        FreeS(old);
      }
      cell->value = reinterpret_cast<uint64_t>(grown);
      cell->count = need;
    }
  } else {
    auto* block = static_cast<QueryCell*>(AllocSFill(static_cast<int64_t>(need * sizeof(QueryCell)), 0));
    if (block == nullptr) return nullptr;
    // A text the cell held is its own: it goes with the old value.
    if (cell->type == kTypeString) (void)FreeCh(&cell->value);
    cell->type = kTypeArray;
    cell->count = need;
    cell->value = reinterpret_cast<uint64_t>(block);
  }
  return reinterpret_cast<QueryCell*>(cell->value) + index;
}

uint64_t* TQueryParser::ClearCell(QueryCell* cell) {
  if (cell->type == kTypeArray && cell->value != 0) {
    auto* elements = reinterpret_cast<QueryCell*>(cell->value);
    for (uint64_t i = 0; i < cell->count; ++i) (void)ClearCell(elements + i);
    FreeS(elements);
  } else if (cell->type == kTypeString && cell->value != 0) {
    (void)FreeCh(&cell->value);
  }
  cell->type = 0;
  cell->count = 0;
  cell->value = 0;
  return &cell->value;
}

}  // namespace zav
