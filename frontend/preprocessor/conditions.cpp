// Conditions of #if and #elif, the name test after #ifdef, #ifndef and
// #undef, and the target words behind the predefined names.
//
// A condition is evaluated by recursive descent over a private copy of its
// line, one left-to-right walk that allocates nothing. Values are signed
// 64-bit words; sums, differences, products, negations and numbers wrap
// modulo 2^64 (they are computed unsigned), comparisons are signed, and
// truth values are 1 or 0. Whatever no level of the grammar recognises ends
// the condition with the value reached so far, so every text has a value
// and nothing here reports an error: a condition that stops before the end
// of its line only gets a warning that says where it stopped, and one that
// nests too deep is false with a warning that says so.
#include "frontend/frontend.h"
#include "frontend/front_context.h"
#include "memory/memory.h"
#include "text/text.h"

namespace zav {

namespace {

constexpr TargetSettings kLinuxX64 = {1, 0, 0, 1, 0, 1, 0, 1, 1};

// The condition copy: at most 1023 characters of the line and a NUL.
constexpr uint64_t kConditionBuffer = 1024;
// How deep operands may nest ("(", prefix operators, symbol values): far
// above what a source writes, and a bounded stack. A condition that goes
// deeper is false as a whole (and an #if or #elif says so).
constexpr uint32_t kOperandDepthLimit = 256;
// How many symbol values may be evaluated one inside the other. A chain
// deeper than this (a symbol whose value names itself, directly or through
// others) gives 0 as a whole.
constexpr uint32_t kSymbolDepthLimit = 64;

struct CondEval {
  TPardex* parser;
  uint32_t depth;        // operands being read
  uint32_t symbolDepth;  // symbol values being evaluated
  bool overflow;         // the symbol chain being evaluated went past the limit
  bool tooDeep;          // an operand nested past kOperandDepthLimit: the condition is false
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Spaces, tabs and carriage returns; a line feed ends the text.
void SkipBlanks(const char*& c) {
  while (*c == ' ' || *c == '\t' || *c == '\r') ++c;
}

// The counted name is exactly the literal, case-sensitively.
bool NameEquals(const char* name, uint64_t length, const char* literal) {
  uint64_t i = 0;
  for (; i < length; ++i) {
    if (literal[i] == 0 || literal[i] != name[i]) return false;
  }
  return literal[i] == 0;
}

// The counted word is the NUL-terminated name with the ASCII letters folded
// on both sides.
bool FoldedEquals(const char* word, uint64_t length, const char* name) {
  const char* cursor = word;
  return name != nullptr && g_StrUtil.CmpPrefix(&cursor, name, length, 0) == 1;
}

// ---- Predefined names -----------------------------------------------------------

enum Predefined {
  kM64, kArm, kWin, kLin, kGui, kObjNumBase, kEngineDeskUi, kSecretRandHex, kZavNative,
  kArm64, kAndroid, kMacos, kIos, kWin64, kPredefinedCount
};

const char* const kPredefinedNames[kPredefinedCount] = {
    "_M64",          "_ARM",           "_WIN",   "_LIN",     "_GUI",
    "_OBJ_NUM_BASE", "_ENGINE_DESK_UI", "_ZAV_SECRETRANDHEX", "_ZAV_NATIVE",
    "_ARM64",        "_ANDROID",       "_MACOS", "_IOS",     "_WIN64",
};

// The value of a predefined name as an operand: the flag itself for the six
// flag names, else 1 or 0.
int64_t PredefinedValue(int index) {
  const TargetSettings& t = g_TargetSettings;
  switch (index) {
    case kM64: return static_cast<int64_t>(t.targetM64);
    case kArm: return static_cast<int64_t>(t.targetArm);
    case kWin: return static_cast<int64_t>(t.targetWin);
    case kLin: return static_cast<int64_t>(t.targetLin);
    case kGui: return static_cast<int64_t>(t.targetGui);
    case kObjNumBase: return static_cast<int64_t>(t.targetObjNumBase);
    case kEngineDeskUi:
    case kSecretRandHex: return 1;
    case kZavNative: return t.zavNative != 0 ? 1 : 0;
    case kArm64: return t.targetArch == 2 ? 1 : 0;
    case kAndroid: return t.targetOs == 4 ? 1 : 0;
    case kMacos: return t.targetOs == 3 ? 1 : 0;
    case kIos: return t.targetOs == 5 ? 1 : 0;
    case kWin64: return t.targetOs == 2 && t.targetArch != 2 ? 1 : 0;
    default: return 0;
  }
}

bool PredefinedDefined(int index) { return PredefinedValue(index) != 0; }

// The index of the predefined name, exact or with letters folded; -1.
int PredefinedIndex(const char* name, uint64_t length, bool folded) {
  for (int i = 0; i < kPredefinedCount; ++i) {
    if (folded ? FoldedEquals(name, length, kPredefinedNames[i])
               : NameEquals(name, length, kPredefinedNames[i])) {
      return i;
    }
  }
  return -1;
}

// ---- The grammar ------------------------------------------------------------------

int64_t OrExpr(CondEval& e, const char*& c);

int64_t Defined(CondEval& e, const char* name, uint64_t length) {
  for (SymbolRecord* r = SymbolList(e.parser); r != nullptr; r = r->next) {
    if (r->name != nullptr && NameEquals(name, length, r->name)) return 1;
  }
  const int index = PredefinedIndex(name, length, false);
  if (index >= 0) return PredefinedDefined(index) ? 1 : 0;
  return StdPlatformSymbol(name, length) == 1 ? 1 : 0;
}

// A symbol's value text is a condition of its own; an empty or missing one
// is 1. When the chain of values goes past the limit the outermost symbol
// of the chain gives 0.
int64_t Value(CondEval& e, const char* name, uint64_t length) {
  for (SymbolRecord* r = SymbolList(e.parser); r != nullptr; r = r->next) {
    if (r->name == nullptr || !NameEquals(name, length, r->name)) continue;
    if (r->value == nullptr || r->value[0] == 0) return 1;
    if (e.symbolDepth >= kSymbolDepthLimit) {
      e.overflow = true;
      return 0;
    }
    ++e.symbolDepth;
    const char* cursor = r->value;
    int64_t v = OrExpr(e, cursor);
    --e.symbolDepth;
    if (e.overflow && e.symbolDepth == 0) {
      e.overflow = false;
      v = 0;
    }
    return v;
  }
  const int index = PredefinedIndex(name, length, false);
  if (index >= 0) return PredefinedValue(index);
  const int64_t standard = StdPlatformSymbol(name, length);
  return standard < 0 ? 0 : standard;
}

int64_t Number(const char*& c) {
  uint64_t v = 0;
  if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
    c += 2;
    for (;; ++c) {
      const char d = *c;
      if (d >= '0' && d <= '9') {
        v = v * 16 + static_cast<uint64_t>(d - '0');
      } else if (d >= 'a' && d <= 'f') {
        v = v * 16 + static_cast<uint64_t>(d - 'a' + 10);
      } else if (d >= 'A' && d <= 'F') {
        v = v * 16 + static_cast<uint64_t>(d - 'A' + 10);
      } else {
        break;
      }
    }
  } else if (c[0] == '0' && c[1] >= '0' && c[1] <= '7') {
    for (; *c >= '0' && *c <= '7'; ++c) v = v * 8 + static_cast<uint64_t>(*c - '0');
  } else {
    for (; IsDigit(*c); ++c) v = v * 10 + static_cast<uint64_t>(*c - '0');
  }
  return static_cast<int64_t>(v);
}

int64_t PrimaryBody(CondEval& e, const char*& c) {
  const char ch = *c;
  if (ch == '(') {
    ++c;
    const int64_t v = OrExpr(e, c);
    SkipBlanks(c);
    if (*c == ')') ++c;
    return v;
  }
  if (IsDigit(ch)) return Number(c);
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_') {
    const char* name = c;
    while (IsNameChar(*c)) ++c;
    const uint64_t length = static_cast<uint64_t>(c - name);
    if (!NameEquals(name, length, "defined")) return Value(e, name, length);
    SkipBlanks(c);
    const bool paren = *c == '(';
    if (paren) {
      ++c;
      SkipBlanks(c);
    }
    const char* tested = c;
    while (IsNameChar(*c)) ++c;
    const uint64_t testedLength = static_cast<uint64_t>(c - tested);
    if (paren) {
      SkipBlanks(c);
      if (*c == ')') ++c;
    }
    return Defined(e, tested, testedLength);
  }
  return 0;
}

// Every operand passes here, so the depth bounds all recursion: a prefix
// operator, a bracket and a symbol value each come through it again.
int64_t Primary(CondEval& e, const char*& c) {
  SkipBlanks(c);
  if (e.depth >= kOperandDepthLimit) {
    e.tooDeep = true;
    return 0;
  }
  ++e.depth;
  int64_t v;
  const char op = *c;
  if (op == '!' || op == '~' || op == '-' || op == '+') {
    ++c;
    const uint64_t operand = static_cast<uint64_t>(Primary(e, c));
    switch (op) {
      case '!': v = operand == 0 ? 1 : 0; break;
      case '~': v = static_cast<int64_t>(~operand); break;
      case '-': v = static_cast<int64_t>(0 - operand); break;
      default: v = static_cast<int64_t>(operand); break;
    }
  } else {
    v = PrimaryBody(e, c);
  }
  --e.depth;
  return v;
}

int64_t MultiplicativeExpr(CondEval& e, const char*& c) {
  int64_t v = Primary(e, c);
  for (;;) {
    SkipBlanks(c);
    const char op = *c;
    if (op != '*' && op != '/' && op != '%') return v;
    ++c;
    const int64_t r = Primary(e, c);
    if (op == '*') {
      v = static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(r));
    } else if (r == 0) {
      v = 0;
    } else if (r == -1) {
      // The one quotient that does not fit: the most negative value / -1
      // wraps to itself, and every remainder by -1 is 0.
      v = op == '/' ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : 0;
    } else {
      v = op == '/' ? v / r : v % r;
    }
  }
}

