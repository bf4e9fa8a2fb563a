// Field operands of query statements: a word, a selector with its source
// number, or an alias, resolved to a source of the statement and an entry
// of that source's field table (grown one name at a time), and the
// preparation of the WHERE items, which takes obj_id as the object named.
#include <cstring>

#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"
#include "store/statements/query_select.h"

namespace zav {

namespace {

const char* NameOf(const QueryNode* n) { return reinterpret_cast<const char*>(n->value); }

// The index of the field in the descriptor's table, added when missing;
// -1 without memory.
int64_t FieldIndex(SourceDescriptor* d, const char* name) {
  for (uint64_t i = 0; i < d->fieldCount; ++i) {
    if (std::strcmp(d->fields[i].name, name) == 0) return static_cast<int64_t>(i);
  }
  const uint64_t n = d->fieldCount + 1;
  auto* grown = static_cast<FieldEntry*>(AllocSFill(static_cast<int64_t>(n * sizeof(FieldEntry)), 0));
  if (grown == nullptr) return -1;
  if (d->fields != nullptr) {
    std::memcpy(grown, d->fields, d->fieldCount * sizeof(FieldEntry));
    FreeS(d->fields);
  }
  grown[n - 1] = {name, 0, -1};
  d->fields = grown;
  d->fieldCount = n;
  return static_cast<int64_t>(n - 1);
}

}  // namespace

int64_t TQueryStatement::ResolveFieldRef(QueryNode* operand, FieldRef* ref, int64_t* counter) {
  const QueryNode* field = nullptr;
  if (operand->kind == QnSelector) {
    const uint64_t payload = operand->value;
    if (payload == SelExp) {
      ref->operand = operand;
      // Without FROM each exp item of the field list (the one caller with a
      // counter) is an entry of its own, with no source. An ORDER BY key or
      // a condition takes none: the table is made for the field list alone,
      // and a statement without one has no table at all.
      if (counter != nullptr && accessTable == nullptr &&
          (parser->current == nullptr || parser->current->sources.active == 0)) {
        ++sourceCount;
      }
      return 1;
    }
    if (payload == 2) return 0;
    const QueryNode* argument = operand->subNext;
    if (payload == SelObj) {
      if (argument == nullptr || argument->kind != QnName || accessTable == nullptr) return 0;
      const char* alias = NameOf(argument);
      SourceDescriptor* found = nullptr;
      for (auto* d = reinterpret_cast<SourceDescriptor*>(parser->valueList); d != nullptr; d = d->chainLink) {
        if (d->alias != nullptr && std::strcmp(d->alias, alias) == 0) {
          found = d;
          break;
        }
      }
      if (counter != nullptr && *counter != 0 && *counter != -1 && found == nullptr) {
        if (static_cast<uint64_t>(*counter) > sourceCount) return 0;
        const uint64_t i = static_cast<uint64_t>(*counter) - 1;
        accessTable[i].descriptor.alias = alias;
        ref->descriptor = &accessTable[i].descriptor;
        ref->sourceIndex = i;
        ++*counter;
      } else {
        if (found == nullptr) return 0;
        uint64_t i = 0;
        while (i < sourceCount && &accessTable[i].descriptor != found) ++i;
        if (i == sourceCount) return 0;
        ref->descriptor = found;
        ref->sourceIndex = i;
      }
    } else {
      if (argument == nullptr || argument->kind != QnInteger || argument->value == 0 ||
          argument->value > sourceCount || accessTable == nullptr)
        return 0;
      ref->sourceIndex = argument->value - 1;
      ref->descriptor = &accessTable[ref->sourceIndex].descriptor;
    }
    field = argument->subNext;
    if (field == nullptr) {
      ref->fieldIndex = -1;
      return 1;
    }
    if (field->kind != QnName || field->subNext != nullptr) return 0;
  } else if (operand->kind == QnName) {
    if (sourceCount != 1 || accessTable == nullptr) return 0;
    ref->sourceIndex = 0;
    ref->descriptor = &accessTable[0].descriptor;
    field = operand;
  } else {
    return 0;
  }
  if (std::strcmp(NameOf(field), "obj_id") == 0) {
    ref->fieldIndex = -2;
    return 1;
  }
  ref->fieldIndex = FieldIndex(ref->descriptor, NameOf(field));
  return ref->fieldIndex >= 0 ? 1 : 0;
}

int64_t TQueryStatement::PrepareConditions(ClauseRecord* conditions) {
  conditionClause = conditions;
  for (QueryNode* item = conditions->first; item != nullptr; item = item->next) {
    // The parse keeps a bracket as a group of the conditions inside it; the
    // statements join conditions from left to right only, so a group is
    // refused aloud rather than matching no row without a word.
    if (item->kind == QnGroup) {
      (void)parser->Fail(
          "Unexpected '(': conditions take no brackets (AND and OR join them strictly from left to right)");
      return 0;
    }
    if (item->kind == QnName && std::strcmp(NameOf(item), "obj_id") == 0) {
      item->fieldRef = ~uint64_t{0};
      const QueryNode* op = item->argNext;
      if (op == nullptr) return 0;
      QueryNode* value = op->argNext;
      if (value == nullptr) return 0;
      if (value->kind == QnAlias) {
        uint64_t id = 0, type = 0;
        if (parser->VariableValue(value, &id, &type) == 0) return 0;
        directObjectId = id;
      } else if (value->kind == QnInteger) {
        directObjectId = value->value;
      } else if (value->kind == QnVariable) {
        Variant v{};
        if (!parser->ReadVariable(value->value, &v) || !IsHostInteger(VariantTypeCode(&v))) return 0;
        directObjectId = v.value;
      } else {
        return 0;
      }
      continue;
    }
    auto* ref = static_cast<FieldRef*>(parser->AllocParseMem(sizeof(FieldRef)));
    if (ref == nullptr) return 0;
    item->fieldRef = reinterpret_cast<uint64_t>(ref);
    if (ResolveFieldRef(item, ref, nullptr) == 0) return 0;
  }
  return 1;
}

}  // namespace zav
