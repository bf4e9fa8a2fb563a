// The parse phase, template text, and the keywords the compiler adds to the
// parser's: the template marks, the inline-assembler block marks and the
// native-code directive.
//
// A template (TemplateMode 1, a ".php" source) is text with code sections
// <? ... ?> (the open mark optionally followed by "php"). Its scan starts
// under the compiler's own owner, TemplateOwner, where nothing is parsed:
// the hooks only note that text is pending, and the text is never copied
// while it is scanned (the pending run is the stretch of the scan buffer
// from TemplateTextStart to TemplateTextEnd). The first word, number or
// blank after the open mark flushes the run as an output statement and
// hands the scan to the parser's owner; the close mark hands it back.
//
//   state        owner           context            left by
//   text         TemplateOwner   base               "<"
//   after "<"    TemplateOwner   TemplateOpenCtx    ">" (text), "?" (open mark)
//   open mark    TemplateOwner   TemplateCodeCtx    "php", a word, number or blank
//   code         ParserOwner     the parser's       the close mark "?>"
#include "codegen/code_buffer/code_buffer.h"
#include "codegen/compiler/compiler.h"
#include "codegen/inline_asm/inline_asm.h"
#include "codegen/wiring/wiring.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace zav {

namespace {

constexpr uint64_t kBaseContext = 1;

// The leading words of the parser's output call with one argument (the
// item "print" makes).
constexpr uint64_t kOutputItemCode = 2;
constexpr uint64_t kOutputItemArg = 3;

TAsmBinZAV* AssemblerOf(TSyntax* record) { return static_cast<TAsmBinZAV*>(record->receiver); }
TYantCompiler* CompilerOfAssembler(TAsmBinZAV* a) { return static_cast<TYantCompiler*>(a->compiler); }

// The compiler for a hook of the record rather than of an owner: such a
// hook runs under whichever owner is current, the assembler object inside
// an inline block left open too. After the record's own empty owner, the
// first owner with an object is the parser that made the record: the
// compiler itself.
TYantCompiler* CompilerOfRecord(TSyntax* record) {
  for (uint64_t n = 1; n <= record->ownerCount; ++n) {
    if (void* first = GetOwnerObject(record, n); first != nullptr)
      return static_cast<TYantCompiler*>(static_cast<TExprParser*>(first));
  }
  return CompilerOf(record);
}

// Moves the scan back to the first byte of the word or number just read, so
// that the owner now current reads it again from its start. (A word hook's
// ScanAgain would make the scanner look at the separator only.) The
// separator's line end, already counted, is not counted on the second
// visit.
int64_t ReadWordAgain(TSyntax* s) {
  const uint8_t here = static_cast<uint8_t>(s->buffer[s->offset]);
  const uint8_t separator = here != 0 ? here : s->wordEnd;
  if (separator == '\r') s->lastLineEnd = s->offset;
  s->offset = s->wordStart - 1;  // wraps for a word at offset 0; the scan steps to wordStart
  return ScanDone;
}

// A word or number under the template owner: right after the open mark it
// is code, read again by the parser; anywhere else it is text.
int64_t TemplateToken(TSyntax* s) {
  TYantCompiler* c = CompilerOf(s);
  if (s->context == c->TemplateCodeCtx) {
    FlushTemplateText(c);
    return ReadWordAgain(s);
  }
  c->TemplateTextPending = 1;
  return ScanDone;
}

}  // namespace

namespace {

// The source ends inside an asm block: a block still open lost its
// closing brace, a single instruction its line end, the keyword alone its
// block. Reported at the source's last byte.
void CloseAsmAtEnd(TYantCompiler* c) {
  TAsmBinZAV* a = c->AsmBin;
  TSyntax* s = c->scanner;
  if (a->blockState != 2 && s->currentOwner != a->owner) return;
  const uint64_t end = s->offset;
  s->offset = s->bufferLength > 1 ? s->bufferLength - 2 : 0;
  ReportAsmError(c, a->blockState == 2   ? "asm: unbalanced braces"
                    : a->blockState == 1 ? "Incomplete assembler instruction"
                                         : "asm: missing '{'");
  a->instructionSeen = 0;
  s->offset = end;
  SelectOwner(s, c->ownerNumber2);
  s->caseInsensitive = 0;
  a->blockState = 0;
}

}  // namespace

