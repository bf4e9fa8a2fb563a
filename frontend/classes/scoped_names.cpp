// Class names, qualifiers and scoped names: the class lookup of every word
// (step 19) with the native rule that lets a variable, declarator or
// function of the same name win over a class (step 20), class names inside
// a call's arguments (steps 22 and 23), the destructor name after "~"
// (step 24) and the name after Qualifier:: (step 25): the class of an
// import, a constructor name, a nested qualifier, a qualified reference
// inside a method and the name of a member defined outside its class.
#include "frontend/detail/punctuation_internal.h"
#include "memory/memory.h"

namespace zav::words {

using namespace decl;

namespace {

constexpr int64_t kCompileTimeBuiltin = 7;
// The cast element of a class name in an argument list: the object
// creation of new with its own sub-code, and a cast record of type 29.
constexpr int64_t kCreationCode = 2;
constexpr uint64_t kCastSubCode = 18;

// The pending function name (a constructor's or destructor's) held in
// lastWord: the prefix, then the word.
void SetPendingFunctionName(TPardex* p, const char* prefix, const WordCall& w) {
  const uint64_t n = PrsStrLen(prefix);
  const auto size = static_cast<int64_t>(n + w.length + 1);
  if (p->lastWord != 0) {
    ReallocCh(&p->lastWord, size);
  } else {
    AllocCh(&p->lastWord, size);
  }
  auto* text = reinterpret_cast<char*>(p->lastWord);
  PrsCopyBytes(text, prefix, n);
  PrsCopyBytes(text + n, w.word, w.length);
  text[n + w.length] = 0;
}

// Whether no "}" in the text from the scan position on closes the level
// the scan stands at. The whole buffer is read, NUL bytes included (the
// scanner may have marked the word it reads so).
bool LevelNeverCloses(const TSyntax* s) { return CountBraces(s->buffer, s->offset, s->bufferLength).lowest >= 0; }

// A name after Qualifier:: (a member defined outside its class, B::B(...)
// or int B::get()) at the level of another class's body that no "}"
// closes before the end of the script: the body lacks its "}", and the
// rest of the text lies inside it.
// Read on, the definition took the open class's place and its end closed
// no class, so the text that followed was refused for what it was not
// (its classes nested in the open one) and the end of the text found no
// block open. The scan ends here instead, and the end of the text names
// the open body ("Some blok is not closed" with the line of its "{").
// Only in the script's own text, outside define values.
bool EndInOpenClassBody(WordCall& w, const ClassRecord* qualifier) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  const ClassRecord* open = p->currentClass;
  if (!IsRecord(open) || open == qualifier || open->bodyState != 1 || IsFunctionRecord(p->currentFunction) ||
      p->macroExpansion != nullptr || s->buffer == nullptr || s->buffer != p->sourceStart || !LevelNeverCloses(s)) {
    return false;
  }
  s->offset = s->bufferLength;
  return true;
}

// The element that names the constructor or destructor being declared;
// its header opens at the "(" in ctxFuncDeclName.
int64_t OpenMemberFunctionName(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  PopContext(s, 1);
  PushContext(s, p->ctxFuncDeclName, 0);
  ExprOperand* e = AsOperand(p->NewNode());
  if (e == nullptr) return ScanError;
  e->base.depth = p->depth;
  p->currentClass = w.found;
  return ScanDone;
}

// The record of a class name cast: the name after the record's words, in
// one block that the cast item owns.
CastTarget* NewClassCastTarget(const WordCall& w) {
  auto* target = static_cast<CastTarget*>(
      AllocSFill(static_cast<int64_t>(sizeof(CastTarget) + w.length + 1), 0));
  auto* text = reinterpret_cast<char*>(target + 1);
  PrsCopyBytes(text, w.word, w.length);
  text[w.length] = 0;
  target->className = text;
  return target;
}

}  // namespace

