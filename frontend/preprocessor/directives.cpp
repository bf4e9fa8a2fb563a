// Directive lines and conditional compilation: "#", the line end, #if,
// #ifdef, #ifndef, #elif, #else and #endif, and the end-of-file check.
//
// The directive words are ordinary keywords matched wherever they stand;
// each handler decides from the context whether it sees a directive ("#"
// pushes ctxDirective, which the directive handler pops). While a false
// branch is skipped the scanner is in comment mode, where only the comment
// keywords act: there "#", ifdef, ifndef, elif, endif and else are live,
// every record pushed meanwhile is a nested one that never owns the skip,
// and only the owner's #elif, #else or #endif can end it.
#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void EndSkip(TPardex* p) {
  EndMark(p->scanner, nullptr);
  p->skipMode = kSkipNone;
}

// Whether the "#" at the offset is the first thing on its line.
bool StartsLine(TSyntax* s) {
  uint64_t at = s->offset;
  while (at > 0 && (s->buffer[at - 1] == ' ' || s->buffer[at - 1] == '\t')) --at;
  return at == 0 || s->buffer[at - 1] == '\n' || s->buffer[at - 1] == '\r';
}

// The condition of a directive word met in normal scanning starts at the
// byte that ended the word, which the scanner holds as a zero byte for the
// time of the handler: it is put back, so that a "(" directly behind the
// word belongs to the condition.
const char* ConditionAfterWord(TSyntax* s) {
  if (s->offset < s->bufferLength) s->buffer[s->offset] = static_cast<char>(s->wordEnd);
  return GetCurPtr(s);
}

// #ifdef and #ifndef (CondKind::If and CondKind::Ifndef).
int64_t IfdefDirective(TSyntax* s, int64_t kind) {
  TPardex* p = PardexOf(s);
  if (InTextOrComment(p, s->context)) return ScanPass;
  if (s->context != p->ctxDirective) {
    if (p->skipMode == kSkipBranch) return ScanPass;
    if (p->frontContext->Preprocessor.reincludeMode == 0) {
      return ReportUnexpected(s, kind == CondKind::If ? "Unexpected reserved word: 'ifdef'"
                                           : "Unexpected reserved word: 'ifndef'");
    }
    PushContext(s, p->ctxDirective, 0);
  }
  PopContext(s, 1);
  if (p->skipMode != kSkipBranch) PushContext(s, p->ctxDirectiveName, 0);
  PushCondRecord(p, kind);
  return ScanDone;
}

// The #else of the top record (the context is ctxDirective or
// ctxSkipBranch).
int64_t ElseDirective(TSyntax* s) {
  TPardex* p = PardexOf(s);
  PopContext(s, 1);
  CondRecord* top = OpenIfs(p);
  if (top == nullptr || top->elseSeen == 1) return ReportUnexpected(s, "Unexpected 'else'");
  if (CheckCondOfThisFile(s, p, "else") == 1) return ScanError;
  top->elseSeen = 1;
  if (p->skipMode != kSkipBranch) {
    if (top->taken != 1) {
      top->taken = 1;
      PushContext(s, p->ctxSkipBranch, 0);
    } else {
      BeginMark(s);
      p->skipMode = kSkipBranch;
      top->skipping = 1;
    }
  } else if (top->skipping == 1 && top->taken == 0) {
    EndSkip(p);
    PushContext(s, p->ctxSkipBranch, 0);
  }
  return ScanDone;
}

}  // namespace

// The word after a "$" in a literal is a variable's name (the word hook
// reports it when no variable has it, and the literal goes on).
bool InTextOrComment(TPardex* p, uint64_t context) {
  return context == p->ctxStringText || context == p->ctxSkipLine ||
         context == p->ctxBlockComment || context == p->ctxStringVar;
}

CondRecord* PushCondRecord(TPardex* p, int64_t kind) {
  auto* record = static_cast<CondRecord*>(AllocSFill(sizeof(CondRecord), 0));
  record->kind = kind;
  record->prev = OpenIfs(p);
  record->line = p->scanner->line;
  record->fileName = p->scanner->fileName;
  OpenIfs(p) = record;
  return record;
}

