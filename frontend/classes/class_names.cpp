// Class declarations by name: the word handler's steps that make or reuse
// a class record when the name after a class keyword arrives (step 28),
// with the import of a class of a loaded module, the body directive (step
// 26), the native re-reading of a struct tag (step 27), the forward records
// of names used as types before their declaration (step 21) and the alias
// check after the body of a typedef'd struct (step 1).
//
// A class record takes what its keyword left pending: the kind, the
// linkage mode, the union, arena and native flags, the pack state and the
// pending attributes. A record made by a use (forward) is completed by
// the declaration that follows; any other second declaration of a name is
// refused, except under mdl_reinclude, for a shared class and, in native
// code, for a built-in one.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav::words {

using namespace decl;

namespace {

constexpr int64_t kMessageBuffer = 4000;
constexpr uint64_t kTypedefStruct = 1;     // ctxTypedef's data word after a class keyword
constexpr uint64_t kTypedefKnownName = 2;  // ... when the typedef names a known class
constexpr int64_t kLinkageBody = 3;
constexpr int64_t kLinkageShared = 4;
constexpr int64_t kBuiltinClassKind = 2;
constexpr char kBlanks[] = {' ', '\t', '\r', '\n'};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The message of the format with two texts, through ReportUnexpected.
int64_t ReportWithTwo(TSyntax* s, const char* format, const char* a, const char* b) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, format, a != nullptr ? a : "", b != nullptr ? b : "");
  const int64_t r = ReportUnexpected(s, text);
  PgFreeSized(text);
  return r;
}

int64_t ReportWithOne(TSyntax* s, const char* format, const char* a) {
  auto* text = static_cast<char*>(PgAllocSized(kMessageBuffer));
  PrintfToString(text, format, a != nullptr ? a : "");
  const int64_t r = ReportUnexpected(s, text);
  PgFreeSized(text);
  return r;
}

// B.9: the record joins the open class's nested list, or the class list.
void LinkClass(TPardex* p, ClassRecord* cls) {
  ClassRecord* outer = p->currentClass;
  if (outer != nullptr) {
    cls->enclosing = outer;
    cls->nextClass = outer->nested;
    outer->nested = cls;
  } else {
    cls->nextClass = p->classList;
    p->classList = cls;
  }
}

// B.5 to B.8 and B.10: what the keywords left pending goes into the record.
void TakePendingState(WordCall& w, ClassRecord* cls) {
  TPardex* p = w.p;
  if (p->classLinkage == 1 || p->classLinkage == 2 || p->classLinkage == kLinkageShared) {
    cls->modifier = static_cast<int32_t>(p->classLinkage);
    p->classLinkage = 0;
  }
  cls->kind = p->classKind;
  cls->packed = static_cast<int64_t>(p->packStack & 1);
  DeclWords& d = w.p->frontContext->DeclWords;
  if (d.unionPending != 0) cls->unionFlag = 1;
  if (d.arStructPending != 0) cls->arenaStruct = 1;
  if (d.nativeClassPending != 0 || p->nativeMode == kNativeForm) cls->native = 1;
  d.unionPending = d.arStructPending = d.nativeClassPending = 0;
  if (p->pendingAttribs != nullptr) {
    cls->attributes = p->pendingAttribs;
    p->pendingAttribs = nullptr;
  }
  if (cls->kind == 1 || cls->kind == 4) cls->number = ++p->classCount;
}

}  // namespace

// The first name of "import class First::Name" is the parent class whose
// module is searched; a class found there becomes a class record. Either
// way the statement's declaration ends.
int64_t ImportQualifiedClass(WordCall& w, bool keepNode) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  char* parent = p->importName;
  p->importName = nullptr;
  p->importMode = 0;
  ClassRecord* cls = ImportSharedClass(p, w.word, parent);
  int64_t r = ScanDone;
  if (cls == nullptr) {
    r = ReportWithTwo(s, "%m'4000'import class: %s::%s not found in loaded modules", parent,
                      w.word);
  }
  FreeBlock(parent);
  if (cls != nullptr && keepNode) {
    auto* node = NewRecord<ImportedClassNode>();
    node->name = CopyHeapName(w.word, w.length);
    node->classRecord = cls;
    node->next = p->importedClasses;
    p->importedClasses = node;
  }
  // Found or not, the statement's declaration is over: its ";" follows,
  // and no class declaration is pending any more.
  p->conditionFlag = 0;
  p->classKind = 0;
  PopContext(s, 1);
  PushContext(s, p->ctxInitClosed, 0);
  return r;
}

int64_t NativeKeywordWord(WordCall& w) {
  constexpr uint64_t kLength = 6;
  if (w.length != kLength || !NameEquals("native", w.word) ||
      w.p->frontContext->DeclWords.nativeClassPending == 0) {
    return kWordGoesOn;
  }
  return ScanDone;
}

