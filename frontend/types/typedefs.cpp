// The keyword typedef, the native typedef reader, the registry lookups and
// the array typedefs applied to declared variables.
//
// In native code the reader takes two statement shapes itself and turns
// each into a symbol whose value is the aliased type text, expanded like a
// define where a declaration may start:
//   typedef <ret> (*Name)(<params>);   Name stands for CVN_UINT
//   typedef <type> [*...] Name [[N]...];
// An alias with bounds is also an array typedef: its bounds go to the
// table and are applied to every variable declared with it. Every other
// statement (the default form, struct bodies, several declarators) is left
// to the declarations code under ctxTypedef. The tables belong to the
// compilation: a parser's construction empties them, and lookups match
// the owner parser besides.
#include <cstring>

#include "frontend/detail/decl_internal.h"
#include "frontend/front_context.h"
#include "memory/heaps.h"

namespace zav {

namespace {

constexpr uint64_t kFileLevelContext = 1;     // the scanner's base context
constexpr uint64_t kTypedefNameLimit = 127;   // identifier characters kept of a word
constexpr int64_t kAliasChainLimit = 16;      // alias steps TypedefPointerDepth follows
constexpr int64_t kBoundLimit = int64_t{1} << 40;  // a larger bound is refused
constexpr uint64_t kMaxTypedefWords = 4;

const char kMsgSeveral[] =
    "typedef: only `typedef <type> [*] Name [[N]];` is supported natively (no function-pointer, "
    "several declarators)";
const char kMsgBounds[] =
    "typedef: only `typedef <type> [*] Name [[N]];` is supported natively (the bounds: integer "
    "constants)";
const char kMsgOneWord[] =
    "typedef: only `typedef <type> [*] Name [[N]];` is supported natively (one type word, one "
    "name)";
const char kMsgArrayOfArray[] =
    "typedef: a pointer to / an array of an array typedef is not supported natively yet "
    "(pointer-to-array variables: T377)";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A chunk text of n bytes and a NUL owned through the field.
void SetChunkText(char** field, const char* text, uint64_t n) {
  char* chunk = AllocCh(reinterpret_cast<uint64_t*>(field), static_cast<int64_t>(n + 1));
  if (n != 0) std::memcpy(chunk, text, n);
  chunk[n] = 0;
}

// The typedef record of the alias, at the head of the parser's symbols,
// and its registry entry (a full registry leaves it unregistered).
SymbolRecord* MakeTypedef(TPardex* p, const char* name, uint64_t nameLength, const char* value,
                          uint64_t valueLength) {
  TSyntax* s = p->scanner;
  auto* record = decl::NewRecord<SymbolRecord>();
  SetChunkText(&record->name, name, nameLength);
  SetChunkText(&record->value, value, valueLength);
  record->fileName = s->fileName;
  record->line = static_cast<int32_t>(s->line);
  record->library = p->currentLibrary;
  record->next = SymbolList(p);
  SymbolList(p) = record;
  if (p->frontContext->TypedefRegistry.count < kTypedefCapacity) {
    p->frontContext->TypedefRegistry.entries[p->frontContext->TypedefRegistry.count++] =
        TypedefEntry{p, record};
  }
  return record;
}

// Step 1: typedef <ret> (*Name)(<params>); (the star may be missing).
// 1 taken, the offset one past the ";"; 0 another shape.
int64_t ReadFunctionPointerForm(TPardex* p, TSyntax* s, uint64_t start) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  uint64_t i = start;
  while (i < end && b[i] != '(' && b[i] != ';' && b[i] != '\n' && b[i] != '{' && b[i] != 0) ++i;
  if (i >= end || b[i] != '(') return 0;
  ++i;
  while (i < end && IsBlank(b[i])) ++i;
  if (i < end && b[i] == '*') {
    ++i;
    while (i < end && IsBlank(b[i])) ++i;
  }
  const uint64_t nameStart = i;
  while (i < end && i - nameStart < kTypedefNameLimit &&
         IsWordChar(static_cast<unsigned char>(b[i])) == 1) {
    ++i;
  }
  const uint64_t nameLength = i - nameStart;
  while (i < end && IsBlank(b[i])) ++i;
  if (nameLength == 0 || i >= end || b[i] != ')') return 0;
  ++i;
  while (i < end && IsBlank(b[i])) ++i;
  if (i >= end || b[i] != '(') return 0;
  int64_t depth = 0;
  bool closed = false;
  for (; i < end && b[i] != '\n'; ++i) {
    if (b[i] == '(') {
      ++depth;
    } else if (b[i] == ')' && --depth == 0) {
      closed = true;
      break;
    }
  }
  if (!closed) return 0;
  ++i;
  while (i < end && IsBlank(b[i])) ++i;
  if (i >= end || b[i] != ';') return 0;
  MakeTypedef(p, b + nameStart, nameLength, "CVN_UINT", 8);
  s->offset = i + 1;
  return 1;
}

struct Word {
  uint64_t start;
  uint64_t length;
};

bool IsWord(const char* b, const Word& w, const char* text) {
  return std::strlen(text) == w.length && std::memcmp(b + w.start, text, w.length) == 0;
}

}  // namespace

