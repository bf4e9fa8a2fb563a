// The row built-ins: a selection or an insertion run through a function
// call instead of a query block. Each builds the statement record the
// parser would build for one fixed statement, runs the statement object on
// the calling thread's current connection once and takes everything down
// again; the results reach the script through the variables it passed.
#include "exec/values.h"
#include "memory/heaps.h"
#include "store/builtins/row_builtins.h"
#include "store/collections/collection.h"
#include "store/collections/connections.h"
#include "store/query/query_parser.h"
#include "store/store_builtins.h"

namespace zav {

namespace {

// Runs one fixed selection or insertion from a statement record filled in by hand. Select and
// CorvInsertWithId call Begin, which hangs a zeroed record and a variable table on the
// connection's parser, then fill the clauses through Node and Hold and end in Finish. Finish must
// follow Begin even when Begin failed, since it frees whatever was made and detaches it from the
// parser. A failed node shows only as a short node count, and the statement is then skipped.
constexpr uint64_t kSelectVariables = 4;
constexpr uint64_t kInsertVariables = 2;

// What one call made, released by Finish.
struct RowCall {
  TQueryParser* parser = nullptr;
  StatementRecord* record = nullptr;
  uint64_t* variables = nullptr;
  // Eight slots cover the largest use, the selection by list id, which makes seven nodes.
  QueryNode* nodes[8] = {};
  uint64_t nodeCount = 0;
};

// Answers null when the slots are full or the allocation fails, and counts only nodes really made.
// Text is kept as a pointer, not copied, so it must stay valid until Finish has run the statement.
QueryNode* Node(RowCall* call, uint64_t kind, uint64_t value) {
  if (call->nodeCount == sizeof call->nodes / sizeof call->nodes[0]) return nullptr;
  auto* n = static_cast<QueryNode*>(AllocSFill(sizeof(QueryNode), 0));
  if (n == nullptr) return nullptr;
  n->kind = kind;
  n->value = value;
  if (kind == QnName) n->text = reinterpret_cast<const char*>(value);
  call->nodes[call->nodeCount++] = n;
  return n;
}

// The clause opened with the one node.
void Hold(ClauseRecord* clause, QueryNode* node) {
  // The clause stays zeroed and inactive; the caller notices the gap by its node count.
  if (node == nullptr) return;
  clause->mode = ClauseNames;
  clause->active = 1;
  clause->count = 1;
  clause->first = node;
  clause->last = node;
}

// A cid selector whose one part holds the list id.
QueryNode* CidSelector(RowCall* call, uint64_t id) {
  // Both nodes are recorded in the call, so Finish frees them one by one without following
  // subNext, even if only one was made.
  QueryNode* selector = Node(call, QnSelector, SelCid);
  QueryNode* part = Node(call, QnInteger, id);
  if (selector == nullptr || part == nullptr) return nullptr;
  selector->subNext = part;
  selector->subLast = part;
  return selector;
}

// Steps 3 to 5: the connection, its parser and the call's record.
bool Begin(RowCall* call, uint64_t variableCount) {
  StoreConnection* connection = QueryConnection();
  if (connection == nullptr) return false;
  call->parser = ConnectionQueryParser(connection);
  if (call->parser == nullptr) return false;
  call->record = static_cast<StatementRecord*>(AllocSFill(sizeof(StatementRecord), 0));
  call->variables = static_cast<uint64_t*>(AllocSFill(static_cast<int64_t>(variableCount * 8), 0));
  if (call->record == nullptr || call->variables == nullptr) return false;
  call->parser->current = call->record;
  call->record->parser = call->parser;
  call->parser->variables = call->variables;
  call->parser->variableCount = variableCount;
  return true;
}

// Steps 9 to 11: the statement runs once, then everything the call made goes.
int64_t Finish(RowCall* call, StatementClass cls, bool run) {
  // The statement's status is dropped here; the call's answer comes from ClearValueList below.
  if (run) (void)RunStatementObject(call->parser, cls, 0, 0, 0);
  for (uint64_t i = 0; i < call->nodeCount; ++i) (void)FreeS(call->nodes[i]);
  if (call->variables != nullptr) (void)FreeS(call->variables);
  if (call->record != nullptr) (void)FreeS(call->record);
  if (call->parser == nullptr) return 0;
  // The table and the record are freed by now, so the parser must not keep pointing at them for
  // its next statement.
  call->parser->variables = nullptr;
  call->parser->variableCount = 0;
  call->parser->txnMode = 0;
  call->parser->current = nullptr;
  return call->parser->ClearValueList();
}

int64_t Select(QueryNode* (*source)(RowCall*, uint64_t), uint64_t sourceValue, Variant* const outputs[4]) {
  RowCall call;
  if (!Begin(&call, kSelectVariables)) return Finish(&call, ClsSelect, false);
  StatementRecord* r = call.record;
  static const char kMain[] = "obj1";
  Hold(&r->mainList, Node(&call, QnName, reinterpret_cast<uint64_t>(kMain)));
  Hold(&r->sources, source(&call, sourceValue));
  // Variable nodes count from 1 while the table counts from 0: node 1 names variables[0], the
  // rows, and node 4 names variables[3], the error text.
  Hold(r->toList(), Node(&call, QnVariable, 1));
  Hold(&r->cidOut, Node(&call, QnVariable, 2));
  Hold(&r->oidOut, Node(&call, QnVariable, 3));
  Hold(&r->errOut, Node(&call, QnVariable, 4));
  for (uint64_t i = 0; i < kSelectVariables; ++i) call.variables[i] = reinterpret_cast<uint64_t>(outputs[i]);
  // Every node made: the statement runs.
  const uint64_t wanted = source == &CidSelector ? 7 : 6;
  // One main name, one name source and four variables make 6; a cid source is a selector plus its
  // part, so 7. If one allocation fails in a selection by name, the count is 5 and nothing runs.
  return Finish(&call, ClsSelect, call.nodeCount == wanted);
}

QueryNode* NameSource(RowCall* call, uint64_t text) { return Node(call, QnName, text); }

const char* VariantText(const Variant* v) {
  return StrNoBuffer(v->value2) ? "" : reinterpret_cast<const char*>(v->value2);
}

}  // namespace

int64_t CorvSelectByName(const char* collection, Variant* const outputs[4]) {
  return Select(&NameSource, reinterpret_cast<uint64_t>(collection != nullptr ? collection : ""), outputs);
}

int64_t CorvSelectByCid(int64_t listId, Variant* const outputs[4]) {
  return Select(&CidSelector, static_cast<uint64_t>(listId), outputs);
}

int64_t CorvInsertWithId(const Variant* target, int64_t objectId, Variant* object, Variant* error) {
  // The types are checked before anything is made (a locked variant too).
  if (target == nullptr || object == nullptr || object->type != kTypeObject) return 0;
  if (target->type != kTypeString && target->type != kTypeInt) return 0;
  RowCall call;
  if (!Begin(&call, kInsertVariables)) return Finish(&call, ClsInsert, false);
  StatementRecord* r = call.record;
  const char* className = RowObjectClassName(reinterpret_cast<uint64_t>(object));
  r->objectForm = 1;
  Hold(&r->mainList, Node(&call, QnName, reinterpret_cast<uint64_t>(className != nullptr ? className : "")));
  if (target->type == kTypeString) {
    Hold(r->intoTarget(), Node(&call, QnName, reinterpret_cast<uint64_t>(VariantText(target))));
  } else {
    Hold(r->intoTarget(), CidSelector(&call, target->value));
  }
  Hold(&r->objectList, Node(&call, QnVariable, 1));
  // The object id travels as a literal, so only object and error take table slots, which is why
  // kInsertVariables is 2.
  Hold(&r->oidIn, Node(&call, QnInteger, static_cast<uint64_t>(objectId)));
  Hold(&r->errOut, Node(&call, QnVariable, 2));
  call.variables[0] = reinterpret_cast<uint64_t>(object);
  call.variables[1] = reinterpret_cast<uint64_t>(error);
  // Class name, target, object list, object id and error make 5; a list id target adds its
  // selector part, making 6.
  const uint64_t wanted = target->type == kTypeString ? 5 : 6;
  return Finish(&call, ClsInsert, call.nodeCount == wanted);
}

}  // namespace zav

