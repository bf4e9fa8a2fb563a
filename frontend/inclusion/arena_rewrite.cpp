// The arena-pointer rewriting (see arena_rewrite.h) and the keywords ar_new
// and ar_ptr.
//
// A rewriting is three linear passes over the input text: the pre-check
// (returns at the first hit), the recording pass (declarations and the
// arena-pointer members of struct bodies, with their scopes) and the output
// pass (declarations become QWORD v, access chains explicit arithmetic).
// Every position the passes record or compare is an offset into the input
// text. Comments and quoted literals are stepped over whole by both passes,
// so nothing inside them is parsed. The output and the text of a chain grow
// as they need; a heap refusal leaves the text as it was.
#include "frontend/inclusion/arena_rewrite.h"

#include <cstring>

#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "memory/heaps.h"
#include "platform/host.h"

namespace zav {

namespace {
// The scanner's base context: file and statement level, nothing pushed.
constexpr uint64_t kFileLevelContext = 1;
}  // namespace

namespace {

bool NamesEqual(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

void CopyArenaName(char* destination, const char* name) {
  uint64_t i = 0;
  for (; i + 1 < kArenaNameSize && name[i] != 0; ++i) destination[i] = name[i];
  destination[i] = 0;
}

// Reads the word characters at the position (the first 63 stored).
uint64_t ReadIdent(const char* t, uint64_t n, uint64_t p, char* buffer) {
  uint64_t stored = 0;
  while (p < n && IsWordChar(static_cast<unsigned char>(t[p])) == 1) {
    if (stored + 1 < kArenaNameSize) buffer[stored++] = t[p];
    ++p;
  }
  buffer[stored] = 0;
  return p;
}

bool StartsWord(const char* t, uint64_t p) {
  return IsWordChar(static_cast<unsigned char>(t[p])) == 1 &&
         (p == 0 || IsWordChar(static_cast<unsigned char>(t[p - 1])) == 0);
}

// The position after the quoted literal that starts at p (an unterminated
// one runs to the end).
uint64_t SkipLiteral(const char* t, uint64_t n, uint64_t p) {
  const char quote = t[p++];
  while (p < n && t[p] != quote) p += t[p] == '\\' ? 2 : 1;
  return p < n ? p + 1 : n;
}

// The tables' block, made when the first record is kept (a refusal ends
// the process).
ArenaTables& KeptTables(FrontEndContext& fx) {
  ArenaRewriteState& r = fx.ArenaRewrite;
  if (r.tables == nullptr) r.tables = static_cast<ArenaTables*>(AllocS(sizeof(ArenaTables)));
  return *r.tables;
}

const ArenaVarDecl* FindArenaVar(FrontEndContext& fx, const char* name, uint64_t position) {
  for (uint64_t i = 0; i < fx.ArenaRewrite.varCount; ++i) {
    const ArenaVarDecl& v = fx.ArenaRewrite.tables->vars[i];
    if (NamesEqual(v.name, name) && static_cast<uint64_t>(v.scopeStart) <= position &&
        position < static_cast<uint64_t>(v.scopeEnd)) {
      return &v;
    }
  }
  return nullptr;
}

const ArenaFieldDecl* FindArenaField(FrontEndContext& fx, const char* structName,
                                     const char* fieldName) {
  for (uint64_t i = 0; i < fx.ArenaRewrite.fieldCount; ++i) {
    const ArenaFieldDecl& f = fx.ArenaRewrite.tables->fields[i];
    if (NamesEqual(f.structName, structName) && NamesEqual(f.fieldName, fieldName)) return &f;
  }
  return nullptr;
}

}  // namespace

// The growing text of the rewriting (GrowText, frontend/front_context.h).
bool GrowText::Append(const char* bytes, uint64_t count) {
  if (capacity < length + count + 1) {
    const uint64_t room = capacity * 2 + count + 4096;
    auto* block = static_cast<char*>(platform_malloc(room));
    if (block == nullptr) {
      failed = true;
      return false;
    }
    if (length > 0) std::memcpy(block, text, length);
    if (text != nullptr) platform_free(text);
    text = block;
    capacity = room;
  }
  if (count > 0) std::memcpy(text + length, bytes, count);
  length += count;
  text[length] = 0;
  return true;
}
bool GrowText::Append(const char* s) { return Append(s, std::strlen(s)); }
void GrowText::Release() {
  if (text != nullptr) platform_free(text);
  text = nullptr;
  length = capacity = 0;
}

namespace {

void RewriteAppend(FrontEndContext& fx, const char* bytes, uint64_t count) {
  if (!fx.Out.Append(bytes, count)) fx.ArenaRewrite.failed = 1;
}
void RewriteAppendStr(FrontEndContext& fx, const char* s) {
  if (!fx.Out.Append(s)) fx.ArenaRewrite.failed = 1;
}

// The first byte c in [from, last], or ~0 when there is none.
uint64_t NextByte(const char* t, uint64_t from, uint64_t last, char c) {
  if (from > last) return ~uint64_t{0};
  const void* at = std::memchr(t + from, c, last - from + 1);
  return at != nullptr ? static_cast<uint64_t>(static_cast<const char*>(at) - t) : ~uint64_t{0};
}

// Every word these match starts with 'a' or 'x', so that the search goes
// from one such byte to the next and other bytes are passed over unread.
bool FoundSomething(const char* t, uint64_t n) {
  if (n < 4) return false;
  const uint64_t last = n - 4;  // the last place a four-letter word can start
  uint64_t nextA = NextByte(t, 0, last, 'a');
  uint64_t nextX = NextByte(t, 0, last, 'x');
  for (;;) {
    const uint64_t p = nextA < nextX ? nextA : nextX;
    if (p > last) return false;
    // The byte after it tells the words apart before any is compared: most
    // 'a' and 'x' bytes begin none of them (p + 1 is within the text).
    const char second = t[p + 1];
    if (second == 'p' && (MatchWordAt(t, n, p, "aptr") == 1 || MatchWordAt(t, n, p, "xptr") == 1)) {
      return true;
    }
    if (second == 'r' && MatchWordAt(t, n, p, "arena") == 1) {
      const uint64_t q = SkipBlanksAndComments(t, n, p + 5);
      if (q < n && t[q] == '(') return true;
    }
    if (p == nextA) {
      nextA = NextByte(t, p + 1, last, 'a');
    } else {
      nextX = NextByte(t, p + 1, last, 'x');
    }
  }
}

// The recording pass: arena pointer variables with their scopes, and the
// arena-pointer members of the struct body that is open.
void RecordDeclarations(FrontEndContext& fx, const char* t, uint64_t n) {
  int64_t depth = 0;
  char openStruct[kArenaNameSize] = {0};
  int64_t structDepth = -1;
  char arena[kArenaNameSize], type[kArenaNameSize], name[kArenaNameSize], word[kArenaNameSize];
  uint64_t p = 0;
  while (p < n) {
    const uint64_t skipped = SkipBlanksAndComments(t, n, p);
    if (skipped != p) {
      p = skipped;
      continue;
    }
    const char c = t[p];
    if (c == '"' || c == '\'') {
      p = SkipLiteral(t, n, p);
      continue;
    }
    if (c == '{') {
      ++depth;
      ++p;
      continue;
    }
    if (c == '}') {
      --depth;
      if (depth == structDepth) {
        structDepth = -1;
        openStruct[0] = 0;
      }
      ++p;
      continue;
    }
    if (!StartsWord(t, p)) {
      ++p;
      continue;
    }
    if (MatchWordAt(t, n, p, "struct") == 1) {
      uint64_t q = SkipBlanksAndComments(t, n, p + 6);
      if (q < n && IsWordChar(static_cast<unsigned char>(t[q])) == 1) {
        q = SkipBlanksAndComments(t, n, ReadIdent(t, n, q, word));
        if (q < n && t[q] == '{') {
          CopyArenaName(openStruct, word);
          structDepth = depth;
        }
      }
    }
    int64_t kind = 0;
    const uint64_t end = ParseArenaDecl(t, n, p, arena, type, name, &kind);
    if (end == 0) {
      while (p < n && IsWordChar(static_cast<unsigned char>(t[p])) == 1) ++p;
      continue;
    }
    if (openStruct[0] != 0 && depth == structDepth + 1) {
      if (fx.ArenaRewrite.fieldCount < kArenaTableEntries &&
          FindArenaField(fx, openStruct, name) == nullptr) {
        ArenaFieldDecl& f = KeptTables(fx).fields[fx.ArenaRewrite.fieldCount++];
        CopyArenaName(f.structName, openStruct);
        CopyArenaName(f.fieldName, name);
        CopyArenaName(f.type, type);
        f.kind = kind;
      }
    } else if ((arena[0] != 0 || kind == kArenaResolved) &&
               fx.ArenaRewrite.varCount < kArenaTableEntries) {
      ArenaVarDecl& v = KeptTables(fx).vars[fx.ArenaRewrite.varCount++];
      CopyArenaName(v.name, name);
      CopyArenaName(v.arenaName, arena);
      CopyArenaName(v.type, type);
      v.kind = kind;
      v.scopeStart = static_cast<int64_t>(end);
      v.scopeEnd = static_cast<int64_t>(depth == 0 ? n : FindBlockEnd(t, n, end));
    }
    p = end;
  }
}

// The access chain that starts at the word (record v) ending at wordEnd:
// one step per "->" whose left side is an arena pointer. The position
// after the text the chain took.
uint64_t RewriteChain(FrontEndContext& fx, const char* t, uint64_t n, uint64_t wordEnd,
                      const ArenaVarDecl& v, const char* word) {
  char type[kArenaNameSize], member[kArenaNameSize];
  CopyArenaName(type, v.type);
  int64_t kind = v.kind;
  const char* arena = v.arenaName;
  GrowText e;
  e.Append(word);
  if (e.failed) fx.ArenaRewrite.failed = 1;
  uint64_t consumed = wordEnd;
  for (;;) {
    uint64_t q = SkipBlanksAndComments(t, n, consumed);
    if (q + 1 >= n || t[q] != '-' || t[q + 1] != '>') break;
    q = SkipBlanksAndComments(t, n, q + 2);
    if (q >= n || IsWordChar(static_cast<unsigned char>(t[q])) == 0) break;
    consumed = ReadIdent(t, n, q, member);
    GrowText step;
    if (kind == kArenaResolved) {
      step.Append("((");
      step.Append(type);
      step.Append("*)xptr_resolve(");
      step.Append(e.text, e.length);
      step.Append("))->");
    } else {
      step.Append("((");
      step.Append(type);
      step.Append("*)((");
      step.Append(arena);
      step.Append(")->Mode == 0 ? (");
      step.Append(arena);
      step.Append(")->Base + (");
      step.Append(e.text, e.length);
      step.Append(") : aptr_resolve((");
      step.Append(arena);
      step.Append("), (");
      step.Append(e.text, e.length);
      step.Append("))))->");
    }
    step.Append(member);
    if (step.failed) fx.ArenaRewrite.failed = 1;
    e.Release();
    e = step;
    const ArenaFieldDecl* f = FindArenaField(fx, type, member);
    if (f == nullptr) break;
    CopyArenaName(type, f->type);
    kind = f->kind;
  }
  if (e.text != nullptr) RewriteAppend(fx, e.text, e.length);
  e.Release();
  return consumed;
}

void WriteOutput(FrontEndContext& fx, const char* t, uint64_t n) {
  char arena[kArenaNameSize], type[kArenaNameSize], name[kArenaNameSize], word[kArenaNameSize];
  uint64_t p = 0;
  while (p < n && fx.ArenaRewrite.failed == 0) {
    const char c = t[p];
    if (c == '/' && p + 1 < n && (t[p + 1] == '/' || t[p + 1] == '*')) {
      const uint64_t end = SkipBlanksAndComments(t, n, p);
      RewriteAppend(fx, t + p, end - p);
      p = end;
      continue;
    }
    if (c == '"' || c == '\'') {
      const uint64_t end = SkipLiteral(t, n, p);
      RewriteAppend(fx, t + p, end - p);
      p = end;
      continue;
    }
    if (!StartsWord(t, p)) {
      RewriteAppend(fx, t + p, 1);
      ++p;
      continue;
    }
    int64_t kind = 0;
    const uint64_t declEnd = ParseArenaDecl(t, n, p, arena, type, name, &kind);
    if (declEnd != 0) {
      RewriteAppendStr(fx, "QWORD ");
      RewriteAppendStr(fx, name);
      p = declEnd;
      continue;
    }
    const uint64_t end = ReadIdent(t, n, p, word);
    const ArenaVarDecl* v = FindArenaVar(fx, word, p);
    const bool member = (p >= 1 && t[p - 1] == '.') || (p >= 2 && t[p - 2] == '-' && t[p - 1] == '>');
    if (v != nullptr && !member) {
      const uint64_t q = SkipBlanksAndComments(t, n, end);
      if (q + 1 < n && t[q] == '-' && t[q + 1] == '>') {
        p = RewriteChain(fx, t, n, end, *v, word);
        continue;
      }
    }
    RewriteAppend(fx, t + p, end - p);
    p = end;
  }
}

}  // namespace

int64_t IsWordChar(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
             ? 1
             : 0;
}

int64_t IsBlankChar(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ? 1 : 0; }

uint64_t SkipBlanksAndComments(const char* t, uint64_t n, uint64_t p) {
  while (p < n) {
    if (IsBlankChar(static_cast<unsigned char>(t[p])) == 1) {
      ++p;
    } else if (t[p] == '/' && p + 1 < n && t[p + 1] == '/') {
      while (p < n && t[p] != '\n') ++p;
    } else if (t[p] == '/' && p + 1 < n && t[p + 1] == '*') {
      p += 2;
      while (p + 1 < n && !(t[p] == '*' && t[p + 1] == '/')) ++p;
      p = p + 1 < n ? p + 2 : n;
    } else {
      break;
    }
  }
  return p;
}

int64_t MatchWordAt(const char* t, uint64_t n, uint64_t p, const char* word) {
  const uint64_t length = std::strlen(word);
  if (p + length > n || std::memcmp(t + p, word, length) != 0) return 0;
  if (p > 0 && IsWordChar(static_cast<unsigned char>(t[p - 1])) == 1) return 0;
  if (p + length < n && IsWordChar(static_cast<unsigned char>(t[p + length])) == 1) return 0;
  return 1;
}

uint64_t ParseArenaDecl(const char* t, uint64_t n, uint64_t p, char* arena, char* type,
                        char* name, int64_t* kind) {
  arena[0] = 0;
  auto wordAt = [t, n](uint64_t q) {
    return q < n && IsWordChar(static_cast<unsigned char>(t[q])) == 1;
  };
  uint64_t q = 0;
  if (MatchWordAt(t, n, p, "arena") == 1) {
    *kind = kArenaOffset;
    q = SkipBlanksAndComments(t, n, p + 5);
    if (q >= n || t[q] != '(') return 0;
    q = SkipBlanksAndComments(t, n, q + 1);
    if (!wordAt(q)) return 0;
    q = SkipBlanksAndComments(t, n, ReadIdent(t, n, q, arena));
    if (q >= n || t[q] != ')') return 0;
    q = SkipBlanksAndComments(t, n, q + 1);
    if (MatchWordAt(t, n, q, "ptr") == 0) return 0;
    q += 3;
  } else if (MatchWordAt(t, n, p, "aptr") == 1) {
    *kind = kArenaOffset;
    q = p + 4;
  } else if (MatchWordAt(t, n, p, "xptr") == 1) {
    *kind = kArenaResolved;
    q = p + 4;
  } else {
    return 0;
  }
  q = SkipBlanksAndComments(t, n, q);
  if (!wordAt(q)) return 0;
  q = SkipBlanksAndComments(t, n, ReadIdent(t, n, q, type));
  if (q >= n || t[q] != '*') return 0;
  q = SkipBlanksAndComments(t, n, q + 1);
  if (!wordAt(q)) return 0;
  return ReadIdent(t, n, q, name);
}

uint64_t FindBlockEnd(const char* t, uint64_t n, uint64_t p) {
  int64_t nesting = 0;
  while (p < n) {
    const uint64_t skipped = SkipBlanksAndComments(t, n, p);
    if (skipped != p) {
      p = skipped;
      continue;
    }
    if (t[p] == '"' || t[p] == '\'') {
      p = SkipLiteral(t, n, p);
      continue;
    }
    if (t[p] == '{') {
      ++nesting;
    } else if (t[p] == '}') {
      if (nesting == 0) return p;
      --nesting;
    }
    ++p;
  }
  return n;
}

char* RewriteArenaPointers(TPardex* p, const char* text, uint64_t size, uint64_t* outSize) {
  if (text == nullptr || !FoundSomething(text, size)) return nullptr;
  FrontEndContext& fx = *p->frontContext;
  fx.ArenaRewrite.varCount = fx.ArenaRewrite.fieldCount = 0;
  fx.ArenaRewrite.failed = 0;
  RecordDeclarations(fx, text, size);
  fx.Out = GrowText{};  // the block of the previous rewriting went to its caller
  WriteOutput(fx, text, size);
  if (fx.ArenaRewrite.failed != 0 || fx.Out.text == nullptr) {
    fx.Out.Release();
    fx.ArenaRewrite.buffer = nullptr;
    fx.ArenaRewrite.length = fx.ArenaRewrite.capacity = 0;
    return nullptr;
  }
  fx.ArenaRewrite.buffer = fx.Out.text;
  fx.ArenaRewrite.length = fx.Out.length;
  fx.ArenaRewrite.capacity = fx.Out.capacity;
  *outSize = fx.Out.length;
  fx.Out = GrowText{};
  return fx.ArenaRewrite.buffer;
}

char* DeclareArenaPrelude(TPardex* p, char* text, uint64_t* size) {
  uint64_t length = 0;
  char* rewritten = RewriteArenaPointers(p, text, *size, &length);
  if (rewritten == nullptr) return text;
  auto* copy = static_cast<char*>(PgAllocSized(static_cast<int64_t>(length + 1)));
  if (copy != nullptr) {
    std::memcpy(copy, rewritten, length);
    copy[length] = 0;
    *size = length;
  }
  platform_free(rewritten);
  ArenaRewriteState& r = p->frontContext->ArenaRewrite;
  r.buffer = nullptr;
  r.length = r.capacity = 0;
  return copy != nullptr ? copy : text;
}

// ---- ar_new and ar_ptr -------------------------------------------------------------

namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// [start, end) without leading and trailing blanks and tabs.
void Trim(const char* b, uint64_t* start, uint64_t* end) {
  while (*start < *end && IsBlankOrTab(b[*start])) ++*start;
  while (*end > *start && IsBlankOrTab(b[*end - 1])) --*end;
}

}  // namespace

// ar_new(A, T) is scanned as ((T*)A->New("T", sizeof(T))), in place of the
// call and with the file and line of the word. The byte that ended the
// word (which the scanner holds in wordEnd while the word's handlers run)
// is put back first, so that ar_new (A, T) with a blank works as well.
int64_t OnArNew(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  char* b = record->buffer;
  const uint64_t length = record->bufferLength;
  uint64_t at = record->offset;
  if (at < length && b[at] == 0) b[at] = static_cast<char>(record->wordEnd);
  while (at < length && IsBlankOrTab(b[at])) ++at;
  if (at >= length || b[at] != '(') {
    return ReportUnexpected(record, "ar_new: '(' expected: ar_new(ArenaObject, ArStructType)");
  }
  const uint64_t argsStart = at + 1;
  uint64_t comma = 0;
  uint64_t close = 0;
  int64_t depth = 0;
  for (uint64_t i = argsStart; i < length; ++i) {
    if (b[i] == '(') {
      ++depth;
    } else if (b[i] == ')') {
      if (depth == 0) {
        close = i;
        break;
      }
      --depth;
    } else if (b[i] == ',' && depth == 0 && comma == 0) {
      comma = i;
    }
  }
  if (close == 0 || comma == 0) {
    return ReportUnexpected(record, "ar_new: ar_new(ArenaObject, ArStructType) expected");
  }
  uint64_t aStart = argsStart, aEnd = comma, tStart = comma + 1, tEnd = close;
  Trim(b, &aStart, &aEnd);
  Trim(b, &tStart, &tEnd);
  if (aStart == aEnd || tStart == tEnd) return ReportUnexpected(record, "ar_new: an empty argument");
  for (uint64_t i = tStart; i < tEnd; ++i) {
    if (IsWordChar(static_cast<unsigned char>(b[i])) == 0) {
      return ReportUnexpected(record, "ar_new: the second argument must be an ar_struct type name");
    }
  }
  const uint64_t tl = tEnd - tStart;
  const uint64_t al = aEnd - aStart;
  auto* text = static_cast<char*>(AllocSFill(static_cast<int64_t>(3 * tl + al + 48), 0));
  auto* symbol = static_cast<SymbolRecord*>(AllocSFill(sizeof(SymbolRecord), 0));
  uint64_t w = 0;
  auto put = [text, &w](const char* s, uint64_t n) {
    std::memcpy(text + w, s, n);
    w += n;
  };
  put("((", 2);
  put(b + tStart, tl);
  put("*)", 2);
  put(b + aStart, al);
  put("->New(\"", 7);
  put(b + tStart, tl);
  put("\", sizeof(", 10);
  put(b + tStart, tl);
  put(")))", 3);
  text[w] = 0;
  record->offset = close + 1;
  static char kArNewName[] = "ar_new";
  symbol->name = kArNewName;
  symbol->value = text;
  KeepParserBlock(p, text);
  KeepParserBlock(p, symbol);
  p->frontContext->Symbols.keepSourcePos = 1;
  const int64_t r = ExpandSymbol(p, symbol);
  p->frontContext->Symbols.keepSourcePos = 0;
  return r == ScanDone ? ScanAgain : r;
}

int64_t OnArPtr(TSyntax* record, IrpNode*) {
  if (InTextOrComment(PardexOf(record), record->context)) return ScanPass;
  if (record->context != kFileLevelContext) return ReportUnexpected(record, "Unexpected 'ar_ptr'");
  PardexOf(record)->frontContext->DeclWords.arenaPointer = 1;
  return ScanDone;
}

}  // namespace zav
