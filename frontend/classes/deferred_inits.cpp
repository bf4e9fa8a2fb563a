// Deferred initializers of global structures and arrays (native code).
//
// An element of a global's brace initializer that calls a function or
// reads a variable cannot be written into the image's data: it becomes an
// assignment (g.m = f(); or a[2] = x;) that the declaration's ";" scans
// right after the declaration, and the initializer writer leaves the
// element out.
#include "frontend/classes/class_semantics.h"
#include "frontend/front_context.h"
#include "frontend/frontend.h"
#include "memory/memory.h"
#include "text/text.h"

#include <initializer_list>

namespace zav {

namespace {

// With these limits the longest target, 200 bytes of variable name, a dot and 149 of member name,
// takes 351 bytes with its NUL, so Compose never cuts an lvalue in the 512-byte buffer.
constexpr uint64_t kLongestVariableName = 200;
constexpr uint64_t kLongestMemberName = 150;
constexpr uint64_t kLvalueBuffer = 512;
constexpr int64_t kLocalStorage = 16;        // a local variable
constexpr int64_t kByReferenceStorage = 19;  // a by-reference parameter

// The pieces one after another into the buffer, never past its size.
void Compose(char* out, uint64_t size, std::initializer_list<const char*> pieces) {
  uint64_t used = 0;
  for (const char* piece : pieces) {
    // The test keeps one byte free for the NUL, so size must be at least 1; a piece that does not
    // fit is cut.
    for (const char* c = piece; *c != 0 && used + 1 < size; ++c) out[used++] = *c;
  }
  out[used] = 0;
}

// Type Pointer does not by itself mean a pointer: at level 0, with a class record of kind 6, the
// variable holds the structure itself.
bool IsStructValue(const VarRecord* v) {
  return v->dims == 0 && v->type == TypeCode::Pointer && v->level == 0 &&
         IsRecord(v->classRecord) && v->classRecord->kind == 6;
}

}  // namespace

// Returns 1 at the first item that only running code can evaluate: f() and x give 1, &x and a bare
// function name give 0. An element with nested braces gives 0 as a whole; its children are not
// searched.
int64_t ElementNeedsRuntime(const BlockNode* element) {
  if (element == nullptr || element->items == nullptr || element->firstChild != nullptr) return 0;
  const ExprOperand* before = nullptr;
  for (const ExprOperand* item = element->items; item != nullptr; item = item->listNext) {
    const auto* record = reinterpret_cast<const VarRecord*>(item->origWords[0]);
    if (item->base.parsedKind == ItemOpen &&
        (item->operandKind == OperandKind::LateBoundCall || OpenItemRecord(item) != nullptr)) {
      return 1;
    }
    const bool named = item->base.parsedKind == ItemNamed || item->base.kind == ItemNamed;
    // The first operand word counts as a variable only once the item is named and IsRecord accepts
    // it. Array names (dims not 0) and a name directly after the address operator do not count.
    if (named && item->operandKind != OperandKind::FunctionName &&
        IsRecord(record) && record->dims == 0 &&
        !(before != nullptr && before->base.parsedKind == ItemOperator &&
          before->base.code == ExprOp::AddrOf)) {
      return 1;
    }
    // The item chain may run on past this element, so itemsLast ends the walk.
    if (item == element->itemsLast) break;
    before = item;
  }
  return 0;
}

// Appends one assignment to the pending text, so the assignments stand in the order of the calls.
// On nullptr nothing has changed: the old text stays and the element is not listed as deferred.
BlockNode* DeferElementInit(TPardex* p, BlockNode* element, const char* lvalue) {
  DeferredInits& d = p->frontContext->DeferredInits;
  if (element == nullptr || element->textStart == nullptr || element->textPos == nullptr ||
      element->textPos <= element->textStart || d.count >= kDeferredElementCapacity) {
    return nullptr;
  }
  const uint64_t old = PrsStrLen(d.text);
  const uint64_t left = PrsStrLen(lvalue);
  const uint64_t span = static_cast<uint64_t>(element->textPos - element->textStart);
  // The 8 covers " = ", "; " and the NUL, 6 bytes in all, with two to spare.
  const uint64_t size = old + left + span + 8;
  auto* text = static_cast<char*>(PgAllocSized(static_cast<int64_t>(size)));
  if (text == nullptr) return nullptr;
  uint64_t at = 0;
  if (old != 0) PrsCopyBytes(text, d.text, old);
  at = old;
  PrsCopyBytes(text + at, lvalue, left);
  at += left;
  PrsCopyBytes(text + at, " = ", 3);
  at += 3;
  for (uint64_t i = 0; i < span; ++i) {
    const char c = element->textStart[i];
    // A NUL inside the source span would end the text early for PrsStrLen on the next append; line
    // breaks become spaces too.
    text[at++] = c == 0 || c == '\r' || c == '\n' ? ' ' : c;
  }
  PrsCopyBytes(text + at, "; ", 3);  // with the NUL
  if (d.text != nullptr) PgFreeSized(d.text);
  d.text = text;
  d.elements[d.count++] = element;
  return element;
}

// Matches by node address. The list outlives TakeDeferredInitText, so an element is still
// recognised after its text has been taken.
int64_t IsDeferredInitElement(TPardex* p, const BlockNode* element) {
  const DeferredInits& d = p->frontContext->DeferredInits;
  for (uint64_t i = 0; i < d.count; ++i) {
    if (d.elements[i] == element) return 1;
  }
  return 0;
}

// The caller takes over the block; a second call gives nullptr until another element is deferred.
char* TakeDeferredInitText(TPardex* p) {
  char* text = p->frontContext->DeferredInits.text;
  p->frontContext->DeferredInits.text = nullptr;
  return text;
}

// File scope only: not in a function body, nor in a class body (a
// member's initializer is no global's data).
void CloseInitializerList(TPardex* parser, VarRecord* var, BlockNode* list) {
  if (parser->nativeMode != kNativeForm || parser->currentFunction != nullptr ||
      parser->currentClass != nullptr || !IsRecord(var) || var->name == nullptr ||
      list == nullptr) {
    return;
  }
  if (var->storage == kLocalStorage || var->storage == kByReferenceStorage ||
      PrsStrLen(var->name) > kLongestVariableName) {
    return;
  }
  char lvalue[kLvalueBuffer];
  if (IsStructValue(var)) {
    const ClassRecord* cls = var->classRecord;
    VarRecord* member = cls->membersFirst;
    BlockNode* element = list->firstChild;
    while (IsRecord(member) && element != nullptr) {
      // A member owned by another class has no element in this list, so only the member advances.
      if (IsRecord(member->owner) && member->owner != cls) {
        member = member->next;
        continue;
      }
      if (member->name != nullptr && PrsStrLen(member->name) < kLongestMemberName &&
          member->dims == 0 && ElementNeedsRuntime(element) == 1) {
        Compose(lvalue, sizeof lvalue, {var->name, ".", member->name});
        DeferElementInit(parser, element, lvalue);
      }
      // Both advance even when nothing was deferred, which keeps each element paired with its
      // member.
      member = member->next;
      element = element->next;
    }
    return;
  }
  if (var->dims == 1 && var->type != TypeCode::Pointer) {
    int64_t index = 0;
    for (BlockNode* element = list->firstChild; element != nullptr;
         element = element->next, ++index) {
      // The loop header still counts a skipped element: {1, f(), x} for a yields "a[1] = f(); a[2]
      // = x; ".
      if (ElementNeedsRuntime(element) != 1) continue;
      char number[24];
      PrintfToString(number, "%m'24'%i", index);
      Compose(lvalue, sizeof lvalue, {var->name, "[", number, "]"});
      DeferElementInit(parser, element, lvalue);
    }
  }
}

void ResetClassSemantics(FrontEndContext& fx) {
  fx.PendingCtorClasses.count = 0;
  // Frees text that was never taken. The count must go to 0 as well, or a new node at an old
  // address would pass for a deferred one.
  if (fx.DeferredInits.text != nullptr) PgFreeSized(fx.DeferredInits.text);
  fx.DeferredInits.text = nullptr;
  fx.DeferredInits.count = 0;
  fx.ShadowWarnings.pairWords = 0;
  fx.ShadowWarnings.localCount = 0;
}

}  // namespace zav
