// The round brackets: what "(" opens and what ")" closes beyond the
// expression's own grouping and call brackets.
//
// The base's "(" and ")" handlers ask OnLeftRBracket and OnRightRBracket
// first. Each runs a fixed order of tests on the parser's state; the first
// that holds takes the bracket (ScanDone, or ScanError after a report).
// When none holds the answer is ScanPass and the base treats the bracket as
// a grouping or call bracket: an open item, the depth raised, the bracket
// context pushed; at ")" a closing item and the depth counted down.
//
// Brackets this parser takes itself and does not count: a native "(*"
// declarator, the second bracket of a function-pointer declaration, the
// brackets of macros and attrib, and the header bracket of for and
// foreach, whose parts are read as statements of the loop node's level.
// The brackets of calls it recognises (a variable, a method, a bracketed
// expression in native code, print, the constructor of new) are counted
// like the base's.
#include <cstring>

#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"

namespace zav {

using punct::AppendItem;

namespace {

constexpr uint64_t kMaxSizeofName = 255;  // a sizeof operand's name is cut here
constexpr char kBlanks[] = {' ', '\t'};
constexpr char kGap[] = {'\0', ' ', '\t', '\r', '\n'};
constexpr uint64_t kConstructorReportBytes = 400;

bool IsNative(const TPardex* p) { return p->nativeMode == kNativeForm; }

// The open item the bracket's own call becomes: the last item, a variable
// or a method name, turned into the call bracket.
void MakeCallBracket(TPardex* p, ExprOperand* item) {
  item->base.kind = item->base.parsedKind = ItemOpen;
  item->base.depth = p->depth;
  item->base.count = p->BracketPrecedence();
}

// Steps 8 and 9: a call through a variable, or of a method after a member
// access.
int64_t CallThroughName(TSyntax* s, TPardex* p, ExprOperand* last) {
  MakeCallBracket(p, last);
  PopContext(s, 1);
  PushContext(s, p->bracketContext, 0);
  ++p->depth;
  p->callSeen = 1;
  if (IsNative(p)) p->bracketFlag = 1;
  return ScanDone;
}

// Step 10: in native code (f)(a, b) becomes the one group (f, a, b) whose
// "(" is marked as a call; the ")" just read goes. Declines (ScanPass)
// when the last item closes no plain grouping bracket with content.
int64_t CallThroughGroup(TSyntax* s, TPardex* p, ExprOperand* close) {
  ExprOperand* group = nullptr;
  ExprOperand* before = AsOperand(close->base.prev);
  for (ExprOperand* e = before; e != nullptr; e = AsOperand(e->base.prev)) {
    if (e->base.kind == ItemOpen && e->base.parsedKind == ItemOpen &&
        e->base.depth + 1 == close->base.depth) {
      group = e;
      break;
    }
  }
  if (group == nullptr || group == before || group->operandKind != 0 || ItemRecord(group) != 0 ||
      group->base.aux != 0) {
    return ScanPass;
  }
  // 1. The ")" is dropped: freed, and unlinked from both link pairs.
  before->base.next = nullptr;
  before->listNext = nullptr;
  p->lastNode = &before->base;
  FreeItemList(p, close);
  // 2, 3.
  group->base.aux = punct::kGroupCallMark;
  PopContext(s, 1);
  PushContext(s, p->bracketContext, 0);
  ++p->depth;
  p->callSeen = 1;
  p->bracketFlag = 1;
  // 4. The arguments go on in the group after its callee.
  const uint64_t next = punct::SkipBytes(s, s->offset + 1, kGap, sizeof kGap);
  if (punct::ByteAt(s, next) == ')') {
    PushContext(s, p->operandContext, 0);
    return ScanDone;
  }
  if (AppendItem(p, ItemOperator, ExprOp::Comma) == nullptr) return ScanError;
  PushContext(s, p->argContext, 0);
  return ScanDone;
}

// Step 13: the parameter list of a shader: the shader's function record
// and the two levels of its node.
int64_t OpenShaderHeader(TSyntax* s, TPardex* p) {
  p->FreeExprItems();
  ExprOperand* item = AsOperand(p->NewNode());
  if (item == nullptr) return ScanError;
  item->operandKind = OperandKind::DeclaredFunction;
  auto* f = decl::NewRecord<FuncRecord>();
  MoveCh(&p->shaderName, reinterpret_cast<uint64_t*>(&f->name));
  decl::PushHead(p->funcList, f);
  f->kind = p->pendingType;
  ItemRecord(item) = reinterpret_cast<uint64_t>(f);
  ClearContexts(s);
  f->exported = static_cast<uint8_t>(p->exportFlag);
  f->thread = static_cast<uint8_t>(p->threadFlag);
  f->dynamic = static_cast<uint8_t>(p->frontContext->DeclWords.dynamic);
  if (p->frontContext->DeclWords.dynamic != 0) f->exported = 1;
  p->frontContext->DeclWords.dynamic = 0;
  p->lastNode = nullptr;  // the node takes the item as its first item and no last one
  NewBlockNode(p, 1);
  p->parentNode->kind = BlockKind::Shader;
  NewBlockNode(p, 1);
  p->depth = 0;
  return ScanDone;
}

// Step 15: the bracket opens a call of a late-bound member, of a string or
// variant variable, or of one of the word handler's call operand kinds.
bool OpensOtherCall(TSyntax* s, TPardex* p, ExprOperand* last) {
  if (IsNative(p) && s->context == p->bracketContext) return false;
  if (s->context == p->ctxUnresolvedMember) return true;
  if (last == nullptr) return false;
  // A function's name before its "(": once it is the call bracket, a
  // second "(" opens a group of the first argument (f((a) + 1)).
  if (last->operandKind == OperandKind::FunctionName || last->operandKind == OperandKind::Unresolved) return last->base.kind != ItemOpen;
  if (s->context != p->operandContext || !IsVariableKind(last->operandKind)) return false;
  const auto* v = reinterpret_cast<const VarRecord*>(ItemRecord(last));
  if (!IsRecord(v)) return false;
  return v->type == TypeCode::Variant || v->type == TypeCode::String || v->type == 0x500;
}

// A native struct name before the declarator put an object-creation item
// ahead of it (S make). When "(" follows, the name is a function returning
// the struct by value, not an object to create: the item goes, and the
// declarator again starts the statement.
void DropCreationBeforeDeclarator(TPardex* p, ExprOperand* last) {
  constexpr int64_t kCreationCode = 2;
  constexpr uint64_t kCreateStruct = 20;
  if (!IsNative(p) || p->pendingType == 0 || p->depth != 0 || last == nullptr) return;
  if (last->operandKind != OperandKind::Global && last->operandKind != OperandKind::Local &&
      !(last->operandKind == OperandKind::Param && p->driverCompile == 1)) {
    return;
  }
  ExprOperand* n = last->listPrev;
  if (n == nullptr || n->listPrev != nullptr || n->base.kind != ItemOperator || n->base.code != kCreationCode ||
      n->base.unary != 1 || n->base.aux != kCreateStruct) {
    return;
  }
  last->listPrev = nullptr;
  last->base.prev = nullptr;
  p->firstNode = &last->base;
  n->listNext = nullptr;
  n->base.next = nullptr;
  FreeItemList(p, n);
}

// The new item, last in the list, waits for its class.
bool NewItemLast(const ExprOperand* last) {
  return last != nullptr && last->base.kind == ItemOperator && last->base.aux == 1 &&
         last->base.code == punct::kPrefixKeywordCode;
}

// The context new pushed for its operand, under the class name's.
void PopNewOperatorContext(TSyntax* s, const TPardex* p) {
  if (s->context == p->operatorContext && s->contextData == punct::kPrefixKeywordCode) PopContext(s, 1);
}

// The offset of the bracket that closes the one at open (its kind given
// by the two bytes), past strings, characters and comments; the buffer's
// length when none does.
uint64_t MatchingBracket(const TSyntax* s, uint64_t open, char opening, char closing) {
  int64_t level = 0;
  for (uint64_t at = open; at < s->bufferLength; ++at) {
    const char b = s->buffer[at];
    const char next = at + 1 < s->bufferLength ? s->buffer[at + 1] : 0;
    if (b == '"' || b == '\'') {
      for (++at; at < s->bufferLength && s->buffer[at] != b; ++at) {
        if (s->buffer[at] == '\\') ++at;
      }
    } else if (b == '/' && next == '/') {
      while (at < s->bufferLength && s->buffer[at] != '\n') ++at;
    } else if (b == '/' && next == '*') {
      for (at += 2; at + 1 < s->bufferLength && !(s->buffer[at] == '*' && s->buffer[at + 1] == '/'); ++at) {
      }
      ++at;
    } else if (b == opening) {
      ++level;
    } else if (b == closing && --level == 0) {
      return at;
    }
  }
  return s->bufferLength;
}

// The scanner goes on after the byte at last: the lines it passes are
// counted as its own scan counts them.
void SkipThrough(TSyntax* s, uint64_t last) {
  for (uint64_t at = s->offset + 1; at <= last && at < s->bufferLength; ++at) {
    if (s->buffer[at] != '\n') continue;
    ++s->line;
    s->lineStart = at;
    s->lastLineEnd = at;
  }
  s->offset = last;
}

// True when the word that ends right before the scanner's "(" (blanks and
// the scanner's word-end marks between) is name.
bool NameBeforeBracket(const TSyntax* s, const char* name) {
  uint64_t end = s->offset;
  while (end > 0 && (s->buffer[end - 1] == ' ' || s->buffer[end - 1] == '\t' || s->buffer[end - 1] == 0)) --end;
  uint64_t first = end;
  while (first > 0 && IsWordChar(static_cast<uint8_t>(s->buffer[first - 1]))) --first;
  const uint64_t n = end - first;
  return n != 0 && std::strlen(name) == n && std::memcmp(s->buffer + first, name, n) == 0;
}

// A constructor written inside its class's body, as in C++ (the class's
// own name, then "("): reported once, at its line, with the form the
// language takes, and passed over whole (its parameters, then its body or
// its ";"), so that the members after it are read as they stand instead
// of each being reported in turn.
bool SkipConstructorInBody(TSyntax* s, TPardex* p) {
  if (s->context != p->ctxAfterName || s->contextData != 0 || p->ItemLast() != nullptr) return false;
  ClassRecord* cls = p->currentClass;
  if (!IsRecord(cls) || p->currentFunction != nullptr) return false;
  const char* name = cls->name != nullptr ? cls->name : "";
  // Written with a result type (void P(int a)), the class's name is no
  // class looked up: the word before the bracket is read.
  const bool typed = p->pendingType != 0;
  if (typed ? !NameBeforeBracket(s, name) : p->lookupClass != cls) return false;
  char text[kConstructorReportBytes];
  PrintfToString(text,
                 "%m'400'Unexpected '(': a constructor is not written inside its class%s; define it after "
                 "the class as %s::%s(...) { ... }",
                 typed ? " and has no result type" : "", name, name);
  (void)p->Report(text);
  uint64_t last = MatchingBracket(s, s->offset, '(', ')');
  const uint64_t next = punct::SkipBytes(s, last + 1, kGap, sizeof kGap);
  if (punct::ByteAt(s, next) == '{') {
    last = MatchingBracket(s, next, '{', '}');
  } else if (punct::ByteAt(s, next) == ';') {
    last = next;
  }
  if (last >= s->bufferLength) last = s->bufferLength - 1;
  SkipThrough(s, last);
  p->lookupClass = nullptr;
  PopContext(s, 1);
  return true;
}

}  // namespace

bool punct::EndNewClassName(TSyntax* s, TPardex* p) {
  if (s->context != p->ctxAfterName || s->contextData != 0 || !IsRecord(p->lookupClass) ||
      !NewItemLast(p->ItemLast())) {
    return false;
  }
  ExprOperand* cls = AppendItem(p, ItemOperand);
  if (cls == nullptr) return false;
  cls->operandKind = TypeCode::Object;
  ItemRecord(cls) = reinterpret_cast<uint64_t>(p->lookupClass);
  // The class is the item's now: the names after it are looked up as
  // anywhere else, not in the class.
  p->lookupClass = nullptr;
  PopContext(s, 1);
  PopNewOperatorContext(s, p);
  // As after any value that follows an operator: a "," before new is done.
  if (s->context == p->argContext) PopContext(s, 1);
  if (s->context != p->operandContext) PushContext(s, p->operandContext, 0);
  return true;
}

void punct::DeclareUnnamedParameter(TSyntax* s, TPardex* p) {
  int64_t kind = 0;
  CheckBinaryClassDecl(p, "", p->pendingType, static_cast<int64_t>(p->pointerPrefixCount),
                       p->pendingPointee, &kind);
  p->byRefMark = 0;
  p->pointerPrefixCount = 0;
  p->pendingPointee = 0;
  PushContext(s, p->operandContext, 0);
}

// The tests in their order; the first that holds decides.
int64_t TPardex::OnLeftRBracket() {
  TSyntax* s = scanner;
  ExprOperand* last = ItemLast();
  const uint64_t c = s->context;

  // 1. A native bracketed pointer declarator of a header parameter.
  if (IsNative(this) && conditionFlag == BlockKind::FuncDecl && pendingType != 0 &&
      (c == bracketContext || c == argContext)) {
    const uint64_t next = punct::SkipBytes(s, s->offset + 1, kBlanks, sizeof kBlanks);
    if (punct::ByteAt(s, next) == '*') {
      frontContext->Punctuation.starDeclaratorPending = 1;
      return ScanDone;
    }
  }

  // 2.
  byRefMark = 0;
  pendingClassVar = nullptr;

  // 3. The constructor arguments of new and a class name.
  if (c == ctxAfterName && last != nullptr && last->base.aux == 1 &&
      last->base.code == punct::kPrefixKeywordCode) {
    callSeen = 1;
    last->base.parsedKind = 6;  // a new with arguments
    ExprOperand* cls = AppendItem(this, ItemOperand);
    if (cls == nullptr) return ScanError;
    cls->operandKind = TypeCode::Object;
    ItemRecord(cls) = reinterpret_cast<uint64_t>(lookupClass);
    // The class is the item's now: the arguments' names are the caller's,
    // not looked up in the class.
    lookupClass = nullptr;
    ExprOperand* open = AppendItem(this, ItemOpen);
    if (open == nullptr) return ScanError;
    open->base.aux = punct::kCtorBracketMark;
    open->base.count = BracketPrecedence();
    ++depth;
    PopContext(s, 1);
    // The constructor's bracket completes new's operand: inside another
    // bracket a "," or ")" after it must find that bracket's context.
    PopNewOperatorContext(s, this);
    PushContext(s, bracketContext, 0);
    return ScanDone;
  }

  // A constructor inside its class's body.
  if (!IsNative(this) && SkipConstructorInBody(s, this)) return ScanError;

  // 4. attrib.
  if (c == ctxAttrib && s->contextData == kAttribOpened) {
    SetContextData(s, kAttribBracket);
    return ScanDone;
  }

  // 5. The parameters of a function-pointer declaration in the default form.
  if (c == bracketContext && fnPtrState == 2) {
    fnPtrState = 3;
    return ScanDone;
  }

  // 6, 7. The arguments of a macro, the parameters of a define_f.
  if (const int64_t r = DefineOpenBracket(s); r != ScanPass) return r;

  // 8, 9. A call through a variable, or of a method.
  if (c == operandContext && last != nullptr) {
    const ExprOperand* prev = AsOperand(last->base.prev);
    const bool afterMember = prev != nullptr && prev->base.code == ExprOp::Member;
    if (IsVariableKind(last->operandKind) && pendingType == 0 && !afterMember) {
      return CallThroughName(s, this, last);
    }
    // A number right after the member sign (x->t.3 reads .3 as one, the
    // word before a point and a digit being dropped) is no method to call.
    const bool number = last->operandKind > TypeCode::None && last->operandKind < TypeCode::String;
    if (afterMember && !number) return CallThroughName(s, this, last);
  }

  // 10. A native call through a bracketed expression.
  if (IsNative(this) && c == operandContext && last != nullptr && last->base.kind == ItemClose &&
      pendingType == 0) {
    if (const int64_t r = CallThroughGroup(s, this, last); r != ScanPass) return r;
  }

  // 11. print: the call bracket of a built-in routine print where one is
  // declared. Without one the bracket begins print's value, an ordinary
  // group (print (a + b) * 2), and only an empty one is refused.
  if (c == pairContext) {
    PopContext(s, 1);
    if (CheckSystemFunctionName(this, "print", 1) != ScanDone) {
      const uint64_t next = punct::SkipBytes(s, s->offset + 1, kGap, sizeof kGap);
      if (punct::ByteAt(s, next) != ')') return ScanPass;
      ReportCompilerError("Incorrect using of 'print'");
      return ScanError;
    }
    PopContext(s, 1);
    PushContext(s, bracketContext, 0);
    ++depth;
    return ScanDone;
  }

  // 12. A function header.
  if (c == operandContext) DropCreationBeforeDeclarator(this, last);
  const bool declarator =
      pendingType != 0 && depth == 0 && c == operandContext && last != nullptr &&
      last->base.prev == nullptr &&
      (last->operandKind == OperandKind::Global || last->operandKind == OperandKind::Local ||
       (last->operandKind == OperandKind::Param && driverCompile == 1));
  if (c == ctxFuncDeclName || declarator) {
    funcDeclSeen = 1;
    return DeclareFunctionHeader(this);
  }

  // 13. A shader header.
  if (c == nativeStartContext && conditionFlag == BlockKind::Shader) return OpenShaderHeader(s, this);

  // 14. A call of a class name taken as an operand.
  if (c == ctxClassOperand) {
    callSeen = 1;
    ++depth;
    PopContext(s, 1);
    PushContext(s, bracketContext, 0);
    return ScanDone;
  }

  // 15. Other calls.
  if (OpensOtherCall(s, this, last)) {
    callSeen = 1;
    if (last != nullptr) {
      if (last->operandKind == OperandKind::Unresolved) last->operandKind = OperandKind::LateBoundCall;
      last->base.kind = last->base.parsedKind = ItemOpen;
    }
    if (c != ctxUnresolvedMember) ++depth;
    PopContext(s, 1);
    PushContext(s, bracketContext, 0);
    return ScanDone;
  }

  // 16, 17.
  if (s->context == ctxPointWord) PopContext(s, 1);
  if (s->context != nativeStartContext) return ScanPass;

  // 18. The header of for and foreach: the loop node opens a level; the
  // bracket is not counted.
  if (conditionFlag == BlockKind::For || conditionFlag == BlockKind::Foreach) {
    PopContext(s, 1);
    const uint64_t outerBody = implicitBody;
    NewBlockNode(this, 1);
    parentNode->kind = static_cast<int64_t>(conditionFlag);
    parentNode->bodyFlag = static_cast<uint8_t>(outerBody);
    parentNode->line = GetScanLine(s);
    implicitBody = 1;
    return ScanDone;
  }
  // 19. The headers of if, while, switch and the others are the base's.
  return ScanPass;
}

namespace {

// Step 3: sizeof(name) inside a native function keeps the local variable
// the name denotes for the compiler's sizeof.
void NoteSizeofLocal(TPardex* p) {
  if (!IsNative(p) || !words::IsFunctionRecord(p->currentFunction) || p->ItemLast() == nullptr) {
    return;
  }
  ExprOperand* open = nullptr;
  for (ExprOperand* e = p->ItemLast(); e != nullptr; e = AsOperand(e->base.prev)) {
    if (e->base.kind == ItemOpen) {
      open = e;
      break;
    }
  }
  if (open == nullptr) return;
  const auto* routine = static_cast<const FuncRecord*>(OpenItemRecord(open));
  if (routine == nullptr || !decl::NameEquals(routine->name, "sizeof")) return;
  ExprOperand* x = AsOperand(open->base.next);
  if (x != nullptr && x->base.kind == ItemOperator && x->base.code == ExprOp::Deref) {
    x = AsOperand(x->base.next);
  }
  // The operand is a name item whose value is the name's text.
  if (x == nullptr || x->base.kind != ItemNamed || x->valueKind != 0 ||
      x->operandKind != TypeCode::String || ItemRecord(x) == 0) {
    return;
  }
  // The name up to its end, a "." or "->", at most 255 bytes.
  const char* text = reinterpret_cast<const char*>(ItemRecord(x));
  char name[kMaxSizeofName + 1];
  uint64_t n = 0;
  while (n < kMaxSizeofName && text[n] != 0 && text[n] != '.' &&
         !(text[n] == '-' && text[n + 1] == '>')) {
    name[n] = text[n];
    ++n;
  }
  name[n] = 0;
  if (n == 0) return;
  int64_t kind = 0;
  VarRecord* var = DeclareOrFindVariable(p, name, &kind, 0);
  if (IsRecord(var) && (kind == decl::kKindLocal || kind == decl::kKindParam)) {
    RegisterSizeofLocal(p, x, var);
  }
}

// Step 9: in a native header, f(void) declares no parameter. The offset
// recorded at the word is the scanner's while its handler ran: the byte
// that ended the word.
void DropVoidParameterList(TSyntax* s, TPardex* p) {
  if (p->frontContext->Declarators.typeWordMark != s->buffer ||
      p->frontContext->Declarators.typeWordMarkOffset > s->offset) {
    return;
  }
  uint64_t at = p->frontContext->Declarators.typeWordMarkOffset;
  while (at < s->offset && (s->buffer[at] == ' ' || s->buffer[at] == '\t' ||
                            s->buffer[at] == '\r' || s->buffer[at] == '\n')) {
    ++at;
  }
  if (at == s->offset) {
    p->pendingType = 0;
    p->savedType = 0;
    p->byRefMark = 0;
    p->pendingPointee = 0;
  }
  p->frontContext->Declarators.typeWordMark = nullptr;
}

// Steps 11.5 and 13: the declaration read inside the bracket ends here.
void EndBracketDeclaration(TPardex* p) {
  p->castDepth = 0;
  p->pendingType = 0;
  p->pointerPrefixCount = 0;
  p->pendingPointee = 0;
  p->oneNameType = 0;
  p->byRefMark = 0;
  p->constMark = 0;
  p->frontContext->DeclWords.threadLocal = 0;
  p->frontContext->DeclWords.arenaPointer = 0;
}

// Step 11: a type and no operand in the bracket make it a cast; ScanPass
// when the bracket is no cast.
int64_t CloseCast(TSyntax* s, TPardex* p) {
  const uint64_t data = s->contextData;
  PopContext(s, 1);
  const uint64_t c = s->context;
  const bool native = IsNative(p);
  // A cast stands wherever an operand may: after an operator, at the
  // start, inside a bracket or a subscript, in a branch of ?: and as a
  // call argument.
  const bool cast = c == p->operatorContext || c == 1 || c == p->bracketContext ||
                    c == p->ctxAfterQuestion ||
                    (c == p->argContext && p->conditionFlag != BlockKind::FuncDecl);
  if (!cast) {
    PushContext(s, p->bracketContext, data);
    return ScanPass;
  }
  --p->depth;
  ExprOperand* item = p->ItemLast();
  if (native && (item == nullptr || item->base.kind != ItemOpen || item->base.depth != p->depth)) {
    item = AsOperand(p->NewNode());
  }
  if (item == nullptr) return ScanError;
  item->base.depth = p->depth;
  item->base.kind = item->base.parsedKind = ItemOperator;
  item->base.unary = 1;
  item->base.code = punct::kCastCode;
  item->base.aux = static_cast<uint64_t>(p->pendingType);
  item->base.count = 0;
  // The pointer type words of the cast ride on its node: (double*)p reads
  // doubles where p points. The default form counts stars across
  // operators, so there the cast's own type must be the pointer.
  if (p->pointerPrefixCount > 0 && (native || p->pendingType == TypeCode::Pointer)) {
    auto* target = static_cast<CastTarget*>(AllocSFill(sizeof(CastTarget), 0));
    target->pointee = p->pendingPointee;
    target->level = static_cast<int64_t>(p->pointerPrefixCount);
    ItemRecord(item) = reinterpret_cast<uint64_t>(target);
    item->operandKind = OperandKind::PointerCast;
  }
  EndBracketDeclaration(p);
  // The cast's operand follows in the context the bracket opened in.
  PushContext(s, p->operatorContext, punct::kCastCode);
  p->callSeen = 0;
  p->builtinCall = nullptr;
  ExprOperand* first = p->ItemFirst();
  if (native && p->depth == 0 && first != nullptr && first->base.kind == ItemNamed &&
      first->declMark != 0) {
    p->bracketFlag = 0;
  }
  // The default form closes the cast's bracket as the base closes any
  // other: a declaration list after it declares every name it lists.
  if (!native) p->bracketFlag = 0;
  return ScanDone;
}

// Step 17.3: the extra step expressions of a for header (a step written
// as comma-separated expressions) become the children of the step node.
void GroupForSteps(TPardex* p) {
  BlockNode* loop = p->parentNode;
  if (loop == nullptr) return;
  int children = 0;
  for (BlockNode* n = loop->firstChild; n != nullptr; n = n->next) ++children;
  if (children < 4) return;
  BlockNode* step = loop->firstChild->next->next;
  BlockNode* moved = step->next;
  step->firstChild = moved;
  step->lastChild = p->levelLast;
  moved->prev = nullptr;
  for (BlockNode* n = moved; n != nullptr; n = n->next) {
    n->savedParentFirst = p->levelFirst;
    n->savedParentNode = step;
  }
  step->next = nullptr;
  p->levelLast = step;
  loop->lastChild = step;
}

// Step 16: the ")" of a function's parameter list ends the header.
int64_t CloseFunctionHeader(TSyntax* s, TPardex* p) {
  ClearContexts(s);
  ExprOperand* x = p->ItemLast();
  while (x != nullptr && x->base.kind == ItemOperator) x = x->listPrev;
  FuncRecord* f = p->declFunction;
  if (x == nullptr || f == nullptr) {
    InvokeHook2(p->errorHook, p, "Unexpected closing round bracket: no function declaration to close");
    return ScanError;
  }
  p->lastNode = nullptr;  // the statement's first item stays: the declarator
  f->exported = static_cast<uint8_t>(p->exportFlag);
  f->cLinkage = static_cast<uint8_t>(p->cLinkage);
  f->thread = static_cast<uint8_t>(p->threadFlag);
  f->dynamic = static_cast<uint8_t>(p->frontContext->DeclWords.dynamic);
  if (p->frontContext->DeclWords.dynamic != 0) f->exported = 1;
  p->frontContext->DeclWords.dynamic = 0;
  ClearDeclModifiers(p);
  if (p->fnPtrState == 3 || p->dllState == kDllBlockBraces) {
    NewBlockNode(p, 0);
    p->levelLast->kind = BlockKind::FuncDecl;
    p->fnPtrState = 0;
  } else if (ParseCtorInitializer(p, s) != ScanDone) {
    p->depth = 0;
    return ScanError;
  }
  p->depth = 0;
  return ScanDone;
}

// Step 17: the ")" of a for or foreach header.
int64_t CloseLoopHeader(TSyntax* s, TPardex* p) {
  ClearContexts(s);
  NewBlockNode(p, 0);
  const bool isFor = p->conditionFlag == BlockKind::For;
  if (p->forSeparators != 2) {
    InvokeHook2(p->errorHook, p,
                isFor ? "Syntax error in operator 'for'" : "Syntax error in operator 'foreach'");
    return ScanError;
  }
  if (isFor) GroupForSteps(p);
  p->implicitBody = 1;
  p->conditionFlag = BlockKind::LoopBody;
  return ScanDone;
}

}  // namespace

// The steps in their order; a step that answers ends the operation.
int64_t TPardex::OnRightRBracket() {
  TSyntax* s = scanner;
  const bool native = IsNative(this);
  const bool header = conditionFlag == BlockKind::FuncDecl;

  // 1. The ")" of a native "(*" declarator: the parameter points to an
  // open array.
  if (frontContext->Punctuation.starDeclaratorPending == 1 && native && header) {
    frontContext->Punctuation.starDeclaratorPending = 0;
    if (VarRecord* v = LastHeaderParameter(this); v != nullptr) PointerToOpenArray(v, 0);
    return ScanDone;
  }
  // 2, 3.
  (void)TakeDefaultArgument(this);  // the default, if any, is the parameter's now
  NoteSizeofLocal(this);
  // The class of a new inside the bracket.
  (void)punct::EndNewClassName(s, this);

  if (decl::ThisWithoutMember(s)) return decl::RefuseThisWithoutMember(s);
  // 4. attrib.
  if (s->context == ctxAttrib && s->contextData == kAttribValue) {
    PopContext(s, 1);
    return ScanDone;
  }
  // 5. The (*name) part of a function-pointer declaration in the default form.
  if (s->context == ctxFuncDeclName && fnPtrState == 1) return DeclareFunctionHeader(this);
  // 6. A class name read inside the bracket.
  if (s->context == ctxBracketTypeName) {
    PopContext(s, 1);
    --depth;
    return ScanDone;
  }
  // 7, 8. The end of a macro's arguments (it expands) or of its parameters.
  if (const int64_t r = DefineCloseBracket(s); r != ScanPass) return r;

  // 9, 10. Native headers: (void), and a parameter without a name.
  if (native && header && depth != 0 && pendingType != 0 && s->context == bracketContext) {
    if (pointerPrefixCount == 0) DropVoidParameterList(s, this);
    if (pendingType != 0) punct::DeclareUnnamedParameter(s, this);
  }
  // 11. A cast.
  if (s->context == bracketContext && pendingType != 0) {
    if (const int64_t r = CloseCast(s, this); r != ScanPass) return r;
  }
  // 12. The call of a member that did not resolve.
  if (s->context == ctxUnresolvedMember) {
    InvokeHook2(errorHook, this, "Variable couldn't be found");
    PopContext(s, 1);
    --depth;
    while (s->context == bracketContext || s->context == operandContext) {
      if (s->context == bracketContext) --depth;
      PopContext(s, 1);
    }
    return ScanError;
  }
  // A loop header's last operator without its right operand (a step
  // "i+"), which the closing bracket of the header would end unseen.
  const bool loopHeaderEnds = (conditionFlag == BlockKind::DoWhile && depth == 1) ||
                              ((conditionFlag == BlockKind::For || conditionFlag == BlockKind::Foreach) && depth == 0);
  if (loopHeaderEnds && s->context == operatorContext) {
    const ExprOperand* last = ItemLast();
    if (last == nullptr || last->base.unary == 0) {
      ReportUnexpected(s, "Unexpected ')'");
      ClearContexts(s);
      return ScanError;
    }
  }
  // 13. A declaration begun inside this bracket ends with it.
  if (depth <= castDepth) EndBracketDeclaration(this);
  // 14. The condition of a do-while: only ";" may follow. Its bracket is
  // closed here, as the base closes any other.
  if (conditionFlag == BlockKind::DoWhile && depth == 1) {
    depth = 0;
    bracketFlag = 0;
    ExprOperand* close = AppendItem(this, ItemClose);
    if (close == nullptr) return ScanError;
    NewBlockNode(this, 0);
    conditionFlag = 0;
    levelLast->kind = BlockKind::DoWhile;
    PushContext(s, ctxDoWhileEnd, 0);
    return ScanDone;
  }
  // 15. A shader's parameter list: its body level follows.
  if (conditionFlag == BlockKind::Shader) {
    ClearContexts(s);
    CloseBlockLevel(this);
    NewBlockNode(this, 1);
    PushContext(s, ctxShaderBody, 0);
    depth = 0;
    return ScanDone;
  }
  // 16. A function's parameter list.
  if (header) return CloseFunctionHeader(s, this);
  // 17. The headers of for and foreach (their bracket was not counted).
  if ((conditionFlag == BlockKind::For || conditionFlag == BlockKind::Foreach) && depth == 0) {
    return CloseLoopHeader(s, this);
  }
  // 18.
  return ScanPass;
}

}  // namespace zav
