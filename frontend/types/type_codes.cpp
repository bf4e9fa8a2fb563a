// Type words of signature texts: one field of the "|"-separated built-in
// form, or one type of a blank-separated class-header signature, read into
// a TypeCode, a modifier and a pointer level.
//
// The field grammar, in order:
//
//   ["ext_"] ["const "] base-word ( end | " "? ("*"... | "ptr") | header: " " next-word )
//
// Only the C integer words and "int"/"bool" take a '*' straight after the
// word; every other base word needs a blank before it.
#include "frontend/frontend.h"
#include "text/text.h"

namespace zav {

// Expression items carry the executive's value codes for their texts and
// integers (operandKind, valueKind), so the two numberings must agree.
static_assert(TypeCode::String == static_cast<int64_t>(kTypeString) &&
              TypeCode::Int == static_cast<int64_t>(kTypeInt));

namespace {

// What may follow a base word (its delimiters): a blank, a '*', the
// text's end, or, for "void" and "cycle", nothing but the end (the word is
// the whole field).
enum FollowBits : uint8_t {
  kFollowBlank = 1,
  kFollowStar = 2,
  kFollowEnd = 4,
  kFollowWhole = 8,
};

struct BaseWord {
  const char* word;
  uint8_t length;
  uint8_t follow;
  int64_t code;
};

// Tried in this order; the first match wins ("...variant" before "...").
constexpr uint8_t kBlankStarEnd = kFollowBlank | kFollowStar | kFollowEnd;
constexpr uint8_t kBlankEnd = kFollowBlank | kFollowEnd;
constexpr BaseWord kBaseWords[] = {
    {"char", 4, kBlankStarEnd, TypeCode::Char},
    {"BYTE", 4, kBlankStarEnd, TypeCode::Byte},
    {"WORD", 4, kBlankStarEnd, TypeCode::Word},
    {"DWORD", 5, kBlankStarEnd, TypeCode::Dword},
    {"QWORD", 5, kBlankStarEnd, TypeCode::Qword},
    {"int", 3, kBlankStarEnd, TypeCode::Int},
    {"bool", 4, kBlankStarEnd, TypeCode::Int},
    {"m_ptr", 5, kBlankEnd, TypeCode::Pointer},
    {"int64", 5, kBlankEnd, TypeCode::Int64},
    {"float", 5, kBlankEnd, TypeCode::Float},
    {"vector", 6, kBlankEnd, TypeCode::Vector},
    {"normal", 6, kBlankEnd, TypeCode::Vector},
    {"point", 5, kBlankEnd, TypeCode::Vector},
    {"color", 5, kBlankEnd, TypeCode::Vector},
    {"string", 6, kBlankEnd, TypeCode::String},
    {"int64_3", 7, kBlankEnd, TypeCode::Int64x3},
    {"variant", 7, kBlankEnd, TypeCode::Variant},
    {"object", 6, kBlankEnd, TypeCode::Object},
    {"void", 4, kFollowWhole, TypeCode::Void},
    {"cycle", 5, kFollowWhole, TypeCode::Cycle},
    {"...variant", 10, kBlankEnd, TypeCode::EllipsisVariant},
    {"...", 3, kBlankEnd, TypeCode::Ellipsis},
};

constexpr int kBaseWordCount = static_cast<int>(sizeof(kBaseWords) / sizeof(kBaseWords[0]));

constexpr bool LengthsAreTheWords() {
  for (const BaseWord& w : kBaseWords) {
    uint8_t n = 0;
    while (w.word[n] != 0) ++n;
    if (n != w.length || n == 0) return false;
  }
  return true;
}
static_assert(LengthsAreTheWords());

// The base words by their first byte, each group in the order above: the
// first word of a byte, and after each word the next of its byte (-1: none).
// A field is tried only against the words its first byte can begin.
struct BaseWordsByFirstByte {
  int8_t first[256];
  int8_t next[kBaseWordCount];
  constexpr BaseWordsByFirstByte() : first{}, next{} {
    for (int8_t& f : first) f = -1;
    for (int i = kBaseWordCount - 1; i >= 0; --i) {
      const auto b = static_cast<uint8_t>(kBaseWords[i].word[0]);
      next[i] = first[b];
      first[b] = static_cast<int8_t>(i);
    }
  }
};
constexpr BaseWordsByFirstByte kBaseWordsByFirstByte;

// The text at p begins with the word (its first byte already compared
// equal). A byte of the text that differs, its end included, stops the
// compare, so nothing past the text's end is read.
[[gnu::always_inline]] inline bool RestEquals(const char* p, const BaseWord& w) {
  for (uint8_t k = 1; k < w.length; ++k) {
    if (p[k] != w.word[k]) return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool Follows(char c, uint8_t follow) {
  switch (c) {
    case 0: return (follow & (kFollowEnd | kFollowWhole)) != 0;
    case ' ': return (follow & kFollowBlank) != 0;
    case '*': return (follow & kFollowStar) != 0;
    default: return false;
  }
}

}  // namespace

// The cursor is written only where a step says so: "const" at the very end
// of the text returns before anything is written, and a field that is no
// type field leaves the cursor at the base word's position.
int64_t ParseTypeWords(const char** cursor, int64_t* modifier, int64_t* mode, int64_t* level) {
  const char* p = *cursor;
  *modifier = TypeModifier::Plain;
  *level = 0;
  const bool header = mode != nullptr && *mode == kTypeHeaderMode;
  if (mode != nullptr && !header) *mode = 0;

  // "ext" followed by '_' marks an external value; "ext" alone is no prefix.
  if (p[0] == 'e' && p[1] == 'x' && p[2] == 't' && p[3] == '_') {
    *modifier = TypeModifier::External;
    p += 4;
  }

  // "const" followed by a blank or the text's end.
  if (p[0] == 'c' && p[1] == 'o' && p[2] == 'n' && p[3] == 's' && p[4] == 't' && (p[5] == ' ' || p[5] == 0)) {
    if (mode != nullptr && !header) *mode = 1;
    if (p[5] == 0) return 0;
    p += 6;
  }

  int64_t code = 0;
  for (int i = kBaseWordsByFirstByte.first[static_cast<uint8_t>(*p)]; i >= 0;
       i = kBaseWordsByFirstByte.next[i]) {
    const BaseWord& w = kBaseWords[i];
    if (!RestEquals(p, w) || !Follows(p[w.length], w.follow)) continue;
    if (w.follow == kFollowWhole) {  // "void", "cycle": the whole field
      *cursor = p + w.length;
      return w.code;
    }
    code = w.code;
    p += w.length;
    break;
  }
  if (code == 0) {
    *cursor = p;
    return 0;
  }
  if (*p == 0) {
    *cursor = p;
    return code;
  }

  // A blank or a '*' follows the word.
  if (*p == ' ') ++p;
  if (*p == '*') {
    *modifier = TypeModifier::CPointer;
    while (*p == '*') {
      ++p;
      ++*level;
    }
    *cursor = p;
    return code;
  }
  // "ptr" ends the field, or in header mode is followed by a blank.
  if (p[0] == 'p' && p[1] == 't' && p[2] == 'r' && (p[3] == 0 || (header && p[3] == ' '))) {
    *modifier = TypeModifier::ByRef;
    *cursor = p + 3;
    return code;
  }
  *cursor = p;
  if (header) {
    *modifier = TypeModifier::HeaderMore;
    return code;
  }
  return 0;
}

int64_t ParseTypeText(const char* text, int64_t* modifier, int64_t* mode, int64_t* level) {
  const char* copy = text;
  return ParseTypeWords(&copy, modifier, mode, level);
}

uint64_t ParamSlotSize(int64_t type, int64_t modifier) {
  if (modifier == TypeModifier::CPointer) return 8;
  return PreludeTypeSize(static_cast<uint64_t>(type) - 1);
}

}  // namespace zav