BraceCount CountBraces(const char* t, uint64_t from, uint64_t end) {
  BraceCount b{0, 0};
  for (uint64_t i = from; i < end; ++i) {
    const char c = t[i];
    if (c == '/' && i + 1 < end && t[i + 1] == '/') {
      while (i < end && t[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < end && t[i + 1] == '*') {
      for (i += 2; i + 1 < end && !(t[i] == '*' && t[i + 1] == '/'); ++i) {
      }
      ++i;
    } else if (c == '"' || c == '\'') {
      for (++i; i < end && t[i] != c; ++i) {
        if (t[i] == '\\') ++i;
      }
    } else if (c == '{') {
      ++b.depth;
    } else if (c == '}' && --b.depth < b.lowest) {
      b.lowest = b.depth;
    }
  }
  return b;
}

// Inside a class's body the class's own name comes first, then its nested
// classes; elsewhere the nested classes of the qualifier (a class found
// there is the new qualifier and takes the word), then every class.
int64_t ClassLookupInScope(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  ClassRecord* current = p->currentClass;
  if (current != nullptr) {
    if (NamesEqualN(current->name, w.word, w.length)) {
      w.found = current;
    } else {
      w.found = LookupName(p, current->nested, 0, w.word);
    }
  } else if (p->lookupClass != nullptr) {
    if (ClassRecord* inner = LookupName(p, p->lookupClass->nested, 0, w.word); inner != nullptr) {
      p->lookupClass = inner;
      PopContext(s, 1);
      PushContext(s, p->ctxAfterName, 0);
      return ScanDone;
    }
  }
  if (w.found == nullptr) w.found = LookupName(p, p->classList, 0, w.word);
  return kWordGoesOn;
}

// Native code: a local, a declarator name after its type or a global
// function may bear a class's name, and then the word is that.
void NativeClassReadingCheck(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (w.elaborated != 0 || s->context == p->ctxClassName || s->context == p->ctxTypedef) return;
  if (IsLocalVariableName(p, w.word, w.length) == 1 || IsDeclaredNameAfterType(p, s) == 1 ||
      IsGlobalFunctionName(p, w.word, w.length) == 1) {
    w.found = nullptr;
  }
}

// Step 22: in the arguments of a compile-time built-in (sizeof) a class
// name is its text, in both forms (the default form would otherwise take
// it for a cast and leave sizeof without its operand). The arguments
// stand in the call's context until its "(", and in the bracket's
// contexts after it.
int64_t SizeofClassOperand(WordCall& w) {
  TPardex* p = w.p;
  const FuncRecord* call = p->builtinCall;
  const uint64_t c = w.record->context;
  const bool inArguments = c == p->callContext || c == p->bracketContext || c == p->argContext;
  if (w.found == nullptr || !inArguments || !IsRecord(call) || call->kind != kCompileTimeBuiltin) {
    return kWordGoesOn;
  }
  ExprNode* node = nullptr;
  const int64_t r = p->NewOperandItem(&node);
  if (r != ScanDone) return r;
  if (node == nullptr) return ScanError;
  SetNameText(w, AsOperand(node));
  return ScanDone;
}

// Step 23: a class name in an argument list casts or constructs; its
// element is an object creation with the cast sub-code.
int64_t CastClassWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (w.found == nullptr || s->context != p->callContext || p->conditionFlag == BlockKind::FuncDecl) {
    return kWordGoesOn;
  }
  const bool native = p->nativeMode == kNativeForm;
  if (native) {
    PopContext(s, 1);
  } else {
    PushContext(s, p->callContext, 0);
  }
  PushContext(s, p->operatorContext, kCreationCode);
  PushContext(s, p->ctxBracketTypeName, 0);
  const uint64_t level = p->depth > 0 ? p->depth - 1 : 0;
  ExprOperand* e = p->ItemLast();
  if (e == nullptr || (native && !(e->base.kind == ItemOpen && e->base.depth == level))) {
    e = AsOperand(p->NewNode());
  }
  if (e == nullptr) return ScanError;
  // The element's record word becomes the cast's own record (a call
  // item's record is its function's, which the item never owned).
  e->base.depth = level;
  e->base.kind = e->base.parsedKind = ItemOperator;
  e->base.unary = 1;
  e->base.code = kCreationCode;
  e->base.aux = kCastSubCode;
  e->operandKind = OperandKind::PointerCast;
  ItemRecord(e) = reinterpret_cast<uint64_t>(NewClassCastTarget(w));
  return ScanDone;
}

// Step 24: Name::~Name, whose name is the qualifier's.
int64_t DestructorNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxDestructorName) return kWordGoesOn;
  if (w.found == nullptr || w.found != p->lookupClass || p->pendingType != 0) {
    ReportNameError(p, "Incorrect syntax", w.word);
    PopContext(s, 1);
    return ScanError;
  }
  if (const int64_t r = OpenMemberFunctionName(w); r != ScanDone) return r;
  SetPendingFunctionName(p, "~", w);
  w.found->destructorMark = -1;
  return ScanDone;
}

