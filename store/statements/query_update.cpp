// UPDATE, UPDATE_AS and DELETE: the select core finds the rows of the
// access list that match the WHERE conditions; UPDATE changes each row's
// object and saves it back through the handle each entry read it with,
// DELETE deletes the row's first-entry object id from every entry.
#include <cstring>
#include <vector>

#include "exec/values.h"
#include "platform/files.h"
#include "store/collections/collection.h"
#include "store/statements/query_select.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {
void FreeRows(TQueryStatement* statement) {
  FreeSelectedRows(statement);
  statement->resultHead = nullptr;
  statement->resultTail = nullptr;
}

// A select that stopped keeps the rows it had listed and may hold the row
// it was reading.
void DropRows(TQueryStatement* statement) {
  DropResultRow(static_cast<ResultRow*>(statement->currentRow), statement->sourceCount);
  statement->currentRow = nullptr;
  FreeRows(statement);
}
}  // namespace

bool UpdateCommits(bool rowsSaved, bool ownTransaction, uint64_t txnMode) {
  return rowsSaved && ownTransaction && txnMode != TxnNone;
}

int64_t TUpdateStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  StatementRecord* r = parser->current;
  cidOutClause = &r->cidOut;
  oidOutClause = &r->oidOut;
  // A collection not found is said, as SELECT says it: the statement
  // would otherwise end as if it had found no row.
  if (CheckAccess(&r->mainList, 1) == 0) {
    ReportAccessFailure(parser, "UPDATE");
    return 0;
  }
  directObjectId = 0;
  if (PrepareConditions(&r->conditions) == 0) return 0;
  Variant* object = nullptr;
  if (r->objectForm == 1) {
    QueryNode* first = r->setList()->first;
    object = ArgumentOfNode(parser, first);
    const char* className = "?";
    // Only an object can be stored, and only one of a database class.
    if (object == nullptr || VariantTypeCode(object) != kTypeObject || RecordClassHasDbMembers(object, &className) == 0) {
      CheckDatabaseClass(parser, "UPDATE", className);
      return 0;
    }
  } else if (PrepareConditions(r->setList()) == 0) {
    return 0;
  }
  // Preparing the assignments leaves them as the conditions: the rows are
  // chosen by WHERE alone.
  conditionClause = r->conditions.first != nullptr ? &r->conditions : nullptr;
  if (Select(this) == 0) {
    DropRows(this);
    return 0;
  }
  parser->assigning = 1;
  const int64_t saved = SaveRows(r, object);
  parser->assigning = 0;
  // Rows left by a stopped loop go too: nothing else frees them.
  if (resultHead != nullptr) FreeRows(this);
  return saved;
}

namespace {

// The name a SET item assigns to, when it is a plain field name.
const char* AssignedName(const QueryNode* item) {
  if (item == nullptr || item->kind != QnName || item->value == 0) return nullptr;
  const char* name = reinterpret_cast<const char*>(item->value);
  return std::strcmp(name, "obj_id") == 0 ? nullptr : name;
}

// After an update that saved rows: a warning for each SET field that no
// row saved has a member of.
void WarnUnsetFields(TQueryParser* parser, StatementRecord* r, const std::vector<uint8_t>& met) {
  uint64_t k = 0;
  for (const QueryNode* item = r->setList()->first; item != nullptr && k < met.size(); item = item->next, ++k) {
    const char* name = AssignedName(item);
    if (met[k] != 0 || name == nullptr) continue;
    char text[320];
    platform_snprintf(text, sizeof text, "the rows updated have no field %.200s (is its name misspelt?): it was not set",
                      name);
    ReportQueryWarning(parser, text);
  }
}

}  // namespace

