// The statement words: the words that begin a statement (accepted only at
// the start of one) and the words that complete a two-word statement or
// open the next clause of an insertion or update.
#include <cstring>

#include "store/query/query_parser.h"

namespace zav {

namespace {

// Opens a statement: ctxStatement, a new record made current, its kind and
// end handler; null (reported) without memory.
StatementRecord* Begin(TQueryParser* p, uint64_t kind, QueryEndHandler end) {
  // The record is allocated before anything else is touched, so when memory runs out the scanner's
  // context and p->current stay as they were, and callers return 3.
  auto* r = static_cast<StatementRecord*>(p->AllocParseMem(sizeof(StatementRecord)));
  if (r == nullptr) return nullptr;
  // The new context goes on top of whatever the opening words left, such as ctxCreate under CREATE
  // DATABASE. The semicolon handler looks for ctxStatement on top, and FinishStatement then clears
  // the whole stack.
  PushContext(p->scanner, p->ctxStatement, 0);
  r->kind = kind;
  r->onEnd = end;
  // OnQueryWord reads a null current as "no statement begun", so from here plain words are placed
  // in this record until FinishStatement sets current back to null.
  p->current = r;
  p->failsInStatement = 0;
  // Resets the per-thread flag, so that the next stray word outside a statement can again get the
  // fuller message of OnQueryWord.
  NoteStatementBegun();
  return r;
}

// Context 1 is the start context. Begin puts ctxStatement above it, so a second beginning word
// before the semicolon fails this test and is refused.
bool AtStart(TSyntax* s) { return s->context == 1; }

// A word that begins a statement with its record and, where given, opens
// mainList with the mode.
int64_t StatementWord(TSyntax* s, const char* word, uint64_t kind, QueryEndHandler end, int64_t mode) {
  TQueryParser* p = QueryParserOf(s);
  if (!AtStart(s)) return RefuseWord(p, word);
  StatementRecord* r = Begin(p, kind, end);
  if (r == nullptr) return 3;
  // The mode is signed so that -1 can mean "open no clause", as DELETE, LOAD, COMMIT and ROLLBACK
  // ask.
  if (mode >= 0) OpenClause(p, &r->mainList, static_cast<uint64_t>(mode));
  return 2;
}

// A verb that only pushes its continuation context.
int64_t VerbWord(TSyntax* s, const char* word, uint64_t context, uint64_t data) {
  // No record is made yet: p->current stays null, and the pushed context alone carries the verb to
  // the handler of the second word. A plain word in between is refused, because OnQueryWord finds
  // no current statement.
  TQueryParser* p = QueryParserOf(s);
  if (!AtStart(s)) return RefuseWord(p, word);
  PushContext(s, context, data);
  return 2;
}

// The three SELECT forms share one kind and differ only in their end handler, so a test of r->kind
// can't tell them apart.
int64_t OnSelect(TSyntax* s, IrpNode*) { return StatementWord(s, "SELECT", StmtSelect, &EndSelect, ClauseNames); }
int64_t OnHSelect(TSyntax* s, IrpNode*) { return StatementWord(s, "HSELECT", StmtSelect, &EndHSelect, ClauseNames); }
int64_t OnMSelect(TSyntax* s, IrpNode*) { return StatementWord(s, "MSELECT", StmtSelect, &EndMSelect, ClauseNames); }
// The names before INTO gather in mainList; OnInto checks that this is still the open clause
// before it moves on to the target.
int64_t OnInsert(TSyntax* s, IrpNode*) { return StatementWord(s, "INSERT", StmtInsert, &EndInsert, ClauseNames); }
int64_t OnUpdate(TSyntax* s, IrpNode*) { return StatementWord(s, "UPDATE", StmtUpdate, &EndUpdate, ClauseNames); }
int64_t OnDelete(TSyntax* s, IrpNode*) { return StatementWord(s, "DELETE", StmtDelete, &EndDelete, -1); }
int64_t OnLoad(TSyntax* s, IrpNode*) { return StatementWord(s, "LOAD", StmtLoad, &LoadQueryClass, -1); }
int64_t OnCommit(TSyntax* s, IrpNode*) { return StatementWord(s, "COMMIT", StmtCommit, &EndCommit, -1); }
int64_t OnRollback(TSyntax* s, IrpNode*) { return StatementWord(s, "ROLLBACK", StmtRollback, &EndRollback, -1); }
int64_t OnOpenBin(TSyntax* s, IrpNode*) { return StatementWord(s, "OPEN_BIN", StmtOpenBin, &EndOpenBin, ClauseNames); }
int64_t OnOpenSimpleBin(TSyntax* s, IrpNode*) {
  return StatementWord(s, "OPEN_SIMPLE_BIN", StmtOpenBin, &EndOpenSimpleBin, ClauseNames);
}
// Its refusal names the word that opens what it closes.
int64_t OnCloseBin(TSyntax* s, IrpNode*) { return StatementWord(s, "CLOSE_BIN", StmtCloseBin, &EndCloseBin, ClauseNames); }
int64_t OnIsSuchTemplate(TSyntax* s, IrpNode*) {
  return StatementWord(s, "IS_SUCH_TEMPLATE", StmtIsSuchTemplate, &EndIsSuchTemplate, ClauseNames);
}

// Not built on StatementWord because the record is needed afterwards to set updateAs. Kind and end
// handler are those of UPDATE, so OnSet and OnObject accept both forms, and updateAs is what tells
// them apart.
int64_t OnUpdateAs(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (!AtStart(s)) return RefuseWord(p, "UPDATE_AS");
  StatementRecord* r = Begin(p, StmtUpdate, &EndUpdate);
  if (r == nullptr) return 3;
  r->updateAs = 1;
  OpenClause(p, &r->mainList, ClauseNames);
  return 2;
}

int64_t OnStart(TSyntax* s, IrpNode*) { return VerbWord(s, "START", QueryParserOf(s)->ctxAfterStart, 0); }
int64_t OnCreate(TSyntax* s, IrpNode*) { return VerbWord(s, "CREATE", QueryParserOf(s)->ctxCreate, 0); }
int64_t OnShow(TSyntax* s, IrpNode*) { return VerbWord(s, "SHOW", QueryParserOf(s)->ctxShow, 0); }
// GET, CLEAR and DROP share one context and are told apart by its data: 1, 2 and 3. OnCollection
// takes only 2, OnSubcollection only 1, and OnArray stores the number, so these values must change
// together with those tests.
int64_t OnGet(TSyntax* s, IrpNode*) { return VerbWord(s, "GET", QueryParserOf(s)->ctxDropGetClear, 1); }
int64_t OnClear(TSyntax* s, IrpNode*) { return VerbWord(s, "CLEAR", QueryParserOf(s)->ctxDropGetClear, 2); }
int64_t OnDrop(TSyntax* s, IrpNode*) { return VerbWord(s, "DROP", QueryParserOf(s)->ctxDropGetClear, 3); }

int64_t OnTransaction(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxAfterStart) return RefuseWord(p, "TRANSACTION");
  // The pop has to come before Begin, which pushes ctxStatement; done afterwards it would remove
  // the statement's own context.
  PopContext(s, 1);
  return Begin(p, StmtStartTransaction, &EndStartTransaction) != nullptr ? 2 : 3;
}

int64_t OnDatabase(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxCreate) return RefuseWord(p, "DATABASE");
  return Begin(p, StmtCreateDatabase, &EndCreateDatabase) != nullptr ? 2 : 3;
}