int64_t AdditiveExpr(CondEval& e, const char*& c) {
  int64_t v = MultiplicativeExpr(e, c);
  for (;;) {
    SkipBlanks(c);
    const char op = *c;
    if (op != '+' && op != '-') return v;
    ++c;
    const uint64_t r = static_cast<uint64_t>(MultiplicativeExpr(e, c));
    const uint64_t l = static_cast<uint64_t>(v);
    v = static_cast<int64_t>(op == '+' ? l + r : l - r);
  }
}

int64_t RelationalExpr(CondEval& e, const char*& c) {
  int64_t v = AdditiveExpr(e, c);
  for (;;) {
    SkipBlanks(c);
    int op;  // 1 <=, 2 >=, 3 <, 4 >
    if (c[0] == '<' && c[1] == '=') {
      op = 1;
    } else if (c[0] == '>' && c[1] == '=') {
      op = 2;
    } else if (c[0] == '<' && c[1] != '<') {
      op = 3;
    } else if (c[0] == '>' && c[1] != '>') {
      op = 4;
    } else {
      return v;
    }
    c += op <= 2 ? 2 : 1;
    const int64_t r = AdditiveExpr(e, c);
    switch (op) {
      case 1: v = v <= r; break;
      case 2: v = v >= r; break;
      case 3: v = v < r; break;
      default: v = v > r; break;
    }
  }
}

