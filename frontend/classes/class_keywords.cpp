// The keywords that announce a class or a shader: class, nclass, struct,
// union, ar_struct, property, namespace, the linkage words header,
// hdr_rnt, body and shared in front of them, native and interface, and the
// shader kinds light, surface, displacement, volume and imager.
//
// None of them declares anything. A class keyword makes a class
// declaration pending (pendingState 19 and its kind) and pushes
// ctxClassName, in which the word handler makes the record from the name;
// inside typedef it only marks the typedef's context. A linkage word pushes
// ctxLinkage with its mode for the class keyword or type word after it.
// union, ar_struct and native leave a flag for the next class record made.
// A shader kind makes a shader declaration pending and pushes
// ctxShaderName for its name.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

// Kinds of the class being declared (ClassKind).
constexpr int64_t kPropertyKind = 0;
constexpr int64_t kClassKind = 1;
constexpr int64_t kNClassKind = 4;
constexpr int64_t kStructKind = 6;
constexpr int64_t kNamespaceKind = 7;

// The data word of ctxTypedef: 0 just after typedef, 1 once a class
// keyword stood in it.
constexpr uint64_t kTypedefOpen = 0;
constexpr uint64_t kTypedefStruct = 1;

// Linkage modes, the data word of ctxLinkage.
constexpr uint64_t kLinkageHeader = 1;
constexpr uint64_t kLinkageHdrRnt = 2;
constexpr uint64_t kLinkageBody = 3;
constexpr uint64_t kLinkageShared = 4;

// Places where a class declaration may start: the statement level,
// directly after typedef, after a linkage word.
bool DeclarationMayStart(TSyntax* s, const TPardex* p) {
  const uint64_t c = s->context;
  return c == 1 || (c == p->ctxTypedef && s->contextData == kTypedefOpen) || c == p->ctxLinkage;
}

// The offset of the keyword's first byte: the scan stands at its end.
void RecordDeclStart(TSyntax* s, uint64_t keywordLength) {
  PardexOf(s)->declStart = s->offset >= keywordLength ? s->offset - keywordLength : 0;
}

int64_t ClassKeyword(TSyntax* s, IrpNode* node, uint64_t keywordLength, int64_t kind) {
  RecordDeclStart(s, keywordLength);
  return BeginClassDecl(s, node, kind);
}

// The next byte after the word just read, blanks and tabs skipped, is
// '('. The byte that ended the word stands in wordEnd while the word is
// handled.
bool CallBracketFollows(const TSyntax* s) {
  auto byte = [s](uint64_t i) -> char {
    if (i >= s->bufferLength) return 0;
    if (i == s->offset && s->buffer[i] == 0) return static_cast<char>(s->wordEnd);
    return s->buffer[i];
  };
  uint64_t at = s->offset;
  while (byte(at) == ' ' || byte(at) == '\t') ++at;
  return byte(at) == '(';
}

int64_t LinkageWord(TSyntax* s, uint64_t mode, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (s->context != 1 || decl::ReturnValuePending(p)) return ReportUnexpected(s, refusal);
  PushContext(s, p->ctxLinkage, mode);
  return ScanDone;
}

int64_t ShaderKind(TSyntax* s, const char* refusal) {
  TPardex* p = PardexOf(s);
  if (s->context != 1 || decl::ReturnValuePending(p)) return ReportUnexpected(s, refusal);
  p->conditionFlag = BlockKind::Shader;
  PushContext(s, p->ctxShaderName, BlockKind::Shader);
  return ScanDone;
}

}  // namespace

// Steps 1 to 6: where, what becomes pending, and the context that reads
// the name. Inside typedef nothing is pushed: the typedef's data word
// tells the typedef machinery that a structure follows.
int64_t BeginClassDecl(TSyntax* record, IrpNode*, int64_t kind) {
  TSyntax* s = record;
  TPardex* p = PardexOf(s);
  if (!DeclarationMayStart(s, p)) return ReportUnexpected(s, "Unexpected 'class'");
  p->conditionFlag = kClassDeclPending;
  p->classKind = kind;
  p->sectionAccess = 1;  // a new body starts public
  p->memberAccess = 0;
  p->memberSealed = 0;
  const bool afterLinkage = s->context == p->ctxLinkage;
  if (afterLinkage) p->classLinkage = static_cast<int64_t>(s->contextData);
  if (s->context == 1 || afterLinkage) {
    if (afterLinkage) PopContext(s, 1);
    PushContext(s, p->ctxClassName, kClassDeclPending);
  } else {
    SetContextData(s, kTypedefStruct);
  }
  return ScanDone;
}