int64_t CheckCondOfThisFile(TSyntax* record, TPardex* parser, const char* directive) {
  CondRecord* base = parser->frontContext->Preprocessor.includeCondBase;
  if (base == nullptr || OpenIfs(parser) != base) return 0;
  auto* text = static_cast<char*>(PgAllocSized(400));
  PrintfToString(text,
                 "%m'400'#%s without an #if of this file (it would close the #if of the file "
                 "that includes it)",
                 directive);
  ReportUnexpected(record, text);
  PgFreeSized(text);
  return 1;
}

// In skip mode a "#" is looked at for a nested #if only; the rest of that
// line is skipped like any other text. Everywhere the "#" pushes
// ctxDirective; in skipped text the comment hook pops it again at the
// first byte no comment keyword takes. In a define_f body it is text: the
// body is kept as written, and its directives act where it is expanded.
int64_t OnSharp(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context) || record->context == p->ctxMacroText) return ScanPass;
  if (p->skipMode == kSkipBranch) {
    const char* q = record->buffer + record->offset + 1;
    const char* end = record->buffer + record->bufferLength;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q + 1 < end && q[0] == 'i' && q[1] == 'f' && (q + 2 >= end || !IsNameByte(q[2]))) {
      PushCondRecord(p, CondKind::If);
      return ScanDone;
    }
  } else if (record->context != 1 && p->frontContext->Preprocessor.reincludeMode == 0 &&
             !StartsLine(record)) {
    return ReportUnexpected(record, "Unexpected 'sharp'. Reserved word.");
  }
  p->onDirectiveLine = 1;
  PushContext(record, p->ctxDirective, 0);
  return ScanDone;
}

// An #undef whose line ends before its name removes nothing: its record
// and context go, so that no conditional counts it.
namespace {

// The data of ctxIncludeFile while the name of a #include is awaited
// (OnInclude gives it; the bare include words give others).
constexpr uint64_t kHashIncludeName = 3;

// A directive reported at its own line, which the scanner has left when
// the line end was counted. At the end of the text the report is placed
// on its last byte: a message at the very end names no file and line.
int64_t ReportAtDirectiveLine(TSyntax* record, const char* message, bool lineCounted) {
  const uint64_t offset = record->offset;
  if (lineCounted) --record->line;
  if (offset != 0 && offset == record->bufferLength) record->offset = offset - 1;
  const int64_t r = ReportUnexpected(record, message);
  if (lineCounted) ++record->line;
  record->offset = offset;
  return r;
}

// A line end inside a skipped branch's directive line, after #undef, and
// after a #include or #define whose name never came. Out of line: every
// other line end passes at once, without a frame.
[[gnu::noinline]] int64_t LineFeedOfDirective(TSyntax* record, TPardex* p) {
  if (record->context == p->ctxSkipBranch) {
    PopContext(record, 1);
    return ScanDone;
  }
  CondRecord* top = OpenIfs(p);
  if (record->context == p->ctxDirectiveName && top != nullptr && top->kind == CondKind::Undef) {
    PopContext(record, 1);
    OpenIfs(p) = top->prev;
    FreeS(top);
    return ReportAtDirectiveLine(record, "#undef without a name", true);
  }
  return RefuseDirectiveWithoutName(record, true);
}

}  // namespace

// Left waiting, the name was taken from the next line: a define of its
// first word, an include of its first text, or nothing at all.
int64_t RefuseDirectiveWithoutName(TSyntax* record, bool lineCounted) {
  TPardex* p = PardexOf(record);
  const char* message = nullptr;
  if (record->context == p->ctxIncludeFile && record->contextData == kHashIncludeName) {
    message = "#include without a name: the file's name follows in double quotes (#include \"lib.zav\")";
  } else if (record->context == p->ctxDefine && record->contextData == 0 && p->onDirectiveLine == 1) {
    message = "#define without a name: the name follows, then its value (#define LIMIT 10)";
  } else {
    return ScanPass;
  }
  PopContext(record, 1);
  if (record->context == p->ctxDirective) PopContext(record, 1);
  return ReportAtDirectiveLine(record, message, lineCounted);
}

int64_t OnLineFeed(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (c != p->ctxSkipBranch && c != p->ctxDirectiveName && c != p->ctxIncludeFile && c != p->ctxDefine) {
    p->onDirectiveLine = 0;
    return ScanPass;
  }
  const int64_t r = LineFeedOfDirective(record, p);
  p->onDirectiveLine = 0;
  return r;
}