// Step 1: the word after the closing brace of a typedef'd struct is its
// alias, which must be the struct's own tag.
int64_t TypedefAliasWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  ClassRecord* cls = w.p->frontContext->Punctuation.typedefStructRecord;
  if (w.p->frontContext->Punctuation.typedefStructOpen == 0 || cls == nullptr ||
      cls == p->currentClass || s->context != 1) {
    return kWordGoesOn;
  }
  w.p->frontContext->Punctuation.typedefStructOpen = 0;
  w.p->frontContext->Punctuation.typedefStructRecord = nullptr;
  uint64_t at = s->offset >= w.length ? s->offset - w.length : 0;
  while (at > 0 && IsBlank(s->buffer[at - 1])) --at;
  if (at == 0 || s->buffer[at - 1] != '}') return kWordGoesOn;
  const char* tag = LocalStructSourceName(w.p, cls);
  if (NamesEqualN(tag, w.word, w.length)) {
    PushContext(s, p->ctxInitClosed, 0);
    return ScanDone;
  }
  return ReportWithTwo(s,
                       "%m'4000'typedef struct %s { ... } %s: an alias name different from the "
                       "struct name is not supported",
                       cls->name, w.word);
}

namespace {

// The forward class record of ImplicitClassRecord, made out of line: nearly
// every word asks and is refused, and the refusal needs no frame.
[[gnu::noinline]] void MakeImplicitClassRecord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  auto* cls = NewRecord<ClassRecord>();
  cls->name = CopyHeapName(w.word, w.length);
  cls->kind = 1;
  cls->forward = 1;
  cls->sourceName = s->fileName;
  cls->nextClass = p->classList;
  p->classList = cls;
  w.found = cls;
}

}  // namespace

// Step 21: a name used as a type before any declaration of it, in an
// import at the top level or as a parameter's type, is a forward class. A
// word after "$" is a variable's name, never a class.
void ImplicitClassRecord(WordCall& w) {
  const TPardex* p = w.p;
  const TSyntax* s = w.record;
  if (w.found != nullptr || p->pendingType != 0 || w.dollarMark) return;
  const bool importAtTop = w.topLevel && p->importMode == 1;
  const bool parameterType =
      p->conditionFlag == BlockKind::FuncDecl &&
      (s->context == p->callContext || s->context == p->bracketContext || s->context == p->argContext);
  if (!importAtTop && !parameterType) return;
  MakeImplicitClassRecord(w);
}

// Step 26: body declares nothing; the class must exist, and the statement
// ends either way.
int64_t BodyClassWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  if (s->context != p->ctxClassName || p->classLinkage != kLinkageBody) return kWordGoesOn;
  ClassRecord* cls = LookupName(p, p->classList, 0, w.word);
  if (cls != nullptr) {
    cls->body = 1;
  } else {
    ReportWithOne(s, "%m'4000'Property or class %s must be define to use the directvie body",
                  w.word);
  }
  p->classLinkage = 0;
  p->conditionFlag = 0;
  p->classKind = 0;
  ClearContexts(s);
  PushContext(s, p->ctxInitClosed, 0);
  return ScanDone;
}

// Step 27, native code: a class keyword before the tag of a complete
// struct only qualifies the type. The word is read again as a plain type
// name; inside a function, a body after it would redefine the outer type.
int64_t StructTagReentry(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  const ClassRecord* cls = w.found;
  if (p->nativeMode != kNativeForm || s->context != p->ctxClassName || p->importMode != 0 ||
      w.p->frontContext->Preprocessor.reincludeMode != 0 || cls == nullptr) {
    return kWordGoesOn;
  }
  const bool complete = cls->bodyState == 2 && cls->forward == 0 && cls->modifier != kLinkageShared &&
                        (cls->kind == 6 || cls->kind == 1 || cls->kind == 4);
  if (!complete) return kWordGoesOn;
  if (IsFunctionRecord(p->currentFunction)) {
    const uint64_t next = punct::SkipBytes(s, s->offset + 1, kBlanks, sizeof kBlanks);
    if (punct::ByteAt(s, next) == '{') {
      return ReportUnexpected(s,
                              "a function-local struct with the tag of an outer type (a "
                              "redefinition that hides it) is not supported natively yet (T429)");
    }
  }
  w.p->frontContext->DeclWords.unionPending = 0;
  w.p->frontContext->DeclWords.arStructPending = 0;
  PopContext(s, 1);
  p->conditionFlag = 0;
  p->classKind = 0;
  w.p->frontContext->DeclWords.elaboratedTag = 1;
  return detect_request_type(s, w.node, w.word, w.length);
}