// TEMPLATE and REVISION: the CREATE form or the SHOW form.
int64_t TemplateWord(TSyntax* s, const char* word, bool revision) {
  TQueryParser* p = QueryParserOf(s);
  // The verb is known only from the context, which must be read before Begin covers it with
  // ctxStatement.
  const bool create = s->context == p->ctxCreate;
  if (!create && s->context != p->ctxShow) return RefuseWord(p, word);
  uint64_t kind;
  QueryEndHandler end;
  if (create) {
    kind = revision ? StmtCreateRevision : StmtCreateTemplate;
    end = &EndCreateTemplate;
  } else {
    kind = revision ? StmtShowRevision : StmtShowTemplate;
    end = &EndShowTemplate;
  }
  StatementRecord* r = Begin(p, kind, end);
  if (r == nullptr) return 3;
  OpenClause(p, &r->mainList, ClauseValues);
  // Puts ctxNumber above ctxStatement so that a bare number is accepted next. In "SHOW REVISION 5"
  // OnQueryNumber pops ctxNumber, finds ctxStatement and adds 5 to mainList. Without this push a
  // number directly in ctxStatement is refused, as it is after TEMPLATE.
  if (revision) PushContext(s, p->ctxNumber, 0);
  return 2;
}

int64_t OnTemplate(TSyntax* s, IrpNode*) { return TemplateWord(s, "TEMPLATE", false); }
int64_t OnRevision(TSyntax* s, IrpNode*) { return TemplateWord(s, "REVISION", true); }

int64_t OnCollection(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  // The data counts only together with its context: CLEAR (2) and CREATE are accepted here, while
  // GET COLLECTION and DROP COLLECTION are refused.
  const bool clear = s->context == p->ctxDropGetClear && s->contextData == 2;
  if (!clear && s->context != p->ctxCreate) return RefuseWord(p, "COLLECTION");
  StatementRecord* r = clear ? Begin(p, StmtClearCollection, &EndClearCollection)
                             : Begin(p, StmtCreateCollection, &EndCreateCollection);
  if (r == nullptr) return 3;
  OpenClause(p, &r->mainList, ClauseNames);
  return 2;
}

