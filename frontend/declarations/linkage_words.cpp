// Storage, linkage and attribute words: tls, dynamic, thread, export,
// extern, import, infile, outfile, GLOBAL and __attribute__.
//
// Each handler checks where its word stands, refuses it with its fixed
// message, or only records state for the declaration that follows: a flag
// of the parser, a flag of the parse's context, or an entry of the two attribute
// lists (the functions whose prologue realigns the stack, and the weak
// names the object writer marks). Nothing here makes a record.
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr uint64_t kTopLevel = 1;
constexpr uint64_t kAttributeWordLength = 13;  // "__attribute__"

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

bool Set(uint64_t flag) { return flag == 1; }

// A handler that moves the scan position itself: the byte that ended its
// word, which the scanner holds as a zero byte meanwhile, is put back
// first, since the scanner does not restore it for ScanAgain.
int64_t ResumeAt(TSyntax* s, uint64_t position) {
  if (s->offset < s->bufferLength) s->buffer[s->offset] = static_cast<char>(s->wordEnd);
  s->offset = position;
  return ScanAgain;
}

// outfile and GLOBAL: a statement node of the global-block kind that takes
// the variables the statement declares.
int64_t OpenGlobalBlock(TSyntax* s, bool global) {
  TPardex* p = PardexOf(s);
  // The node is the directive's statement: its line and text are the
  // word's, not those of the statement before it.
  p->stmtLine = GetScanLine(s);
  p->stmtTextStart = GetWordPtr(s);
  NewBlockNode(p, 0);
  p->levelLast->kind = BlockKind::Global;
  p->globalBlock = p->levelLast;
  p->conditionFlag = 0;
  p->declInProgress = 1;
  if (global) p->pendingType = TypeCode::Variant;
  p->globalBlockFlag = 1;
  return ScanDone;
}

// Native code: extern "C" or extern "C++" before a single declaration is
// extern; "C" also makes a function declared there a function of C, which
// native calls reach by the platform's C convention. The look-ahead starts
// one byte after the byte that ended the word.
int64_t TakeLanguageString(TSyntax* s) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  uint64_t at = s->offset + 1;
  while (at < end && IsBlank(b[at])) ++at;
  uint64_t length = 0;
  if (at + 2 < end && b[at] == '"' && b[at + 1] == 'C' && b[at + 2] == '"') {
    length = 3;
  } else if (at + 4 < end && b[at] == '"' && b[at + 1] == 'C' && b[at + 2] == '+' &&
             b[at + 3] == '+' && b[at + 4] == '"') {
    length = 5;
  } else {
    return ScanDone;
  }
  uint64_t after = at + length;
  while (after < end && IsBlank(b[after])) ++after;
  if (after < end && b[after] == '{') {
    return ReportUnexpected(
        s, "extern \"C\" { .. } blocks are not supported natively (declare each one extern)");
  }
  if (length == 3) PardexOf(s)->cLinkage = 1;
  return ResumeAt(s, at + length);
}

// The attribute names, with __name__ taken as name.
enum class GnuAttribute { NoInline, Weak, ForceAlign, Unsupported };

GnuAttribute AttributeOf(const char* text, uint64_t n) {
  if (n > 4 && text[0] == '_' && text[1] == '_' && text[n - 1] == '_' && text[n - 2] == '_') {
    text += 2;
    n -= 4;
  }
  auto is = [&](const char* name, uint64_t length) {
    if (n != length) return false;
    for (uint64_t i = 0; i < n; ++i) {
      if (text[i] != name[i]) return false;
    }
    return true;
  };
  if (is("noinline", 8)) return GnuAttribute::NoInline;
  if (is("weak", 4)) return GnuAttribute::Weak;
  if (is("force_align_arg_pointer", 23)) return GnuAttribute::ForceAlign;
  return GnuAttribute::Unsupported;
}

}  // namespace

void AddWeakName(TPardex* p, FuncRecord* record) {
  if (record == nullptr || record->name == nullptr) return;
  if (p->frontContext->WeakNameList.count >= kAttributeListCapacity) return;
  if (IsWeakName(p, record->name) == 1) return;
  p->frontContext->WeakNameList.names[p->frontContext->WeakNameList.count++] = record->name;
}

int64_t IsWeakName(TPardex* p, const char* name) {
  if (name == nullptr) return 0;
  for (uint64_t i = 0; i < p->frontContext->WeakNameList.count; ++i) {
    if (decl::NameEquals(p->frontContext->WeakNameList.names[i], name)) return 1;
  }
  return 0;
}

int64_t IsForceAlignFunction(TPardex* p, const FuncRecord* record) {
  for (uint64_t i = 0; i < p->frontContext->ForceAlignList.count; ++i) {
    if (p->frontContext->ForceAlignList.records[i] == record) return 1;
  }
  return 0;
}

void ApplyPendingAttributes(TPardex* p, FuncRecord* record) {
  if ((p->frontContext->DeclWords.attributeBits & kAttrForceAlign) != 0 &&
      p->frontContext->ForceAlignList.count < kAttributeListCapacity) {
    p->frontContext->ForceAlignList.records[p->frontContext->ForceAlignList.count++] = record;
  }
  if ((p->frontContext->DeclWords.attributeBits & kAttrWeak) != 0) AddWeakName(p, record);
  p->frontContext->DeclWords.attributeBits = 0;
}