int64_t EqualityExpr(CondEval& e, const char*& c) {
  int64_t v = RelationalExpr(e, c);
  for (;;) {
    SkipBlanks(c);
    const bool eq = c[0] == '=' && c[1] == '=';
    if (!eq && !(c[0] == '!' && c[1] == '=')) return v;
    c += 2;
    const int64_t r = RelationalExpr(e, c);
    v = eq ? v == r : v != r;
  }
}

int64_t AndExpr(CondEval& e, const char*& c) {
  int64_t v = EqualityExpr(e, c);
  for (;;) {
    SkipBlanks(c);
    if (!(c[0] == '&' && c[1] == '&')) return v;
    c += 2;
    const int64_t r = EqualityExpr(e, c);  // both sides are always evaluated
    v = v != 0 && r != 0;
  }
}

int64_t OrExpr(CondEval& e, const char*& c) {
  int64_t v = AndExpr(e, c);
  for (;;) {
    SkipBlanks(c);
    if (!(c[0] == '|' && c[1] == '|')) return v;
    c += 2;
    const int64_t r = AndExpr(e, c);
    v = v != 0 || r != 0;
  }
}

// ---- Reading the line and deciding --------------------------------------------------

// The rest of the line, up to end, into the buffer: a line comment ends it,
// a block comment (closed or ended by the line) becomes one blank.
void CopyConditionLine(const char* text, const char* end, char* out) {
  uint64_t n = 0;
  const char* q = text;
  while (q < end && n < kConditionBuffer - 1) {
    const char ch = *q;
    if (ch == 0 || ch == '\n' || ch == '\r') break;
    if (ch == '/' && q + 1 < end && q[1] == '/') break;
    if (ch == '/' && q + 1 < end && q[1] == '*') {
      q += 2;
      while (q < end && *q != 0 && *q != '\n' && *q != '\r' &&
             !(*q == '*' && q + 1 < end && q[1] == '/')) {
        ++q;
      }
      if (q < end && *q == '*') q += 2;
      out[n++] = ' ';
      continue;
    }
    out[n++] = ch;
    ++q;
  }
  out[n] = 0;
}

