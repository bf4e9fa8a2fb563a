// Preprocessor symbols: define, define_f and #undef, the value texts they
// collect, their expansion as nested source, and the process-wide symbols
// of the command line.
//
// A symbol is a SymbolRecord on the parser's defineList, newest first; the
// list of every compilation ends in the process-wide records, which belong
// to the process: a compilation never frees, relinks or changes them (an
// #undef of one copies what stands before it instead). There is no
// preprocessing pass: a use of a symbol scans its value text as nested
// source in place of the word, with the same parser, contexts and
// handlers, and the scanner's state is put back whatever the text did.
//
// Value texts are marked spans of the scanner. The span of a define begins
// where its name ended (on the name's last byte, as every span begun at a
// word end), so the value is the span without its first two bytes: the
// name's last byte and the separator after it. The span of a define_f body
// begins at its "{", so the body is the span without its first byte.
#include <atomic>

#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"
#include "text/text.h"

namespace zav {

SymbolGlobals g_Symbols = {};

namespace {

constexpr uint64_t kLabelBuffer = 400;    // "Def: %s" and the refusals of an expansion
constexpr char kCommandLine[] = "<command line>";

// A chunk text of n bytes and a NUL owned through the string variable at
// *field (an earlier text there is freed first).
char* SetChunk(char** field, const char* text, uint64_t n) {
  auto* variable = reinterpret_cast<uint64_t*>(field);
  if (*variable != 0) FreeCh(variable);
  char* chunk = AllocCh(variable, static_cast<int64_t>(n + 1));
  if (n != 0) PrsCopyBytes(chunk, text, n);
  chunk[n] = 0;
  return chunk;
}

// The file name of a define's scanned text is its label ("Def: NAME").
// The block nodes and records made while the text is scanned keep that
// name for as long as the parse, and the diagnostics after it, need them,
// so each label is kept once for the whole process. The labels lie in
// lists by a hash of their text, so that a script with many defines does
// not search every label at each use. Parses on several threads push onto
// a list without a lock: a label is only ever added, and a push that finds
// the head moved looks through the newer labels before it tries again.
struct KeptLabel {
  KeptLabel* next;
  char text[1];
};
constexpr uint64_t kLabelLists = 1024;  // a power of two
std::atomic<KeptLabel*> g_KeptLabels[kLabelLists]{};

std::atomic<KeptLabel*>& LabelList(const char* text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) h = (h ^ *c) * 0x100000001b3ull;
  return g_KeptLabels[(h ^ (h >> 32)) & (kLabelLists - 1)];
}

bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

const char* KeepLabel(const char* format, const char* name) {
  char text[kLabelBuffer];
  PrintfToString(text, format, name);
  std::atomic<KeptLabel*>& list = LabelList(text);
  KeptLabel* head = list.load(std::memory_order_acquire);
  const KeptLabel* searched = nullptr;  // the labels from here on are known not to match
  KeptLabel* k = nullptr;
  for (;;) {
    for (const KeptLabel* e = head; e != searched; e = e->next) {
      if (!SameText(e->text, text)) continue;
      if (k != nullptr) FreeBlock(k);  // never published
      return e->text;
    }
    if (k == nullptr) {
      const uint64_t n = PrsStrLen(text);
      k = static_cast<KeptLabel*>(AllocS(static_cast<int64_t>(sizeof(KeptLabel) + n)));
      PrsCopyBytes(k->text, text, n + 1);
    }
    searched = head;
    k->next = head;
    if (list.compare_exchange_weak(head, k, std::memory_order_release, std::memory_order_acquire)) {
      return k->text;
    }
  }
}

void FreeChunk(char** field) {
  auto* variable = reinterpret_cast<uint64_t*>(field);
  if (*variable != 0) FreeCh(variable);
}

SymbolRecord* NewSymbol(const char* name, uint64_t n, const char* fileName, int32_t line) {
  auto* record = decl::NewRecord<SymbolRecord>();
  SetChunk(&record->name, name, n);
  record->fileName = fileName;
  record->line = line;
  return record;
}

// A private copy of a process-wide record, parameters and all.
SymbolRecord* CopySymbol(const SymbolRecord* from) {
  SymbolRecord* copy = NewSymbol(from->name, PrsStrLen(from->name), from->fileName, from->line);
  if (from->value != nullptr) SetChunk(&copy->value, from->value, PrsStrLen(from->value));
  copy->library = from->library;
  for (const ParamRecord* p = from->firstParam; p != nullptr; p = p->next) {
    auto* param = decl::NewRecord<ParamRecord>();
    SetChunk(&param->name, p->name, PrsStrLen(p->name));
    if (p->argText != nullptr) SetChunk(&param->argText, p->argText, PrsStrLen(p->argText));
    if (copy->lastParam == nullptr) {
      copy->firstParam = param;
    } else {
      copy->lastParam->next = param;
    }
    copy->lastParam = param;
  }
  return copy;
}

// The value of the symbol being defined, the newest of the parser's own.
void StoreValue(TPardex* p, const char* text, uint64_t n, bool clean) {
  SymbolRecord* head = SymbolList(p);
  if (head == nullptr || IsGlobalSymbol(head) == 1) return;
  char* value = SetChunk(&head->value, text, n);
  if (clean) CleanDefineBody(value);
}

void ClearArguments(SymbolRecord* symbol) {
  for (ParamRecord* param = symbol->firstParam; param != nullptr; param = param->next) {
    FreeChunk(&param->argText);
  }
}

// A new use of a define: no place of it is reported yet.
void ForgetReportedPlaces(ReportedPlaces& x) {
  if (x.used == 0) return;
  for (uint64_t i = 0; i < x.capacity; ++i) x.slots[i] = ReportedPlace{};
  x.used = 0;
}

void ReleaseReportedPlaces(ReportedPlaces& x) {
  if (x.slots != nullptr) FreeBlock(x.slots);
  x = ReportedPlaces{};
}

uint64_t PlaceHash(const char* file, int64_t line) {
  uint64_t h = (reinterpret_cast<uint64_t>(file) ^ (static_cast<uint64_t>(line) * 0x9e3779b97f4a7c15ull));
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 32);
}