// Step 25: the word after Qualifier::, by the first form that applies.
int64_t ScopedNameContextWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxScopeMember) return kWordGoesOn;
  ClassRecord* found = w.found;

  // 1. import class First::Name.
  if (p->importMode == 1 && p->importName != nullptr) return ImportQualifiedClass(w, false);
  if (EndInOpenClassBody(w, p->lookupClass)) return ScanDone;

  // 2. A constructor name: the qualifier's own name.
  if (found != nullptr && found == p->lookupClass) {
    if (p->pendingType != 0) {
      ReportNameError(p, "Incorrect class definition", w.word);
      return ScanError;
    }
    if (const int64_t r = OpenMemberFunctionName(w); r != ScanDone) return r;
    SetPendingFunctionName(p, "", w);
    if (found->constructorMark == 0) found->constructorMark = -1;
    return ScanDone;
  }

  // 3. A nested qualifier. With a type pending, outside a function
  // header, it is also the class of what the declaration defines.
  if (found != nullptr) {
    p->lookupClass = found;
    PopContext(s, 1);
    PushContext(s, p->ctxAfterName, 0);
    if (p->pendingType != 0 && p->pendingType != TypeCode::Object && p->declFunction == nullptr) {
      p->currentClass = found;
      return ScanDone;
    }
  }

  // 4. Qualifier::name inside a method: a qualified reference, called
  // late-bound. The call item counts its bracket, as every late-bound
  // member call does.
  if (IsFunctionRecord(p->currentFunction) && p->currentClass != nullptr &&
      p->lookupClass != nullptr) {
    PopContext(s, 1);
    ExprNode* node = nullptr;
    const int64_t r = p->NewOperandItem(&node);
    if (r != ScanDone) return r;
    if (node == nullptr) return ScanError;
    PopContext(s, 1);
    PushContext(s, p->ctxUnresolvedMember, 0);
    ExprOperand* e = AsOperand(node);
    e->base.kind = e->base.parsedKind = ItemOpen;
    e->operandKind = OperandKind::LateBoundCall;
    e->base.count = -1;
    auto* ref = NewRecord<QualifiedRef>();
    ref->name = CopyHeapName(w.word, w.length);
    ref->state = 1;
    ref->qualifier = p->lookupClass;
    PushHead(p->qualifiedRefs, ref);
    p->lookupClass = nullptr;
    ItemRecord(e) = reinterpret_cast<uint64_t>(ref);
    ++p->depth;
    return ScanDone;
  }

  // 5. A member defined outside its class.
  if (p->lookupClass != nullptr && (p->declFunction != nullptr || p->pendingType == 0)) {
    PopContext(s, 1);
    if (p->pendingType == 0) {
      const int64_t r = ScopedNameWord(p, w.word, w.length, 0);
      if (r != ScanPass) return r;
    }
    p->wordDeclMark = 1;
    if (s->context == 1) p->pendingType = TypeCode::Object;
    return ScanDone;
  }

  // 6.
  p->wordDeclMark = 1;
  PopContext(s, 1);
  const int64_t r = ScopedNameWord(p, w.word, w.length, 0);
  if (r != ScanPass) return r;
  return kWordGoesOn;
}

}  // namespace zav::words