int64_t FindArrayTypedefIndex(const TPardex* parser, const char* name) {
  for (uint64_t i = parser->frontContext->ArrayTypedefTable.count; i > 0; --i) {
    const ArrayTypedefEntry& e = parser->frontContext->ArrayTypedefTable.entries[i - 1];
    if (e.owner == parser && e.record != nullptr && decl::NameEquals(e.record->name, name)) {
      return static_cast<int64_t>(i - 1);
    }
  }
  return -1;
}

SymbolRecord* FindTypedefRecord(const TPardex* parser, const char* name) {
  for (uint64_t i = parser->frontContext->TypedefRegistry.count; i > 0; --i) {
    const TypedefEntry& e = parser->frontContext->TypedefRegistry.entries[i - 1];
    if (e.owner == parser && e.record != nullptr && decl::NameEquals(e.record->name, name)) {
      return e.record;
    }
  }
  return nullptr;
}

int64_t TypedefPointerDepth(const TPardex* parser, const char* name) {
  char current[kTypedefNameLimit + 1];
  uint64_t n = 0;
  for (; name[n] != 0 && n < kTypedefNameLimit; ++n) current[n] = name[n];
  current[n] = 0;
  int64_t stars = 0;
  for (int64_t step = 0; step < kAliasChainLimit; ++step) {
    const SymbolRecord* record = FindTypedefRecord(parser, current);
    if (record == nullptr || record->value == nullptr) break;
    const char* v = record->value;
    n = 0;
    while (v[n] != 0 && n < kTypedefNameLimit && IsWordChar(static_cast<unsigned char>(v[n])) == 1) {
      current[n] = v[n];
      ++n;
    }
    current[n] = 0;
    for (const char* c = v + n; *c != 0; ++c) stars += *c == '*' ? 1 : 0;
  }
  return stars;
}

