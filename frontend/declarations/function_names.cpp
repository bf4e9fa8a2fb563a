// Function names, scoped names and nested scanning: a word that starts the
// call of a built-in, a word that names a declared function, the word after
// Qualifier::, and the rescan of source text the front end generates.
//
// A rescan runs the scanner's main loop over the text as if it stood at
// the current point: every handler fires as for source text, under the
// current source name and line. The outer scan then resumes exactly where
// it stopped; a failure reported by either scan stays recorded.
#include <cstddef>
#include <cstring>

#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr int64_t kMessageBuffer = 4000;

bool IsBuiltinKind(int64_t kind) { return kind == 2 || kind == 3 || kind == 7; }

// The system-name warning for a function or a method declared under a
// built-in's name, with the hint that fits it; the hint names the file and
// the line of the declaration, which the warning's own text does not.
enum class NameHint { None, Function, Method };
void PrintSystemNameWarning(const FuncRecord* builtin, NameHint hint, const TSyntax* where = nullptr,
                            int64_t line = 0) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  if (text == nullptr) return;
  const char* n = builtin->name;
  // "FILE, string N", or "string N" where the scanner names no file.
  const bool named = where != nullptr && where->fileName != nullptr && where->fileName[0] != 0;
  const char* file = named ? where->fileName : "";
  const char* joint = named ? ", " : "";
  if (line <= 0 && where != nullptr) line = static_cast<int64_t>(where->line);
  switch (hint) {
    case NameHint::None:
      PrintfToString(text, "%m'4000'Warning: Function with system name declared (%s)\n", n);
      break;
    case NameHint::Function:
      PrintfToString(text,
                     "%m'4000'Warning: Function with system name declared (%s)\n"
                     "Hint: calls of %s reach the built-in %s, not the function declared at %s%sstring %d; give "
                     "the function another name\n",
                     n, n, n, file, joint, line);
      break;
    case NameHint::Method:
      PrintfToString(text,
                     "%m'4000'Warning: Function with system name declared (%s)\n"
                     "Hint: in the methods a plain call of %s reaches the built-in %s; write this->%s(...) to "
                     "call the method declared at %s%sstring %d\n",
                     n, n, n, n, file, joint, line);
      break;
  }
  CompilerPrint(text);
  PgFreeSized(text);
}

// The last element becomes the operand of function f; a function that
// names itself is marked recursive.
int64_t TakeFunctionOperand(TPardex* p, FuncRecord* f, const FuncRecord* current) {
  ExprOperand* e = p->ItemLast();
  if (e == nullptr) return ScanPass;
  if (f == current) f->recursive = 1;
  e->base.kind = e->base.parsedKind = ItemNamed;
  e->base.count = -1;
  e->operandKind = OperandKind::FunctionName;
  ItemRecord(e) = reinterpret_cast<uint64_t>(f);
  return ScanDone;
}

}  // namespace

int64_t CheckSystemFunctionName(TPardex* parser, const char* name, int64_t reuse) {
  TPardex* p = parser;
  TSyntax* s = p->scanner;
  const bool native = p->nativeMode == kNativeForm;

  // 1. The built-in of the name; in native code a script function of the
  // name nearer the head takes the word.
  FuncRecord* builtin = nullptr;
  const NamedRecords named = RecordsNamedIn(p, &p->funcList, name);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      FuncRecord* f = NamedRecord<FuncRecord>(l);
      if (IsBuiltinKind(f->kind)) {
        builtin = f;
        break;
      }
      if (native) return ScanPass;
    }
  } else {
    for (FuncRecord* f = p->funcList; IsRecord(f); f = f->next) {
      if (!decl::NameEquals(f->name, name)) continue;
      if (IsBuiltinKind(f->kind)) {
        builtin = f;
        break;
      }
      if (native) return ScanPass;
    }
  }
  if (builtin == nullptr) return ScanPass;

  // 2. A method declared under a built-in's name.
  const bool typePendingAtTop = p->pendingType != 0 && s->context == 1;
  if ((s->context == p->ctxFunctionName || s->context == p->callContext || typePendingAtTop) &&
      p->currentClass != nullptr) {
    PrintSystemNameWarning(builtin, NameHint::None);
    return ScanPass;
  }
  // 3. A global function of a native script with a system name.
  if (native && typePendingAtTop && words::AtMostOneElement(p)) return ScanPass;

  // 4. The call.
  const int64_t kind = static_cast<int64_t>(p->conditionFlag);
  if (s->context == p->nativeStartContext &&
      (kind == BlockKind::Else || kind == BlockKind::Case || kind == BlockKind::Do ||
       kind == BlockKind::Return || kind == BlockKind::Try || kind == BlockKind::Catch)) {
    PopContext(s, 1);
  } else if (s->context == p->operatorContext) {
    PopContext(s, 1);
  } else if (s->context == p->pairContext) {
    // The value of print (or of include) begins with the call: the pair
    // context goes with the keyword's operator context below it, as they
    // go for any other value there.
    PopContext(s, 2);
  }
  ExprOperand* e = reuse != 0 ? p->ItemLast() : AsOperand(p->NewNode());
  if (e == nullptr) return ScanPass;
  e->base.depth = p->depth;
  ItemRecord(e) = reinterpret_cast<uint64_t>(builtin);
  e->operandKind = OperandKind::RecordCall;
  e->base.kind = e->base.parsedKind = ItemOpen;
  e->base.count = -1;
  e->base.code = 0;
  e->base.aux = 0;
  e->base.unary = 0;
  p->builtinCall = builtin;
  if (builtin->returnType == TypeCode::Cycle) p->conditionFlag = 18;
  PushContext(s, p->callContext, 0);
  return ScanDone;
}