int64_t OnSubcollection(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  const bool create = s->context == p->ctxCreate;
  const bool get = s->context == p->ctxDropGetClear && s->contextData == 1;
  if (!create && !get) return RefuseWord(p, "SUBCOLLECTION");
  StatementRecord* r = create ? Begin(p, StmtCreateSubcollection, &EndCreateSubcollection)
                              : Begin(p, StmtGetSubcollection, &EndGetSubcollection);
  if (r == nullptr) return 3;
  OpenClause(p, &r->mainList, ClauseNames);
  return 2;
}

int64_t OnArray(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  const bool create = s->context == p->ctxCreate;
  if (!create && s->context != p->ctxDropGetClear) return RefuseWord(p, "ARRAY");
  // Read before Begin, whose new context carries data of its own. CREATE ARRAY gives 0, GET 1,
  // CLEAR 2 and DROP 3.
  const uint64_t verb = create ? 0 : s->contextData;
  StatementRecord* r = Begin(p, StmtArray, &EndArray);
  if (r == nullptr) return 3;
  r->arrayVerb = verb;
  // The name clause takes the name without being activated.
  r->clause = &r->arrayName;
  return 2;
}

// For the plural words, which complete SHOW and open no clause. ctxShow is popped first, for the
// same reason as in OnTransaction.
int64_t ShowListWord(TSyntax* s, uint64_t kind, QueryEndHandler end) {
  TQueryParser* p = QueryParserOf(s);
  if (s->context != p->ctxShow) return p->Fail("Expected 'SHOW'");
  PopContext(s, 1);
  return Begin(p, kind, end) != nullptr ? 2 : 3;
}

int64_t OnTemplates(TSyntax* s, IrpNode*) { return ShowListWord(s, StmtShowTemplates, &EndShowTemplates); }
int64_t OnCollections(TSyntax* s, IrpNode*) { return ShowListWord(s, StmtShowCollections, &EndShowCollections); }

// ---- Continuation words of the insertion and the update ----------------------

int64_t OnInto(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (r == nullptr || r->kind != StmtInsert) return RefuseWord(p, "INTO");
  // INTO must follow a finished operand of the first clause. "INSERT INTO" with nothing between is
  // refused, since the context is then still ctxStatement, and so is a second INTO, since the open
  // clause is then the target.
  if (s->context != p->ctxAfterOperand() || r->clause != &r->mainList) return RefuseWord(p, "INTO");
  OpenClause(p, r->intoTarget(), ClauseNames);
  // The finished operand's context is swapped for one that expects an operand, so the next word is
  // taken as the target's name while ctxStatement stays underneath.
  PopContext(s, 1);
  PushContext(s, p->ctxOperand, 0);
  return 2;
}

int64_t OnObject(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  const uint64_t ctx = s->context;
  // In an insertion OBJECT may follow the target's name or its alias, but not inside an open
  // group. It opens objectList, the clause VALUES later requires.
  if (r != nullptr && (ctx == p->ctxAfterOperand() || ctx == p->ctxAfterAlias) && r->kind == StmtInsert &&
      r->clause == r->intoTarget() && p->groupOpen == 0) {
    OpenClause(p, &r->objectList, ClauseValues);
    r->objectForm = 1;
    PopContext(s, 1);
    PushContext(s, p->ctxObject, 0);
    return 2;
  }
  // In an update OBJECT stands where an operand is expected, for instance right after SET. No
  // clause is opened, so what follows stays with the clause already open.
  if (r != nullptr && ctx == p->ctxOperand && r->kind == StmtUpdate) {
    r->objectForm = 1;
    PopContext(s, 1);
    PushContext(s, p->ctxObject, 0);
    return 2;
  }
  return RefuseWord(p, "OBJECT");
}

int64_t OnValues(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  if (r == nullptr || r->kind != StmtInsert) return RefuseWord(p, "VALUES");
  // Needs ctxStatement itself on top, so whatever context was pushed for the object list must have
  // been left by now.
  if (s->context != p->ctxStatement || r->clause != &r->objectList) return RefuseWord(p, "VALUES");
  OpenClause(p, &r->valuesList, ClauseValues);
  // Pushed without a pop, unlike in INTO and SET: the context on top is ctxStatement, which the
  // closing semicolon needs to find again.
  PushContext(s, p->ctxOperand, 0);
  s->integerNumbers = 0;
  s->noLeadingPoint = 0;
  return 2;
}