// The text of a record (a define's value, a parameter's argument) scanned
// in place of the word. The nested scan shares the parser, its contexts and
// its statement; the scanner's buffer, length, offset, lines, file name,
// word end and NUL handling are put back afterwards. A span the text opened
// and did not close cannot point into the text once it is left: it goes on
// in the outer text from the word's place.
// Reports an expansion of name refused: format holds one %s for the name.
void ReportRefusedExpansion(TSyntax* s, const char* format, const char* name) {
  auto* message = static_cast<char*>(PgAllocSized(kLabelBuffer));
  PrintfToString(message, format, name != nullptr ? name : "");
  ReportUnexpected(s, message);
  PgFreeSized(message);
}

int64_t ScanDefineText(TPardex* p, const char* name, char* text, SymbolRecord* symbol,
                       const char* format) {
  TSyntax* s = p->scanner;
  SymbolExpansion& g = p->frontContext->Symbols;
  if (symbol != nullptr && g.expandDepth >= kExpandStackDepth) {
    ReportRefusedExpansion(s, "%m'400'Defines nested more than 64 deep: %s is not expanded", name);
    return ScanError;
  }
  if (g.expandDepth == 0) {
    g.nestedBytes = 0;
    g.nestedRefused = false;
  } else {
    const uint64_t n = text != nullptr ? PrsStrLen(text) : 0;
    if (n > kExpandTextBytes - g.nestedBytes) {
      if (!g.nestedRefused) {
        g.nestedRefused = true;
        ReportRefusedExpansion(s, "%m'400'Defines expand to more than 4 MB of text: %s is not expanded", name);
      }
      return ScanError;
    }
    g.nestedBytes += n;
  }

  void* savedSymbol = p->macroExpansion;
  p->macroExpansion = symbol;
  const bool markedBefore = s->marking != 0;
  const uint64_t errorsBefore = g_ScannerCounters.syntaxErrorCount;
  const words::NestedScanState saved = words::SaveScanState(s);
  const bool relabelled = g.keepSourcePos != 1;
  if (relabelled) {
    if (p->relabelledScans++ == 0) {
      p->defineUseLine = static_cast<uint32_t>(s->line);
      ForgetReportedPlaces(g.reported);
    }
    s->fileName = KeepLabel(format, name != nullptr ? name : "");
    s->line = 0;
  }
  const bool pushed = symbol != nullptr;
  if (pushed) g.expandStack[g.expandDepth++] = symbol;
  char empty[1] = {0};
  words::ScanNestedText(s, text != nullptr ? text : empty);
  if (pushed) --g.expandDepth;
  if (relabelled) --p->relabelledScans;
  const uint8_t innerOk = s->scanOk;
  words::RestoreScanState(s, saved);
  if (!markedBefore && s->marking != 0) s->markOffset = static_cast<int32_t>(s->offset);
  p->macroExpansion = savedSymbol;
  return g_ScannerCounters.syntaxErrorCount != errorsBefore || innerOk == 0 ? ScanError
                                                                           : ScanDone;
}

}  // namespace

