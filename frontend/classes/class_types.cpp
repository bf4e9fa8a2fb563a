// Class names as types and qualifiers, member selection and the operand of
// new: the word handler's steps 29 to 32 and 34, and the declarator rule
// after a class name that opens step 35.
//
// A class name after a pending type is the qualifier of what that type
// declares (Type Class::name); a class name where a type may stand is the
// type of an object declaration, read at once in native code and under
// cpp_mode, and otherwise left open in ctxAfterName until the next word or
// "::" settles it. After a dot a word names a member: of an object or
// namespace variable (its methods first), or of the class of an object or
// structure. After new a word is the class to create, kept as text, or,
// after "$", a variable that holds the class's name.
#include "frontend/detail/word_handler.h"
#include "memory/memory.h"

namespace zav::words {

using namespace decl;

namespace {

constexpr int64_t kPrefixKeywordCode = 2;
constexpr uint64_t kNewArgument = 1;        // the new item among the prefix keywords
constexpr uint64_t kClassNameAfterNew = 1;  // ctxAfterName's data word after new's class
constexpr uint64_t kTopLevel = 1;  // the statement level's context

// A function header's parameter list: after its "(" (the bracket's
// context), after a "," (the comma's), or in a call's arguments.
bool InHeaderBracket(const TPardex* p, uint64_t context) {
  return p->conditionFlag == BlockKind::FuncDecl &&
         (context == p->bracketContext || context == p->argContext || context == p->callContext);
}

void DeclareObjectType(TPardex* p) {
  p->pendingType = TypeCode::Object;
  p->savedType = TypeCode::Object;
}

// The list a member name is searched in, or null: the variable's own
// variable list, else the members of its class when it is an object or a
// structure (throughClass set).
VarRecord* MemberListOf(const VarRecord* v, bool* throughClass) {
  *throughClass = false;
  if (v == nullptr) return nullptr;
  if (v->ownVariables != nullptr) return v->ownVariables;
  const ClassRecord* cls = v->classRecord;
  if (IsRecord(cls) && cls->membersFirst != nullptr &&
      (v->type == TypeCode::Object || IsStructureValue(v))) {
    *throughClass = true;
    return cls->membersFirst;
  }
  return nullptr;
}

// The next bytes of the text after the word just read (blanks skipped)
// are "::". The byte that ended the word stands in wordEnd while the word
// is handled.
bool QualifierFollows(const TSyntax* s) {
  uint64_t at = s->offset;
  auto byte = [&](uint64_t i) -> char {
    if (i >= s->bufferLength) return 0;
    if (i == s->offset && s->buffer[i] == 0) return static_cast<char>(s->wordEnd);
    return s->buffer[i];
  };
  while (byte(at) == ' ' || byte(at) == '\t') ++at;
  return byte(at) == ':' && byte(at + 1) == ':';
}

}  // namespace

// Step 29: Type Class::name; not in a function header's brackets, where a
// class name is a parameter's type.
int64_t ClassQualifierWord(WordCall& w) {
  TPardex* p = w.p;
  if (w.found == nullptr || p->pendingType == 0 || InHeaderBracket(p, w.record->context)) {
    return kWordGoesOn;
  }
  if (KeepsLocalClassCurrent(p, w.found)) return kWordGoesOn;
  p->currentClass = w.found;
  PushContext(w.record, p->ctxAfterName, 0);
  return ScanDone;
}

// Step 30: a property or class (not a struct or namespace) where a type
// may stand.
int64_t ClassTypeWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  ClassRecord* cls = w.found;
  if (cls == nullptr || cls->kind > 4) return kWordGoesOn;
  ClassRecord* typeClass = p->lookupClass;
  const uint64_t c = s->context;
  if (c == p->ctxAfterName && p->pendingType == 0 && IsRecord(typeClass) &&
      (typeClass->kind == 1 || typeClass->kind == 2) && QualifierFollows(s)) {
    // Type Class::name, the type a class: the first class name is the
    // declaration's type (its declarator's class), the second qualifies
    // the name as the qualifier after a type word does.
    PopContext(s, 1);
    DeclareObjectType(p);
    p->currentClass = cls;
    PushContext(s, p->ctxAfterName, 0);
    return ScanDone;
  }
  p->lookupClass = cls;
  p->declStart = s->offset >= w.length ? s->offset - w.length : 0;
  if (c == p->ctxLinkage) {
    PopContext(s, 1);
    p->numberedDecl = 1;
    DeclareObjectType(p);
    return ScanDone;
  }
  if (InHeaderBracket(p, c)) {
    // A parameter's type: like a type word it takes the place of the
    // comma's context; the header's bracket stays for the next parameter.
    if (c == p->argContext) PopContext(s, 1);
    DeclareObjectType(p);
  } else if (c == 1 && (p->nativeMode == kNativeForm || p->cppMode == 1)) {
    DeclareObjectType(p);
  } else if (c == 1 && p->firstNode == nullptr && p->memberVirtual != 0) {
    DeclareObjectType(p);
  } else {
    PushContext(s, p->ctxAfterName, 0);
  }
  return ScanDone;
}

// Step 35, first: a class name read as a type and then another word. The
// word is the name of an object of that class, declared by the steps
// after this one.
void ClassDeclaratorWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  const ClassRecord* cls = p->lookupClass;
  if (s->context != p->ctxAfterName || cls == nullptr || (cls->kind != 1 && cls->kind != 2)) return;
  // "@" after the class name: its mark is the one the next variable
  // record takes.
  p->pendingType = TypeCode::Object;
  p->savedType = TypeCode::Object;  // the type of the list's next declarator
  w.lookupKept = false;
  PopContext(s, 1);
  // The name stands where the class name stood: at the top level it
  // declares, even when a function of that name is declared already (the
  // definition after a prototype that returns an object).
  if (s->context == kTopLevel) w.topLevel = true;
}

