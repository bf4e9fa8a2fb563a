// Comments, character and string literals, "$" and brace interpolation,
// the text of query blocks, and the comment-mode handlers that keep track
// of all of them inside skipped #if text.
//
// Everything here works through the scanner's marked span: the handler
// that opens a comment, a literal or a collected text begins a mark, and
// until the mark ends only the comment keywords and the comment hook act.
// The context says what the span is. A span begun at a quote or a brace
// starts with that byte, and a span begun where a word ended starts with
// the word's last byte (the scanner looks at the separator again in
// comment mode and moves the mark one back): either way a piece of text is
// the span without its first byte.
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/statements/query_blocks.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

bool IsStringOperand(const ExprOperand* item) {
  return item != nullptr && item->base.parsedKind == ItemOperand && item->operandKind == TypeCode::String;
}

bool InComment(TPardex* p, uint64_t context) {
  return context == p->ctxSkipLine || context == p->ctxBlockComment;
}

bool InIncludeName(TPardex* p, uint64_t context) {
  return context == p->ctxUseDll || context == p->ctxIncludeConst ||
         context == p->ctxIncludeFile || context == p->ctxIncludeBin;
}

// The open span is a single-quoted literal.
bool InSingleQuoted(TPardex* p, uint64_t context) {
  return context == p->ctxStringText && p->openQuoteKind == kQuoteSingle;
}

uint64_t BackslashesBefore(TSyntax* s, uint64_t limit) {
  uint64_t n = 0;
  while (n < limit && n < s->offset && s->buffer[s->offset - 1 - n] == '\\') ++n;
  return n;
}

void OpenLiteral(TSyntax* s, TPardex* p, int64_t kind) {
  PushContext(s, p->ctxStringText, 0);
  BeginMark(s);
  p->openQuoteKind = static_cast<uint64_t>(kind);
}

// The literal's text after the first byte of the span (the quote).
const char* EndPiece(TSyntax* s, uint64_t* length) {
  uint64_t span = 0;
  const char* start = EndMark(s, &span);
  *length = span > 0 ? span - 1 : 0;
  return start + 1;
}

// \n, \r and \t, \0 (a zero byte in native code, the character 0 in the
// default form); a backslash before any other byte gives that byte.
uint64_t DecodeEscapes(const char* text, uint64_t n, char* out, bool native) {
  uint64_t w = 0;
  for (uint64_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < n) {
      c = text[++i];
      switch (c) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case '0': c = native ? '\0' : '0'; break;
        default: break;
      }
    }
    out[w++] = c;
  }
  return w;
}

// Grows the text operand by the bytes, decoded or as they stand; its length
// and capacity become the new length.
void AppendToText(ExprOperand* item, const char* text, uint64_t n, bool decode, bool native) {
  const uint64_t old = item->origWords[1];
  ReallocCh(&item->origWords[0], static_cast<int64_t>(old + n + 1));
  char* out = reinterpret_cast<char*>(item->origWords[0]) + old;
  uint64_t w = n;
  if (decode) {
    w = DecodeEscapes(text, n, out, native);
  } else {
    PrsCopyBytes(out, text, n);
  }
  out[w] = 0;
  item->origWords[1] = item->origWords[2] = old + w;
}

// A text item of the query text, made without touching the contexts.
void NewRawTextItem(TPardex* p, const char* text, uint64_t n) {
  ExprOperand* item = AsOperand(p->NewNode());
  if (item == nullptr) return;
  item->base.kind = item->base.parsedKind = ItemOperand;
  item->base.depth = p->depth;
  item->operandKind = TypeCode::String;
  AllocCh(&item->origWords[0], static_cast<int64_t>(n + 1));
  PrsCopyBytes(reinterpret_cast<char*>(item->origWords[0]), text, n);
  item->origWords[1] = item->origWords[2] = n;
}