int64_t OnTls(TSyntax* record, IrpNode*) {
  if (record->context != kTopLevel) return ReportUnexpected(record, "Unexpected 'tls'");
  PardexOf(record)->frontContext->DeclWords.threadLocal = 1;
  return ScanDone;
}

int64_t OnDynamic(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || p->currentFunction != nullptr) {
    return ReportUnexpected(record, "Unexpected 'dynamic'");
  }
  p->frontContext->DeclWords.dynamic = 1;
  return ScanDone;
}

int64_t OnThread(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || p->currentFunction != nullptr) {
    return ReportUnexpected(record, "Unexpected 'thread'");
  }
  p->threadFlag = 1;
  return ScanDone;
}

int64_t OnExport(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || Set(p->importMode) || Set(p->globalBlockFlag) ||
      p->currentFunction != nullptr) {
    return ReportUnexpected(record, "Unexpected 'export'");
  }
  p->exportFlag = 1;
  return ScanDone;
}

int64_t OnExtern(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || Set(p->exportFlag) || Set(p->globalBlockFlag)) {
    return ReportUnexpected(record, "Unexpected 'extern'");
  }
  p->importMode = 1;
  if (p->nativeMode == kNativeForm) return TakeLanguageString(record);
  return ScanDone;
}

int64_t OnImport(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxBaseList && (record->contextData == 0 || record->contextData == 3)) {
    p->importedFlag = 1;
    return ScanDone;
  }
  if (record->context != kTopLevel || Set(p->exportFlag) || Set(p->globalBlockFlag)) {
    return ReportUnexpected(record, "Unexpected 'import'");
  }
  p->importMode = 1;
  return ScanDone;
}

int64_t OnInfile(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || Set(p->globalBlockFlag) || Set(p->importMode) ||
      p->currentFunction != nullptr) {
    return ReportUnexpected(record, "Unexpected 'infile'");
  }
  p->infileFlag = 1;
  return ScanDone;
}

int64_t OnOutfile(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || Set(p->infileFlag) || Set(p->exportFlag) ||
      Set(p->importMode)) {
    return ReportUnexpected(record, "Unexpected 'outfile'");
  }
  return OpenGlobalBlock(record, false);
}

int64_t OnGlobal(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != kTopLevel || Set(p->importMode) || Set(p->infileFlag) ||
      Set(p->exportFlag)) {
    return ReportUnexpected(record, "Unexpected 'GLOBAL'");
  }
  return OpenGlobalBlock(record, true);
}

// The GNU attribute list of native code, read from the buffer directly:
// "(( name, name ))". A weak attribute after a declarator applies to the
// function just declared, before one to the function declared next.
int64_t OnAttribute(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->nativeMode != kNativeForm) {
    return ReportUnexpected(record, "Unexpected '__attribute__' (native code only)");
  }
  if (p->currentFunction != nullptr || p->pendingType != 0) {
    return ReportUnexpected(record, "Unexpected '__attribute__'");
  }
  const char* b = record->buffer;
  const uint64_t end = record->bufferLength;

  // 1. After a declarator: a ")" before the word.
  bool afterDeclarator = false;
  if (record->offset >= kAttributeWordLength) {
    uint64_t at = record->offset - kAttributeWordLength;
    while (at > 0 && IsBlank(b[at - 1])) --at;
    afterDeclarator = at > 0 && b[at - 1] == ')';
  }
  // 2. The opening brackets, two at most.
  uint64_t at = record->offset + 1;
  int counted = 0;
  while (at < end && counted < 2) {
    if (IsBlank(b[at])) {
      ++at;
    } else if (b[at] == '(') {
      ++counted;
      ++at;
    } else {
      break;
    }
  }
  if (counted == 0) return ReportUnexpected(record, "__attribute__ needs its ((list))");

  // 3, 4. The list at depth 2.
  int depth = 2;
  bool weak = false;
  while (at < end && depth > 0) {
    const char c = b[at];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) break;
    } else if (depth == 2 && IsIdentStart(c)) {
      const uint64_t start = at;
      while (at < end && IsIdentChar(b[at])) ++at;
      switch (AttributeOf(b + start, at - start)) {
        case GnuAttribute::NoInline:
          break;
        case GnuAttribute::Weak:
          weak = true;
          break;
        case GnuAttribute::ForceAlign:
          p->frontContext->DeclWords.attributeBits |= kAttrForceAlign;
          break;
        case GnuAttribute::Unsupported:
          return ReportUnexpected(
              record, "Unsupported GNU attribute (native: noinline, force_align_arg_pointer, weak)");
      }
      continue;
    }
    ++at;
  }
  // 5. The buffer ended inside the list.
  if (depth > 0) return ReportUnexpected(record, "__attribute__((list)) not closed");
  // 6. The weak attribute.
  if (weak) {
    if (afterDeclarator) {
      if (p->declFunction == nullptr) {
        return ReportUnexpected(record,
                                "__attribute__((weak)) after a declarator: no function declared");
      }
      AddWeakName(p, p->declFunction);
    } else {
      p->frontContext->DeclWords.attributeBits |= kAttrWeak;
    }
  }
  // 7. Go on after the closing bracket.
  return ResumeAt(record, at + 1);
}

}  // namespace zav
