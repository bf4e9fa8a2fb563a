// The store query language: the parser of the statements of corvane{} and
// corvaneg{} blocks, the records its handlers fill, the query entry of the
// executive's service table and the two error reporters the entry chooses
// between.
//
// The parser is table-driven: the shared scanner walks the block text and
// calls a handler for every keyword, word, number and symbol; each handler
// decides by the scanner's context what the token means and records it in
// the statement record being read. At every ";" the statement's end handler
// builds the statement object of its class and executes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parse/evaluator/evaluator.h"

namespace zav {

struct StoreConnection;
struct Variant;
class TQueryParser;
struct KeptStatements;
struct KeptCapture;

// ---- Parse state -----------------------------------------------------------------

// Kinds of statement records; group records keep 0.
enum StatementKind : uint64_t {
  StmtGroup = 0,
  StmtSelect = 1,
  StmtInsert = 2,
  StmtDelete = 3,
  StmtUpdate = 4,
  StmtSet = 5,
  StmtLoad = 7,
  StmtStartTransaction = 8,
  StmtCommit = 9,
  StmtRollback = 10,
  StmtCreateDatabase = 11,
  StmtCreateTemplate = 12,
  StmtCreateCollection = 13,
  StmtCreateRevision = 14,
  StmtShowTemplate = 15,
  StmtShowRevision = 16,
  StmtShowTemplates = 17,
  StmtShowCollections = 18,
  StmtOpenBin = 19,
  StmtCloseBin = 20,
  StmtArray = 22,
  StmtIsSuchTemplate = 23,
  StmtCreateSubcollection = 24,
  StmtGetSubcollection = 25,
  StmtClearCollection = 26,
};

enum QueryNodeKind : uint64_t {
  QnOperator = 1,  // an operator cell of an expression (its ExprNode follows the node)
  QnInteger = 2,
  QnFraction = 3,
  QnString = 4,
  QnName = 5,
  QnGroup = 6,
  QnVariable = 8,
  QnSelector = 9,
  QnAlias = 10,
  QnArrayTarget = 11,
};

struct QueryNode {
  uint64_t kind;
  QueryNode* subNext;
  QueryNode* subLast;
  QueryNode* argNext;
  QueryNode* argLast;
  QueryNode* next;
  uint64_t orNext;
  uint64_t value;
  const char* text;
  uint64_t fieldRef;  // a condition item's FieldRef, or -1 for obj_id
};
static_assert(sizeof(QueryNode) == 80);

// A string node's text ends in a NUL and carries its length, the bytes
// left after unescaping, in the word before its first byte: the node's
// value counts the literal's bytes before unescaping, and the text may
// hold a NUL the statement wrote.
inline constexpr uint64_t kStringLengthBytes = sizeof(uint64_t);

inline uint64_t StringNodeLength(const QueryNode* n) {
  if (n == nullptr || n->text == nullptr) return 0;
  uint64_t length = 0;
  std::memcpy(&length, n->text - kStringLengthBytes, sizeof length);
  return length;
}

// Ends a text whose room AllocStringText took at its length.
inline void SetStringTextLength(char* text, uint64_t length) {
  std::memcpy(text - kStringLengthBytes, &length, sizeof length);
  text[length] = 0;
}

// The text of a name node (kept in its value word); "" when it has none.
inline const char* NameText(const QueryNode* n) {
  return n != nullptr && n->value != 0 ? reinterpret_cast<const char*>(n->value) : "";
}

// An operator cell: the query node in the argument chain, then the node
// the expression-parser base fills.
struct QueryOperatorCell {
  QueryNode node;
  ExprNode expr;
};

enum ClauseMode : uint64_t { ClauseNames = 0, ClauseConditions = 1, ClauseValues = 2 };

struct ClauseRecord {
  uint64_t mode;
  uint8_t active;
  uint8_t pad0[7];
  uint64_t count;
  QueryNode* first;
  QueryNode* last;
};
static_assert(sizeof(ClauseRecord) == 40);

using QueryEndHandler = int64_t (*)(TQueryParser* parser);

// One layout serves every kind: each kind uses the clause records it has.
// intoTarget, setList and toList share the first place behind mainList.
struct StatementRecord {
  uint64_t kind;
  QueryEndHandler onEnd;
  ClauseRecord* clause;
  StatementRecord* parent;  // group records: the record current when the group opened
  uint64_t savedContext;    // group records: the context at the "("
  TQueryParser* parser;
  ClauseRecord errOut;
  ClauseRecord pgOut;
  ClauseRecord mainList;
  ClauseRecord target;  // intoTarget (INSERT), setList (UPDATE), toList (the others)
  ClauseRecord sources;
  ClauseRecord conditions;
  ClauseRecord orderList;
  ClauseRecord cidOut;
  ClauseRecord oidOut;
  ClauseRecord sdOut;
  ClauseRecord fileOut;
  ClauseRecord subLists;
  ClauseRecord objectList;
  ClauseRecord valuesList;
  ClauseRecord oidIn;
  ClauseRecord setSd;
  ClauseRecord key;
  ClauseRecord arrayName;
  uint64_t depth;
  uint64_t lastId;
  uint64_t objectForm;
  uint64_t saveList;
  uint64_t upsert;
  uint64_t updateAs;
  uint64_t arrayVerb;  // 0 CREATE, 1 GET, 2 CLEAR, 3 DROP
  ClauseRecord* intoTarget() { return &target; }
  ClauseRecord* setList() { return &target; }
  ClauseRecord* toList() { return &target; }
};

// The value of a named query variable: type code (6 int, 259 unsigned
// 32-bit, 515 signed 32-bit, 4 double, 7 text, 9 array, 0 empty), element
// count of an array, text length of a text, and the value word (the
// integer, the text chunk, or the block of count element cells).
struct QueryCell {
  uint64_t type;
  uint64_t count;
  uint64_t textLength;
  uint64_t value;
};
static_assert(sizeof(QueryCell) == 32);

// One per distinct "@" name of the parser's life, newest first.
struct QueryVariable {
  char* name;
  QueryCell cell;
  QueryVariable* next;
};
static_assert(sizeof(QueryVariable) == 48);

// One per array that CREATE ARRAY made, newest first; the cell holds the
// script array as a variant does.
struct NamedArray {
  char* name;
  uint64_t cell[3];
  NamedArray* next;
};
static_assert(sizeof(NamedArray) == 40);

// Selector codes, the tag words of the selector keywords.
enum SelectorCode : uint64_t {
  SelObj = 1, SelCid = 4, SelOid = 5, SelPa = 6, SelMm = 10, SelFile = 11, SelFld = 15, SelExp = 16,
};

// ---- The parser ------------------------------------------------------------------

class TQueryParser : public TEvaluator {
 public:
  TQueryParser();