int64_t TYantCompiler::ParseBuffer(char* text, uint64_t length) {
  char* scanned = DeclareArenaPrelude(this, text, &length);
  if (scanned != text) KeepParserBlock(this, scanned, kKeptSizedPage);
  text = scanned;
  TemplateTextLimit = length > 0 && text[length - 1] == 0 ? length - 1 : length;
  // The code buffer gets the room the source foretells before the parse
  // spreads its records over the heap.
  const uint64_t foretold = length < (uint64_t{1} << 40) ? length * kCodeBytesPerSourceByte : ~uint64_t{0};
  ReserveCodeSpace(this, foretold);
  // The bodies are read again function by function as they compile: until
  // then their statements wait packed.
  packClosedBodies = 1;
  const int64_t r = ScanParserBuffer(this, text, length, TemplateMode == 1 ? TemplateOwner : ownerNumber2);
  EndBodyPacking(this);  // a body the parse left open keeps its statements
  // Items left at the end of the source are a statement that never ended:
  // refused, not dropped.
  // (A text that ends inside a literal is the driver's to report.)
  if (TemplateMode != 1 && scanner->scanOk != 0 && ItemFirst() != nullptr && scanner->context != ctxStringText) {
    // Reported at the source's last word, so that it names the file and
    // the line the statement ends on.
    const uint64_t end = scanner->offset;
    const uint64_t line = scanner->line;
    uint64_t at = scanner->bufferLength;
    while (at > 1 && static_cast<unsigned char>(scanner->buffer[at - 1]) <= ' ') {
      --at;
      if (scanner->buffer[at] == '\n' && scanner->line > 1) --scanner->line;
    }
    scanner->offset = at > 0 ? at - 1 : 0;
    // Through the compiler itself: an assembler block left open at the end
    // keeps the assembler's owner on the record.
    (void)Report("Unexpected end of file, ';' forgotten?");
    scanner->offset = end;
    scanner->line = line;
    scanner->scanOk = 0;
  }
  if (AsmBin != nullptr && AsmBin->owner != 0) CloseAsmAtEnd(this);
  return r;
}

// ---- Template text ---------------------------------------------------------------

int64_t OnTemplateLess(TSyntax* s, IrpNode*) {
  PushContext(s, CompilerOf(s)->TemplateOpenCtx, 0);
  return ScanDone;
}

// The open mark ends the pending text at its "<" when it stands at the
// outer level; inside another context it is refused.
int64_t OnTemplateQuestion(TSyntax* s, IrpNode*) {
  TYantCompiler* c = CompilerOf(s);
  if (s->context != c->TemplateOpenCtx) {
    c->TemplateTextPending = 1;
    return ScanDone;
  }
  PopContext(s, 1);
  if (s->context == kBaseContext) {
    c->TemplateTextEnd = GetScanOffset(s) - 1;
    PushContext(s, c->TemplateCodeCtx, 0);
    return ScanDone;
  }
  InvokeHook2(c->errorHook, c, "Incorrect syntax");
  ClearContexts(s);
  return ScanError;
}

int64_t OnTemplatePhp(TSyntax* s, IrpNode*) {
  TYantCompiler* c = CompilerOf(s);
  if (s->context == c->TemplateCodeCtx) {
    FlushTemplateText(c);
  } else {
    c->TemplateTextPending = 1;
  }
  return ScanDone;
}

int64_t TemplateNumberHook(TSyntax* s, IrpNode*, int64_t, uint64_t) { return TemplateToken(s); }

int64_t TemplateWordHook(TSyntax* s, IrpNode*, const char*, uint64_t) { return TemplateToken(s); }

// A blank right after the open mark begins the code. The scanner also hands
// this slot a special symbol that no keyword of the template owner takes
// and a number it could not read: the symbol is neither text nor code, the
// number is a token.
int64_t TemplateWhitespaceHook(TSyntax* s, IrpNode*, const char* text, uint64_t length) {
  const bool blank = length == 1 && (text[0] == ' ' || text[0] == '\t');
  if (!blank) {
    if (length == 0 || !IsWordChar(static_cast<uint8_t>(text[0]))) return ScanDone;
    return TemplateToken(s);
  }
  TYantCompiler* c = CompilerOf(s);
  // The scanner reads the terminating zero byte as a blank: it is no text.
  if (GetScanOffset(s) >= c->TemplateTextLimit && s->context != c->TemplateCodeCtx) return ScanDone;
  if (s->context == c->TemplateCodeCtx) {
    FlushTemplateText(c);
    return ScanAgain;
  }
  c->TemplateTextPending = 1;
  return ScanDone;
}

// In text, ">" closes a "<"; in code it is the parser's.
int64_t OnTemplateMore(TSyntax* s, IrpNode*) {
  TYantCompiler* c = CompilerOf(s);
  if (c->TemplateMode == 0) return ScanPass;
  if (s->currentOwner == c->TemplateOwner) {
    PopContext(s, 1);
    return ScanDone;
  }
  c->TemplateTextPending = 1;
  return ScanPass;
}

