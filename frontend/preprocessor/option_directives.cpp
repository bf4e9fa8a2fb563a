// The option directives (cpp_mode, dollar_inside, show_included, set_lib,
// set_inclusion, uniform), #pragma pack, the native switch and the number
// hook.
//
// A directive word that takes a number pushes its value context; the
// number hook closes it with the number that follows and sets the switch.
// Every other number goes to the number intake (ParseDeclaratorBounds),
// except an argument of a parameterised symbol. The switches keep their
// values to the end of the compilation or until the directive is given
// again.
#include <initializer_list>

#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "text/text.h"

namespace zav {

NativeSwitchHookFn SetNativeModeHook = nullptr;

namespace {

constexpr int64_t kArgumentBuffer = 4000;
// The operator that the evaluator treats by the native rules once native
// code was asked for.
constexpr uint64_t kNativeEvalOperator = 18;

// What the brackets after "pack" say.
enum PackForm : int64_t { kPackOther = 0, kPackPush = 1, kPackPop = 2 };

// A word that takes a number, at file or statement level only.
int64_t ValueDirective(TSyntax* record, uint64_t context, const char* refusal) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (record->context != 1) return ReportUnexpected(record, refusal);
  PushContext(record, context, 0);
  return ScanDone;
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Native code: an integer literal written 0 and octal digits is octal,
// unless a decimal digit, a point or an exponent follows the run.
uint64_t NativeOctal(TSyntax* record, uint64_t value) {
  const char* text = GetWordPtr(record);
  const char* end = record->buffer + record->bufferLength;
  if (text + 1 >= end || text[0] != '0' || !IsOctalDigit(text[1])) return value;
  uint64_t octal = 0;
  const char* q = text + 1;
  while (q < end && IsOctalDigit(*q)) octal = octal * 8 + static_cast<uint64_t>(*q++ - '0');
  if (q < end && (IsDecimalDigit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return value;
  return octal;
}

// A number as the argument of a parameterised symbol. An integer is
// written in decimal; a floating literal keeps the text it was written
// with, so that the argument reads back as the same number.
int64_t MacroArgNumber(TSyntax* record, int64_t kind, uint64_t value) {
  TPardex* p = PardexOf(record);
  ParamRecord* param = p->macroArgCursor;
  if (param == nullptr) {
    ReportUnexpected(record, "Incorrect definition parameters number");
  } else {
    auto* text = static_cast<char*>(PgAllocSized(kArgumentBuffer));
    if (kind == 2) {
      const char* start = GetWordPtr(record);
      uint64_t n = record->offset - record->wordStart;
      if (n >= kArgumentBuffer) n = kArgumentBuffer - 1;
      PrsCopyBytes(text, start, n);
      text[n] = 0;
    } else {
      PrintfToString(text, "%m'4000'%d", value);
    }
    auto* variable = reinterpret_cast<uint64_t*>(&param->argText);
    if (*variable != 0) FreeCh(variable);
    const uint64_t n = PrsStrLen(text);
    char* copy = AllocCh(variable, static_cast<int64_t>(n + 1));
    PrsCopyBytes(copy, text, n + 1);
    PgFreeSized(text);
    p->macroArgCursor = param->next;
  }
  PopContext(record, 1);
  PushContext(record, p->ctxMacroUseArgRead, 0);
  return ScanDone;  // a surplus argument is dropped and the call goes on
}

// The cursor of the pragma's text, which never reads past the buffer.
struct PragmaCursor {
  const char* at;
  const char* end;
  char Peek() const { return at < end ? *at : 0; }
};

void SkipSpaces(PragmaCursor& c) {
  while (c.at < c.end && (*c.at == ' ' || *c.at == '\t')) ++c.at;
}

bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDecimalDigit(c) || c == '_';
}

// The word, byte for byte, followed by no name byte.
bool MatchWord(PragmaCursor& c, const char* word) {
  const char* q = c.at;
  for (const char* w = word; *w != 0; ++w, ++q) {
    if (q >= c.end || *q != *w) return false;
  }
  if (q < c.end && IsNameByte(*q)) return false;
  c.at = q;
  return true;
}

bool MatchByte(PragmaCursor& c, char byte) {
  if (c.Peek() != byte) return false;
  ++c.at;
  return true;
}

// The brackets after pack; nothing after the ")" is looked at.
PackForm ReadPackArguments(PragmaCursor& c) {
  SkipSpaces(c);
  if (!MatchByte(c, '(')) return kPackOther;
  SkipSpaces(c);
  if (MatchWord(c, "push")) {
    SkipSpaces(c);
    if (!MatchByte(c, ',')) return kPackOther;
    SkipSpaces(c);
    if (!MatchByte(c, '1') || IsDecimalDigit(c.Peek())) return kPackOther;
    SkipSpaces(c);
    return MatchByte(c, ')') ? kPackPush : kPackOther;
  }
  if (MatchWord(c, "pop")) {
    SkipSpaces(c);
    return MatchByte(c, ')') ? kPackPop : kPackOther;
  }
  return kPackOther;
}

// The rest of the directive line is skipped like a line comment; its line
// end closes the directive line.
void SkipRestOfLine(TSyntax* record) {
  PushContext(record, PardexOf(record)->ctxSkipLine, 0);
  BeginMark(record);
}

// What a pragma line does to the pack stack; ScanDone or ScanError.
int64_t PackPragma(TSyntax* record, PragmaCursor& c) {
  TPardex* p = PardexOf(record);
  const PackForm form = ReadPackArguments(c);
  if (form == kPackPush) {
    if (p->packDepth >= kPackStackDepth) {
      return ReportUnexpected(record, "#pragma pack(push, 1) nested more than 64 deep");
    }
    p->packStack = p->packStack * 2 + 1;
    ++p->packDepth;
    return ScanDone;
  }
  if (form == kPackPop) {
    if (p->packDepth == 0) {
      return ReportUnexpected(record, "#pragma pack(pop) without a pack(push, 1)");
    }
    p->packStack >>= 1;
    --p->packDepth;
    return ScanDone;
  }
  return ReportUnexpected(record, "#pragma pack: only pack(push, 1) and pack(pop) are supported");
}

}  // namespace

// ---- Words that take a number -----------------------------------------------------

int64_t OnCppMode(TSyntax* record, IrpNode*) {
  return ValueDirective(record, PardexOf(record)->ctxCppMode, "Unexpected Directive: 'cpp_mode'");
}

int64_t OnDollarInside(TSyntax* record, IrpNode*) {
  return ValueDirective(record, PardexOf(record)->ctxDollarInside,
                        "Unexpected Directive: 'dollar_inside'");
}

int64_t OnShowIncluded(TSyntax* record, IrpNode*) {
  return ValueDirective(record, PardexOf(record)->ctxShowIncluded,
                        "Unexpected Directive: 'show_included'");
}

// The quoted library name that follows belongs to the inclusion directives.
int64_t OnSetLib(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (record->context != 1) return ReportUnexpected(record, "Unexpected Directive: 'set_lib'");
  PushContext(record, p->ctxIncludeFile, 2);
  return ScanDone;
}

int64_t OnSetInclusion(TSyntax* record, IrpNode*) {
  return ValueDirective(record, PardexOf(record)->ctxSetInclusion,
                        "Unexpected Directive: 'set_inclusion'");
}

int64_t CloseInclusionValue(TSyntax* record, const char* text, uint64_t length) {
  TPardex* p = PardexOf(record);
  PopContext(record, 1);
  InclusionNameNode* newest = p->inclusionNames;
  if (newest != nullptr) {
    if (newest->value != nullptr) FreeBlock(newest->value);
    newest->value = decl::CopyHeapName(text, length);
  }
  return ScanDone;
}

// At file or statement level, or as the first word of a shader function's
// parameter; in both places only before anything else of the statement.
int64_t OnUniform(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  const bool shaderParameter =
      p->conditionFlag == BlockKind::Shader && p->depth == 1 && c == p->bracketContext;
  if ((c == 1 || shaderParameter) && p->lastNode == nullptr) {
    PushContext(record, p->ctxUniformWord, 0);
    return ScanDone;
  }
  return ReportUnexpected(record, "Unexpected 'uniform'");
}

// ---- #pragma ------------------------------------------------------------------------

// The pragma's text starts one byte after the byte that ended the word (so
// a word ended by its line end has no text on its line). A refused pack
// pragma skips the rest of its line too, so that its text is not read as
// source.
int64_t OnPragma(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch || record->context != p->ctxDirective) return ScanPass;
  PragmaCursor c{GetCurPtr(record) + 1, record->buffer + record->bufferLength};
  if (record->wordEnd == '\n' || record->wordEnd == '\r') c.at = c.end;
  SkipSpaces(c);
  int64_t r = ScanDone;
  if (MatchWord(c, "pack")) {
    r = PackPragma(record, c);
  } else {
    SyntaxWarning(record, "#pragma ignored");
  }
  SkipRestOfLine(record);
  return r;
}

// ---- The native switch ------------------------------------------------------------

void ApplyNativeSwitch(TPardex* parser, uint64_t n) {
  TPardex* p = parser;
  p->nativeMode = n == 1 || n == 2 ? kNativeForm : kHighForm;
  if (n == 2) parser->frontContext->Decl.cppClassSemantics = 1;
  p->exprWords->NativeCodeFlag = p->nativeMode;
  p->exprWords->NativePrefixMark = kNativeEvalOperator;
  if (p->nativeMode != kNativeForm) return;
  for (const char* word : {"color", "body", "point", "vector", "normal", "uniform", "exp"}) {
    RemoveKeyword(p->scanner, word);
  }
  if (SetNativeModeHook != nullptr) SetNativeModeHook(p);
}

// ---- The number hook --------------------------------------------------------------

namespace {

// A number in native code or in one of the contexts that take a number as
// a setting. Out of line: nearly every number is an operand or a bound, and
// goes to the bound intake without a frame.
[[gnu::noinline]] int64_t SettingOrNativeNumber(TSyntax* record, IrpNode* node, int64_t kind, uint64_t value) {
  TPardex* p = PardexOf(record);
  if (p->nativeMode == kNativeForm && kind != 2) value = NativeOctal(record, value);
  const uint64_t c = record->context;
  if (c == p->ctxSlotNumber) {
    p->explicitSlot = static_cast<int64_t>(value);
  } else if (c == p->ctxShowIncluded) {
    p->showIncluded = value == 1 ? 1 : 0;
  } else if (c == p->ctxDollarInside) {
    p->dollarPlain = value == 0 ? 1 : 0;
  } else if (c == p->ctxCppMode) {
    if (value == 1) {
      p->cppMode = 1;
      if (p->callConv == 0) p->callConv = 1;
    } else {
      p->cppMode = 0;
      p->callConv = 0;
    }
  } else if (c == p->ctxNativeOnlyValue) {
    ApplyNativeSwitch(p, value);
  } else if (c == p->ctxMacroUseArgs) {
    return MacroArgNumber(record, kind, value);
  } else {
    return ParseDeclaratorBounds(record, node, kind, value, nullptr);
  }
  PopContext(record, 1);
  return ScanDone;
}

}  // namespace

int64_t OnNumber(TSyntax* record, IrpNode* node, int64_t kind, uint64_t value) {
  const TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (p->nativeMode == kNativeForm || c == p->ctxSlotNumber || c == p->ctxShowIncluded ||
      c == p->ctxDollarInside || c == p->ctxCppMode || c == p->ctxNativeOnlyValue || c == p->ctxMacroUseArgs) {
    return SettingOrNativeNumber(record, node, kind, value);
  }
  return ParseDeclaratorBounds(record, node, kind, value, nullptr);
}

}  // namespace zav