  // The operator slots the query language takes over: ",", "(", ")", "&".
  int64_t OnComma() override;
  int64_t OnLeftRBracket() override;
  int64_t OnRightRBracket() override;
  int64_t OnSignAnd() override;
  // Operator cells go to the argument chain of the clause's last node.
  ExprNode* NewNode() override;
  int64_t FreeExprItems() override;

  // Keywords, hooks, contexts and operand types; IgnoreQueryError reports.
  void InitKeywords();
  // Scans the whole text, which has a NUL at text[length]; every handler
  // runs during the call.
  void Parse(char* text, uint64_t length);
  // size zero-filled bytes of the run's statement memory (null when none).
  void* AllocParseMem(uint64_t size);
  // As AllocParseMem, but the size bytes given are not cleared: for a
  // caller that writes all of them before any is read.
  void* AllocParseMemUncleared(uint64_t size);
  // Room in the run's memory for a string node's text of at most room
  // bytes, its length word before it (null when none); SetStringTextLength
  // ends it.
  char* AllocStringText(uint64_t room);
  void ResetRunMemory();
  int64_t ClearValueList();
  // 1 when the current statement's ERR_OUT variable took the message.
  int64_t StoreErrorText(const char* message);
  // The address of the cell of script variable number k, or null when the
  // block passed no such variable.
  void* VariableCell(uint64_t k) const;
  // A copy of script variable number k's variant, false when the block
  // passed no such variable. A function's temporary that carries a C-typed
  // variable may lie at a 4-byte offset of its frame: the copy reads it
  // whole without assuming the variant's alignment.
  bool ReadVariable(uint64_t k, Variant* out) const;