// The close mark: the parser's "?" at statement level left its context,
// and a code section is open.
int64_t TYantCompiler::OnRShift() {
  const int64_t r = TPardex::OnRShift();
  TSyntax* s = scanner;
  if (r == 1 && s->context == ctxAfterQuestion && InCodeSection == 1) {
    PopContext(s, 1);
    InCodeSection = 0;
    TemplateTextPending = 0;
    SelectOwner(s, TemplateOwner);
    TemplateTextStart = GetScanOffset(s) + 1;
    return ScanDone;
  }
  return r;
}

// Every scan of the compiler's parser ends here. Text still pending in the
// text state runs to the end of the buffer (short of a terminating zero
// byte); right after an open mark it ends at the mark. A template that ends
// inside a code section has no text left: the run before the section was
// output when the section began.
int64_t TemplateEndOfBuffer(TSyntax* s) {
  TYantCompiler* c = CompilerOfRecord(s);
  DeclareImplicitConstructor(c);
  if (c->TemplateTextPending == 1 && c->InCodeSection == 0) {
    if (s->context != c->TemplateCodeCtx) {
      const uint64_t end = GetScanOffset(s);
      c->TemplateTextEnd = end < c->TemplateTextLimit ? end : c->TemplateTextLimit;
    }
    FlushTemplateText(c);
  }
  return 1;
}

// The output statement of a pending run: the parser's output item, a string
// operand with a copy of the run, and the statement end. TemplateTextPending
// keeps its value; only the close mark clears it.
void FlushTemplateText(TYantCompiler* c) {
  TSyntax* s = c->scanner;
  if (s->context != kBaseContext) PopContext(s, 1);
  c->InCodeSection = 1;
  SelectOwner(s, c->ownerNumber2);
  if (c->TemplateTextPending != 1) return;

  ExprOperand* call = AsOperand(c->NewNode());
  if (call != nullptr) {
    call->base.kind = ItemOperator;
    call->base.parsedKind = ItemOperator;
    call->base.unary = 1;
    call->base.code = kOutputItemCode;
    call->base.aux = kOutputItemArg;
    call->base.depth = c->depth;
  }
  ExprNode* node = nullptr;
  (void)c->NewOperandItem(&node);  // a refusal was reported; the statement has no text then
  if (node != nullptr) {
    ExprOperand* text = AsOperand(node);
    const uint64_t start = c->TemplateTextStart;
    const uint64_t end = c->TemplateTextEnd > start ? c->TemplateTextEnd : start;
    const uint64_t n = end - start;
    text->operandKind = TypeCode::String;
    text->origWords[1] = n;
    text->origWords[2] = n;
    char* copy = AllocCh(&text->origWords[0], static_cast<int64_t>(n + 1));
    PrsCopyBytes(copy, s->buffer + start, n);
  }
  OnSemicolon(s, nullptr);
}

// ---- Inline-assembler block marks (the assembler's owner) -------------------------

int64_t OnAsmBlockOpen(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AssemblerOf(s);
  TYantCompiler* c = CompilerOfAssembler(a);
  a->blockState = 2;
  if (s->context != c->AsmBraceCtx) {
    ReportAsmError(c, "Syntax error");
    return ScanError;
  }
  PopContext(s, 1);
  return ScanDone;
}

int64_t OnAsmBlockEnd(TSyntax* s, IrpNode*) {
  TAsmBinZAV* a = AssemblerOf(s);
  TYantCompiler* c = CompilerOfAssembler(a);
  if (s->context != kBaseContext) {
    ReportAsmError(c, "Syntax error");
    return ScanError;
  }
  SelectOwner(s, c->ownerNumber2);
  s->caseInsensitive = 0;
  a->blockState = 0;
  OnSemicolon(s, nullptr);
  return ScanDone;
}

int64_t OnAsmGet(TSyntax* s, IrpNode*) {
  TYantCompiler* c = CompilerOfAssembler(AssemblerOf(s));
  if (s->context == kBaseContext) {
    PushContext(s, c->AsmGetCtx, 0);
    return ScanDone;
  }
  ReportAsmError(c, "Syntax error");
  return ScanError;
}

// ---- The native-code directive -----------------------------------------------------

// The number that follows is the parser's (its value hook sets the form and
// calls EnterNativeMode).
int64_t OnNativeOnlyFlag(TSyntax* s, IrpNode*) {
  TYantCompiler* c = CompilerOf(s);
  if (s->context == kBaseContext) {
    PushContext(s, c->ctxNativeOnlyValue, 0);
    return ScanDone;
  }
  InvokeHook2(c->errorHook, c, "Unexpected Directive: 'native_only_flag'");
  return ScanError;
}

void EnterNativeMode(TPardex* parser) {
  parser->frontContext->Expr.NativeCodeFlag = 1;
  auto* c = dynamic_cast<TYantCompiler*>(parser);
  if (c != nullptr && c->AsmBin != nullptr) c->AsmBin->bDisp32 = 1;
}

}  // namespace zav