// A struct keyword in front of a tag used as a type where no declaration
// can start (a parameter list, sizeof's brackets) is consumed without
// declaring anything, so that the word handler reads the tag as a type.
int64_t SkipStructTagKeyword(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (p->nativeMode != kNativeForm || DeclarationMayStart(record, p)) return 0;
  p->frontContext->DeclWords.elaboratedTag = 1;
  return 1;
}

int64_t OnClass(TSyntax* record, IrpNode* node) {
  const int64_t kind = PardexOf(record)->cppMode == 1 ? kNClassKind : kClassKind;
  return ClassKeyword(record, node, 5, kind);
}
int64_t OnNClass(TSyntax* record, IrpNode* node) {
  return ClassKeyword(record, node, 6, kNClassKind);
}
int64_t OnProperty(TSyntax* record, IrpNode* node) {
  return ClassKeyword(record, node, 8, kPropertyKind);
}
int64_t OnNamespace(TSyntax* record, IrpNode* node) {
  return ClassKeyword(record, node, 9, kNamespaceKind);
}

int64_t OnStruct(TSyntax* record, IrpNode* node) {
  RecordDeclStart(record, 6);
  if (SkipStructTagKeyword(record) == 1) return ScanDone;
  return BeginClassDecl(record, node, kStructKind);
}
// A refused union still leaves its flag for the next class record; a
// dropped one leaves none.
int64_t OnUnion(TSyntax* record, IrpNode* node) {
  RecordDeclStart(record, 5);
  if (SkipStructTagKeyword(record) == 1) return ScanDone;
  PardexOf(record)->frontContext->DeclWords.unionPending = 1;
  return BeginClassDecl(record, node, kStructKind);
}
int64_t OnArStruct(TSyntax* record, IrpNode* node) {
  RecordDeclStart(record, 9);
  if (SkipStructTagKeyword(record) == 1) return ScanDone;
  PardexOf(record)->frontContext->DeclWords.arStructPending = 1;
  return BeginClassDecl(record, node, kStructKind);
}

// Declined: the word handler takes the word native (and drops it).
int64_t OnNative(TSyntax* record, IrpNode*) {
  PardexOf(record)->frontContext->DeclWords.nativeClassPending = 1;
  return ScanPass;
}

// Accepted anywhere, and without effect.
int64_t OnInterface(TSyntax*, IrpNode*) { return 0; }

// The word is also the name of a built-in function: directly followed by
// an opening bracket (blanks between) it is that call, and the word is
// declined so that it is read as an ordinary name; "header class ..." is
// the linkage word.
int64_t OnHeader(TSyntax* record, IrpNode*) {
  if (CallBracketFollows(record)) return ScanPass;
  return LinkageWord(record, kLinkageHeader, "Unexpected 'header'");
}
int64_t OnHdrRnt(TSyntax* record, IrpNode*) {
  return LinkageWord(record, kLinkageHdrRnt, "Unexpected 'hdr_rnt'");
}
int64_t OnBody(TSyntax* record, IrpNode*) {
  return LinkageWord(record, kLinkageBody, "Unexpected 'body'");
}
int64_t OnShared(TSyntax* record, IrpNode*) {
  return LinkageWord(record, kLinkageShared, "Unexpected 'shared'");
}

// The five shader kinds are interchangeable: nothing records which was
// written.
int64_t OnLight(TSyntax* record, IrpNode*) { return ShaderKind(record, "Unexpected 'light'"); }
int64_t OnSurface(TSyntax* record, IrpNode*) {
  return ShaderKind(record, "Unexpected 'surface'");
}
int64_t OnDisplacement(TSyntax* record, IrpNode*) {
  return ShaderKind(record, "Unexpected 'displacement'");
}
int64_t OnVolume(TSyntax* record, IrpNode*) { return ShaderKind(record, "Unexpected 'volume'"); }
int64_t OnImager(TSyntax* record, IrpNode*) { return ShaderKind(record, "Unexpected 'imager'"); }

}  // namespace zav