  // ---- Named query variables ----
  // The binding of exactly this name (case counts), made empty at the
  // front of the list when there is none; null without memory.
  QueryVariable* FindOrAddVariable(const char* name);
  // Binds the name to the integer in the variant's value word; the value.
  virtual uint64_t SetIntVariable(const char* name, const Variant* value);
  // The value a name node (with its subscripts) reads: 1 with value and
  // type set (a text gives the address of its length and chunk words), 0
  // with both 0 when a subscript does not fit.
  int64_t VariableValue(const QueryNode* name, uint64_t* value, uint64_t* type);
  // The cell a name node names, or null when a subscript does not fit.
  QueryCell* VariableCell(const QueryNode* name);
  // Element index of the cell, which becomes an array or grows to hold it;
  // null without memory.
  QueryCell* CellElement(QueryCell* cell, uint64_t index);
  // Empties the cell (arrays with their elements); its value word.
  uint64_t* ClearCell(QueryCell* cell);
  // Reports through the error reporter; 3.
  int64_t Fail(const char* message);
  // Releases everything the parser owns and the object.
  static void Destroy(TQueryParser* parser);

  // ---- Fields, in their order ----
  QueryVariable* namedVariables;
  StrBlok* stmtMemory;
  uint64_t valueList;
  uint64_t ctxStatement, ctxOperand, ctxOutput, ctxNumber, ctxSelector, ctxSelectorValue, ctxOrder,
      ctxString, ctxClass, ctxAfterStart, ctxCreate, ctxShow, ctxAlias, ctxAfterAlias, ctxIndex,
      ctxIndexEnd, ctxObject, ctxDropGetClear, ctxToArray, ctxSubCol, ctxDepth, ctxDepthValue,
      ctxSublists;
  StatementRecord* current;
  uint8_t nextIsNewNode;
  uint8_t assigning;  // raised by the update statement while it evaluates its SET list
  uint8_t quoteKind;  // 1 single, 0 double
  uint8_t pad0[5];
  uint64_t groupOpen;
  uint64_t groupDepth;
  uint64_t callerWord;
  uint64_t* variables;
  uint64_t variableCount;  // entries of variables
  uint64_t inProc;
  uint64_t txnMode;  // 0 none, 1 WAIT_FOR_END, 2 NO_TRANS
  NamedArray* namedArrays;
  // The scanner's context stack between two statements (emptied): each
  // statement is one scan, and a stack made and given back for every one
  // took an allocator page and gave it back, each a change of its access.
  PtrList* keptContextStack;
  // Statements read before, by their block's text (see KeptStatement),
  // and the reading of a block being kept, while its scan runs.
  KeptStatements* keptStatements;
  KeptCapture* keptCapture;
  // The errors reported since the current statement began: at its ";"
  // they are those of its text.
  uint64_t failsInStatement;

