// SELECT, HSELECT and MSELECT: the statement that resolves its sources,
// items, keys and conditions, runs the row engine, descends into the
// sub-collections or the member lists of the rows, and hands the result
// to the outputs its clauses name; and the outputs of collection ids.
#include <cstdio>
#include <cstring>

#include "exec/arrays.h"
#include "exec/executive.h"
#include "exec/library_builtins.h"
#include "memory/heaps.h"
#include "platform/host.h"
#include "store/collections/collection.h"
#include "store/collections/record_classes.h"
#include "store/statements/query_select.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {

// The caller's argument that a "&n" node names; null when the run passed
// none.
Variant* ArgumentOf(TQueryParser* p, const QueryNode* n) {
  if (n == nullptr || n->kind != QnVariable) return nullptr;
  return static_cast<Variant*>(p->VariableCell(n->value));
}

// Calls array_unshift with the list (entry 0 the target).
void Unshift(uint64_t** list, uint64_t count) {
  BuiltinResultFrame frame;
  (void)CallBuiltin(array_unshift, list, static_cast<int64_t>(count), frame);
}

// The number of cells of the array the variant holds; 0 for any other value
// and for no variant (an output the block did not pass).
uint64_t ArrayCount(Variant* array) {
  if (array == nullptr || VariantTypeCode(array) != kTypeArray || array->value == 0) return 0;
  VarrayHeader* h = VarrayHeaderOfNumber(array->value);
  return h != nullptr ? __atomic_load_n(&h->ArrNum, __ATOMIC_ACQUIRE) : 0;
}

// Cuts the array the variant holds to its first n cells, giving back what
// the others held: an output array holds the rows a select found, none left
// from what it held before (the rows are stored from its first cell on).
void TrimArray(Variant* array, uint64_t n) {
  for (uint64_t have = ArrayCount(array); have > n;) {
    uint64_t last = have - 1;
    uint64_t* arguments[2] = {reinterpret_cast<uint64_t*>(array), &last};
    BuiltinResultFrame frame;
    (void)CallBuiltin(Bi_array_delete, arguments, 2, frame);
    const uint64_t now = ArrayCount(array);
    if (now >= have) break;  // not an array the delete can change
    have = now;
  }
}

// The cell of the array the variant holds, null past its end.
Variant* ArrayCell(Variant* array, uint64_t i) {
  if (VariantTypeCode(array) != kTypeArray || array->value == 0) return nullptr;
  VarrayHeader* h = VarrayHeaderOfNumber(array->value);
  if (h == nullptr || i >= h->ArrNum) return nullptr;
  return VarrayCells(h) + i;
}

void PutIntCell(Variant* cell, int64_t value) {
  const Variant v = {kTypeInt, static_cast<uint64_t>(value), 0};
  (void)ExecEq_Variant(cell, &v);
}

// Drops the references the rows' value cells hold, children and groups
// included: what an output wanted it took a reference of its own to.
void ReleaseRowObjects(ResultRow* list, uint64_t n) {
  for (ResultRow* r = list; r != nullptr; r = r->next) {
    ReleaseRowObjects(r->groupHead, n);
    ReleaseRowObjects(r->children, n);
    if (r->values == nullptr) continue;
    for (uint64_t i = 0; i < n; ++i) FreeObjectCell(r->values + i);
  }
}

// The member of the row's object that holds a list: its handle (the
// member's second word), 0 when the object's class has no such member or,
// for a stored row, its record class (the template it was read with) no
// LIST field of that name: a field of another type holds no list, whatever
// number it holds.
int64_t MemberListHandle(const ResultRow* row, const char* name, uint64_t* handle) {
  *handle = 0;
  const Variant* object = row->values;
  const auto* templ = reinterpret_cast<const TemplateDescriptor*>(row->rowClass);
  if (templ != nullptr && !TemplateHasListField(templ, name)) return 0;
  if (VariantTypeCode(object) != kTypeObject || object->value == 0) return 0;
  const ModuleClassRecord* record = ObjectClassRecord(object->value);
  const int64_t offset = record != nullptr ? ClassMemberOffset(record, name) : -1;
  if (offset < 0) return 0;
  *handle = reinterpret_cast<const Variant*>(object->value + static_cast<uint64_t>(offset))->value;
  return 1;
}