namespace {

// The built-in of the name, or null. Asked at every function's head: the
// name index keeps it from walking the whole function list each time.
const FuncRecord* BuiltinNamed(TPardex* parser, const char* name) {
  const FuncRecord* builtin = nullptr;
  const NamedRecords named = RecordsNamedIn(parser, &parser->funcList, name);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr && builtin == nullptr; l = l->next) {
      const FuncRecord* f = NamedRecord<FuncRecord>(l);
      if (IsBuiltinKind(f->kind)) builtin = f;
    }
  } else {
    for (const FuncRecord* f = parser->funcList; IsRecord(f) && builtin == nullptr; f = f->next) {
      if (IsBuiltinKind(f->kind) && decl::NameEquals(f->name, name)) builtin = f;
    }
  }
  return builtin;
}

}  // namespace

void WarnBuiltinNamedFunction(TPardex* parser, const char* name, int64_t line) {
  if (const FuncRecord* builtin = BuiltinNamed(parser, name))
    PrintSystemNameWarning(builtin, NameHint::Function, parser->scanner, line);
}

void WarnBuiltinNamedMethod(TPardex* parser, const char* name) {
  if (const FuncRecord* builtin = BuiltinNamed(parser, name))
    PrintSystemNameWarning(builtin, NameHint::Method, parser->scanner);
}

namespace {

// The method of the name in the current method's class (or its bases),
// where a native script with class semantics compiles a method; null
// elsewhere and where the class has none.
FuncRecord* OwnClassMethod(TPardex* p, const char* name) {
  FuncRecord* current = p->currentFunction;
  if (p->nativeMode != kNativeForm || p->frontContext->Decl.cppClassSemantics != 1 ||
      !words::IsFunctionRecord(current) || !IsRecord(current->ownerClass)) {
    return nullptr;
  }
  return FindMethodInClass(p, current->ownerClass, name, 0);
}

}  // namespace

int64_t MethodNameWord(TPardex* parser, const char* name) {
  FuncRecord* f = OwnClassMethod(parser, name);
  if (f == nullptr) return ScanPass;
  return TakeFunctionOperand(parser, f, parser->currentFunction);
}

int64_t FunctionNameWord(TPardex* parser, const char* name, uint64_t) {
  TPardex* p = parser;
  if (parser->frontContext->DeclWords.globalScopeMark != 0) return ScanPass;
  FuncRecord* current = p->currentFunction;
  FuncRecord* f = OwnClassMethod(p, name);
  if (f == nullptr) {
    const NamedRecords named = RecordsNamedIn(p, &p->funcList, name);
    f = named.indexed ? (named.first != nullptr ? NamedRecord<FuncRecord>(named.first) : nullptr)
                      : p->funcList;
  }
  while (IsRecord(f) && !decl::NameEquals(f->name, name)) f = f->next;
  if (!IsRecord(f)) return ScanPass;
  return TakeFunctionOperand(p, f, current);
}

const FuncRecord* ScriptFunctionNamed(TPardex* parser, const char* name) {
  // A function pointer's signature keeps its variable (ownerLink); a method
  // belongs to its class.
  auto plain = [](const FuncRecord* f) {
    return f->kind == 1 && f->ownerLink == nullptr && f->ownerClass == nullptr;
  };
  const NamedRecords named = RecordsNamedIn(parser, &parser->funcList, name);
  if (named.indexed) {
    for (const NameChainLink* l = named.first; l != nullptr; l = l->next) {
      const FuncRecord* f = NamedRecord<FuncRecord>(l);
      if (plain(f)) return f;
    }
    return nullptr;
  }
  for (const FuncRecord* f = parser->funcList; IsRecord(f); f = f->next) {
    if (plain(f) && decl::NameEquals(f->name, name)) return f;
  }
  return nullptr;
}