// Step 31: the member of an object or namespace variable (type 27):
// its methods first, then its data members.
int64_t ObjectMemberWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxQualifiedMember) return kWordGoesOn;
  PopContext(s, 1);
  ExprOperand* e = p->ItemLast();
  auto* owner = e != nullptr ? reinterpret_cast<VarRecord*>(ItemRecord(e)) : nullptr;
  if (!IsRecord(owner)) owner = nullptr;
  FuncRecord* method = nullptr;
  VarRecord* data = nullptr;
  if (owner != nullptr) {
    for (FuncRecord* f = owner->ownFunctions; IsRecord(f); f = f->next) {
      if (NameEquals(f->name, w.word)) {
        method = f;
        break;
      }
    }
    if (method == nullptr) {
      for (VarRecord* v = owner->ownVariables; IsRecord(v); v = v->next) {
        if (NameEquals(v->name, w.word)) {
          data = v;
          break;
        }
      }
    }
  }
  if (method == nullptr && data == nullptr) {
    ReportNameError(p, "Object/Namespace has not such member", w.word);
    PushContext(s, p->callContext, 0);
    return ScanError;
  }
  e->base.depth = p->depth;
  if (method != nullptr) {
    ItemRecord(e) = reinterpret_cast<uint64_t>(method);
    e->operandKind = OperandKind::RecordCall;
    e->base.kind = e->base.parsedKind = ItemOpen;
    e->base.count = -1;
    if (method->returnType == TypeCode::Cycle) p->conditionFlag = 18;
    PushContext(s, p->callContext, 0);
  } else {
    ItemRecord(e) = reinterpret_cast<uint64_t>(data);
  }
  return ScanDone;
}

namespace {

// The class of step 32, taken (out of line: the step refuses nearly every
// word it is asked, and the refusal needs no frame).
[[gnu::noinline]] int64_t TakeNewOperand(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  ExprNode* node = nullptr;
  const int64_t r = p->NewOperandItem(&node);
  if (r != ScanDone) return r;
  if (node == nullptr) return ScanError;
  ExprOperand* e = AsOperand(node);
  if (w.dollarMark) {
    int64_t kind = 0;
    VarRecord* v = DeclareOrFindVariable(p, w.word, &kind, 0);
    if (v == nullptr) {
      ReportNameError(p, "Couldn't find variable for 'new' operation", w.word);
      return ScanError;
    }
    e->base.kind = e->base.parsedKind = ItemNamed;
    ItemRecord(e) = reinterpret_cast<uint64_t>(v);
    e->operandKind = kind == kKindMember && v->storage != 0 ? v->storage : kind;
    return ScanDone;
  }
  char* chunk = AllocCh(&e->origWords[0], static_cast<int64_t>(w.length + 1));
  PrsCopyBytes(chunk, w.word, w.length);
  chunk[w.length] = 0;
  e->operandKind = TypeCode::String;
  e->origWords[1] = e->origWords[2] = w.length;
  PopContext(s, 1);
  PushContext(s, p->ctxAfterName, kClassNameAfterNew);
  return ScanDone;
}

}  // namespace

// Step 32: the class after new. Only the new item takes a class name
// here: the other prefix keywords (clone's operand is the variable to
// copy) go on to the variable steps.
int64_t NewOperandWord(WordCall& w) {
  const TPardex* p = w.p;
  const TSyntax* s = w.record;
  const ExprOperand* last = p->ItemLast();
  if (s->context != p->operatorContext || last == nullptr || last->base.kind != ItemOperator ||
      last->base.code != kPrefixKeywordCode || last->base.aux != kNewArgument) {
    return kWordGoesOn;
  }
  return TakeNewOperand(w);
}

// Step 34: the member after a dot that follows a variable (or a member
// name of a chain). In native code every selection through a class
// leaves a link on the element: the variable whose class was searched,
// the newest selection first.
int64_t MemberSelectionWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->memberContext) return kWordGoesOn;
  PopContext(s, 1);
  ExprOperand* e = p->ItemLast();
  VarRecord* v = nullptr;
  if (e != nullptr) {
    const int64_t kind = e->operandKind;
    if (kind == OperandKind::Global || kind == OperandKind::Local || kind == OperandKind::External) {
      v = reinterpret_cast<VarRecord*>(ItemRecord(e));
    } else if (kind == OperandKind::MemberText && e->memberChain != nullptr) {
      v = e->memberChain->member;
    }
    if (!IsRecord(v)) v = nullptr;
  }
  bool throughClass = false;
  VarRecord* list = MemberListOf(v, &throughClass);
  if (list == nullptr) {
    ReportNameError(p, "Variable is not namespace", w.word);
    return ScanError;
  }
  VarRecord* member = list;
  while (member != nullptr && !NameEquals(member->name, w.word)) member = member->next;
  if (member == nullptr) {
    ReportNameError(p, "Variable not found", w.word);
    return ScanError;
  }
  if (p->nativeMode == kNativeForm && throughClass) {
    auto* link = NewRecord<MemberLink>();
    link->member = v;
    link->next = e->memberChain;
    e->memberChain = link;
  }
  // A member name of a chain held its name as text: the element is the
  // member now.
  if (e->operandKind == OperandKind::MemberText) {
    FreeCh(&e->origWords[0]);
    e->origWords[1] = e->origWords[2] = 0;
    e->operandKind = kKindMember;
  }
  ItemRecord(e) = reinterpret_cast<uint64_t>(member);
  return ScanDone;
}

}  // namespace zav::words