void StartSkip(TPardex* p, CondRecord* record) {
  BeginMark(p->scanner);
  p->skipMode = kSkipBranch;
  record->skipping = 1;
}

// "Warning: <file>: #if at line N: <what>", printed as the unterminated-#if
// warning is.
void WarnConditionLine(TPardex* p, const char* directive, const char* what) {
  TSyntax* s = p->scanner;
  auto* text = static_cast<char*>(PgAllocSized(4000));
  auto* line = static_cast<char*>(PgAllocSized(4100));
  const char* file = s->fileName != nullptr ? s->fileName : "?";
  PrintfToString(text, "%m'4000'%s: #%s at line %d: %s", file, directive, s->line, what);
  PrintfToString(line, "%m'4100'Warning: %s\n", text);
  CompilerPrint(line);
  PgFreeSized(line);
  PgFreeSized(text);
}

// "... the condition stops before '<rest>', the rest of the line is ignored".
void WarnConditionStop(TPardex* p, const char* directive, char* rest) {
  uint64_t n = PrsStrLen(rest);
  while (n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t')) rest[--n] = 0;
  auto* what = static_cast<char*>(PgAllocSized(2000));
  PrintfToString(what, "%m'2000'the condition stops before '%s%q, the rest of the line is ignored",
                 rest);
  WarnConditionLine(p, directive, what);
  PgFreeSized(what);
}

// "... the condition nests deeper than 255 levels and is taken as false".
void WarnConditionTooDeep(TPardex* p, const char* directive) {
  char what[96];
  PrintfToString(what, "%m'96'the condition nests deeper than %d levels and is taken as false",
                 static_cast<int>(kOperandDepthLimit - 1));
  WarnConditionLine(p, directive, what);
}

}  // namespace

void FreeSymbolRecord(SymbolRecord* r) {
  if (r->name != nullptr) FreeCh(reinterpret_cast<uint64_t*>(&r->name));
  if (r->value != nullptr) FreeCh(reinterpret_cast<uint64_t*>(&r->value));
  for (ParamRecord* param = r->firstParam; param != nullptr;) {
    ParamRecord* next = param->next;
    if (param->name != nullptr) FreeCh(reinterpret_cast<uint64_t*>(&param->name));
    if (param->argText != nullptr) FreeCh(reinterpret_cast<uint64_t*>(&param->argText));
    FreeS(param);
    param = next;
  }
  FreeS(r);
}

// ---- Target settings --------------------------------------------------------------

TargetSettings g_TargetSettings = kLinuxX64;

void ResetTargetSettings() { g_TargetSettings = kLinuxX64; }

namespace {
bool Named(const char* value, const char* name) { return NameEquals(value, PrsStrLen(value), name); }
}  // namespace

int64_t ApplyTargetSwitch(const char* value) {
  TargetSettings& t = g_TargetSettings;
  if (value == nullptr) return 0;
  if (Named(value, "linux")) {
    t.targetOs = 1;
  } else if (Named(value, "windows")) {
    t.targetOs = 2;
  } else if (Named(value, "macos")) {
    t.targetOs = 3;
    t.targetWin = 0;
    t.targetLin = 1;
  } else if (Named(value, "ios") || Named(value, "android")) {
    t.targetOs = Named(value, "ios") ? 5 : 4;
    t.targetArch = 2;
    t.targetM64 = 1;
    t.targetArm = 1;
    t.targetWin = 0;
    t.targetLin = 1;
  } else {
    return 0;
  }
  return 1;
}

int64_t ApplyArchSwitch(const char* value) {
  TargetSettings& t = g_TargetSettings;
  if (value == nullptr) return 0;
  if (Named(value, "win")) {
    t.targetWin = 1;
    t.targetLin = 0;
  } else if (Named(value, "lin")) {
    t.targetLin = 1;
    t.targetWin = 0;
  } else if (Named(value, "x64")) {
    t.targetArch = 1;
    t.targetM64 = 1;
    t.targetArm = 0;
  } else if (Named(value, "arm64")) {
    t.targetArch = 2;
    t.targetM64 = 1;
    t.targetArm = 1;
  } else if (Named(value, "linux") || Named(value, "windows")) {
    return 0;
  } else {
    return ApplyTargetSwitch(value);
  }
  return 1;
}