  // The three contexts of the base under the query language's names.
  uint64_t ctxAfterOperator() const { return operatorContext; }
  uint64_t ctxAfterOperand() const { return operandContext; }
  uint64_t ctxBaseOperand() const { return memberContext; }
};

inline TQueryParser* QueryParserOf(TSyntax* record) {
  return static_cast<TQueryParser*>(static_cast<TExprParser*>(record->receiver));
}

// The common steps of the handlers.
void OpenClause(TQueryParser* p, ClauseRecord* clause, uint64_t mode);
void AddToClause(ClauseRecord* clause, QueryNode* node);
void AddPart(QueryNode* owner, QueryNode* part);
void AddArgument(QueryNode* owner, QueryNode* argument);
QueryNode* NewQueryNode(TQueryParser* p, uint64_t kind, uint64_t value);
// Reports "Unexpected '<word>'"; 3.
int64_t RefuseWord(TQueryParser* p, const char* word);

// ---- Handlers, by group (registered by InitKeywords) ------------------------------

int64_t OnQueryWord(TSyntax* s, IrpNode* hook, const char* word, uint64_t length);
int64_t OnQueryNumber(TSyntax* s, IrpNode* hook, int64_t kind, uint64_t value);
int64_t OnQueryDoubleQuote(TSyntax* s, IrpNode* node);
int64_t OnQuerySingleQuote(TSyntax* s, IrpNode* node);
int64_t OnQueryPoint(TSyntax* s, IrpNode* node);
int64_t OnQueryEquals(TSyntax* s, IrpNode* node);
int64_t OnQuerySemicolon(TSyntax* s, IrpNode* node);
// What ";" does once the statement r is read: its end handler, its PG_OUT
// count and the parse state cleared for the next statement.
void FinishStatement(TQueryParser* p, StatementRecord* r);

// ---- Blocks read once and run again ----------------------------------------------
//
// A block whose text is one statement (SELECT, INSERT, DELETE, UPDATE,
// START TRANSACTION, COMMIT or ROLLBACK, without a bracket group or a named
// variable) is kept when it runs a second time from the same place, its
// record copied out of the run's memory; a later run of the same text
// copies the record back and runs its end handler without scanning the
// text again. The reading depends on the text alone (the parser knows no
// store and binds no value: the variables are numbers into the run's
// table, the collections and templates names resolved when the statement
// runs), so a kept reading stays right whatever the store did meanwhile.
// Each connection's parser keeps its own readings.
//
// A text whose literals (plain decimal numbers, quoted strings of plain
// characters) each became one literal node is kept by its shape: the text
// with those literals taken out. A later text of the same shape, whichever
// place it runs from, runs the reading with its own literals read into the
// nodes, as its own scan would have made them; a shape is kept from the
// second text that has it on.

// The reading of a block being kept, while its scan runs: the caller's.
struct KeptStatement;
struct KeptCapture {
  ErrorHookFn hook;          // the parser's reporter, given back at the end
  uint64_t reports;          // reports made while the capture ran
  uint64_t reportsAtEnd;     // of them, before the statement's ";"
  uint64_t reportsAfterEnd;  // by the time its end handler returned
  uint64_t ends;             // statements ended during the scan
  KeptStatement* taken;      // the statement as read at its ";"
  bool active;
};

// Runs the kept reading of the text when there is one: true when it ran.
// Else, when the text may be kept (it ran before, from the same address),
// starts the capture that the caller ends with KeepCaptured once it has
// scanned the text.
bool RunKeptStatement(TQueryParser* p, const char* text, uint64_t length, KeptCapture* capture);
// Called by the number and string handlers while a capture runs: the
// literal node n was made from the token at offset of the text (a string's
// closing quote).
void NoteLiteralNode(TQueryParser* p, uint64_t offset, QueryNode* n);
// Called by ";" before the end handler: copies the statement read so far.
void CaptureStatement(TQueryParser* p, StatementRecord* r);
// Called by ";" after the end handler returned.
void NoteStatementEnded(TQueryParser* p);
// After the scan: keeps the captured reading when the text held that one
// statement and nothing was reported but by its end handler; ends the
// capture.
void KeepCaptured(TQueryParser* p, KeptCapture* capture, const char* text, uint64_t length);
// Gives back every kept reading of the parser.
void FreeKeptStatements(TQueryParser* p);
// How many readings the parser keeps (for tests).
uint64_t KeptStatementCount(const TQueryParser* p);

// The statement words and their continuation words.
void RegisterStatementWords(TQueryParser* p);
// The clause words, bindings, selectors, indexes and modifiers.
void RegisterClauseWords(TQueryParser* p);

// The end handlers.
int64_t EndSelect(TQueryParser* p);
int64_t EndHSelect(TQueryParser* p);
int64_t EndMSelect(TQueryParser* p);
int64_t EndInsert(TQueryParser* p);
int64_t EndDelete(TQueryParser* p);
int64_t EndUpdate(TQueryParser* p);
int64_t EndSet(TQueryParser* p);
int64_t EndStartTransaction(TQueryParser* p);
int64_t EndCommit(TQueryParser* p);
int64_t EndRollback(TQueryParser* p);
int64_t EndCreateDatabase(TQueryParser* p);
int64_t EndCreateTemplate(TQueryParser* p);
int64_t EndCreateCollection(TQueryParser* p);
int64_t EndShowTemplate(TQueryParser* p);
int64_t EndShowTemplates(TQueryParser* p);
int64_t EndShowCollections(TQueryParser* p);
int64_t EndOpenBin(TQueryParser* p);
int64_t EndOpenSimpleBin(TQueryParser* p);
int64_t EndCloseBin(TQueryParser* p);
int64_t EndArray(TQueryParser* p);
int64_t EndIsSuchTemplate(TQueryParser* p);
int64_t EndCreateSubcollection(TQueryParser* p);
int64_t EndGetSubcollection(TQueryParser* p);
int64_t EndClearCollection(TQueryParser* p);
int64_t LoadQueryClass(TQueryParser* p);

// What the class loader takes from the engine above the store: the table
// of built-in functions for an executive it makes, and the admission of a
// module image (the whole file as ReadFileToBuf gives it): 1 it may be
// loaded, 0 refused. Either may be null: then no table is installed, and
// no image is loaded.
struct QueryClassServices {
  uint64_t* (*BuiltinTable)();
  int64_t (*AdmitImage)(const char* name, const char* imagePath, const char* image, int64_t length);
};
extern QueryClassServices g_QueryClassServices;

// ---- Statement objects -----------------------------------------------------------

// The statement classes' kinds, one per class.
enum StatementClass : uint64_t {
  ClsSelect, ClsInsert, ClsUpdate, ClsDelete, ClsSet, ClsStartTransaction, ClsCommit,
  ClsRollback, ClsCreateDatabase, ClsCreateTemplate, ClsCreateCollection, ClsClearCollection,
  ClsCreateSubcollection, ClsSubcollection, ClsShowTemplate, ClsShowTemplates,
  ClsShowCollections, ClsArray, ClsOpenBin, ClsOpenSimpleBin, ClsCloseBin,
};

// One field name of a source: its declared type (0 until known) and its
// member offset in the current row object's class (-1 until known).
struct FieldEntry {
  const char* name;
  uint64_t declaredType;
  int64_t memberOffset;
};
static_assert(sizeof(FieldEntry) == 24);

// How a statement addresses one source's fields; descriptors chain from
// the parser's head so that a bracketed statement finds the sources of
// the statements around it.
struct SourceDescriptor {
  const char* alias;
  uint64_t mapClass;
  uint64_t mapStamp;
  uint64_t fieldCount;
  FieldEntry* fields;
  SourceDescriptor* chainLink;
};
static_assert(sizeof(SourceDescriptor) == 48);

class TQuerySource;

// A resolved field operand: the source it addresses and the field of it
// (-1 the whole object, -2 its object id), or for an exp item its node.
struct FieldRef {
  SourceDescriptor* descriptor;
  uint64_t sourceIndex;
  int64_t fieldIndex;
  QueryNode* operand;
};
static_assert(sizeof(FieldRef) == 32);

// One source of a statement (null for an item that has none).
struct AccessEntry {
  TQuerySource* source;
  SourceDescriptor descriptor;
};
static_assert(sizeof(AccessEntry) == 56);

// A statement object: made zero-filled by an end handler, given the
// parser (and a select's variant), executed once and released once after
// Execute returned. Execute reads the statement held in the parser's
// current. The three virtual operations keep their order in every class.
class TQueryStatement {
 public:
  explicit TQueryStatement(StatementClass cls) : statementClass(cls) {}
  // Makes and binds one source per item of the access clause: 0 failed
  // (reported where a message is due), 1 bound, 2 every bind answered 2.
  // The mode word is the callers' and is not read.
  virtual int64_t CheckAccess(ClauseRecord* access, uint64_t mode);
  virtual int64_t Execute();
  // Releases the sources the statement made (not the connection's own
  // collection), takes its descriptors off the parser's chain and frees
  // the statement.
  virtual int64_t Release();
  // Fills the CID_OUT output with the collection ids of the n sources.
  void StoreCollectionIds(ClauseRecord* access, int64_t n);
  // Fills the reference of a field operand; counter (0 or -1: none) is
  // the item number of a SELECT list, which may name a new alias. 1 or 0.
  int64_t ResolveFieldRef(QueryNode* operand, FieldRef* ref, int64_t* counter);
  // A FieldRef for every condition item; obj_id's value becomes the
  // direct object id. 1, or 0 when an item cannot be resolved.
  int64_t PrepareConditions(ClauseRecord* conditions);
  // Binds the operands of one condition item and compares them: 1 with
  // the truth in *truth, 0 reported.
  int64_t EvalCondition(QueryNode* item, uint64_t objectId, uint64_t* truth);
  // The condition items taken strictly left to right (a OR b AND c is
  // (a OR b) AND c, a AND b OR c is (a AND b) OR c), an item after a true
  // OR or a false AND skipped: 1 the row matches, 2 it does not, 0 error.
  int64_t MatchConditions(uint64_t sourceIndex, uint64_t objectId);
  // The select's rows: the current row put at its place in the list at
  // key level k (ascending; equal keys form a group ordered by the next
  // key). 1.
  int64_t InsertOrderedRow(uint64_t level, void** head, void** tail);
  // The member offsets of source i's fields in the class of the object
  // the cell holds, recomputed when the class or the stamp changed: 1, 0
  // when the cell holds no object.
  int64_t MapRowFields(Variant* cell, uint64_t i, uint64_t stamp);
  // One field mapped in the object's class; the member offset (-1: none).
  int64_t MapField(const Variant* object, FieldEntry* field);
  // The exp item of entry i evaluated into the row's value cell i. 1.
  int64_t EvalComputedColumn(void* row, uint64_t i);
  // One integer element of the cell per leaf row (the object id of source
  // 0), from element *index on.
  void CollectRowIds(void* list, QueryCell* cell, uint64_t* index);
  // Ends the statement transaction: through the first source outside an
  // explicit transaction, else the explicit one through the connection's
  // collection, whose mark is cleared. The collection's answer.
  int64_t CommitTransaction();
  int64_t RollbackTransaction();
  // Opens the thread's explicit transaction on a new collection of the
  // connection and releases the statement: 1 opened, 0 not (refused while
  // one is open, or its start failed).
  int64_t StartTransaction();
  // True, reported, when the thread's connection has a store opened
  // read-only: a statement that changes the store stops there.
  bool RefusedReadOnly();

