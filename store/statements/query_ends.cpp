// The end handlers that ";" calls: each checks the clauses its statement
// cannot do without, builds the statement object of its class, gives it
// the parser and executes it.
#include <cstdio>
#include <new>

#include "memory/heaps.h"
#include "store/collections/collection.h"
#include "store/query/query_parser.h"
#include "store/statements/query_select.h"
#include "store/statements/query_write.h"

namespace zav {

namespace {

constexpr uint64_t kStatementBytes =
    sizeof(TArrayStatement) > sizeof(TSetStatement) ? sizeof(TArrayStatement) : sizeof(TSetStatement);
static_assert(sizeof(TSelectStatement) <= kStatementBytes);

TQueryStatement* Construct(void* memory, StatementClass cls) {
  switch (cls) {
    case ClsSet:
      return new (memory) TSetStatement();
    case ClsArray:
      return new (memory) TArrayStatement();
    case ClsSelect:
      return new (memory) TSelectStatement();
    case ClsStartTransaction:
      return new (memory) TStartTransactionStatement();
    case ClsCommit:
      return new (memory) TCommitStatement();
    case ClsRollback:
      return new (memory) TRollbackStatement();
    case ClsCreateDatabase:
      return new (memory) TCreateDatabaseStatement();
    case ClsCreateCollection:
      return new (memory) TCreateCollectionStatement();
    case ClsCreateTemplate:
      return new (memory) TCreateTemplateStatement();
    case ClsSubcollection:
      return new (memory) TSubcollectionStatement();
    case ClsCreateSubcollection:
      return new (memory) TCreateSubcollectionStatement();
    case ClsClearCollection:
      return new (memory) TClearCollectionStatement();
    case ClsShowTemplates:
      return new (memory) TShowTemplatesStatement();
    case ClsShowCollections:
      return new (memory) TShowCollectionsStatement();
    case ClsShowTemplate:
      return new (memory) TShowTemplateStatement();
    case ClsInsert:
      return new (memory) TInsertStatement();
    case ClsUpdate:
      return new (memory) TUpdateStatement();
    case ClsDelete:
      return new (memory) TDeleteStatement();
    case ClsOpenSimpleBin:
      return new (memory) TOpenSimpleBinStatement();
    case ClsOpenBin:
      return new (memory) TOpenBinStatement();
    case ClsCloseBin:
      return new (memory) TCloseBinStatement();
    default:
      return new (memory) TQueryStatement(cls);
  }
}

// The classes that add no fields fit the block of the largest.
static_assert(sizeof(TShowTemplateStatement) <= kStatementBytes);
static_assert(sizeof(TClearCollectionStatement) <= kStatementBytes);

}  // namespace

int64_t RunStatementObject(TQueryParser* p, StatementClass cls, uint64_t selectMode, uint8_t autoCommit,
                           uint8_t existsOnly) {
  p->current->parser = p;
  // Zero-filled, with room for the fields of the largest class.
  void* memory = AllocSFill(kStatementBytes, 0);
  if (memory == nullptr) return 0;
  TQueryStatement* statement = Construct(memory, cls);
  statement->parser = p;
  statement->selectMode = selectMode;
  statement->autoCommit = autoCommit;
  statement->existsOnly = existsOnly;
  const int64_t result = statement->Execute();
  // Released once, whatever Execute answered: the start of a transaction
  // releases its own statement, nothing else releases one.
  if (cls != ClsStartTransaction) (void)statement->Release();
  return result;
}

// Every statement class has an Execute of its own.
int64_t TQueryStatement::Execute() { return 0; }

namespace {

int64_t Incorrect(TQueryParser* p) {
  (void)p->Fail("Incorrect corvane syntax");
  return 0;
}

int64_t Run(TQueryParser* p, StatementClass cls) { return RunStatementObject(p, cls, 0, 0, 0); }

// The end handlers whose statement needs mainList.
int64_t WithMainList(TQueryParser* p, StatementClass cls) {
  if (p->current->mainList.active == 0) return Incorrect(p);
  return Run(p, cls);
}

int64_t WithToList(TQueryParser* p, StatementClass cls) {
  if (p->current->toList()->active == 0) return Incorrect(p);
  return Run(p, cls);
}

}  // namespace

int64_t EndInsert(TQueryParser* p) {
  StatementRecord* r = p->current;
  if (r->mainList.active == 0 || r->mainList.count != 1 || r->intoTarget()->active == 0) return Incorrect(p);
  return Run(p, ClsInsert);
}

namespace {

// A word of its text refused (a misspelt WHERE, a LIMIT) leaves the
// statement without it: an update or a delete would then change rows
// other than those its text chose, every row for a lost WHERE. It is not
// run.
bool RefusedForItsText(TQueryParser* p, const char* what) {
  if (p->failsInStatement == 0) return false;
  char text[160];
  (void)std::snprintf(text, sizeof text,
                      "%s not run: a word of its text was refused, so it would not change the rows written; no "
                      "row was changed",
                      what);
  (void)p->Fail(text);
  return true;
}

// A select so refused would give other rows than its text asks for (every
// row for a lost WHERE, another order for a lost DESC): it is not run, and
// its outputs are left as those of a select that found nothing.
int64_t RunSelect(TQueryParser* p, uint64_t mode) {
  if (p->failsInStatement != 0) {
    static const char* const kWords[] = {"SELECT", "HSELECT", "MSELECT"};
    char text[160];
    (void)std::snprintf(text, sizeof text,
                        "%s not run: a word of its text was refused, so it would not give the rows written; no "
                        "row was given",
                        kWords[mode]);
    (void)p->Fail(text);
    EmptyRowOutputs(p, p->current, mode);
    return 0;
  }
  return RunStatementObject(p, ClsSelect, mode, 0, 0);
}

}  // namespace

int64_t EndSelect(TQueryParser* p) { return RunSelect(p, 0); }
int64_t EndHSelect(TQueryParser* p) { return RunSelect(p, 1); }
int64_t EndMSelect(TQueryParser* p) { return RunSelect(p, 2); }

int64_t EndDelete(TQueryParser* p) {
  if (p->current->mainList.active == 0) return Incorrect(p);
  if (RefusedForItsText(p, "DELETE")) return 0;
  return Run(p, ClsDelete);
}

int64_t EndUpdate(TQueryParser* p) {
  StatementRecord* r = p->current;
  if (r->mainList.active == 0 || r->setList()->active == 0) return Incorrect(p);
  if (RefusedForItsText(p, r->updateAs == 1 ? "UPDATE_AS" : "UPDATE")) return 0;
  return RunStatementObject(p, ClsUpdate, 0, inScriptTxn == 0 ? 1 : 0, 0);
}

int64_t EndSet(TQueryParser* p) { return WithMainList(p, ClsSet); }
int64_t EndStartTransaction(TQueryParser* p) { return Run(p, ClsStartTransaction); }

int64_t EndCommit(TQueryParser* p) {
  if (inScriptTxn == 0) return 0;
  return Run(p, ClsCommit);
}

int64_t EndRollback(TQueryParser* p) {
  if (inScriptTxn == 0) return 0;
  return Run(p, ClsRollback);
}

int64_t EndCreateDatabase(TQueryParser* p) {
  if (p->current->mainList.active != 0) return Incorrect(p);
  return Run(p, ClsCreateDatabase);
}

int64_t EndCreateTemplate(TQueryParser* p) { return WithMainList(p, ClsCreateTemplate); }
int64_t EndCreateCollection(TQueryParser* p) { return WithMainList(p, ClsCreateCollection); }
int64_t EndShowTemplate(TQueryParser* p) { return Run(p, ClsShowTemplate); }
int64_t EndShowTemplates(TQueryParser* p) { return WithToList(p, ClsShowTemplates); }
int64_t EndShowCollections(TQueryParser* p) { return WithToList(p, ClsShowCollections); }
int64_t EndOpenBin(TQueryParser* p) { return Run(p, ClsOpenBin); }
int64_t EndOpenSimpleBin(TQueryParser* p) { return Run(p, ClsOpenSimpleBin); }
int64_t EndCloseBin(TQueryParser* p) { return Run(p, ClsCloseBin); }
int64_t EndArray(TQueryParser* p) { return Run(p, ClsArray); }
int64_t EndIsSuchTemplate(TQueryParser* p) { return RunStatementObject(p, ClsShowTemplate, 0, 0, 1); }
int64_t EndCreateSubcollection(TQueryParser* p) { return WithMainList(p, ClsCreateSubcollection); }
int64_t EndGetSubcollection(TQueryParser* p) { return WithMainList(p, ClsSubcollection); }
int64_t EndClearCollection(TQueryParser* p) { return WithMainList(p, ClsClearCollection); }

}  // namespace zav