template <typename Visit>
void ForLeaves(ResultRow* list, Visit&& visit) {
  for (ResultRow* r = list; r != nullptr; r = r->next) {
    if (r->groupHead != nullptr) ForLeaves(r->groupHead, visit);
    else visit(r);
  }
}

}  // namespace

void FreeSelectedRows(TQueryStatement* statement) {
  ReleaseRowObjects(static_cast<ResultRow*>(statement->resultHead), statement->sourceCount);
  FreeResultRows(static_cast<ResultRow*>(statement->resultHead));
}

ResultRow* NextResultRow(ResultRow* row) { return row->next; }
uint64_t ResultRowHandle(ResultRow* row, uint64_t i) { return row->idBlock != nullptr ? row->idBlock[i] : 0; }
uint64_t ResultRowObjectId(ResultRow* row) { return row->positions != nullptr ? row->positions[0].value : 0; }
Variant* ResultRowValue(ResultRow* row, uint64_t i) { return row->values != nullptr ? row->values + i : nullptr; }

void TQueryStatement::CollectRowIds(void* list, QueryCell* cell, uint64_t* index) {
  ForLeaves(static_cast<ResultRow*>(list), [&](ResultRow* r) {
    QueryCell* element = parser->CellElement(cell, *index);
    if (element == nullptr) return;
    (void)parser->ClearCell(element);
    element->type = kTypeInt;
    element->value = r->positions != nullptr ? r->positions[0].value : 0;
    ++*index;
  });
}

void UnshiftCollectionIds(TQueryStatement* s, QueryNode* output, ClauseRecord* access, int64_t n) {
  Variant* target = ArgumentOf(s->parser, output);
  if (target == nullptr) return;
  const uint64_t count = n == -1 ? 1 : static_cast<uint64_t>(n);
  auto* list = static_cast<uint64_t**>(AllocSFill(static_cast<int64_t>((count + 1) * 8 + count * sizeof(Variant)), 0));
  if (list == nullptr) return;
  auto* cells = reinterpret_cast<Variant*>(list + count + 1);
  list[0] = reinterpret_cast<uint64_t*>(target);
  uint64_t i = 0;
  for (QueryNode* item = access != nullptr ? access->first : nullptr; i < count; ++i) {
    int64_t id = 0;
    if (n == -1) {
      TCollection* own = CurrentCollection(0);
      id = own != nullptr ? own->listId : 0;
    } else if (s->accessTable != nullptr && s->accessTable[i].source != nullptr) {
      id = s->accessTable[i].source->CollectionId();
      if (id == -1) id = s->accessTable[i].source->CollectionIdFallback();
    }
    cells[i] = {kTypeInt, static_cast<uint64_t>(id), 0};
    list[i + 1] = reinterpret_cast<uint64_t*>(cells + i);
    if (item != nullptr) item = item->next;
  }
  Unshift(list, count + 1);
  FreeS(list);
}