  StatementClass statementClass;
  TQueryParser* parser = nullptr;
  uint64_t selectMode = 0;  // TSelectStatement: 0 SELECT, 1 HSELECT, 2 MSELECT
  uint8_t autoCommit = 0;   // TUpdateStatement
  uint8_t existsOnly = 0;   // TShowTemplateStatement
  uint8_t txnFinished = 0;  // set once the statement committed or rolled back
  uint8_t pad0[5] = {};
  uint64_t sourceCount = 0;
  uint64_t itemCount = 0;
  uint64_t keyCount = 0;
  uint64_t rowCount = 0;
  Variant* outputTarget = nullptr;
  const char* targetName = nullptr;
  void* resultHead = nullptr;
  void* resultTail = nullptr;
  AccessEntry* accessTable = nullptr;
  void* itemRefs = nullptr;
  void* keyRefs = nullptr;
  void* currentRow = nullptr;
  ClauseRecord* conditionClause = nullptr;
  ClauseRecord* cidOutClause = nullptr;
  ClauseRecord* oidOutClause = nullptr;
  uint64_t overrideObject = 0;
  uint64_t directObjectId = 0;
  uint64_t subDepth = 0;

 protected:
  // The objects live in zero-filled heap blocks that Release frees.
  ~TQueryStatement() = default;
};

// SET: a literal or another named variable into a named variable or one
// of its elements.
class TSetStatement : public TQueryStatement {
 public:
  TSetStatement() : TQueryStatement(ClsSet) {}
  // 1 when the assignment was made, 0 when there is none to make.
  int64_t Execute() override;
};

// CREATE, GET, CLEAR and DROP ARRAY on the parser's named arrays.
class TArrayStatement : public TQueryStatement {
 public:
  TArrayStatement() : TQueryStatement(ClsArray) {}
  // Runs the sub-command's operation; 5 whatever it answered.
  int64_t Execute() override;
  // The entry of the requested name (null when none); sets foundBefore.
  NamedArray* FindNamedArray();
  // 1 when done, 0 when refused (no report).
  int64_t CreateArray();
  int64_t GetArray();
  int64_t ClearArray();
  int64_t DropArray();

