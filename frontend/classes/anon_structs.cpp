// Structures declared without a tag get a made-up name, scanned at the
// current place as if it had been written just before the body's "{":
//   typedef struct { ... } Name;   (any form) the name after the "}", found
//                                  ahead of time, so that the alias and
//                                  the structure's name agree;
//   struct { ... } m; struct { ... };  (native, in a class or a function
//                                  body) "__anonT<n>"; closed inside an
//                                  enclosing class, the member that uses it
//                                  is declared by text scanned after the
//                                  "}".
// The lookahead never reads past the buffer's length and reports at most
// one error, injecting nothing then.
#include "frontend/detail/punctuation_internal.h"
#include "frontend/detail/word_handler.h"
#include "frontend/front_context.h"

namespace zav {

namespace {

constexpr uint64_t kMaxTypedefName = 250;
constexpr int64_t kAnonTextBuffer = 64;   // "__anonT" and a number
constexpr char kAnonPrefix[] = "__anonT";
constexpr uint64_t kAnonPrefixLength = sizeof kAnonPrefix - 1;
constexpr char kGap[] = {' ', '\t', '\r', '\n'};

bool IsNameStart(int ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}
bool IsNameChar(int ch) { return IsNameStart(ch) || (ch >= '0' && ch <= '9'); }

// The word that ends right before the "{" (blanks between) is a class
// keyword: only then does the brace open an untagged structure.
bool FollowsClassKeyword(const TSyntax* s) {
  uint64_t end = s->offset;
  while (end > 0 && (s->buffer[end - 1] == ' ' || s->buffer[end - 1] == '\t' ||
                     s->buffer[end - 1] == '\r' || s->buffer[end - 1] == '\n')) {
    --end;
  }
  uint64_t start = end;
  while (start > 0 && IsNameChar(static_cast<unsigned char>(s->buffer[start - 1]))) --start;
  static const char* const kKeywords[] = {"struct", "union", "ar_struct", "class", "nclass"};
  for (const char* k : kKeywords) {
    const uint64_t n = PrsStrLen(k);
    if (end - start == n && NamesEqualN(k, s->buffer + start, n)) return true;
  }
  return false;
}

// The index of the "}" that closes the brace at the offset, stepping over
// literals and comments; the buffer's length when there is none.
uint64_t MatchingBrace(const TSyntax* s) {
  const uint64_t n = s->bufferLength;
  const char* b = s->buffer;
  int64_t depth = 1;
  uint64_t at = s->offset + 1;
  while (at < n) {
    const char ch = b[at];
    if (ch == '"' || ch == '\'') {
      ++at;
      while (at < n && b[at] != ch) at += b[at] == '\\' ? 2 : 1;
      ++at;
    } else if (ch == '/' && at + 1 < n && b[at + 1] == '/') {
      while (at < n && b[at] != '\n') ++at;
    } else if (ch == '/' && at + 1 < n && b[at + 1] == '*') {
      at += 2;
      while (at + 1 < n && !(b[at] == '*' && b[at + 1] == '/')) ++at;
      at += 2;
    } else {
      if (ch == '{') ++depth;
      if (ch == '}' && --depth == 0) return at;
      ++at;
    }
  }
  return n;
}

}  // namespace

bool IsAnonTypeName(const char* name) {
  if (name == nullptr) return false;
  for (uint64_t i = 0; i < kAnonPrefixLength; ++i) {
    if (name[i] != kAnonPrefix[i]) return false;  // a shorter name stops at its NUL
  }
  return true;
}

int64_t NameNativeAnonStruct(TPardex* parser, TSyntax* s) {
  if (parser->nativeMode != kNativeForm) return 0;
  const bool inClass = parser->currentClass != nullptr;
  const bool inFunction = words::IsFunctionRecord(parser->currentFunction);
  if (inClass == inFunction || s->context != parser->ctxClassName || !FollowsClassKeyword(s)) {
    return 0;
  }
  const int64_t n = ++g_TypeNameCounters.anonTypeCounter;
  char text[kAnonTextBuffer];
  PrintfToString(text, "%m'64'__anonT%d ", static_cast<int>(n));
  RescanText(s, text);
  return 1;
}

int64_t TakeAnonTypedefStruct(TPardex* parser, TSyntax* s) {
  if (s->context != parser->ctxTypedef || s->contextData != 1) return 0;
  const uint64_t close = MatchingBrace(s);
  if (close >= s->bufferLength) {
    (void)ReportUnexpected(s, "typedef struct { ... }: the closing } is missing");
    return -1;
  }
  uint64_t at = punct::SkipBytes(s, close + 1, kGap, sizeof kGap);
  const uint64_t start = at;
  if (IsNameStart(punct::ByteAt(s, at))) {
    while (IsNameChar(punct::ByteAt(s, at))) ++at;
  }
  const uint64_t length = at - start;
  if (length == 0) {
    (void)ReportUnexpected(s,
                           "typedef struct { ... }: a name must follow the } (typedef struct { ... "
                           "} Name;); a pointer typedef of an anonymous struct is not supported: "
                           "give it a tag");
    return -1;
  }
  const uint64_t next = punct::SkipBytes(s, at, kGap, sizeof kGap);
  if (punct::ByteAt(s, next) == '[') {
    (void)ReportUnexpected(s,
                           "typedef struct { ... } Name[N]: an array typedef of an anonymous struct "
                           "is not supported: give it a tag (typedef struct T { ... } T;)");
    return -1;
  }
  if (punct::ByteAt(s, next) != ';') {
    (void)ReportUnexpected(
        s, "typedef struct { ... } Name: only one name is supported (no `, *PName`), then ;");
    return -1;
  }
  if (length > kMaxTypedefName) {
    (void)ReportUnexpected(s, "typedef struct { ... } Name: the name is too long");
    return -1;
  }
  char text[kMaxTypedefName + 2];
  PrsCopyBytes(text, s->buffer + start, length);
  text[length] = ' ';
  text[length + 1] = 0;
  RescanText(s, text);
  if (parser->frontContext->Punctuation.pendingTypedefStruct != nullptr)
    parser->frontContext->Punctuation.pendingTypedefPos = s->offset;
  return 0;
}

void DeclareAfterNestedStruct(TPardex* parser, ClassRecord* closed) {
  if (parser->nativeMode != kNativeForm || !IsAnonTypeName(closed->name)) return;
  TSyntax* s = parser->scanner;
  const uint64_t next = punct::SkipBytes(s, s->offset + 1, kGap, sizeof kGap);
  const uint64_t n = PrsStrLen(closed->name);
  // "; <name> __anon<digits>" at most: twice the name and the marks.
  const uint64_t size = 2 * n + 16;
  auto* text = static_cast<char*>(AllocS(static_cast<int64_t>(size)));
  uint64_t at = 0;
  auto put = [&](const char* from, uint64_t count) {
    PrsCopyBytes(text + at, from, count);
    at += count;
  };
  put("; ", 2);
  put(closed->name, n);
  put(" ", 1);
  if (punct::ByteAt(s, next) == ';') {
    put("__anon", 6);
    put(closed->name + kAnonPrefixLength, n - kAnonPrefixLength);
  }
  text[at] = 0;
  RescanText(s, text);
  FreeBlock(text);
}

}  // namespace zav