int64_t TSelectStatement::FindNamedTarget(QueryNode* word) {
  const char* name = NameText(word);
  for (NamedArray* a = parser->namedArrays; a != nullptr; a = a->next) {
    if (a->name == nullptr || std::strcmp(a->name, name) != 0) continue;
    const QueryNode* subscript = word->subNext != nullptr ? word->subNext : word->subLast;
    // Without a subscript the array's first cell is the target.
    const uint64_t n =
        subscript != nullptr && (subscript->kind == QnInteger || subscript->kind == QnArrayTarget) ? subscript->value
                                                                                                    : 0;
    // A cell past the largest index an array takes is refused as a
    // script's own write there is: nothing is grown, nothing output.
    if (n >= kArrIndexLimit) {
      char text[128];
      (void)platform_snprintf(text, sizeof text, "TO_ARRAY %s. %llu: the cell is past the largest array index %llu",
                              name, static_cast<unsigned long long>(n),
                              static_cast<unsigned long long>(kArrIndexLimit - 1));
      (void)parser->Fail(text);
      return 0;
    }
    auto* array = reinterpret_cast<Variant*>(a->cell);
    ArrayGrowBy(array, n + 1);
    outputTarget = ArrayCell(array, n);
    return outputTarget != nullptr ? 1 : 0;
  }
  return 0;
}

void TSelectStatement::CountRows(ResultRow* list) {
  ForLeaves(list, [&](ResultRow*) { ++rowCount; });
}

void TSelectStatement::StoreRowsInArray(ResultRow* list, Variant* target, uint64_t* index) {
  ForLeaves(list, [&](ResultRow* r) {
    Variant* at = ArrayCell(target, *index);
    Variant* second = ArrayCell(target, *index + 1);
    if (at == nullptr || second == nullptr) return;
    if (r->positions != nullptr) {
      PutIntCell(at, static_cast<int64_t>(r->positions[0].value));
      (void)ExecEq_Variant(second, r->values);
    } else {
      PutIntCell(at, static_cast<int64_t>(r->subListIndex));
      PutIntCell(second, -1);
    }
    if (selectMode == 0) {
      *index += 2;
      return;
    }
    if (r->children != nullptr) {
      const uint64_t kept = rowCount;
      rowCount = 0;
      CountRows(r->children);
      const uint64_t children = rowCount;
      rowCount = kept;
      Variant* nested = ArrayCell(target, *index + 2);
      if (nested != nullptr) {
        ArrayGrowBy(nested, children * 3 + 1);
        nested = ArrayCell(target, *index + 2);
        Variant* head = nested != nullptr ? ArrayCell(nested, 0) : nullptr;
        if (head != nullptr) {
          PutIntCell(head, static_cast<int64_t>(r->subHandle));
          uint64_t inner = 1;
          StoreRowsInArray(r->children, nested, &inner);
        }
      }
    }
    *index += 3;
  });
}

void TSelectStatement::CollectRowIdCells(ResultRow* list, uint64_t** ids, uint64_t* index) {
  ForLeaves(list, [&](ResultRow* r) {
    r->positions[0].type = kTypeInt;
    ids[*index] = reinterpret_cast<uint64_t*>(&r->positions[0]);
    ++*index;
  });
}

void TSelectStatement::CollectRowValues(ResultRow* list, uint64_t** arguments, uint64_t* index, uint64_t** ids) {
  ForLeaves(list, [&](ResultRow* r) {
    arguments[*index] = reinterpret_cast<uint64_t*>(r->values);
    if (ids != nullptr) {
      r->positions[0].type = kTypeInt;
      ids[*index] = reinterpret_cast<uint64_t*>(&r->positions[0]);
    }
    ++*index;
  });
}

void TSelectStatement::SelectSubcollectionTree() {
  void* head = resultHead;
  void* tail = resultTail;
  subDepth = 0;
  DescendSubcollections(static_cast<ResultRow*>(head));
  resultHead = head;
  resultTail = tail;
}

void TSelectStatement::DescendSubcollections(ResultRow* list) {
  TCollection* first = SourceCollection(accessTable != nullptr ? accessTable[0].source : nullptr);
  if (first == nullptr) return;
  ForLeaves(list, [&](ResultRow* r) {
    if (r->subHandle == 0) return;
    resultHead = resultTail = nullptr;
    ++subDepth;
    // DEPTH = n reads n levels below the rows of the statement; a row past
    // them keeps its sub-collection unopened.
    const uint64_t limit = parser->current->depth;
    if (limit == 0 || subDepth <= limit) {
      (void)first->OpenListForRead(static_cast<int64_t>(r->subHandle));
      (void)Select(this);
      first->CloseHandles();
      auto* found = static_cast<ResultRow*>(resultHead);
      if (found != nullptr && found->subHandle == r->subHandle) {
        (void)ConsoleMessageBox(nullptr, "The subcollection is pointing to itself", "Database structure error", 0);
        FreeResultRows(found);
      } else {
        r->children = found;
        if (found != nullptr) DescendSubcollections(found);
      }
    }
    --subDepth;
  });
}