// Step 28: the name after a class keyword (or after a class keyword
// inside typedef).
int64_t ClassNameWord(WordCall& w) {
  TPardex* p = w.p;
  TSyntax* s = w.record;
  const bool inTypedef = s->context == p->ctxTypedef && s->contextData == kTypedefStruct;
  if (s->context != p->ctxClassName && !inTypedef) return kWordGoesOn;
  const bool native = p->nativeMode == kNativeForm;

  // A. import class: the first name, or the class after First::.
  if (p->importMode == 1) {
    if (p->importName != nullptr) return ImportQualifiedClass(w, true);
    p->importName = CopyHeapName(w.word, w.length);
    p->importMode = 1;
    PopContext(s, 1);
    PushContext(s, p->ctxAfterName, 0);
    return ScanDone;
  }

  // B.1. A forward record is completed; inside typedef a known class is
  // only named.
  ClassRecord* found = w.found;
  // Natively, a body written inside a function defines a type of that
  // function. A forward class of the file (a parameter's type named before
  // any declaration of it) is hidden by it, not completed: completed, it
  // would be a file's class opened with the function's levels current, and
  // its "}" would end the function instead. A forward type of the function
  // itself (a typedef there) is completed as anywhere.
  const bool hidesForward = native && !inTypedef && found != nullptr && found->forward == 1 &&
                            IsFunctionRecord(p->currentFunction) &&
                            LocalStructSourceName(p, found) == found->name;
  ClassRecord* reused = nullptr;
  if (found != nullptr && !hidesForward && (found->forward == 1 || inTypedef)) {
    if (inTypedef) {
      SetContextData(s, kTypedefKnownName);
      return ScanDone;
    }
    reused = found;
    reused->forward = 0;
  }
  // 2, 3.
  p->funcDeclStart = p->declStart;
  ClassRecord* cls = reused;
  if (cls == nullptr) {
    cls = NewRecord<ClassRecord>();
    cls->sourceName = s->fileName;
  }
  // 4 to 8.
  if (inTypedef) cls->forward = 1;
  TakePendingState(w, cls);
  // 9, 10.
  if (reused == nullptr) LinkClass(p, cls);
  if (cls->name != nullptr) FreeBlock(cls->name);
  cls->name = CopyHeapName(w.word, w.length);
  // 11, 12. Types declared inside functions (native code).
  if (native && reused == nullptr) {
    if (IsFunctionRecord(p->currentFunction)) {
      if (const int64_t r = EnterFunctionLocalType(p, cls, w.word, w.length); r != ScanDone) {
        return r;
      }
    }
    ClassRecord* local = w.p->frontContext->DeclWords.localStruct;
    if (local != nullptr && local == p->currentClass) {
      return ReportUnexpected(
          s, "a type defined inside a function-local struct is not supported natively yet (T429)");
    }
  }
  // 13, 14. A typedef'd struct opens its body at the "{" right after the
  // name; any other class becomes the current class.
  if (cls->forward == 1 && inTypedef) {
    w.p->frontContext->Punctuation.pendingTypedefStruct = cls;
    w.p->frontContext->Punctuation.pendingTypedefPos = s->offset;
  }
  if (!inTypedef) p->currentClass = cls;
  // 15, 16.
  PopContext(s, 1);
  if (cls->forward == 1) {
    p->conditionFlag = 0;
  } else {
    PushContext(s, p->ctxClassHeader, 0);
    cls->bodyState = 1;
    cls->sourceFile = p->sourceFile;
    cls->savedFirst = p->levelFirst;
    cls->savedLast = p->levelLast;
    // A class declared inside a function body in the default form is read
    // as at file scope too, and the function's levels come back at its "}".
    if (cls == w.p->frontContext->DeclWords.newestLocalType ||
        (!native && IsFunctionRecord(p->currentFunction))) {
      if (!SaveDeclState(p, cls)) {
        // Refused, nested too deeply: the class opens no body, and its
        // braces are read as the function's.
        AbandonClassHeader(s, p);
        return ScanError;
      }
    }
    if (cls->savedLast == nullptr) NoteEmptyLevelClass(p, cls);
  }
  // 17. The duplicate rule.
  const bool exempt = found == nullptr || hidesForward || w.p->frontContext->Preprocessor.reincludeMode != 0 ||
                      found->modifier == kLinkageShared ||
                      (found->kind == kBuiltinClassKind && native);
  if (reused == nullptr && cls->forward == 0 && !exempt) {
    const char* where = found->sourceName != nullptr ? found->sourceName : "?";
    return ReportWithTwo(s, "%m'4000'Property or class %s with the same name already defined in %s",
                         w.word, where);
  }
  return ScanDone;
}

}  // namespace zav::words