// The "+" between the pieces of a literal.
int64_t AppendPlusItem(TPardex* p) {
  ExprOperand* item = AsOperand(p->NewNode());
  if (item == nullptr) return ScanError;
  item->base.kind = item->base.parsedKind = ItemOperator;
  item->base.code = ExprOp::Plus;
  item->base.depth = p->depth;
  return ScanDone;
}

// A piece of a literal that ends at the current byte: appended to the
// statement's last item when that is a text operand (two literals in a
// row are one text), else a new text operand.
int64_t TakeLiteralPiece(TSyntax* s, TPardex* p) {
  ExprOperand* last = p->ItemLast();
  if (!IsStringOperand(last)) return AddStringOperand(s);
  uint64_t n = 0;
  const char* text = EndPiece(s, &n);
  AppendToText(last, text, n, true, p->nativeMode == kNativeForm);
  return ScanDone;
}

// The closing quote of a literal; ctxStringText has been popped.
int64_t CloseLiteral(TSyntax* s, TPardex* p) {
  const uint64_t context = s->context;
  if (context == p->ctxAttrib) {
    s->contextData = kAttribValue;
    StoreContextData(s);
    uint64_t n = 0;
    const char* text = EndPiece(s, &n);
    return SetAttributeText(p, text, n) == 1 ? ScanDone : ScanError;
  }
  if (context == p->ctxInclusionValue || InIncludeName(p, context)) {
    uint64_t n = 0;
    const char* text = EndPiece(s, &n);
    return context == p->ctxInclusionValue ? CloseInclusionValue(s, text, n)
                                           : CloseIncludeName(s, text, n);
  }
  if (context == p->ctxPointWord) {
    PopContext(s, 1);
    EndMark(s, nullptr);
    return ScanDone;
  }
  return TakeLiteralPiece(s, p);
}

}  // namespace

void AppendRawText(TPardex* p, const char* text, uint64_t n) {
  ExprOperand* last = p->ItemLast();
  if (IsStringOperand(last)) {
    AppendToText(last, text, n, false, false);
  } else {
    NewRawTextItem(p, text, n);
  }
}

// ---- Comments in normal scanning ------------------------------------------------------

int64_t OnLineCommentStart(TSyntax* record, IrpNode*) {
  PushContext(record, PardexOf(record)->ctxSkipLine, 0);
  BeginMark(record);
  return ScanDone;
}

int64_t OnBlockCommentStart(TSyntax* record, IrpNode*) {
  PushContext(record, PardexOf(record)->ctxBlockComment, 0);
  BeginMark(record);
  return ScanDone;
}

// ---- Comment mode -----------------------------------------------------------------------

int64_t OnCommentEnd(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (p->skipMode == kSkipBranch) {
    if (c == p->ctxBlockComment) PopContext(record, 1);
    return ScanPass;
  }
  if (c == p->ctxSkipBranch || c == p->ctxMacroDefName || c == p->ctxStringText ||
      c == p->ctxSkipLine) {
    return ScanPass;
  }
  if (c != p->ctxBlockComment) {
    return ReportUnexpected(record, "Unexpected end of comment (no comment open)");
  }
  PopContext(record, 1);
  EndMark(record, nullptr);
  return ScanDone;
}

// Block comments do not nest; only in skipped text is a "/*" tracked.
int64_t OnBlockCommentInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode != kSkipBranch) return ScanPass;
  const uint64_t c = record->context;
  if (c == p->ctxStringText || InComment(p, c)) return ScanPass;
  PushContext(record, p->ctxBlockComment, 0);
  return ScanDone;
}

int64_t OnLineCommentInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (p->skipMode != kSkipBranch) {
    if (c != p->ctxMacroDefName || p->onDirectiveLine != 1) return ScanPass;
    FinishDefineValue(record);
    PushContext(record, p->ctxSkipLine, 0);
    BeginMark(record);
    return ScanDone;
  }
  if (c == p->ctxStringText) return ScanDone;
  if (!InComment(p, c)) PushContext(record, p->ctxSkipLine, 0);
  return ScanDone;
}