int64_t TUpdateStatement::SaveRows(StatementRecord* r, Variant* object) {
  bool rows = false;
  // The SET items whose field some row updated has (a misspelt one sets
  // nothing, and is said once the rows are saved).
  std::vector<uint8_t> met;
  for (auto* row = static_cast<ResultRow*>(resultHead); row != nullptr; row = NextResultRow(row)) {
    rows = true;
    currentRow = row;
    // A save in place keeps the texts as stored: a row that took a text
    // is written anew, with or without a statement transaction.
    bool texts = false;
    if (object == nullptr) {
      // The rows may be of different classes: the fields the assignments
      // name are found in this row's own.
      for (uint64_t i = 0; i < sourceCount; ++i) (void)MapRowFields(ResultRowValue(row, i), i, 0);
      uint64_t k = 0;
      for (QueryNode* item = r->setList()->first; item != nullptr; item = item->next, ++k) {
        uint64_t truth = 0;
        if (EvalCondition(item, ResultRowObjectId(row), &truth) == 0) return 0;
        const Variant* member = FieldOperandMember(this, item);
        if (member != nullptr && VariantTypeCode(member) == kTypeString) texts = true;
        if (met.size() <= k) met.resize(k + 1, 0);
        if (member != nullptr) met[k] = 1;
      }
    }
    for (uint64_t i = 0; i < sourceCount; ++i) {
      TQuerySource* source = accessTable[i].source;
      if (source == nullptr) continue;
      Variant* value = object != nullptr ? object : ResultRowValue(row, i);
      const uint64_t handle = ResultRowHandle(row, i);
      int64_t done;
      // Under NO_TRANS UPDATE_AS saves in place as UPDATE does.
      if (source->txnMode == TxnNone && !texts) {
        done = source->SaveObjectNoTrans(handle, value);
      } else if (r->updateAs == 1 || texts) {
        done = source->SaveObjectAsIs(handle, value);
      } else {
        done = source->SaveObject(handle, value);
      }
      if (done == 0) {
        (void)parser->Fail("Error on saving object");
        return 0;
      }
    }
  }
  if (!rows) {
    (void)parser->Fail("No one item updated");
  } else {
    WarnUnsetFields(parser, r, met);
    // The statement transaction the update started is its own to commit.
    const uint64_t mode = sourceCount > 0 && accessTable[0].source != nullptr ? accessTable[0].source->txnMode : 0;
    if (UpdateCommits(rows, OwnsStatementTransaction(this), mode)) (void)CommitTransaction();
  }
  FreeRows(this);
  for (uint64_t i = 0; i < sourceCount; ++i) {
    if (accessTable[i].source != nullptr) (void)accessTable[i].source->ReleaseHandles();
  }
  return 1;
}

int64_t TDeleteStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  StatementRecord* r = parser->current;
  cidOutClause = &r->cidOut;
  oidOutClause = &r->oidOut;
  if (CheckAccess(&r->mainList, 1) == 0) {
    ReportAccessFailure(parser, "DELETE");
    return 0;
  }
  directObjectId = 0;
  if (PrepareConditions(&r->conditions) == 0) return 0;
  conditionClause = r->conditions.first != nullptr ? &r->conditions : nullptr;
  if (Select(this) == 0) {
    DropRows(this);
    return 0;
  }
  const int64_t deleted = DeleteRows();
  if (resultHead != nullptr) FreeRows(this);
  // The lists go with the statement, as an update's do: a handle left on
  // the collection would be lost under the next statement's and would
  // hold the list from every later clear.
  for (uint64_t i = 0; i < sourceCount; ++i) {
    if (accessTable[i].source != nullptr) (void)accessTable[i].source->ReleaseHandles();
  }
  return deleted;
}

int64_t TDeleteStatement::DeleteRows() {
  for (auto* row = static_cast<ResultRow*>(resultHead); row != nullptr; row = NextResultRow(row)) {
    const uint64_t id = ResultRowObjectId(row);
    for (uint64_t i = 0; i < sourceCount; ++i) {
      TQuerySource* source = accessTable[i].source;
      if (source != nullptr && source->DeleteObject(id) == 0) {
        // The rows deleted before it stay deleted in the statement's
        // transaction; the script hears that the statement did not delete
        // all it chose, and may end the transaction with ROLLBACK.
        (void)parser->Fail("Error on deleting object");
        return 0;
      }
    }
  }
  if (OwnsStatementTransaction(this)) (void)CommitTransaction();
  FreeRows(this);
  return 1;
}

}  // namespace zav
