// INSERT and UPSERT: one object of a record class stored into every
// collection of the access list under one id. The first collection that
// stores it without an id gives it a new one; the others store it under
// that id.
#include <string>

#include "exec/library_builtins.h"
#include "exec/objects.h"
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/statements/query_sources.h"
#include "store/statements/query_write.h"
#include "text/printf.h"
#include "text/str_util.h"

namespace zav {

namespace {

// Matched against TakeStoreErrorCode(), while kNotFoundStatus and kOtherTemplateStatus are matched
// against LastStoreError.
constexpr uint64_t kNotDatabaseClass = 29797;
constexpr uint64_t kNotFoundStatus = 17;
constexpr uint64_t kOtherTemplateStatus = 21;
constexpr uint64_t kTypeUnsigned32 = 259;

// The caller's argument k (1-based), null when the run passed none.
Variant* CallerArgument(TQueryParser* p, uint64_t k) { return static_cast<Variant*>(p->VariableCell(k)); }

bool IsIntegerType(uint64_t type) {
  return type == kTypeInt || type == kTypeUnsigned32 || type == 5 || type == 260 || type == 516;
}

// "<text><last collection status>)" through the reporter.
void ReportWithStatus(TQueryParser* p, const char* text) {
  // The texts passed in end with an open bracket that is closed here: status 17 gives "Add
  // prepared object error 1 (ulmar err 17)".
  const std::string message =
      std::string(text) + std::to_string(static_cast<int32_t>(LastStoreError)) + ")";
  (void)p->Fail(message.c_str());
}

}  // namespace

// Returns 0 when the statement is refused before any store call, and 1 once storing was tried. A
// collection that failed to store shows only in the messages given to parser->Fail.
int64_t TInsertStatement::Execute() {
  if (RefusedReadOnly()) return 0;
  StatementRecord* r = parser->current;
  // The member names follow OBJECT in both forms: VALUES makes the form.
  const bool valuesForm = r->valuesList.active != 0;
  // BuildValuesObject pairs names and values by position, so three names with two values are
  // refused before any source is prepared.
  if (valuesForm && r->objectList.count != r->valuesList.count) {
    (void)parser->Fail("Counts are different");
    return 0;
  }
  cidOutClause = &r->cidOut;
  oidOutClause = &r->oidOut;
  QueryNode* target = r->mainList.first;
  // Both accepted forms must give a name: targetName is the class BuildValuesObject creates and
  // the name passed to each store call.
  if (target != nullptr && target->kind == QnName) {
    targetName = NameText(target);
  } else if (target != nullptr && target->kind == QnSelector && target->value == 13 && target->subNext != nullptr &&
             target->subNext->kind == QnName) {
    targetName = NameText(target->subNext);
  } else {
    (void)parser->Fail("Incorrect syntax");
    (void)parser->Fail("SetTmplName collection failed");
    return 0;
  }
  if (CheckAccess(r->intoTarget(), 0) == 0) {
    if (static_cast<uint64_t>(TakeStoreErrorCode()) == kNotDatabaseClass) {
      CheckDatabaseClass(parser, "INSERT", TakeStoreErrorText());
    } else if (static_cast<uint64_t>(static_cast<int32_t>(LastStoreError)) == kNotFoundStatus) {
      (void)parser->Fail("Mm not found");
    } else {
      (void)parser->Fail(kMsgPrepareCollection);
    }
    return 0;
  }
  Variant temporary = {};
  // In the VALUES form object stays on the local temporary, which is released below; in the OBJECT
  // form it moves to the caller's own argument, which must not be released here.
  Variant* object = &temporary;
  if (!valuesForm) {
    QueryNode* first = r->objectList.first;
    object = ArgumentOfNode(parser, first);
    // Stands in the report when the test below stops before RecordClassHasDbMembers can supply a
    // name.
    const char* className = "?";
    // Only an object can be stored, and only one of a database class.
    if (object == nullptr || VariantTypeCode(object) != kTypeObject || RecordClassHasDbMembers(object, &className) == 0) {
      CheckDatabaseClass(parser, "INSERT", className);
      return 0;
    }
  } else if (BuildValuesObject(r, &temporary) == 0) {
    // BuildValuesObject has already reported the reason and released what it made.
    return 0;
  }
  const int64_t stored = StoreIntoSources(r, object, InputObjectId(r));
  // The temporary object goes whatever became of the inserts.
  if (valuesForm) (void)ReleaseVarObj(reinterpret_cast<uint64_t*>(&temporary));
  (void)stored;
  for (uint64_t i = 0; i < sourceCount; ++i) {
    if (accessTable[i].source != nullptr) (void)accessTable[i].source->ReleaseHandles();
  }
  return 1;
}

// Works in two passes: the member names become offsets into the new object, then each value is
// assigned at the offset with the same index. After a return of 1 the caller must release the
// object; after 0 there is nothing left to release.
int64_t TInsertStatement::BuildValuesObject(StatementRecord* r, Variant* object) {
  uint64_t name[2] = {static_cast<uint64_t>(g_StrUtil.StrLenU(targetName)), reinterpret_cast<uint64_t>(targetName)};
  uint64_t body = 0;
  (void)NewObject(&body, reinterpret_cast<uint64_t>(name), kNewByName, 0);
  // The result of NewObject is ignored; a body still 0 is the sign of failure. The caller's cell
  // is untouched so far, so this path releases no object.
  if (body == 0) {
    auto* message = static_cast<char*>(PgAllocSized(4000));
    if (message != nullptr) {
      (void)PrintfToString(message, "Couldn't create object %s", targetName);
      (void)parser->Fail(message);
      (void)PgFreeSized(message);
    }
    return 0;
  }
  // The cell must hold the object before fail is first called, because fail releases through it.
  object->type = kTypeObject;
  object->value = body;
  const uint64_t count = r->objectList.count;
  // The extra 8 bytes keep the request above zero for an empty list; three members ask for 32
  // bytes.
  auto* offsets = static_cast<int64_t*>(AllocSFill(static_cast<int64_t>(count * sizeof(int64_t)) + 8, 0));
  const auto fail = [&](const char* message) {
    (void)parser->Fail(message);
    (void)ReleaseVarObj(reinterpret_cast<uint64_t*>(object));
    if (offsets != nullptr) FreeS(offsets);
    return int64_t{0};
  };
  if (offsets == nullptr) return fail("Couldn't create object");
  uint64_t i = 0;
  for (QueryNode* n = r->objectList.first; n != nullptr && i < count; n = n->next, ++i) {
    if (n->kind != QnName) return fail("Incorrect member type");
    uint64_t cell[2] = {~uint64_t{0}, 0};
    uint64_t found = 0;
    (void)GetObjMemberByName(object, n->value, &found, cell, 0);
    // A found member is kept as its distance from the body: body 0x1000 and member 0x1018 give 24.
    // A name that was not found gives -1.
    offsets[i] = found != 0 && found >= body ? static_cast<int64_t>(found - body) : -1;
  }
  i = 0;
  for (QueryNode* n = r->valuesList.first; n != nullptr && i < count; n = n->next, ++i) {
    // These locals are declared per value because source may point into them until the assignment
    // at the end of the pass.
    uint64_t word = 0;
    uint64_t type = 0;
    const void* source = nullptr;
    // A literal text as a string slot: its length, then its address.
    uint64_t literal[2] = {0, 0};
    if (n->kind == QnAlias) {
      if (parser->VariableValue(n, &word, &type) == 0) return fail("Incorrect variable content");
      // For a string, word is already the address of its slot; for other types the value is in
      // word itself, so its address is passed.
      source = type == kTypeString ? reinterpret_cast<const void*>(word) : &word;
    } else if (n->kind == QnInteger) {
      type = kTypeInt;
      source = &n->value;
    } else if (n->kind == QnFraction) {
      type = kTypeFloat;
      source = &n->value;
    } else if (n->kind == QnString) {
      type = kTypeString;
      literal[0] = StringNodeLength(n);
      literal[1] = reinterpret_cast<uint64_t>(n->text != nullptr ? n->text : "");
      source = literal;
    } else if (n->kind == QnSelector && n->value == SelFile) {
      const QueryNode* a = n->subNext;
      const Variant* argument = a != nullptr ? CallerArgument(parser, a->value) : nullptr;
      if (argument == nullptr || VariantTypeCode(argument) != kTypeInt) (void)parser->Fail("Incorrect file handle type");
      // A file handle stores nothing into its member.
      continue;
    } else {
      return fail("Incorrect member type");
    }
    // The value was still checked above, so a bad variable fails the statement even when its
    // member name was not found.
    if (offsets[i] == -1) continue;
    auto* destination = reinterpret_cast<Variant*>(body + static_cast<uint64_t>(offsets[i]));
    (void)ExecEqVariantWith(nullptr, destination, source, type, 0);
  }
  FreeS(offsets);
  return 1;
}

// 0 means that no usable id was given, which also covers a literal 0 and an argument that is not
// an integer.
uint64_t TInsertStatement::InputObjectId(StatementRecord* r) {
  if (r->oidIn.active == 0 || r->oidIn.first == nullptr) return 0;
  const QueryNode* n = r->oidIn.first;
  if (n->kind == QnInteger) return n->value;
  if (n->kind != QnVariable) return 0;
  const Variant* argument = CallerArgument(parser, n->value);
  if (argument == nullptr || !IsIntegerType(VariantTypeCode(argument))) return 0;
  return argument->value;
}

int64_t TInsertStatement::StoreIntoSources(StatementRecord* r, Variant* object, uint64_t id) {
  bool success = true;
  // The branch is chosen afresh for each source because the store calls can write id. With id 0
  // and two sources, the first goes through InsertNew; if that sets id to 52, the second is stored
  // under 52 by InsertWithId, or by UpsertWithId when upsert is 1. A failure does not stop the
  // loop.
  for (uint64_t i = 0; i < sourceCount; ++i) {
    TQuerySource* source = accessTable[i].source;
    if (source == nullptr) continue;
    if (id != 0 && r->upsert != 1) {
      if (source->InsertWithId(targetName, object, &id) != 1) {
        ReportWithStatus(parser, "Add prepared object error 1 (ulmar err ");
        success = false;
      }
    } else if (id != 0) {
      if (source->UpsertWithId(targetName, object, &id) != 1) {
        (void)parser->Fail(static_cast<int32_t>(LastStoreError) == kOtherTemplateStatus
                               ? "Upsert error: existing object has another template/revision"
                               : "Upsert error");
        success = false;
      }
    } else if (r->saveList == 1) {
      if (source->InsertSaveList(targetName, object, &id) != 1) {
        ReportWithStatus(parser, "Add prepared object error 2 (ulmar err ");
        success = false;
      }
    } else if (source->InsertNew(targetName, object, &id) != 1) {
      ReportWithStatus(parser, "Add prepared object error 3 (ulmar err ");
      success = false;
    }
  }
  // One failed source skips the returned ids, the SD and the commit, even if other sources stored
  // the object.
  if (!success) return 0;
  StoreCollectionIds(r->intoTarget(), static_cast<int64_t>(sourceCount));
  TQuerySource* first = sourceCount > 0 ? accessTable[0].source : nullptr;
  const QueryNode* sd = r->setSd.first;
  if (first != nullptr && sd != nullptr && sd->kind == QnVariable) {
    const Variant* argument = CallerArgument(parser, sd->value);
    // A missing argument gets type 0, which matches none of the accepted types, so argument is not
    // read when null.
    const uint64_t type = argument != nullptr ? VariantTypeCode(argument) : 0;
    if ((type == 5 || type == kTypeInt || type == 260 || type == 516) && first->SetSd(argument->value) != 1) {
      (void)parser->Fail("Can't set SD");
    }
  }
  const QueryNode* out = r->oidOut.first;
  if (out != nullptr && out->kind == QnAlias) {
    QueryCell* cell = sourceCount > 0 ? parser->VariableCell(out) : nullptr;
    QueryCell* element = cell != nullptr ? parser->CellElement(cell, 0) : nullptr;
    // Cleared before the id is written, as clearing afterwards would act on the new value.
    if (element != nullptr) {
      (void)parser->ClearCell(element);
      element->type = kTypeInt;
      element->value = id;
    }
  } else if (out != nullptr) {
    Variant* argument = CallerArgument(parser, out->value);
    if (argument != nullptr) {
      Variant value = {kTypeInt, id, 0};
      uint64_t* arguments[2] = {reinterpret_cast<uint64_t*>(argument), reinterpret_cast<uint64_t*>(&value)};
      BuiltinResultFrame frame;
      (void)CallBuiltin(array_unshift, arguments, 2, frame);
    }
  }
  // Comes last, so a commit is reached only after every source present has stored the object.
  if (OwnsStatementTransaction(this)) (void)CommitTransaction();
  return 1;
}

// The node's value is the 1-based argument number for both kinds, so an integer node 2 and a
// variable node 2 pick the same argument.
Variant* ArgumentOfNode(TQueryParser* parser, const QueryNode* node) {
  if (node == nullptr || (node->kind != QnVariable && node->kind != QnInteger)) return nullptr;
  return CallerArgument(parser, node->value);
}

// The first source decides for the whole statement; when it has no collection behind it, the
// answer is false.
bool OwnsStatementTransaction(const TQueryStatement* statement) {
  if (statement->sourceCount == 0 || statement->accessTable == nullptr) return false;
  const TCollection* c = SourceCollection(statement->accessTable[0].source);
  return c != nullptr && c->autoCommit == 1;
}

}  // namespace zav