// A line end is two keywords in a source with carriage returns and line
// feeds; the first does the work. The line end of a line comment ends the
// directive line as well, so that a line ended by LF alone leaves the same
// state as one ended by CR LF (where the LF then meets OnLineFeed).
int64_t OnLineEnd(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch) {
    if (record->context == p->ctxSkipBranch) PopContext(record, 1);
    if (record->context == p->ctxStringText) PopContext(record, 1);
    if (record->context == p->ctxSkipLine) PopContext(record, 1);
    return ScanPass;
  }
  if (record->context == p->ctxMacroDefName && p->onDirectiveLine == 1) {
    return FinishDefineValue(record);
  }
  int64_t r = ScanDone;
  if (record->context == p->ctxSkipLine) {
    EndMark(record, nullptr);
    PopContext(record, 1);
    if (record->context == p->ctxSkipBranch) PopContext(record, 1);
    if (RefuseDirectiveWithoutName(record, true) == ScanError) r = ScanError;  // #include // note
    if (record->context == p->ctxDirective) PopContext(record, 1);
    p->onDirectiveLine = 0;
  }
  return r;
}

int64_t OnSemicolonInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch) return ScanPass;
  if (record->context == p->ctxMacroDefName) return FinishDefineValue(record);
  if (record->context == p->ctxQueryText) {
    FlushQueryText(record, 0);
    BeginMark(record);
    return ScanDone;
  }
  return ScanPass;
}

int64_t CommentHook(TSyntax* record, IrpNode*, const char*, uint64_t) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxDirective) PopContext(record, 1);
  return ScanDone;
}

// ---- Quotes -------------------------------------------------------------------------------

int64_t OnQuote(TSyntax* record, IrpNode* node) {
  if (PardexOf(record)->skipMode == kSkipBranch) return ScanPass;
  return CompleteQuote(record, node, 1);
}

// In skipped text double-quoted literals are tracked, so that directive
// words inside them do not count.
int64_t OnDoubleQuote(TSyntax* record, IrpNode* node) {
  TPardex* p = PardexOf(record);
  if (p->skipMode != kSkipBranch) return CompleteQuote(record, node, 0);
  const uint64_t c = record->context;
  if (InComment(p, c)) return ScanPass;
  const uint64_t slashes = BackslashesBefore(record, 64);
  if (c == p->ctxStringText) {
    if ((slashes & 1) == 0) PopContext(record, 1);
    return ScanDone;
  }
  const uint64_t at = record->offset;
  if (at > 0 && record->buffer[at - 1] == '\'' && at + 1 < record->bufferLength &&
      record->buffer[at + 1] == '\'') {
    return ScanPass;  // the character literal '"'
  }
  PushContext(record, p->ctxStringText, 0);
  return ScanDone;
}