// ---- The index of define names ----------------------------------------------------

namespace {

constexpr uint64_t kWalkedDefines = 16;  // records walked before the index is asked
constexpr uint64_t kFirstNameSlots = 64;

uint64_t NameHash(const char* name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const auto* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) h = (h ^ *c) * 0x100000001b3ull;
  return h | 1;  // never 0, the mark of a free slot
}

void ClearNames(DefineNameIndex& x) {
  if (x.slots != nullptr) FreeBlock(x.slots);
  x = DefineNameIndex{};
}

// The record goes in unless this pass has already put a newer record of
// its name there (a pass walks from the head, newest first).
bool PutName(DefineNameIndex& x, SymbolRecord* r) {
  if (r->name == nullptr) return true;
  if ((x.used + 1) * 2 > x.capacity) {
    const uint64_t capacity = x.capacity == 0 ? kFirstNameSlots : x.capacity * 2;
    auto* slots = static_cast<DefineNameSlot*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(DefineNameSlot)), 0));
    if (slots == nullptr) return false;
    for (uint64_t i = 0; i < x.capacity; ++i) {
      const DefineNameSlot& e = x.slots[i];
      if (e.hash == 0) continue;
      for (uint64_t j = e.hash & (capacity - 1);; j = (j + 1) & (capacity - 1)) {
        if (slots[j].hash != 0) continue;
        slots[j] = e;
        break;
      }
    }
    if (x.slots != nullptr) FreeBlock(x.slots);
    x.slots = slots;
    x.capacity = capacity;
  }
  const uint64_t h = NameHash(r->name);
  for (uint64_t i = h & (x.capacity - 1);; i = (i + 1) & (x.capacity - 1)) {
    DefineNameSlot& e = x.slots[i];
    if (e.hash == 0) {
      e = {h, r, x.pass};
      ++x.used;
      return true;
    }
    if (e.hash == h && SameText(e.record->name, r->name)) {
      if (e.pass != x.pass) e = {h, r, x.pass};
      return true;
    }
  }
}

// The records in front of the known head go in; a walk that never meets
// the known head (a list changed behind its head) indexes the list again.
bool FollowNames(DefineNameIndex& x, SymbolRecord* head) {
  for (int round = 0; round < 2; ++round) {
    const SymbolRecord* r = head;
    while (r != nullptr && r != x.knownHead) r = r->next;
    if (r != x.knownHead) {
      ClearNames(x);
      continue;
    }
    ++x.pass;
    for (SymbolRecord* e = head; e != x.knownHead; e = e->next) {
      if (!PutName(x, e)) return false;
    }
    x.knownHead = head;
    return true;
  }
  return false;
}

}  // namespace