  NamedArray* foundBefore = nullptr;
  const char* requestedName = nullptr;
};

// START TRANSACTION, COMMIT, ROLLBACK: each Execute is one transaction
// step of the base and answers 0; outcomes are the collection layer's.
class TStartTransactionStatement : public TQueryStatement {
 public:
  TStartTransactionStatement() : TQueryStatement(ClsStartTransaction) {}
  // The statement is released here, not by the frame.
  int64_t Execute() override;
};

class TCommitStatement : public TQueryStatement {
 public:
  TCommitStatement() : TQueryStatement(ClsCommit) {}
  int64_t Execute() override;
};

class TRollbackStatement : public TQueryStatement {
 public:
  TRollbackStatement() : TQueryStatement(ClsRollback) {}
  int64_t Execute() override;
};

// The statements that make a database, a collection or a template (or a
// revision of one): the collection operation's answer, 0 when refused.
class TCreateDatabaseStatement : public TQueryStatement {
 public:
  TCreateDatabaseStatement() : TQueryStatement(ClsCreateDatabase) {}
  int64_t Execute() override;
};

class TCreateCollectionStatement : public TQueryStatement {
 public:
  TCreateCollectionStatement() : TQueryStatement(ClsCreateCollection) {}
  int64_t Execute() override;
};

class TCreateTemplateStatement : public TQueryStatement {
 public:
  TCreateTemplateStatement() : TQueryStatement(ClsCreateTemplate) {}
  int64_t Execute() override;
};

// CREATE SUBCOLLECTION: the sub-list a row's LIST field names (still
// without a list) is made, keyed by the KEY text when one is given; its
// number becomes the current list number and goes to CID_OUT. The
// resolution's answer when it is not 1, else 0.
class TCreateSubcollectionStatement : public TQueryStatement {
 public:
  TCreateSubcollectionStatement() : TQueryStatement(ClsCreateSubcollection) {}
  int64_t Execute() override;
};

// GET SUBCOLLECTION: the list a path names becomes the current list of
// the connection's collection and its number goes to CID_OUT. The
// preparation's answer; never refused on a read-only store.
class TSubcollectionStatement : public TQueryStatement {
 public:
  TSubcollectionStatement() : TQueryStatement(ClsSubcollection) {}
  int64_t Execute() override;
};

// CLEAR COLLECTION: empties the list of the collection its path names;
// the clear's answer (1 done), 0 when refused before it.
class TClearCollectionStatement : public TQueryStatement {
 public:
  TClearCollectionStatement() : TQueryStatement(ClsClearCollection) {}
  int64_t Execute() override;
};

// The report of a clear that the store refused with the status.
const char* ClearCollectionErrorText(int32_t status, char* buffer, uint64_t capacity);

// SHOW TEMPLATES, SHOW COLLECTIONS: the names into the TO variable.
class TShowTemplatesStatement : public TQueryStatement {
 public:
  TShowTemplatesStatement() : TQueryStatement(ClsShowTemplates) {}
  int64_t Execute() override;
};

class TShowCollectionsStatement : public TQueryStatement {
 public:
  TShowCollectionsStatement() : TQueryStatement(ClsShowCollections) {}
  int64_t Execute() override;
};

// SHOW TEMPLATE, SHOW REVISION and, with existsOnly set, IS_SUCH_TEMPLATE:
// the template's fields, or whether it exists, into the TO variable. 2.
class TShowTemplateStatement : public TQueryStatement {
 public:
  TShowTemplateStatement() : TQueryStatement(ClsShowTemplate) {}
  int64_t Execute() override;
};

// Runs one statement object of the class: Execute's result.
int64_t RunStatementObject(TQueryParser* p, StatementClass cls, uint64_t selectMode,
                           uint8_t autoCommit, uint8_t existsOnly);

// ---- The entry -------------------------------------------------------------------

// Service 128: (address of {length, text}, caller word), the addresses of
// the block's variables on the stack, variable 1 pushed first.
extern "C" uint64_t QueryBlockEntry(uint64_t textRecord, uint64_t callerWord);
// What the entry's thunk calls: the count of variables and the address of
// the first stack word of the call.
extern "C" uint64_t QueryBlockEntryWithStack(uint64_t textRecord, uint64_t count, const uint64_t* stack);
// Runs every statement of the text on the calling thread's connection.
// The variable table: entry k - 1 is the cell address of variable k.
// The calling thread's current connection for a statement: a placeholder
// record made current when there is none, then the server mode's record;
// null without memory.
StoreConnection* QueryConnection();
// The connection's parser, made on first use with the query error reporter.
TQueryParser* ConnectionQueryParser(StoreConnection* connection);
uint64_t RunQueryStatement(const char* text, uint64_t length, uint64_t callerWord,
                           uint64_t* variables, uint64_t variableCount);
// The marks a query block puts around the bytes of an embedded <expr>, and
// around the count of such values that ends its text (the front end writes
// the same bytes).
inline constexpr char kSplicedOpenByte = '\x1e';
inline constexpr char kSplicedCloseByte = '\x1f';
inline constexpr char kSplicedCountByte = '\x1d';
// Takes the marked values out of a block's text: *out is the text to read,
// in which a quoted literal a value joined is " &k " (k from firstIndex + 1
// on, its text the k - firstIndex'th of *values) and a value outside quotes
// stands as written when it is a number or a name. 1 done, 2 when the text
// has no marked values (out untouched), 0 when refused: a value outside
// quotes that is neither a number nor a name, or marks that disagree with
// the count. *line is the line of the text (from 0) where the reading
// stopped.
int64_t BindSplicedValues(const char* text, uint64_t length, uint64_t firstIndex, std::string* out,
                          std::vector<std::string>* values, uint64_t* line);
// The text as joined, without the marks and the count: what a remote
// connection's function is handed. False (out untouched) when the text
// has no marked values.
bool StripSplicedMarks(const char* text, uint64_t length, std::string* out);
// The reporter of parsers the entry makes without a script error handler:
// ERR_OUT takes the message, else "Corvane query error %s, string: %d\n"
// (after kMsgOrderDirectionWord, with a line on the order ORDER BY keeps;
// after kMsgAbsentClauseWord, with one on the clauses the language has not;
// after kMsgSelectWithoutName, with one on the name SELECT takes; after
// kMsgWordBeforeStatement, with one saying the word begins no statement).
int64_t ReportQueryError(TExprParser* parser, const char* message);
// The refusal of DESC or ASC after an ORDER BY key, and of GROUP, HAVING,
// LIMIT or OFFSET where no word may stand: the parser's "Unexpected
// word", told apart by its address.
inline constexpr char kMsgOrderDirectionWord[] = "Unexpected word";
inline constexpr char kMsgAbsentClauseWord[] = "Unexpected word";
// The refusal of a name right after an operator (WHERE Title = title):
// "Unexpected word", told apart by its address; the word is the thread's
// RefusedWord.
inline constexpr char kMsgWordAfterOperator[] = "Unexpected word";
// The refusal of the first word that stands where no statement has begun
// (a misspelt statement word, SELEKT a FROM t): "Unexpected word", told
// apart by its address; the word is the thread's RefusedWord. The words
// after it up to the next statement are refused plainly.
inline constexpr char kMsgWordBeforeStatement[] = "Unexpected word";
std::string& RefusedWord();
// The statement word the word is in another letter case (select:
// SELECT), else null.
const char* StatementWordInCapitals(const char* word, uint64_t length);
// A statement has begun: the next word that stands where none has is
// refused as the first again.
void NoteStatementBegun();
// The refusal of a SELECT's FROM that no name of the rows stands before
// (SELECT * FROM t, SELECT FROM t): "Unexpected 'FROM'", told apart by its
// address.
inline constexpr char kMsgSelectWithoutName[] = "Unexpected 'FROM'";
// The refusals of a statement whose collection could not be prepared
// (SELECT, UPDATE and DELETE; INSERT), told apart by their addresses: a
// collection the lookup did not find is named on the report's next line.
inline constexpr char kMsgPreparingCollection[] = "Preparing collection failed";
inline constexpr char kMsgPrepareCollection[] = "Prepare collection failed";
// A word about a statement that ran (nothing failed, ERR_OUT stays as it
// is, the run's error count too): "Corvane query warning %s, string: %d\n"
// with the script's file and line.
void ReportQueryWarning(TQueryParser* parser, const char* message);
// The reporter InitKeywords installs: ignores the message; 0.
int64_t IgnoreQueryError(TExprParser* parser, const char* message);
// Makes and sets up a parser (null without memory).
TQueryParser* NewQueryParser();
// The thread's statement counter that ";" writes into a PG_OUT variable.
extern thread_local uint64_t statementCounter;

// ---- Field comparators and condition operand types -------------------------------

// Result codes: 1 equal, 2 the first greater, 3 the first smaller.
using FieldComparator = int64_t (*)(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareLowU64(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareHighU64Ordered(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareHighS64U32(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareHighS64(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareTextNoCase(void* context, const uint64_t* first, const uint64_t* second);
int64_t CompareDateTimeTexts(void* context, const uint64_t* first, const uint64_t* second);
// Entry i serves store field type code i + 1; null for types not compared.
extern const FieldComparator FieldComparators[17];
int64_t ParseDateText(const char* text, uint64_t* year, uint64_t* month, uint64_t* day);
int64_t ParseTimeText(const char* text, uint64_t* a, uint64_t* b, uint64_t* c);

// Condition operand cells: a value word, a second word and a kind word
// (3 a reference to another cell, 2 an owned text, 1 a plain number).
struct QueryOperandCell {
  uint64_t value;
  uint64_t second;
  uint64_t kind;
};
extern EvalOpTable UIntOperandType;
extern EvalOpTable TextOperandType;
void SetupUIntOperandType();
void SetupTextOperandType();
void UIntEq(void* left, void* right, TEvaluator* parser);
void UIntNotEq(void* left, void* right, TEvaluator* parser);
void UIntMoreEq(void* left, void* right, TEvaluator* parser);
void UIntMore(void* left, void* right, TEvaluator* parser);
void UIntLessEq(void* left, void* right, TEvaluator* parser);
void UIntLess(void* left, void* right, TEvaluator* parser);
void TextEq(void* left, void* right, TEvaluator* parser);
void TextNotEq(void* left, void* right, TEvaluator* parser);
void TextConcat(void* left, void* right, TEvaluator* parser);
int64_t OnBpWord(TSyntax* s, IrpNode* node);

}  // namespace zav