// The escape scan looks only at the literal being closed: from its mark (or
// from where an earlier scan of it stopped) to the quote.
int64_t CompleteQuote(TSyntax* record, IrpNode*, int64_t kind) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (c == p->ctxQueryText || c == p->ctxMacroText) return ScanPass;
  if (InComment(p, c)) return ScanPass;
  if (c == p->ctxStringText && p->openQuoteKind != static_cast<uint64_t>(kind)) return ScanPass;
  if (p->nativeMode == kNativeForm && c == p->ctxMacroDefName) return ScanPass;

  if (c == p->ctxStringText) {
    const char* quote = GetCurPtr(record);
    const char* q = GetMarkPtr(record);
    if (p->quoteScanPos > q && p->quoteScanPos < quote) q = p->quoteScanPos;
    while (q < quote) {
      if (p->interpState == kInterpLiteral && *q == '{') {
        p->interpState = kInterpEmbedded;
        break;
      }
      if (*q == '\\') {
        if (q + 1 == quote) return ScanDone;  // an escaped quote: the literal goes on
        q += 2;
        continue;
      }
      ++q;
    }
    p->quoteScanPos = q;
  }

  if (c == p->ctxPointWord || c == p->bracketContext || InIncludeName(p, c) ||
      c == p->ctxInclusionValue) {
    OpenLiteral(record, p, kind);
    return ScanDone;
  }
  if (c == p->operandContext) {
    if (!IsStringOperand(p->ItemLast())) return ReportUnexpected(record, "Unexpected Mark");
    OpenLiteral(record, p, kind);
    return ScanDone;
  }
  if (c != p->ctxStringText) {
    const bool caseLabel = c == p->nativeStartContext && p->conditionFlag == BlockKind::Case;
    if (c == 1 || c == p->operatorContext || c == p->argContext || c == p->pairContext ||
        caseLabel) {
      if (kind == 0) p->interpState = kInterpLiteral;
      if (c == p->pairContext) PopContext(record, 1);
      OpenLiteral(record, p, kind);
      return ScanDone;
    }
    if (c == p->ctxAttrib && record->contextData == kAttribComma) {
      OpenLiteral(record, p, kind);
      return ScanDone;
    }
    // Only the native form keeps quotes in a define's value; the bare
    // message left a newcomer's #define NAME "text" unexplained.
    if (c == p->ctxMacroDefName) {
      return ReportUnexpected(record, "Unexpected Mark: a #define's value holds no quoted text in the default "
                                      "form (declare a string variable, or define a text symbol with -DS)");
    }
    return ReportUnexpected(record, "Unexpected Mark");
  }
  PopContext(record, 1);
  return CloseLiteral(record, p);
}

// The span is ended whether or not an operand could be made, so that a
// refused operand does not leave the rest of the source in comment mode.
int64_t AddStringOperand(TSyntax* record) {
  TPardex* p = PardexOf(record);
  ExprNode* node = nullptr;
  const int64_t r = p->NewOperandItem(&node);
  uint64_t n = 0;
  const char* text = EndPiece(record, &n);
  if (node == nullptr) return r;
  ExprOperand* item = AsOperand(node);
  const bool native = p->nativeMode == kNativeForm;
  item->operandKind = TypeCode::String;
  item->base.aux = n;  // the length of the source text between the quotes
  char* out = AllocCh(&item->origWords[0], static_cast<int64_t>(n + 1));
  const uint64_t w = DecodeEscapes(text, n, out, native);
  out[w] = 0;
  item->origWords[1] = item->origWords[2] = w;
  if (native && p->openQuoteKind == kQuoteSingle && w == 1) {
    const uint64_t byte = static_cast<uint8_t>(out[0]);
    FreeCh(&item->origWords[0]);
    item->origWords[0] = byte;
    item->origWords[1] = item->origWords[2] = 0;
    item->operandKind = TypeCode::Int;
  }
  return r;
}

// ---- Interpolation ------------------------------------------------------------------------

// "$name" in a double-quoted literal (BeginInterpolation refuses comments
// and single-quoted literals), never while "$" is plain.
int64_t OnDollarInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->dollarPlain == 1 || p->nativeMode == kNativeForm || p->skipMode == kSkipBranch ||
      (p->interpState == kInterpNone && p->queryOpen == kQueryNone)) {
    return ScanPass;
  }
  if ((BackslashesBefore(record, ~uint64_t{0}) & 1) != 0) return ScanPass;
  const uint64_t next = record->offset + 1;
  if (next >= record->bufferLength) return ScanPass;
  const char c = record->buffer[next];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return ScanPass;
  return BeginInterpolation(record, 2);
}

int64_t OnLessInText(TSyntax* record, IrpNode*) {
  if (PardexOf(record)->skipMode == kSkipBranch) return ScanPass;
  return BeginInterpolation(record, 1);
}

int64_t OnBraceInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch) return ScanPass;
  if (record->context == p->ctxMacroText) {
    ++p->depth;
    return ScanDone;
  }
  return BeginInterpolation(record, 0);
}