SymbolRecord* NewestSymbolNamed(TPardex* parser, const char* name) {
  SymbolRecord* r = SymbolList(parser);
  for (uint64_t n = 0; r != nullptr && n < kWalkedDefines; ++n, r = r->next) {
    if (decl::NameEquals(r->name, name)) return r;
  }
  if (r == nullptr || name == nullptr) return nullptr;
  DefineNameIndex& x = parser->frontContext->Symbols.names;
  SymbolRecord* head = SymbolList(parser);
  if (!x.failed && x.knownHead != head && !FollowNames(x, head)) {
    ClearNames(x);
    x.failed = true;
  }
  if (x.failed || x.capacity == 0) {
    while (r != nullptr && !decl::NameEquals(r->name, name)) r = r->next;
    return r;
  }
  const uint64_t h = NameHash(name);
  for (uint64_t i = h & (x.capacity - 1);; i = (i + 1) & (x.capacity - 1)) {
    const DefineNameSlot& e = x.slots[i];
    if (e.hash == 0) return nullptr;
    if (e.hash == h && SameText(e.record->name, name)) return e.record;
  }
}

void ReleaseDefineNames(TPardex* parser) {
  if (parser->frontContext == nullptr) return;
  ClearNames(parser->frontContext->Symbols.names);
  ReleaseReportedPlaces(parser->frontContext->Symbols.reported);
}

int64_t ReportedInDefineUse(TExprParser* parser, const char* file, int64_t line) {
  auto* p = dynamic_cast<TPardex*>(parser);
  if (p == nullptr || p->relabelledScans <= 0 || p->frontContext == nullptr || file == nullptr) return 0;
  ReportedPlaces& x = p->frontContext->Symbols.reported;
  if ((x.used + 1) * 2 > x.capacity) {
    const uint64_t capacity = x.capacity == 0 ? 64 : x.capacity * 2;
    auto* slots = static_cast<ReportedPlace*>(AllocSFill(static_cast<int64_t>(capacity * sizeof(ReportedPlace)), 0));
    if (slots == nullptr) return 0;  // no room to remember it: the message is printed
    for (uint64_t i = 0; i < x.capacity; ++i) {
      const ReportedPlace& e = x.slots[i];
      if (e.file == nullptr) continue;
      uint64_t j = PlaceHash(e.file, e.line) & (capacity - 1);
      while (slots[j].file != nullptr) j = (j + 1) & (capacity - 1);
      slots[j] = e;
    }
    if (x.slots != nullptr) FreeBlock(x.slots);
    x.slots = slots;
    x.capacity = capacity;
  }
  for (uint64_t i = PlaceHash(file, line) & (x.capacity - 1);; i = (i + 1) & (x.capacity - 1)) {
    ReportedPlace& e = x.slots[i];
    if (e.file == file && e.line == line) return 1;
    if (e.file != nullptr) continue;
    e = {file, line};
    ++x.used;
    return 0;
  }
}

// ---- The process-wide symbols ------------------------------------------------------

SymbolRecord* AddGlobalSymbol(const char* name, const char* value, const char* fileName,
                              int32_t line) {
  SymbolRecord* record = NewSymbol(name, PrsStrLen(name), fileName, line);
  SetChunk(&record->value, value, PrsStrLen(value));
  record->next = g_Symbols.globalSymbols;
  g_Symbols.globalSymbols = record;
  return record;
}

int64_t AddCommandLineDefine(const char* text, int64_t quote) {
  if (text == nullptr) return 0;
  uint64_t eq = 0;
  while (text[eq] != 0 && text[eq] != '=') ++eq;
  if (text[eq] != '=' || eq == 0) return 0;
  const char* value = text + eq + 1;
  const uint64_t n = PrsStrLen(value);
  SymbolRecord* record = NewSymbol(text, eq, kCommandLine, 0);
  if (quote == 1) {
    char* chunk = AllocCh(reinterpret_cast<uint64_t*>(&record->value), static_cast<int64_t>(n + 3));
    chunk[0] = '"';
    PrsCopyBytes(chunk + 1, value, n);
    chunk[n + 1] = '"';
    chunk[n + 2] = 0;
  } else {
    SetChunk(&record->value, value, n);
  }
  record->next = g_Symbols.globalSymbols;
  g_Symbols.globalSymbols = record;
  return 1;
}