int64_t OnIfdef(TSyntax* record, IrpNode*) { return IfdefDirective(record, CondKind::If); }
int64_t OnIfndef(TSyntax* record, IrpNode*) { return IfdefDirective(record, CondKind::Ifndef); }

int64_t OnIf(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxStringVar) return ScanPass;
  if (record->context != p->ctxDirective) return IfStatement(record, node);
  PopContext(record, 1);
  PushCondRecord(p, CondKind::If);
  return EvaluateIfLine(p, ConditionAfterWord(record), "if");
}

int64_t OnElif(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (p->skipMode != kSkipBranch) {
    if (record->context != p->ctxDirective || OpenIfs(p) == nullptr) {
      return ReportUnexpected(record, "Unexpected reserved word: 'elif'");
    }
    if (CheckCondOfThisFile(record, p, "elif") == 1) {
      PopContext(record, 1);
      return ScanError;
    }
    OpenIfs(p)->kind = CondKind::If;
    PopContext(record, 1);
    return EvaluateIfLine(p, ConditionAfterWord(record), "elif");
  }
  // Skipped text: the handler stands on the keyword's first byte.
  CondRecord* top = OpenIfs(p);
  if (top == nullptr || top->skipping != 1) return ScanPass;
  EndSkip(p);
  top->kind = CondKind::If;
  top->skipping = 0;
  PopContext(record, 1);
  return EvaluateIfLine(p, GetCurPtr(record) + 4, "elif");
}

int64_t OnElse(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxStringText || record->context == p->ctxStringVar) return ScanPass;
  if (record->context == p->ctxDirective || record->context == p->ctxSkipBranch) {
    return ElseDirective(record);
  }
  return ElseStatement(record, node);
}

int64_t OnEndif(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  CondRecord* top = OpenIfs(p);
  if (p->skipMode != kSkipBranch) {
    if ((record->context != p->ctxDirective && record->context != p->ctxSkipBranch) ||
        top == nullptr) {
      return ReportUnexpected(record, "Unexpected reserved word: 'endif'");
    }
    if (CheckCondOfThisFile(record, p, "endif") == 1) {
      PopContext(record, 1);
      return ScanError;
    }
  } else {
    if (top == nullptr) return ScanPass;
    if (top->skipping == 1) EndSkip(p);
  }
  PopContext(record, 1);
  OpenIfs(p) = top->prev;
  FreeS(top);
  return ScanDone;
}

// The records are listed innermost first. A file that ends while its own
// branch is skipped ends the skip with the records, so that the text after
// it (the rest of an including file) is scanned again.
int64_t CheckUnterminatedIf(TPardex* parser, void* stopMark) {
  auto* base = static_cast<CondRecord*>(stopMark);
  CondRecord* top = OpenIfs(parser);
  if (top == nullptr || top == base) return 0;

  constexpr int64_t kText = 4000;
  auto* text = static_cast<char*>(PgAllocSized(kText));
  int64_t length = PrintfToString(text, "%m'4000'%s: Unterminated #if/#ifdef/#ifndef opened at line",
                                  top->fileName != nullptr ? top->fileName : "?");
  const uint64_t innermost = top->line;
  bool first = true;
  while (OpenIfs(parser) != nullptr && OpenIfs(parser) != base) {
    CondRecord* r = OpenIfs(parser);
    if (length < 3900) {
      length += PrintfToString(text + length, "%m'100'%s %d", first ? "" : ",", r->line);
    }
    first = false;
    if (r->skipping == 1 && parser->skipMode == kSkipBranch) {
      EndMark(parser->scanner, nullptr);
      parser->skipMode = kSkipNone;
    }
    OpenIfs(parser) = r->prev;
    FreeS(r);
  }
  PrintfToString(text + length, "%m'100': missing #endif, string: %d", innermost);

  if (parser->nativeMode == kNativeForm) {
    InvokeHook2(parser->errorHook, parser, text);
  } else {
    auto* line = static_cast<char*>(PgAllocSized(4100));
    PrintfToString(line, "%m'4100'Warning: %s\n", text);
    CompilerPrint(line);
    PgFreeSized(line);
  }
  PgFreeSized(text);
  return 1;
}

}  // namespace zav