namespace {

zav::Variant* VariantArg(uint64_t* const* args, int64_t count, int64_t i) {
  return i < count ? reinterpret_cast<zav::Variant*>(args[i]) : nullptr;
}

// Copies the argument's first eight bytes whatever its type; a missing or null argument reads as
// 0.
int64_t IntValue(uint64_t* const* args, int64_t count, int64_t i) {
  if (i >= count || args[i] == nullptr) return 0;
  int64_t v = 0;
  __builtin_memcpy(&v, args[i], 8);
  return v;
}

// The value goes into the fourth word of the result block, at byte 24, and is returned as well.
int64_t Result(uint64_t* result, int64_t value) {
  if (result != nullptr) result[3] = static_cast<uint64_t>(value);
  return value;
}

}  // namespace

ZAV_STORE_BUILTIN(Bi_corv_select_by_name) {
  const char* name = "";
  // The order of the tests matters: args[0] is read only when an argument was passed, and its
  // second word only when it is not null.
  if (count >= 1 && args[0] != nullptr && !zav::StrNoBuffer(args[0][1])) name = reinterpret_cast<const char*>(args[0][1]);
  zav::Variant* const outputs[4] = {VariantArg(args, count, 1), VariantArg(args, count, 2), VariantArg(args, count, 3),
                                    VariantArg(args, count, 4)};
  return Result(result, zav::CorvSelectByName(name, outputs));
}

ZAV_STORE_BUILTIN(Bi_corv_select_by_cid) {
  zav::Variant* const outputs[4] = {VariantArg(args, count, 1), VariantArg(args, count, 2), VariantArg(args, count, 3),
                                    VariantArg(args, count, 4)};
  return Result(result, zav::CorvSelectByCid(IntValue(args, count, 0), outputs));
}

ZAV_STORE_BUILTIN(Bi_corv_insert_with_id) {
  // Without a target or an object, CorvInsertWithId answers 0 before making anything; a missing
  // object id counts as 0.
  return Result(result, zav::CorvInsertWithId(VariantArg(args, count, 0), IntValue(args, count, 1),
                                              VariantArg(args, count, 2), VariantArg(args, count, 3)));
}

// The row built-ins that are registered and do nothing.
ZAV_STORE_BUILTIN(Bi_corv_row_no_effect) {
  (void)args;
  (void)count;
  return Result(result, 0);
}