int64_t IsGlobalSymbol(const SymbolRecord* record) {
  for (const SymbolRecord* r = g_Symbols.globalSymbols; r != nullptr; r = r->next) {
    if (r == record) return 1;
  }
  return 0;
}

void ReleaseGlobalSymbols() {
  SymbolRecord* r = g_Symbols.globalSymbols;
  g_Symbols.globalSymbols = nullptr;
  while (r != nullptr) {
    SymbolRecord* next = r->next;
    FreeSymbolRecord(r);
    r = next;
  }
}

void RemoveSymbol(TPardex* parser, SymbolRecord** link) {
  SymbolRecord* found = *link;
  ClearNames(parser->frontContext->Symbols.names);  // the list changes behind its head
  if (IsGlobalSymbol(found) == 0) {
    *link = found->next;
    FreeSymbolRecord(found);
    return;
  }
  SymbolRecord** boundary = &SymbolList(parser);
  while (*boundary != nullptr && IsGlobalSymbol(*boundary) == 0) boundary = &(*boundary)->next;
  SymbolRecord* shared = *boundary;
  SymbolRecord** tail = boundary;
  for (SymbolRecord* r = shared; r != nullptr && r != found; r = r->next) {
    SymbolRecord* copy = CopySymbol(r);
    *tail = copy;
    tail = &copy->next;
  }
  *tail = found->next;
}

// ---- define, define_f and #undef ---------------------------------------------------

// In a marked span that is no string or comment (a value text, a define_f
// body, a query text) define is refused even after a "#".
int64_t OnDefine(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  const uint64_t c = record->context;
  if (p->skipMode == kSkipBranch) {
    if (c == p->ctxDirective) PopContext(record, 1);
    return ScanDone;
  }
  if (InTextOrComment(p, c)) return ScanPass;
  if ((c != 1 && c != p->ctxDirective) || record->marking != 0) {
    return ReportUnexpected(record, "Unexpected Directive: 'define'");
  }
  PushContext(record, p->ctxDefine, 0);
  return ScanDone;
}

int64_t OnDefineF(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (record->context != 1) return ReportUnexpected(record, "Unexpected Directive: 'define_f'");
  PushContext(record, p->ctxDefine, 1);
  return ScanDone;
}

// The name that follows goes to the name test of the conditions, which
// removes the symbol and pops the record.
int64_t OnUndef(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (p->skipMode == kSkipBranch) return ScanPass;
  if (record->context != p->ctxDirective) {
    return ReportUnexpected(record, "Unexpected reserved word: 'undef'");
  }
  PopContext(record, 1);
  PushContext(record, p->ctxDirectiveName, 0);
  PushCondRecord(p, CondKind::Undef);
  return ScanDone;
}

// A ";" after a "#" define ends the directive line with the value: the rest
// of the line is read as source.
int64_t FinishDefineValue(TSyntax* record) {
  TPardex* p = PardexOf(record);
  uint64_t span = 0;
  const char* start = EndMark(record, &span);
  StoreValue(p, start + 2, span > 2 ? span - 2 : 0, true);
  PopContext(record, 1);
  if (record->context == p->ctxDirective) PopContext(record, 1);
  p->onDirectiveLine = 0;
  return ScanDone;
}

int64_t CloseDefineFuncBody(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (p->depth != 0) {
    --p->depth;
    return ScanDone;
  }
  PopContext(record, 1);
  uint64_t span = 0;
  const char* start = EndMark(record, &span);
  StoreValue(p, start + 1, span > 0 ? span - 1 : 0, false);
  return ScanDone;
}