// SET: the assignment list of an update, else the SET statement.
int64_t OnSet(TSyntax* s, IrpNode*) {
  TQueryParser* p = QueryParserOf(s);
  StatementRecord* r = p->current;
  // The update form needs a finished operand before it: in "UPDATE t SET" the name t has left
  // ctxAfterOperand on top. It continues the current record, whereas the form below begins a new
  // one.
  if (s->context == p->ctxAfterOperand() && r != nullptr && r->kind == StmtUpdate) {
    OpenClause(p, r->setList(), ClauseValues);
    PopContext(s, 1);
    PushContext(s, p->ctxOperand, 0);
    s->integerNumbers = 0;
    s->noLeadingPoint = 0;
    return 2;
  }
  if (AtStart(s)) {
    StatementRecord* set = Begin(p, StmtSet, &EndSet);
    if (set == nullptr) return 3;
    OpenClause(p, &set->mainList, ClauseValues);
    return 2;
  }
  return RefuseWord(p, "SET");
}

// The procedure words: refused wherever they stand (nothing raises the
// procedure mode).
int64_t OnProc(TSyntax* s, IrpNode* node) {
  static const char* const kWords[] = {"PROC", "END_PROC", "UPD_PROC"};
  // The payload is the index RegisterStatementWords gave the word, so both lists must keep the
  // same order. A payload outside the list is reported as PROC.
  return RefuseWord(QueryParserOf(s), kWords[node->payload < 3 ? node->payload : 0]);
}

struct WordHandler {
  const char* word;
  ScanHandler handler;
};

// Order matters: the first kBeginningWords entries, SELECT to IS_SUCH_TEMPLATE, are the ones
// StatementWordInCapitals searches. A new beginning word goes before DATABASE, with the count
// raised by one.
const WordHandler kStatementWords[] = {
    {"SELECT", &OnSelect},
    {"HSELECT", &OnHSelect},
    {"MSELECT", &OnMSelect},
    {"INSERT", &OnInsert},
    {"UPDATE", &OnUpdate},
    {"UPDATE_AS", &OnUpdateAs},
    {"DELETE", &OnDelete},
    {"SET", &OnSet},
    {"LOAD", &OnLoad},
    {"START", &OnStart},
    {"COMMIT", &OnCommit},
    {"ROLLBACK", &OnRollback},
    {"GET", &OnGet},
    {"CLEAR", &OnClear},
    {"CREATE", &OnCreate},
    {"DROP", &OnDrop},
    {"SHOW", &OnShow},
    {"OPEN_BIN", &OnOpenBin},
    {"OPEN_SIMPLE_BIN", &OnOpenSimpleBin},
    {"CLOSE_BIN", &OnCloseBin},
    {"IS_SUCH_TEMPLATE", &OnIsSuchTemplate},
    {"DATABASE", &OnDatabase},
    {"TEMPLATES", &OnTemplates},
    {"COLLECTIONS", &OnCollections},
    {"COLLECTION", &OnCollection},
    {"SUBCOLLECTION", &OnSubcollection},
    {"TEMPLATE", &OnTemplate},
    {"REVISION", &OnRevision},
    {"ARRAY", &OnArray},
    {"TRANSACTION", &OnTransaction},
    {"INTO", &OnInto},
    {"VALUES", &OnValues},
    {"OBJECT", &OnObject},
};

// The words above that begin a statement.
constexpr uint64_t kBeginningWords = 21;

}  // namespace

// Finds a beginning word in any letter case: "select" with length 6 gives "SELECT", while
// "database" gives null because it only completes a statement. The result points into the static
// table, so the caller must not free it.
const char* StatementWordInCapitals(const char* word, uint64_t length) {
  for (uint64_t i = 0; i < kBeginningWords; ++i) {
    const char* w = kStatementWords[i].word;
    // Comparing lengths first keeps UPDATE from matching the start of UPDATE_AS, and lets the word
    // come without a terminating zero.
    if (std::strlen(w) != length) continue;
    bool same = true;
    for (uint64_t k = 0; k < length && same; ++k) {
      // Only ASCII a to z are raised; other bytes, the underscore among them, must match exactly.
      const char c = word[k] >= 'a' && word[k] <= 'z' ? static_cast<char>(word[k] - 'a' + 'A') : word[k];
      same = c == w[k];
    }
    if (same) return w;
  }
  return nullptr;
}

void RegisterStatementWords(TQueryParser* p) {
  for (const WordHandler& w : kStatementWords) (void)AddIrp(p->scanner, w.word, w.handler, p->ownerNumber);
  static const char* const kProcWords[] = {"PROC", "END_PROC", "UPD_PROC"};
  for (uint64_t i = 0; i < 3; ++i) {
    IrpNode* n = AddIrp(p->scanner, kProcWords[i], &OnProc, p->ownerNumber);
    // Handler and node are all OnProc receives, so the index stored here is how it knows which of
    // the three words was read.
    if (n != nullptr) n->payload = i;
  }
}

}  // namespace zav
