// The statements that work on the parser's own variables and never touch
// the store: SET assigns a literal or another named variable to a named
// variable (or an element of it); the ARRAY statements make, hand out,
// empty and drop the parser's named arrays.
#include <cstring>

#include "exec/values.h"
#include "memory/heaps.h"
#include "store/query/query_parser.h"

namespace zav {

namespace {

// The operator code of an operator node, or -1.
int64_t OperatorCode(const QueryNode* node) {
  if (node == nullptr || node->kind != QnOperator || node->value == 0) return -1;
  return reinterpret_cast<const ExprNode*>(node->value)->code;
}

// A text of the given length, owned by the cell; false without memory.
bool StoreText(QueryCell* cell, const char* text, uint64_t length) {
  cell->value = 0;
  char* chunk = AllocCh(&cell->value, static_cast<int64_t>(length + 1));
  if (chunk == nullptr) {
    cell->type = 0;
    cell->value = 0;
    return false;
  }
  if (length > 0) std::memcpy(chunk, text, length);
  chunk[length] = 0;
  cell->type = kTypeString;
  cell->textLength = length;
  return true;
}

}  // namespace

int64_t TSetStatement::Execute() {
  TQueryParser* p = parser;
  QueryNode* target = p->current->mainList.first;
  if (target == nullptr || target->kind != QnAlias) return 0;
  QueryNode* op = target->argNext;
  if (OperatorCode(op) != static_cast<int64_t>(ExprOp::Eq)) return 0;
  QueryNode* source = op->argNext;
  if (source == nullptr) return 0;
  const uint64_t kind = source->kind;
  if (kind != QnInteger && kind != QnAlias && kind != QnFraction && kind != QnString) return 0;
  auto* variable = reinterpret_cast<QueryVariable*>(target->value);
  if (variable == nullptr) return 0;
  // A value read from a variable is read before the target changes: the
  // two may be one cell.
  uint64_t value = 0;
  uint64_t type = 259;
  int64_t read = 0;
  const char* text = nullptr;
  uint64_t textLength = 0;
  char* textCopy = nullptr;
  if (kind == QnAlias) {
    read = p->VariableValue(source, &value, &type);
    if (read == 1 && type == kTypeString) {
      // The text is read from its cell: an element's value word alone
      // does not give its length.
      const QueryCell* from = p->VariableCell(source);
      textLength = from != nullptr ? from->textLength : 0;
      textCopy = static_cast<char*>(AllocS(static_cast<int64_t>(textLength + 1)));
      if (textCopy == nullptr) return 0;
      if (textLength > 0) std::memcpy(textCopy, reinterpret_cast<const char*>(from->value), textLength);
      text = textCopy;
    } else if (read == 1 && type == kTypeArray) {
      // An array's elements belong to its own cell: nothing is shared.
      type = 259;
      value = 0;
    }
  } else if (kind == QnString) {
    text = source->text != nullptr ? source->text : "";
    textLength = StringNodeLength(source);
  }
  QueryCell* cell = &variable->cell;
  for (const QueryNode* index = target->subNext == nullptr ? target->subLast : nullptr;
       index != nullptr && index->kind == QnInteger; index = index->argNext) {
    cell = p->CellElement(cell, index->value);
    if (cell == nullptr) {
      if (textCopy != nullptr) FreeS(textCopy);
      return 0;
    }
    if (index->argNext != nullptr && index->argNext->kind != QnInteger) break;
  }
  (void)p->ClearCell(cell);
  cell->type = 259;
  switch (kind) {
    case QnInteger:
      cell->value = source->value;
      break;
    case QnFraction:
      cell->type = kTypeFloat;
      cell->value = source->value;
      break;
    case QnString:
      (void)StoreText(cell, text, textLength);
      break;
    default:
      if (read == 1 && type == kTypeString) {
        // The text is copied: the cell owns what it holds.
        (void)StoreText(cell, text, textLength);
      } else {
        cell->type = type;
        cell->value = read == 1 ? value : 0;
      }
      break;
  }
  if (textCopy != nullptr) FreeS(textCopy);
  return 1;
}

NamedArray* TArrayStatement::FindNamedArray() {
  QueryNode* name = parser->current->arrayName.first;
  requestedName = name != nullptr && name->kind == QnName ? reinterpret_cast<const char*>(name->value) : nullptr;
  foundBefore = nullptr;
  if (requestedName == nullptr) return nullptr;
  for (NamedArray* a = parser->namedArrays; a != nullptr; a = a->next) {
    if (std::strcmp(a->name, requestedName) == 0) return a;
    foundBefore = a;
  }
  return nullptr;
}

int64_t TArrayStatement::CreateArray() {
  if (FindNamedArray() != nullptr || requestedName == nullptr) return 0;
  auto* a = static_cast<NamedArray*>(AllocSFill(sizeof(NamedArray), 0));
  if (a == nullptr) return 0;
  const uint64_t n = std::strlen(requestedName);
  a->name = static_cast<char*>(AllocS(static_cast<int64_t>(n + 1)));
  if (a->name == nullptr) {
    FreeS(a);
    return 0;
  }
  std::memcpy(a->name, requestedName, n + 1);
  a->next = parser->namedArrays;
  parser->namedArrays = a;
  return 1;
}

int64_t TArrayStatement::GetArray() {
  NamedArray* a = FindNamedArray();
  if (a == nullptr) return 0;
  ClauseRecord* to = parser->current->toList();
  if (to->active == 0 || to->first == nullptr || to->first->kind != QnVariable) return 0;
  auto* argument = static_cast<Variant*>(parser->VariableCell(to->first->value));
  if (argument == nullptr) return 0;
  // The argument holds the array as an assigned variant does; the entry
  // keeps holding it.
  (void)ExecEqVariantWith(nullptr, argument, a->cell, kTypeVariant, 0);
  return 1;
}

int64_t TArrayStatement::ClearArray() {
  NamedArray* a = FindNamedArray();
  if (a == nullptr) return 0;
  (void)ClearVariant(reinterpret_cast<Variant*>(a->cell));
  a->cell[0] = a->cell[1] = a->cell[2] = 0;
  return 1;
}

int64_t TArrayStatement::DropArray() {
  NamedArray* a = FindNamedArray();
  if (a == nullptr) return 0;
  (void)ClearVariant(reinterpret_cast<Variant*>(a->cell));
  FreeS(a->name);
  if (foundBefore != nullptr)
    foundBefore->next = a->next;
  else
    parser->namedArrays = a->next;
  FreeS(a);
  return 1;
}

int64_t TArrayStatement::Execute() {
  switch (parser->current->arrayVerb) {
    case 0:
      (void)CreateArray();
      break;
    case 1:
      (void)GetArray();
      break;
    case 2:
      (void)ClearArray();
      break;
    case 3:
      (void)DropArray();
      break;
    default:
      break;
  }
  return 5;
}

}  // namespace zav