// One pass with a read and a write index; the text only shrinks.
void CleanDefineBody(char* text) {
  uint64_t r = 0;
  uint64_t w = 0;
  while (text[r] != 0) {
    const char c = text[r];
    if (c == '/' && text[r + 1] == '*') {
      uint64_t q = r + 2;
      while (text[q] != 0 && !(text[q] == '*' && text[q + 1] == '/')) ++q;
      if (text[q] == 0) break;
      r = q + 2;
      text[w++] = ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      text[w++] = text[r++];
      while (text[r] != 0 && text[r] != c) {
        if (text[r] == '\\' && text[r + 1] != 0) text[w++] = text[r++];
        text[w++] = text[r++];
      }
      if (text[r] == 0) break;
      text[w++] = text[r++];
      continue;
    }
    text[w++] = text[r++];
  }
  while (w > 0 && (text[w - 1] == ' ' || text[w - 1] == '\t')) --w;
  text[w] = 0;
}

// ---- Expansion ------------------------------------------------------------------------

int64_t ExpandSymbol(TPardex* parser, SymbolRecord* record) {
  return ScanDefineText(parser, record->name, record->value, record, "%m'400'Def: %s");
}

// Parameter names are not replaced inside an argument's text.
int64_t ExpandDefineParam(TPardex* parser, ParamRecord* param) {
  return ScanDefineText(parser, param->name, param->argText, nullptr, "%m'400'Def parm: %s");
}

int64_t IsMacroExpanding(TPardex* p, const SymbolRecord* record) {
  for (int64_t i = 0; i < p->frontContext->Symbols.expandDepth; ++i) {
    if (p->frontContext->Symbols.expandStack[i] == record) return 1;
  }
  return 0;
}

// ---- The brackets of define_f and of its uses -------------------------------------

// At the "(" of a use the arguments of an earlier use are dropped, so a
// parameter that gets no argument scans as nothing.
int64_t DefineOpenBracket(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxMacroDefName && record->contextData == 1) {
    PopContext(record, 1);
    PushContext(record, p->ctxMacroDefParams, 0);
    return ScanDone;
  }
  if (record->context == p->ctxMacroUseName) {
    PopContext(record, 1);
    PushContext(record, p->ctxMacroUseArgs, 0);
    auto* symbol = reinterpret_cast<SymbolRecord*>(p->macroUse);
    if (symbol != nullptr) ClearArguments(symbol);
    return ScanDone;
  }
  return ScanPass;
}

int64_t DefineComma(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxMacroDefParamRead) {
    PopContext(record, 1);
    PushContext(record, p->ctxMacroDefParams, 0);
    return ScanDone;
  }
  if (record->context == p->ctxMacroUseArgRead) {
    PopContext(record, 1);
    PushContext(record, p->ctxMacroUseArgs, 0);
    return ScanDone;
  }
  return ScanPass;
}

// Fewer arguments than parameters are reported as more are; the symbol is
// expanded all the same.
int64_t DefineCloseBracket(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (record->context == p->ctxMacroDefParamRead) {
    PopContext(record, 1);
    PushContext(record, p->ctxMacroBody, 0);
    return ScanDone;
  }
  if (record->context != p->ctxMacroUseArgRead) return ScanPass;
  PopContext(record, 1);
  auto* symbol = reinterpret_cast<SymbolRecord*>(p->macroUse);
  p->macroUse = 0;
  ParamRecord* unbound = p->macroArgCursor;
  p->macroArgCursor = nullptr;
  if (symbol == nullptr) return ScanDone;
  if (unbound != nullptr) {
    ReportNameError(p, "Incorrect definition parameters number", unbound->name);
  }
  const int64_t r = ExpandSymbol(p, symbol);
  return unbound != nullptr ? ScanError : r;
}

int64_t DefineOpenBrace(TSyntax* record) {
  TPardex* p = PardexOf(record);
  if (record->context != p->ctxMacroBody) return ScanPass;
  PopContext(record, 1);
  PushContext(record, p->ctxMacroText, 0);
  BeginMark(record);
  return ScanDone;
}

}  // namespace zav