void TSelectStatement::SelectSublists() {
  TCollection* first = SourceCollection(accessTable != nullptr ? accessTable[0].source : nullptr);
  StatementRecord* record = parser->current;
  // Rows grouped by their keys get their nodes as the others do.
  ForLeaves(static_cast<ResultRow*>(resultHead), [&](ResultRow* r) {
    uint64_t j = 0;
    for (QueryNode* item = record->subLists.first; item != nullptr; item = item->next, ++j) {
      const char* name = NameText(item);
      uint64_t handle = 0;
      if (MemberListHandle(r, name, &handle) == 0) {
        auto* text = static_cast<char*>(PgAllocSized(4000));
        if (text != nullptr) {
          (void)std::snprintf(text, 4000, "The collection is not found (%s)", name);
          (void)parser->Fail(text);
          (void)PgFreeSized(text);
        }
        continue;
      }
      if (handle == 0 || first == nullptr) continue;
      auto* node = static_cast<ResultRow*>(AllocSFill(sizeof(ResultRow), 0));
      if (node == nullptr) continue;
      node->subListIndex = j;
      node->subHandle = handle;
      node->next = r->children;
      r->children = node;
      void* head = resultHead;
      void* tail = resultTail;
      resultHead = resultTail = nullptr;
      (void)first->OpenListForRead(static_cast<int64_t>(handle));
      (void)Select(this);
      first->CloseHandles();
      node->children = static_cast<ResultRow*>(resultHead);
      resultHead = head;
      resultTail = tail;
    }
  });
}

void ReportAccessFailure(TQueryParser* parser, const char* word) {
  if (TakeStoreErrorCode() == 29797) CheckDatabaseClass(parser, word, TakeStoreErrorText());
  else if (LastStoreError == 17) (void)parser->Fail("Mm not found");
  else (void)parser->Fail(kMsgPreparingCollection);
}

// The outputs a select with no row leaves empty: the TO array of the
// argument form and the OID_OUT array. A select that fails, or is not
// run, leaves them so too, so that no array keeps an earlier select's
// rows as if they were its own.
void EmptyRowOutputs(TQueryParser* parser, StatementRecord* record, uint64_t selectMode) {
  const QueryNode* to = record->toList()->first;
  const QueryNode* oid = record->oidOut.first;
  if (to != nullptr && to->kind == QnVariable && selectMode == 0) TrimArray(ArgumentOf(parser, to), 0);
  if (oid != nullptr && oid->kind == QnVariable) TrimArray(ArgumentOf(parser, oid), 0);
}

int64_t TSelectStatement::Execute() {
  const int64_t done = ExecuteSelect();
  if (done == 0) EmptyRowOutputs(parser, parser->current, selectMode);
  return done;
}

