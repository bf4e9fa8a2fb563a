// The query parser object: its set-up, the run's statement memory, the
// release of its named variables and arrays, the error capture of ERR_OUT, the common steps of the
// handlers, and the operator slots ",", "(", ")" and "&" with the operator
// cells that the expression-parser base appends.
#include <cstdio>
#include <cstring>
#include <new>

#include "exec/values.h"
#include "memory/heaps.h"
#include "memory/str_blocks.h"
#include "store/query/query_parser.h"

namespace zav {

TQueryParser::TQueryParser()
    : TEvaluator(), namedVariables(nullptr), stmtMemory(nullptr), valueList(0), ctxStatement(0),
      ctxOperand(0), ctxOutput(0), ctxNumber(0), ctxSelector(0), ctxSelectorValue(0), ctxOrder(0),
      ctxString(0), ctxClass(0), ctxAfterStart(0), ctxCreate(0), ctxShow(0), ctxAlias(0),
      ctxAfterAlias(0), ctxIndex(0), ctxIndexEnd(0), ctxObject(0), ctxDropGetClear(0),
      ctxToArray(0), ctxSubCol(0), ctxDepth(0), ctxDepthValue(0), ctxSublists(0), current(nullptr),
      nextIsNewNode(0), assigning(0), quoteKind(0), pad0{}, groupOpen(0), groupDepth(0),
      callerWord(0), variables(nullptr), variableCount(0), inProc(0), txnMode(0), namedArrays(nullptr),
      keptContextStack(nullptr), keptStatements(nullptr), keptCapture(nullptr), failsInStatement(0) {}

void TQueryParser::InitKeywords() {
  errorHook = &IgnoreQueryError;
  TSyntax* s = scanner;
  uint64_t* contexts[] = {&ctxStatement, &ctxOperand,  &ctxOutput,      &ctxNumber,      &ctxSelector,
                          &ctxSelectorValue, &ctxOrder, &ctxString,     &ctxClass,       &ctxAfterStart,
                          &ctxCreate,    &ctxShow,     &ctxAlias,       &ctxAfterAlias,  &ctxIndex,
                          &ctxIndexEnd,  &ctxObject,   &ctxDropGetClear, &ctxToArray,    &ctxSubCol,
                          &ctxDepth,     &ctxDepthValue, &ctxSublists};
  for (uint64_t* c : contexts) *c = CreateContext(s);
  const uint64_t owner = ownerNumber;
  (void)AddNoIrpIrp(s, &OnQueryWord, owner);
  (void)AddChifrIrp(s, &OnQueryNumber, owner);
  (void)AddIrp(s, ";", &OnQuerySemicolon, owner);
  (void)AddIrp(s, ".", &OnQueryPoint, owner);
  (void)AddIrp(s, "=", &OnQueryEquals, owner);
  (void)AddIrp(s, "\"", &OnQueryDoubleQuote, owner);
  (void)AddIrp(s, "'", &OnQuerySingleQuote, owner);
  (void)AddCommentIrp(s, "\"", &OnQueryDoubleQuote, owner);
  (void)AddCommentIrp(s, "'", &OnQuerySingleQuote, owner);
  RegisterStatementWords(this);
  RegisterClauseWords(this);
  (void)AddIrp(s, "BP", &OnBpWord, owner);
  static const bool textReady = (SetupTextOperandType(), true);
  static const bool uintReady = (SetupUIntOperandType(), true);
  (void)textReady;
  (void)uintReady;
  (void)AddEvalCell(2, &UIntOperandType);
  (void)AddEvalCell(9, &IntOpTable);
  (void)AddEvalCell(15, &TextOperandType);
}

void TQueryParser::Parse(char* text, uint64_t length) {
  TSyntax* s = scanner;
  // The NUL behind the text ends its last word.
  (void)SetScanBuf(s, text, length + 1);
  s->keepNul = 0;
  (void)SelectOwner(s, ownerNumber);
  s->receiver = static_cast<TExprParser*>(this);
  nextIsNewNode = 0;
  s->integerNumbers = 0;
  s->noLeadingPoint = 0;
  if (s->contextStack != nullptr) {
    // A scan already runs on this scanner: it keeps its own stack.
    (void)ExecuteScan(s);
  } else {
    s->contextStack = keptContextStack;
    keptContextStack = nullptr;
    // A text begins outside any quote, also after one that ended inside
    // an unclosed quote.
    s->marking = 0;
    s->markMode = 0;
    BeginScan(s);
    ScanBuffer(s);
    // The stack is emptied and kept for the next statement; the end of the
    // scan then has none to give back.
    if (s->contextStack != nullptr && keptContextStack == nullptr) {
      PtrListSetKeep(s->contextStack, 0);
      PtrListReset(s->contextStack);
      keptContextStack = s->contextStack;
      s->contextStack = nullptr;
    }
    (void)EndScan(s);
  }
  (void)SetScanBuf(s, nullptr, 0);
}

void* TQueryParser::AllocParseMem(uint64_t size) {
  if (stmtMemory == nullptr) stmtMemory = StrBlokAlloc();
  if (stmtMemory == nullptr) return nullptr;
  // The block packs texts of any length, so the space it gives may start
  // anywhere: the nodes made here hold words and pointers and start on a
  // word boundary.
  auto* at = static_cast<uint8_t*>(StrBlokAdd(stmtMemory, size + 7));
  if (at == nullptr) return nullptr;
  return at + ((8 - (reinterpret_cast<uint64_t>(at) & 7)) & 7);
}

void* TQueryParser::AllocParseMemUncleared(uint64_t size) {
  if (size == 0) return AllocParseMem(0);
  if (stmtMemory == nullptr) stmtMemory = StrBlokAlloc();
  if (stmtMemory == nullptr) return nullptr;
  auto* at = static_cast<uint8_t*>(StrBlokTake(stmtMemory, size + 7));
  if (at == nullptr) return nullptr;
  // The bytes the alignment leaves over on either side read zero as they
  // would from AllocParseMem: one word at each end of the area covers them
  // (the caller writes over any part of those words that is its own).
  std::memset(at, 0, 8);
  std::memset(at + size - 1, 0, 8);
  return at + ((8 - (reinterpret_cast<uint64_t>(at) & 7)) & 7);
}

char* TQueryParser::AllocStringText(uint64_t room) {
  auto* at = static_cast<char*>(AllocParseMem(kStringLengthBytes + room + 1));
  return at != nullptr ? at + kStringLengthBytes : nullptr;
}

void TQueryParser::ResetRunMemory() {
  if (stmtMemory != nullptr) StrBlokClear(stmtMemory);
  current = nullptr;
  // The next run's first word that stands where no statement has begun is
  // refused as the first.
  NoteStatementBegun();
  groupOpen = groupDepth = 0;
  firstNode = lastNode = nullptr;
}

int64_t TQueryParser::ClearValueList() {
  valueList = 0;
  firstNode = lastNode = nullptr;
  return 0;
}

void* TQueryParser::VariableCell(uint64_t k) const {
  if (variables == nullptr || k == 0 || k > variableCount) return nullptr;
  return reinterpret_cast<void*>(variables[k - 1]);
}

bool TQueryParser::ReadVariable(uint64_t k, Variant* out) const {
  const void* cell = VariableCell(k);
  if (cell == nullptr) return false;
  std::memcpy(out, cell, sizeof(Variant));
  return true;
}

int64_t TQueryParser::StoreErrorText(const char* message) {
  StatementRecord* r = current;
  while (r != nullptr && r->kind == StmtGroup && r->parent != nullptr) r = r->parent;
  if (r == nullptr || r->errOut.first == nullptr || r->errOut.first->kind != QnVariable) return 0;
  auto* v = static_cast<Variant*>(VariableCell(r->errOut.first->value));
  if (v == nullptr) return 0;
  (void)ClearVariant(v);
  const uint64_t n = std::strlen(message);
  char* text = AllocCh(&v->value2, static_cast<int64_t>(n + 1));
  std::memcpy(text, message, n);
  text[n] = 0;
  v->value = n;
  v->type = 7;
  return 1;
}

int64_t TQueryParser::Fail(const char* message) {
  ++failsInStatement;
  (void)CallErrorHook(errorHook, this, message);
  return 3;
}

void TQueryParser::Destroy(TQueryParser* parser) {
  if (parser == nullptr) return;
  for (QueryVariable* v = parser->namedVariables; v != nullptr;) {
    QueryVariable* next = v->next;
    (void)parser->ClearCell(&v->cell);
    if (v->name != nullptr) FreeS(v->name);
    FreeS(v);
    v = next;
  }
  parser->namedVariables = nullptr;
  for (NamedArray* a = parser->namedArrays; a != nullptr;) {
    NamedArray* next = a->next;
    (void)ClearVariant(reinterpret_cast<Variant*>(a->cell));
    FreeS(a->name);
    FreeS(a);
    a = next;
  }
  parser->namedArrays = nullptr;
  if (parser->stmtMemory != nullptr) StrBlokFree(parser->stmtMemory);
  parser->stmtMemory = nullptr;
  parser->firstNode = parser->lastNode = nullptr;
  FreeKeptStatements(parser);
  if (parser->keptContextStack != nullptr) PtrListFree(parser->keptContextStack);
  parser->keptContextStack = nullptr;
  if (parser->scanner != nullptr) DestroySyntax(parser->scanner);
  parser->scanner = nullptr;
  parser->FreeEvaluator();
}

TQueryParser* NewQueryParser() {
  void* memory = AllocSFill(sizeof(TQueryParser), 0);
  if (memory == nullptr) return nullptr;
  auto* p = new (memory) TQueryParser();
  p->InitKeywords();
  return p;
}

// ---- Common steps ------------------------------------------------------------------

void OpenClause(TQueryParser* p, ClauseRecord* clause, uint64_t mode) {
  p->current->clause = clause;
  clause->active = 1;
  clause->count = 1;
  clause->mode = mode;
}

void AddToClause(ClauseRecord* clause, QueryNode* node) {
  if (clause->first == nullptr)
    clause->first = node;
  else
    clause->last->next = node;
  clause->last = node;
}

void AddPart(QueryNode* owner, QueryNode* part) {
  if (owner->subLast == nullptr)
    owner->subNext = part;
  else
    owner->subLast->subNext = part;
  owner->subLast = part;
}

void AddArgument(QueryNode* owner, QueryNode* argument) {
  if (owner->argLast == nullptr)
    owner->argNext = argument;
  else
    owner->argLast->argNext = argument;
  owner->argLast = argument;
}

QueryNode* NewQueryNode(TQueryParser* p, uint64_t kind, uint64_t value) {
  auto* n = static_cast<QueryNode*>(p->AllocParseMem(sizeof(QueryNode)));
  if (n == nullptr) return nullptr;
  n->kind = kind;
  n->value = value;
  return n;
}

int64_t RefuseWord(TQueryParser* p, const char* word) {
  char message[96];
  (void)std::snprintf(message, sizeof message, "Unexpected '%s'", word);
  return p->Fail(message);
}

// ---- Operator slots ------------------------------------------------------------------

int64_t TQueryParser::OnComma() {
  TSyntax* s = scanner;
  ClauseRecord* c = current != nullptr ? current->clause : nullptr;
  const bool afterOperand = s->context == ctxAfterOperand() || s->context == ctxAfterAlias;
  // Lists of names and lists of values take commas; a condition list joins
  // its conditions with AND and OR.
  if (!afterOperand || c == nullptr || c->mode == ClauseConditions) return Fail("Unexpected ','");
  ++c->count;
  nextIsNewNode = 1;
  PopContext(s, 1);
  PushContext(s, ctxOperand, 0);
  return 2;
}

// A bracket group: a node of the clause list whose value is a group record;
// the items inside go into the group's own list, of the outer clause's mode.
int64_t TQueryParser::OnLeftRBracket() {
  TSyntax* s = scanner;
  const uint64_t ctx = s->context;
  ClauseRecord* outer = current != nullptr ? current->clause : nullptr;
  if (outer == nullptr || (ctx != ctxOperand && ctx != ctxAfterOperator())) return Fail("Unexpected '('");
  auto* group = static_cast<StatementRecord*>(AllocParseMem(sizeof(StatementRecord)));
  QueryNode* node = NewQueryNode(this, QnGroup, reinterpret_cast<uint64_t>(group));
  if (group == nullptr || node == nullptr) return 3;
  if (ctx == ctxAfterOperator() && outer->last != nullptr)
    AddArgument(outer->last, node);
  else
    AddToClause(outer, node);
  group->kind = StmtGroup;
  group->parent = current;
  group->savedContext = ctx;
  group->parser = this;
  current = group;
  OpenClause(this, &group->mainList, outer->mode);
  groupOpen = 1;
  ++groupDepth;
  nextIsNewNode = 1;
  PopContext(s, 1);
  PushContext(s, ctxOperand, 0);
  return 2;
}

int64_t TQueryParser::OnRightRBracket() {
  TSyntax* s = scanner;
  const uint64_t ctx = s->context;
  if (groupDepth == 0 || current == nullptr || current->kind != StmtGroup ||
      (ctx != ctxAfterOperand() && ctx != ctxAfterAlias)) {
    return Fail("Unexpected ')'");
  }
  PopContext(s, 1);
  current = current->parent;
  --groupDepth;
  groupOpen = groupDepth != 0 ? 1 : 0;
  PushContext(s, ctxAfterOperand(), 0);
  return 2;
}

int64_t TQueryParser::OnSignAnd() {
  TSyntax* s = scanner;
  // After "file :" and "pa :" the "&" before the argument number is noise.
  if (s->context == ctxSelectorValue && current != nullptr && current->clause != nullptr) {
    const QueryNode* last = current->clause->last;
    if (last != nullptr && last->kind == QnSelector && (last->value == SelFile || last->value == SelPa)) return 2;
  }
  if (s->context == ctxOutput) {
    PushContext(s, ctxNumber, 0);
    return 2;
  }
  // After the operator of a condition or of a SET assignment "&k" is a
  // value operand: the script variable's value, bound as a value and never
  // read as statement text.
  if (s->context == ctxAfterOperator() && current != nullptr &&
      current->clause != nullptr &&
      (current->clause->mode == ClauseConditions ||
       (current->kind == StmtUpdate && current->clause == current->setList()))) {
    PushContext(s, ctxNumber, 0);
    return 2;
  }
  if (s->context == ctxObject && current != nullptr) {
    const bool insertion = current->kind == StmtInsert && current->clause == &current->objectList;
    const bool update = current->kind == StmtUpdate && current->clause == current->setList();
    if (insertion || update) {
      PopContext(s, 1);
      PushContext(s, ctxOperand, 0);
      return 2;
    }
  }
  return Fail("Unexpected '&'");
}

// NewArgCell: the cell goes to the argument chain of the current clause's
// last node. The base's own chain keeps the operator cells too, with a mark
// for the operand before each, so that its merge rules ("<" "=" to "<=")
// see an operand where one was taken.
ExprNode* TQueryParser::NewNode() {
  ClauseRecord* c = current != nullptr ? current->clause : nullptr;
  if (c == nullptr || c->last == nullptr) return nullptr;
  auto link = [this](ExprNode* n) {
    n->prev = lastNode;
    n->next = nullptr;
    if (lastNode != nullptr)
      lastNode->next = n;
    else
      firstNode = n;
    lastNode = n;
  };
  if (scanner->context == ctxAfterOperand() || scanner->context == ctxAfterAlias) {
    auto* operand = static_cast<ExprNode*>(AllocParseMem(sizeof(ExprNode)));
    if (operand == nullptr) return nullptr;
    operand->kind = operand->parsedKind = KindValue;
    link(operand);
  }
  auto* cell = static_cast<QueryOperatorCell*>(AllocParseMem(sizeof(QueryOperatorCell)));
  if (cell == nullptr) return nullptr;
  cell->node.kind = QnOperator;
  cell->node.value = reinterpret_cast<uint64_t>(&cell->expr);
  AddArgument(c->last, &cell->node);
  link(&cell->expr);
  return &cell->expr;
}

int64_t TQueryParser::FreeExprItems() {
  firstNode = lastNode = nullptr;
  return 1;
}

}  // namespace zav