int64_t ReadNativeTypedef(TPardex* p, TSyntax* s) {
  const char* b = s->buffer;
  const uint64_t end = s->bufferLength;
  const uint64_t start = s->offset + 1;
  if (ReadFunctionPointerForm(p, s, start) == 1) return 1;

  // Step 2: the statement's end.
  uint64_t semicolon = start;
  for (;; ++semicolon) {
    if (semicolon >= end || b[semicolon] == 0) return 0;
    const char c = b[semicolon];
    if (c == ';') break;
    if (c == '\n' || c == '\r' || c == '{' || c == '}' || c == '/' || c == '#') return 0;
    if (c == '(' || c == ',' || c == '=') {
      ReportUnexpected(s, kMsgSeveral);
      return -1;
    }
  }

  // Step 3: words, stars and bounds.
  Word words[kMaxTypedefWords] = {};
  uint64_t wordCount = 0;
  int64_t stars = 0;
  int64_t bounds[kArrayTypedefBounds] = {};
  int64_t boundCount = 0;
  bool bad = false;
  for (uint64_t i = start; i < semicolon && !bad;) {
    const char c = b[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '*') {
      if (wordCount == 0) bad = true;
      ++stars;
      ++i;
    } else if (c == '[') {
      ++i;
      while (i < semicolon && IsBlank(b[i])) ++i;
      int64_t value = 0;
      uint64_t digits = 0;
      while (i < semicolon && b[i] >= '0' && b[i] <= '9') {
        if (value <= kBoundLimit) value = value * 10 + (b[i] - '0');
        ++digits;
        ++i;
      }
      while (i < semicolon && IsBlank(b[i])) ++i;
      if (digits == 0 || i >= semicolon || b[i] != ']' || boundCount == 4 || value == 0 ||
          value > kBoundLimit) {
        bad = true;
      } else {
        bounds[boundCount++] = value;
        ++i;
      }
    } else if (IsWordChar(static_cast<unsigned char>(c)) == 1) {
      if (boundCount > 0 || wordCount == kMaxTypedefWords) {
        bad = true;
      } else {
        const uint64_t wordStart = i;
        while (i < semicolon && i - wordStart < kTypedefNameLimit &&
               IsWordChar(static_cast<unsigned char>(b[i])) == 1) {
          ++i;
        }
        words[wordCount++] = Word{wordStart, i - wordStart};
      }
    } else {
      bad = true;
    }
  }

  // Steps 4 and 5: the shapes left to the declarations code, and refusals.
  const bool tagFirst = wordCount > 0 && (IsWord(b, words[0], "class") ||
                                          IsWord(b, words[0], "struct") ||
                                          IsWord(b, words[0], "union"));
  if (wordCount == 2 && stars == 0 && boundCount == 0 && tagFirst) return 0;
  if (bad || wordCount < 2) {
    if (wordCount < 2) return 0;
    ReportUnexpected(s, kMsgBounds);
    return -1;
  }

  // Step 6: one type word (after an optional tag) and the alias.
  const bool tag = wordCount > 0 && (IsWord(b, words[0], "struct") || IsWord(b, words[0], "union") ||
                                     IsWord(b, words[0], "class"));
  if (wordCount != (tag ? 3u : 2u)) {
    ReportUnexpected(s, kMsgOneWord);
    return -1;
  }
  const Word type = words[tag ? 1 : 0];
  const Word alias = words[wordCount - 1];
  char typeName[kTypedefNameLimit + 1];
  std::memcpy(typeName, b + type.start, type.length);
  typeName[type.length] = 0;

  // Step 7: no pointer to, or array of, an array typedef.
  if ((stars > 0 || boundCount > 0) && FindArrayTypedefIndex(p, typeName) != -1) {
    ReportUnexpected(s, kMsgArrayOfArray);
    return -1;
  }

  // Steps 8 and 9: the value text, the type word with " *" per star.
  const uint64_t valueLength = type.length + 2 * static_cast<uint64_t>(stars);
  auto* value = static_cast<char*>(AllocS(static_cast<int64_t>(valueLength + 1)));
  std::memcpy(value, typeName, type.length);
  for (int64_t i = 0; i < stars; ++i) std::memcpy(value + type.length + 2 * i, " *", 2);
  value[valueLength] = 0;
  SymbolRecord* record = MakeTypedef(p, b + alias.start, alias.length, value, valueLength);
  FreeS(value);

  // Step 10: the bounds of an array typedef.
  if (boundCount > 0) {
    if (p->frontContext->ArrayTypedefTable.count >= kArrayTypedefCapacity) {
      ReportUnexpected(s, "typedef: too many array typedefs");
      return -1;
    }
    ArrayTypedefEntry& e =
        p->frontContext->ArrayTypedefTable.entries[p->frontContext->ArrayTypedefTable.count++];
    e.record = record;
    e.owner = p;
    e.elementLevel = TypedefPointerDepth(p, typeName) + stars;
    e.boundCount = boundCount;
    for (int64_t i = 0; i < static_cast<int64_t>(kArrayTypedefBounds); ++i) {
      e.bounds[i] = i < boundCount ? bounds[i] : 0;
    }
  }
  s->offset = semicolon + 1;
  return 1;
}