// ---- Entries ----------------------------------------------------------------------

int64_t StdPlatformSymbol(const char* name, uint64_t length) {
  const TargetSettings& t = g_TargetSettings;
  if (NameEquals(name, length, "__linux__")) {
    return t.targetOs != 2 && t.targetOs != 3 && t.targetOs != 5 ? 1 : 0;
  }
  if (NameEquals(name, length, "__x86_64__") || NameEquals(name, length, "__amd64__")) {
    return t.targetM64 == 1 && t.targetArch != 2 ? 1 : 0;
  }
  if (NameEquals(name, length, "__aarch64__")) return t.targetArch == 2 ? 1 : 0;
  return -1;
}

int64_t EvalOrExpr(TPardex* parser, const char** cursor) {
  CondEval e{parser, 0, 0, false, false};
  const int64_t value = OrExpr(e, *cursor);
  return e.tooDeep ? 0 : value;
}

int64_t EvalCondition(TPardex* parser, const char* text) {
  const char* cursor = text;
  return EvalOrExpr(parser, &cursor) != 0 ? 1 : 0;
}

int64_t IsSymbolDefined(TPardex* parser, const char* name, uint64_t length) {
  CondEval e{parser, 0, 0, false, false};
  return Defined(e, name, length);
}

int64_t SymbolValue(TPardex* parser, const char* name, uint64_t length) {
  CondEval e{parser, 0, 0, false, false};
  const int64_t value = Value(e, name, length);
  return e.tooDeep ? 0 : value;
}

// The scanner is not moved: it goes on over the same line, as skipped text
// or (a true condition) as a line mark that ends by itself at the line end.
int64_t EvaluateIfLine(TPardex* parser, const char* text, const char* directive) {
  TSyntax* s = parser->scanner;
  char condition[kConditionBuffer];
  const char* end = s->buffer + s->bufferLength;
  CopyConditionLine(text < end ? text : end, end, condition);
  PushContext(s, parser->ctxSkipBranch, 0);
  CondRecord* top = OpenIfs(parser);
  if (top == nullptr) return ScanDone;
  if (top->taken == 1) {
    StartSkip(parser, top);
    return ScanDone;
  }
  const char* cursor = condition;
  CondEval e{parser, 0, 0, false, false};
  int64_t value = OrExpr(e, cursor);
  SkipBlanks(cursor);
  if (e.tooDeep) {
    value = 0;
    WarnConditionTooDeep(parser, directive);
  } else if (*cursor != 0) {
    WarnConditionStop(parser, directive, condition + (cursor - condition));
  }
  if (value != 0) {
    top->taken = 1;
    BeginLineMark(s);
    s->markMode = 2;
  } else {
    StartSkip(parser, top);
  }
  return ScanDone;
}

int64_t TestDirectiveName(TPardex* parser, const char* word, uint64_t length) {
  TSyntax* s = parser->scanner;
  PopContext(s, 1);
  PushContext(s, parser->ctxSkipBranch, 0);
  CondRecord* top = OpenIfs(parser);
  if (top == nullptr) return ScanDone;

  if (top->kind == CondKind::Undef) {
    for (SymbolRecord** link = &SymbolList(parser); *link != nullptr; link = &(*link)->next) {
      if (FoldedEquals(word, length, (*link)->name)) {
        RemoveSymbol(parser, link);
        break;
      }
    }
    OpenIfs(parser) = top->prev;
    FreeS(top);
    return ScanDone;
  }
  if (top->taken == 1) {
    StartSkip(parser, top);
    return ScanDone;
  }

  bool defined = false;
  if (parser->frontContext->Preprocessor.reincludeMode != 1) {
    for (SymbolRecord* r = SymbolList(parser); r != nullptr && !defined; r = r->next) {
      defined = FoldedEquals(word, length, r->name);
    }
  }
  if (!defined) {
    const int index = PredefinedIndex(word, length, true);
    defined = (index >= 0 && PredefinedDefined(index)) || StdPlatformSymbol(word, length) == 1;
  }
  if (defined == (top->kind == CondKind::If)) {
    top->taken = 1;
  } else {
    StartSkip(parser, top);
  }
  return ScanDone;
}

}  // namespace zav
