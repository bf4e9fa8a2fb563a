// A call node without a callee: one operand in parentheses, a vector or
// colour constant of two or three numbers, or a bracketed expression whose
// value its last item holds. Resolved at compile time; no code.
#include <cstring>

#include "codegen/classes/classify.h"
#include "codegen/calls/call_forms.h"
#include "memory/memory.h"
#include "text/prelude.h"

namespace zav {

namespace {

constexpr uint64_t kItemEnd = 3;        // the item that closes the list
constexpr int64_t kLastCallValue = 30;  // the value of the last compiled call
constexpr int64_t kInt64Const = 5;
constexpr int64_t kFloatConst = 4;
constexpr int64_t kIntConst = 6;
constexpr int64_t kStringConst = 7;
constexpr int64_t kVectorConst = 3;

bool IsItemEnd(const ExprOperand* item) { return item != nullptr && item->base.kind == kItemEnd; }

// An item that is a value as it stands: a plain operand, or the value left
// of a comma of the list (the parser marks those as list items).
constexpr uint64_t kListItem = 4;
bool IsPlain(const ExprOperand* item) { return item->base.kind == 0 || item->base.kind == kListItem; }

bool NamesStorage(int64_t kind) {
  switch (kind) {
    case OperandKind::Global:
    case OperandKind::StaticTemp:
    case OperandKind::FrameTemp:
    case OperandKind::Local:
    case OperandKind::LookupLocal:
    case OperandKind::Param:
    case OperandKind::RefParam:
    case OperandKind::FrameMemberTemp:
    case OperandKind::External:
      return true;
    default:
      return false;
  }
}

bool WordByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// Whether the statement's text holds print( (blanks allowed before the
// bracket): print takes one value, so its bracket of several values is read
// as a vector. The scanner's word-end marks (zero bytes) count as blanks.
bool InPrintStatement(const TYantCompiler* c) {
  const BlockNode* node = c->CurrentNode;
  if (node == nullptr || node->textStart == nullptr || node->textPos == nullptr) return false;
  constexpr char kWord[] = "print";
  constexpr int64_t kLength = sizeof kWord - 1;
  const char* end = node->textPos;
  for (const char* at = node->textStart; end - at > kLength; ++at) {
    if ((at > node->textStart && WordByte(at[-1])) || std::memcmp(at, kWord, kLength) != 0) continue;
    const char* after = at + kLength;
    while (after < end && (*after == ' ' || *after == '\t' || *after == 0)) ++after;
    if (after < end && *after == '(') return true;
  }
  return false;
}

// A bracket of several values after print whose last one stands for the
// bracket: the values before it are computed and not printed. Warned on
// standard output with the file and the line; the statement compiles.
void WarnPrintBracket(const TYantCompiler* c) {
  const BlockNode* node = c->CurrentNode;
  auto* text = static_cast<char*>(PgAllocSized(kReportBufferBytes));
  if (text == nullptr) return;
  const bool named = node->sourceFile != nullptr && node->sourceFile[0] != 0;
  PrintfToString(text,
                 "%m'4000'Warning: print takes one value: of the values in its bracket only the last is printed "
                 "(%s%sstring %d); join the pieces with + (print \"y \" + n;) or write one print for each value\n",
                 named ? node->sourceFile : "", named ? ", " : "", static_cast<int>(node->line));
  CompilerPrint(text);
  (void)PgFreeSized(text);  // our own block
}

// Every refusal is of a bracket of several values, a vector or colour
// constant: the hint says what one takes, and after print how to print
// several values.
int64_t Refuse(TYantCompiler* c) {
  if (InPrintStatement(c)) {
    c->ReportError(
        "Incorrect vector/color definition\nHint: print takes one value, and a bracket of several values "
        "after it is read as a vector: join the pieces with + (print \"y \" + n + \"\\n\";) or write one "
        "print for each");
  } else {
    c->ReportError(
        "Incorrect vector/color definition\nHint: a bracket of two or three values is a vector written with "
        "numbers ((1, 2, 3)); setvector(x, y, z) makes one of computed parts");
  }
  return 0;
}

// One component of a vector constant into word; false for an item that is
// no numeric constant.
bool Component(const ExprOperand* item, uint64_t* word) {
  switch (item->valueKind) {
    case kIntConst:  // a component is a floating-point number: the constant keeps its sign
    case kInt64Const: {
      const double d = static_cast<double>(static_cast<int64_t>(item->valueWords[0]));
      CopyBytes(word, &d, sizeof d);
      return true;
    }
    case kFloatConst:
      *word = item->valueWords[0];
      return true;
    default:
      return false;
  }
}

}  // namespace

int64_t CompileVectorLiteral(TYantCompiler* c, ExprOperand* node) {
  uint64_t count = 0;
  bool allPlain = true;
  ExprOperand* last = nullptr;
  for (ExprOperand* item = AsOperand(node->base.next); item != nullptr && !IsItemEnd(item);
       item = AsOperand(item->base.next)) {
    ++count;
    if (!IsPlain(item)) allPlain = false;
    last = item;
  }
  if (count >= 2 && !allPlain && last != nullptr) {
    if (InPrintStatement(c)) WarnPrintBracket(c);
    node->base.next = &last->base;
    last->base.prev = &node->base;
  }
  ExprOperand* first = AsOperand(node->base.next);
  if (first == nullptr || IsItemEnd(first)) return 0;  // an empty list names nothing
  node->valueKind = first->valueKind;
  node->base.kind = first->base.kind == kListItem ? 0 : first->base.kind;
  if (first->valueKind == kLastCallValue) {
    // The group is the call's value now: a later call saves the result
    // into a temporary through the group, which the operator reads.
    if (c->CallResultOperand == first) c->CallResultOperand = node;
    return 1;
  }
  if (NamesStorage(first->valueKind)) {
    // A vector or colour is written with constants only: a variable before
    // further components would quietly stand for the whole value.
    if (count >= 2 && allPlain) return Refuse(c);
    node->valueWords[0] = first->valueWords[0];
    node->MmbrVar = first->MmbrVar;
    node->IdxCnt = first->IdxCnt;
    node->Idx = first->Idx;
    node->MmbrIdxCnt = first->MmbrIdxCnt;
    node->MmbrIdx = first->MmbrIdx;
    node->CastClass = first->CastClass;
    first->Idx = nullptr;
    first->MmbrIdx = nullptr;
    return 1;
  }
  ExprOperand* second = AsOperand(first->base.next);
  if (second == nullptr) return 0;
  if (IsItemEnd(second)) {
    CopyBytes(node->valueWords, first->valueWords, sizeof node->valueWords);
    if (first->valueKind == kStringConst && first->valueWords[0] != 0) {
      (void)MoveCh(&first->valueWords[0], &node->valueWords[0]);
    }
    return 1;
  }
  ExprOperand* third = AsOperand(second->base.next);
  if (third != nullptr && !IsItemEnd(third) && !IsItemEnd(AsOperand(third->base.next))) return Refuse(c);
  node->valueKind = kVectorConst;
  node->valueWords[0] = node->valueWords[1] = node->valueWords[2] = 0;
  const ExprOperand* items[3] = {first, second, third != nullptr && !IsItemEnd(third) ? third : nullptr};
  for (int i = 0; i < 3; ++i) {
    if (items[i] == nullptr) break;
    if (!Component(items[i], &node->valueWords[i])) return Refuse(c);
  }
  return 1;
}

}  // namespace zav