// Kind 1 belongs to query text, kinds 0 and 2 to a double-quoted literal;
// elsewhere (a comment, a single-quoted literal, a literal inside the
// expression embedded in a query) the byte is text.
int64_t BeginInterpolation(TSyntax* record, int64_t kind) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (InComment(p, c)) return ScanPass;
  if (kind == 1) {
    if (p->queryOpen == kQueryNone || c != p->ctxQueryText) return ScanPass;
  } else {
    if (p->interpState == kInterpNone || InSingleQuoted(p, c)) return ScanPass;
    if (p->interpState == kInterpLiteral && kind == 0) return ScanPass;
  }

  int64_t r;
  if (kind != 1) {
    p->interpState = kInterpEmbedded;
    if (c != p->ctxStringText) return ReportUnexpected(record, "Unexpected syntax");
    PopContext(record, 1);
    r = TakeLiteralPiece(record, p);
  } else {
    p->queryOpen = kQueryEmbedded;
    p->queryEmbedNoted = 0;
    FlushQueryText(record, 1);
    // The value's bytes are marked off, so the statement binds them as a
    // value (or a name) and never reads them as words of its own.
    AppendRawText(p, kSplicedOpen, 1);
    ++p->queryEmbeds;
    PopContext(record, 1);
    r = ScanDone;
  }
  if (r != ScanDone) return ScanDone;
  if (AppendPlusItem(p) != ScanDone) return ScanError;
  if (record->context == p->operandContext) PopContext(record, 1);
  if (kind == 2) {
    PushContext(record, p->ctxStringVar, 0);
  } else {
    PushContext(record, p->operatorContext, ExprOp::Plus);
  }
  return ScanDone;
}

// ---- Query text ---------------------------------------------------------------------------

// The piece ends at the current byte, which stays in the text unless
// dropLast is 1 (the "}" of the block, the "<" of an embedded expression);
// no escapes are decoded in query text.
void FlushQueryText(TSyntax* record, int64_t dropLast) {
  TPardex* p = PardexOf(record);
  uint64_t n = 0;
  const char* text = EndPiece(record, &n);
  if (dropLast != 1 && record->offset < record->bufferLength) ++n;
  AppendRawText(p, text, n);
}

int64_t OnHostVarMark(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch || p->queryOpen == kQueryNone || record->context != p->ctxQueryText) {
    return ScanPass;
  }
  ++p->queryCount;
  char placeholder[32];
  PrintfToString(placeholder, "%m'32'&%d ", p->queryCount);
  const uint64_t placeholderLength = PrsStrLen(placeholder);
  uint64_t n = 0;
  const char* text = EndPiece(record, &n);
  AppendRawText(p, text, n);
  AppendRawText(p, placeholder, placeholderLength);
  PushContext(record, p->ctxQueryHostVar, 0);
  return ScanDone;
}

int64_t OnCloseBraceInText(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch) return ScanPass;
  if (record->context == p->ctxMacroText) return CloseDefineFuncBody(record);
  if (p->queryOpen == kQueryNone) return ScanPass;
  if (record->context != p->ctxQueryText) return ReportUnexpected(record, "Syntax error");
  FlushQueryText(record, 1);
  if (p->queryEmbeds != 0) {
    // The count of marked values ends the text: a value that brings marks
    // of its own is told apart from the block's.
    char trailer[32];
    const int n = std::snprintf(trailer, sizeof trailer, "%s%llu%s", kSplicedCount,
                                static_cast<unsigned long long>(p->queryEmbeds), kSplicedCount);
    AppendRawText(p, trailer, static_cast<uint64_t>(n));
    p->queryEmbeds = 0;
  }
  PopContext(record, 1);
  if (p->queryOpen == kQueryText) {
    FinishQueryStatement(record);
    p->queryOpen = kQueryNone;
  }
  return ScanDone;
}

}  // namespace zav