// A native statement the reader took resumes after its ";" (result 5,
// the scanner steps back onto the ";" and goes on after it); the byte the
// scanner replaced at the word's end is put back first, since the scanner
// leaves it to the handler then.
int64_t OnTypedef(TSyntax* record, IrpNode*) {
  TPardex* p = PardexOf(record);
  if (InTextOrComment(p, record->context)) return ScanPass;
  if (record->context != kFileLevelContext) return ReportUnexpected(record, "Unexpected 'typedef'");
  if (p->nativeMode == kNativeForm) {
    const uint64_t wordEnd = record->offset;
    const int64_t r = ReadNativeTypedef(p, record);
    if (r < 0) return ScanError;
    if (r == 1) {
      if (wordEnd < record->bufferLength && record->buffer[wordEnd] == 0) {
        record->buffer[wordEnd] = static_cast<char>(record->wordEnd);
      }
      return ScanAgain;
    }
  }
  PushContext(record, p->ctxTypedef, 0);
  return ScanDone;
}

int64_t IsDeclarationStart(TSyntax* record, const char* word) {
  const char* b = record->buffer;
  if (word < b || word >= b + record->bufferLength) return 1;
  const char* c = word;
  auto blank = [](char x) { return x == ' ' || x == '\t' || x == '\r' || x == '\n'; };
  while (c > b && blank(c[-1])) --c;
  if (c == b) return 1;
  const char before = c[-1];
  if (before == '.' || before == '*' || before == '&') return 0;
  if (before == '>') return c - 1 > b && c[-2] == '-' ? 0 : 1;
  if (IsWordChar(static_cast<unsigned char>(before)) == 0) return 1;
  const char* wordEnd = c;
  while (c > b && IsWordChar(static_cast<unsigned char>(c[-1])) == 1) --c;
  const uint64_t n = static_cast<uint64_t>(wordEnd - c);
  static const char* const kDeclarationWords[] = {"const",    "static", "extern",  "volatile", "register",
                                                  "struct",   "union",  "typedef", "tls"};
  for (const char* w : kDeclarationWords) {
    if (std::strlen(w) == n && std::memcmp(c, w, n) == 0) return 1;
  }
  return 0;
}

int64_t IsIdentChar(int c) { return IsWordChar(c); }

int64_t IsPendingArrayTypedef(TPardex* p, VarRecord* var) {
  if (var == nullptr || var != p->frontContext->DeclWords.pendingArrayVar ||
      var->level <= p->frontContext->DeclWords.pendingArrayLevel) {
    return 0;
  }
  p->frontContext->DeclWords.pendingArrayVar = nullptr;
  return 1;
}

void ApplyArrayTypedef(TPardex* p, VarRecord* var, int64_t index) {
  if (var == nullptr || index < 0 ||
      static_cast<uint64_t>(index) >= p->frontContext->ArrayTypedefTable.count)
    return;
  const ArrayTypedefEntry& t = p->frontContext->ArrayTypedefTable.entries[index];
  const bool hasClass = reinterpret_cast<uintptr_t>(var->classRecord) > 0xFFFF;
  const int64_t base = var->type == TypeCode::Pointer && !hasClass ? var->pointee : var->type;
  if (!hasClass) {
    if (t.elementLevel != 0) {
      var->type = TypeCode::Pointer;
      var->level = t.elementLevel;
      var->pointee = base;
    } else {
      var->type = base;
      var->level = 0;
      var->pointee = 0;
    }
  } else {
    var->type = TypeCode::Pointer;
    var->level = t.elementLevel;
  }
  if (var->level == 0) {
    if (var->type == TypeCode::Int || var->type == TypeCode::Int64) var->type = TypeCode::SQword;
    if (var->type == TypeCode::Float) var->type = TypeCode::CDouble;
  }
  const int64_t bounds = t.boundCount < 0 ? 0
                         : t.boundCount > static_cast<int64_t>(kArrayTypedefBounds)
                             ? static_cast<int64_t>(kArrayTypedefBounds)
                             : t.boundCount;
  if (var->dimList != nullptr) FreeBlock(var->dimList);
  auto* list = static_cast<int64_t*>(AllocSFill(static_cast<int64_t>(sizeof(int64_t) * (bounds + 1)), 0));
  list[0] = 0;  // the pointer-to-array mark
  for (int64_t i = 0; i < bounds; ++i) list[i + 1] = t.bounds[i];
  var->dimList = list;
  var->dims = bounds + 1;
}

}  // namespace zav