int64_t ScopedNameWord(TPardex* parser, const char* name, uint64_t length, int64_t flag) {
  TPardex* p = parser;
  TSyntax* s = p->scanner;
  ClassRecord* q = p->lookupClass;
  if (q != nullptr && p->pendingType == 0) {
    VarRecord* member = nullptr;
    for (VarRecord* v = q->membersFirst; IsRecord(v); v = v->next) {
      if (decl::NameEquals(v->name, name)) {
        member = v;
        break;
      }
    }
    ExprNode* node = nullptr;
    const int64_t r = p->NewOperandItem(&node);
    if (r != ScanDone || node == nullptr) {
      p->lookupClass = nullptr;
      return r != ScanDone ? r : ScanError;
    }
    ExprOperand* e = AsOperand(node);
    if (member != nullptr) {
      p->lookupClass = nullptr;
      e->base.kind = e->base.parsedKind = ItemNamed;
      ItemRecord(e) = reinterpret_cast<uint64_t>(member);
      e->operandKind = OperandKind::Global;
      return ScanDone;
    }
    if (s->context == p->operatorContext) PopContext(s, 1);
    e->base.kind = e->base.parsedKind = ItemOpen;
    e->operandKind = OperandKind::LateBoundCall;
    e->base.count = -1;
    auto* ref = decl::NewRecord<QualifiedRef>();
    ref->qualifier = q;
    ref->currentClass = p->currentClass;
    decl::PushHead(p->qualifiedRefs, ref);
    p->lookupClass = nullptr;
    ItemRecord(e) = reinterpret_cast<uint64_t>(ref);
    ref->name = decl::CopyHeapName(name, length);
    PushContext(s, p->ctxUnresolvedMember, 0);
    ++p->depth;
    return ScanDone;
  }

  if (flag == 1) return ScanPass;
  if (p->pendingType > 256 && p->pendingClassVar != nullptr) {
    if (s->context == p->ctxClassDeclarator) PopContext(s, 1);
    PushContext(s, p->operandContext, 0);
  } else {
    PushContext(s, p->operatorContext, 0);
    ExprNode* node = nullptr;
    const int64_t r = p->NewOperandItem(&node);
    if (r != ScanDone || node == nullptr) return r != ScanDone ? r : ScanError;
    AsOperand(node)->operandKind = OperandKind::Global;
  }
  if (p->lastWord != 0) {
    ReallocCh(&p->lastWord, static_cast<int64_t>(length + 1));
  } else {
    AllocCh(&p->lastWord, static_cast<int64_t>(length + 1));
  }
  auto* text = reinterpret_cast<char*>(p->lastWord);
  PrsCopyBytes(text, name, length);
  text[length] = 0;
  p->funcNameState = ~uint64_t{0};
  return ScanDone;
}

// Besides the six fields a nested scan replaces, the line-end bookkeeping
// (a NUL ends the nested text and counts as a line end there) and the byte
// that ended the word being handled are kept.
words::NestedScanState words::SaveScanState(const TSyntax* s) {
  return NestedScanState{s->fileName, s->buffer,   s->bufferLength, s->offset,
                         s->line,     s->lineStart, s->lastLineEnd, s->keepNul,
                         s->wordEnd,  s->scanOk};
}

void words::RestoreScanState(TSyntax* s, const NestedScanState& saved) {
  const uint8_t innerOk = s->scanOk;
  s->fileName = saved.fileName;
  s->bufferLength = saved.length;
  s->offset = saved.offset;
  s->line = saved.line;
  s->buffer = saved.buffer;
  s->keepNul = saved.keepNul;
  s->lineStart = saved.lineStart;
  s->lastLineEnd = saved.lastLineEnd;
  s->wordEnd = saved.wordEnd;
  s->scanOk = static_cast<uint8_t>(saved.scanOk != 0 && innerOk != 0 ? 1 : 0);
}

void words::ScanNestedText(TSyntax* s, char* text) {
  s->buffer = text;
  s->bufferLength = PrsStrLen(text) + 1;
  s->keepNul = 1;
  s->offset = 0;
  ScanBuffer(s);
}

// The text is scanned from a copy that the parser keeps: the caller frees
// its own at once, while the nodes made from it point into their text
// until the compile has read it.
void RescanText(TSyntax* record, char* text) {
  TPardex* p = PardexOf(record);
  const uint64_t length = PrsStrLen(text);
  auto* kept = static_cast<KeptText*>(AllocS(static_cast<int64_t>(offsetof(KeptText, text) + length + 1)));
  if (kept != nullptr) {
    std::memcpy(kept->text, text, length + 1);
    kept->next = p->keptTexts;
    p->keptTexts = kept;
    text = kept->text;
  }
  const words::NestedScanState saved = words::SaveScanState(record);
  words::ScanNestedText(record, text);
  words::RestoreScanState(record, saved);
}

}  // namespace zav