int64_t TSelectStatement::ExecuteSelect() {
  StatementRecord* record = parser->current;
  itemCount = record->mainList.count;
  keyCount = record->orderList.count;
  cidOutClause = &record->cidOut;
  oidOutClause = &record->oidOut;
  if (record->sources.active != 0) {
    const int64_t checked = CheckAccess(&record->sources, 1);
    if (checked == 0) {
      ReportAccessFailure(parser, "SELECT");
      return 0;
    }
    if (checked == 2) return 1;
  }
  auto* items = static_cast<FieldRef*>(
      itemCount != 0 ? AllocSFill(static_cast<int64_t>(itemCount * sizeof(FieldRef)), 0) : nullptr);
  itemRefs = items;
  // The failures before the rows are read say nothing of their own.
  auto fail = [&]() -> int64_t {
    if (items != nullptr) FreeS(items);
    itemRefs = nullptr;
    return 0;
  };
  if (itemCount != 0) {
    if (items == nullptr) return 0;
    int64_t counter = 1;
    uint64_t k = 0;
    for (QueryNode* item = record->mainList.first; item != nullptr && k < itemCount; item = item->next, ++k) {
      if (ResolveFieldRef(item, items + k, &counter) == 0) return fail();
    }
    if (record->sources.active == 0 && sourceCount != 0) {
      accessTable = static_cast<AccessEntry*>(AllocSFill(static_cast<int64_t>(sourceCount * sizeof(AccessEntry)), 0));
      if (accessTable == nullptr) {
        sourceCount = 0;
        return fail();
      }
    }
  }
  if (keyCount != 0) {
    auto* keys = static_cast<FieldRef*>(parser->AllocParseMem(keyCount * sizeof(FieldRef)));
    if (keys == nullptr) return fail();
    uint64_t k = 0;
    for (QueryNode* key = record->orderList.first; key != nullptr && k < keyCount; key = key->next, ++k) {
      if (ResolveFieldRef(key, keys + k, nullptr) == 0 || keys[k].fieldIndex == -1) return fail();
    }
    // ORDER BY with no key (or fewer keys than it counted) orders by nothing
    // that could be read: the statement fails.
    if (k < keyCount) return fail();
    keyRefs = keys;
  }
  directObjectId = 0;
  if (record->conditions.active != 0) {
    if (PrepareConditions(&record->conditions) == 0) return fail();
  } else {
    conditionClause = nullptr;
  }
  TQuerySource* firstSource = accessTable != nullptr && sourceCount != 0 ? accessTable[0].source : nullptr;
  TCollection* firstCollection = SourceCollection(firstSource);
  if (selectMode == 1 && record->subLists.active != 0 && record->subLists.first != nullptr &&
      firstCollection != nullptr) {
    // The member that holds each row's sub-collection.
    const char* name = NameText(record->subLists.first);
    const uint64_t size = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(AllocS(static_cast<int64_t>(size)));
    if (copy != nullptr) {
      std::memcpy(copy, name, size);
      if (firstCollection->subListName != nullptr) FreeS(firstCollection->subListName);
      firstCollection->subListName = copy;
    }
  }
  resultHead = resultTail = nullptr;
  (void)Select(this);
  const int64_t cid = firstSource != nullptr ? firstSource->CollectionId() : 0;
  if (record->sdOut.first != nullptr && record->sdOut.first->kind == QnVariable && firstCollection != nullptr) {
    uint64_t sd = 0;
    Variant* target = ArgumentOf(parser, record->sdOut.first);
    if (target != nullptr && static_cast<TCollectionSource*>(firstSource)->SdValue(&sd) == 1) {
      const Variant v = {kTypeInt64, sd, 0};
      (void)ExecEq_Variant(target, &v);
    }
  }
  // The descents read other lists through the first source: the last id
  // of the statement's own list is taken before them.
  const uint64_t lastId = record->lastId != 0 ? LastObjectId(firstSource) : 0;
  if (resultHead != nullptr && selectMode == 1) SelectSubcollectionTree();
  if (resultHead != nullptr && selectMode == 2) SelectSublists();
  rowCount = 0;
  CountRows(static_cast<ResultRow*>(resultHead));
  if (record->lastId != 0) {
    if (resultHead == nullptr) {
      ResultRow* empty = NewResultRow(sourceCount != 0 ? sourceCount : 1);
      resultHead = resultTail = empty;
      rowCount = 1;
    }
    // An ordered result may begin with a group (rows equal on the first
    // key): the id goes to its first row, the one the outputs read first.
    ResultRow* first = static_cast<ResultRow*>(resultHead);
    while (first != nullptr && first->groupHead != nullptr) first = first->groupHead;
    if (first != nullptr && first->positions != nullptr) first->positions[0].value = lastId;
  }
  QueryNode* to = record->toList()->first;
  QueryNode* oid = record->oidOut.first;
  // Nothing found: an output array of an earlier select is left empty.
  if (rowCount == 0 && record->lastId == 0) EmptyRowOutputs(parser, record, selectMode);
  if ((to != nullptr || oid != nullptr) && (rowCount > 0 || record->lastId != 0)) {
    uint64_t** idList = nullptr;
    if (oid != nullptr) {
      if (oid->kind == QnAlias) {
        QueryCell* cell = parser->VariableCell(oid);
        uint64_t index = 0;
        if (cell != nullptr) CollectRowIds(resultHead, cell, &index);
      } else if (oid->kind != QnVariable || oid->next != nullptr || oid->subNext != nullptr ||
                 ArgumentOf(parser, oid) == nullptr) {
        (void)parser->Fail("Incorrect corvane syntax");
      } else {
        idList = static_cast<uint64_t**>(AllocSFill(static_cast<int64_t>((rowCount + 1) * 8), 0));
        if (idList != nullptr) idList[0] = reinterpret_cast<uint64_t*>(ArgumentOf(parser, oid));
      }
    }
    if (to != nullptr) {
      const bool arrayForm = selectMode != 0 || to->kind == QnName;
      if (arrayForm) {
        Variant* target = nullptr;
        if (to->kind == QnName) {
          if (FindNamedTarget(to) != 0) target = outputTarget;
        } else {
          target = ArgumentOf(parser, to);
        }
        if (target != nullptr) {
          const uint64_t cells = rowCount * (selectMode == 0 ? 2 : 3) + 1;
          ArrayGrowBy(target, cells);
          Variant* head = ArrayCell(target, 0);
          if (head != nullptr) {
            PutIntCell(head, cid);
            uint64_t index = 1;
            StoreRowsInArray(static_cast<ResultRow*>(resultHead), target, &index);
          }
        }
      } else if (Variant* target = ArgumentOf(parser, to); target != nullptr) {
        auto** list = static_cast<uint64_t**>(AllocSFill(static_cast<int64_t>((rowCount + 1) * 8), 0));
        if (list != nullptr) {
          list[0] = reinterpret_cast<uint64_t*>(target);
          uint64_t index = 1;
          CollectRowValues(static_cast<ResultRow*>(resultHead), list, &index, nullptr);
          if (record->lastId == 0) {
            Unshift(list, rowCount + 1);
            TrimArray(target, rowCount);
          }
          FreeS(list);
        }
      } else {
        (void)parser->Fail("Incorrect corvane syntax");
      }
    }
    if (idList != nullptr) {
      // The ids of the rows TO holds, in its order (a tree's top rows), in
      // every form of TO and without one.
      uint64_t index = 1;
      CollectRowIdCells(static_cast<ResultRow*>(resultHead), idList, &index);
      Unshift(idList, rowCount + 1);
      TrimArray(reinterpret_cast<Variant*>(idList[0]), rowCount);
      FreeS(idList);
    }
  }
  if (currentRow != nullptr) {
    DropResultRow(static_cast<ResultRow*>(currentRow), sourceCount);
    currentRow = nullptr;
  }
  if (items != nullptr) FreeS(items);
  itemRefs = nullptr;
  if (selectMode == 0 && firstCollection != nullptr) {
    if (firstCollection->autoCommit != 0) (void)CommitTransaction();
    for (uint64_t i = 0; i < sourceCount; ++i) {
      if (TCollection* c = SourceCollection(accessTable[i].source); c != nullptr) c->CloseHandles();
    }
  }
  FreeSelectedRows(this);
  resultHead = resultTail = nullptr;
  return 1;
}

}  // namespace zav
