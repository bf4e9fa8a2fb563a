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

struct BaseWord {
  const char* word;
  const char* delimiters;  // MatchWord list; null: the whole rest of the text
  int64_t code;
};

// Tried in this order; the first match wins ("...variant" before "...").
constexpr const char* kBlankStarEnd = " *\\0";
constexpr const char* kBlankEnd = " \\0";
constexpr BaseWord kBaseWords[] = {
    {"char", kBlankStarEnd, TypeCode::Char},
    {"BYTE", kBlankStarEnd, TypeCode::Byte},
    {"WORD", kBlankStarEnd, TypeCode::Word},
    {"DWORD", kBlankStarEnd, TypeCode::Dword},
    {"QWORD", kBlankStarEnd, TypeCode::Qword},
    {"int", kBlankStarEnd, TypeCode::Int},
    {"bool", kBlankStarEnd, TypeCode::Int},
    {"m_ptr", kBlankEnd, TypeCode::Pointer},
    {"int64", kBlankEnd, TypeCode::Int64},
    {"float", kBlankEnd, TypeCode::Float},
    {"vector", kBlankEnd, TypeCode::Vector},
    {"normal", kBlankEnd, TypeCode::Vector},
    {"point", kBlankEnd, TypeCode::Vector},
    {"color", kBlankEnd, TypeCode::Vector},
    {"string", kBlankEnd, TypeCode::String},
    {"int64_3", kBlankEnd, TypeCode::Int64x3},
    {"variant", kBlankEnd, TypeCode::Variant},
    {"object", kBlankEnd, TypeCode::Object},
    {"void", nullptr, TypeCode::Void},
    {"cycle", nullptr, TypeCode::Cycle},
    {"...variant", kBlankEnd, TypeCode::EllipsisVariant},
    {"...", kBlankEnd, TypeCode::Ellipsis},
};

constexpr int kBaseWordCount = static_cast<int>(sizeof(kBaseWords) / sizeof(kBaseWords[0]));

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

// MatchWord's answer for these words and lists, without its general scan:
// the words are ASCII and hold no byte of their lists, and the lists are
// plain bytes and "\\0" (the text's end). The text begins with the word and
// a byte of the list follows (the cursor is left on it), or with no list
// the text is the word (the cursor at its end).
[[gnu::always_inline]] inline bool MatchTypeWord(const char** cursor, const char* word, const char* list) {
  const char* p = *cursor;
  for (; *word != 0; ++word, ++p) {
    if (*p != *word) return false;
  }
  bool follows = list == nullptr && *p == 0;
  for (const char* e = list; !follows && e != nullptr && *e != 0; ++e) {
    if (e[0] == '\\' && e[1] == '0') {
      follows = *p == 0;
      ++e;
    } else {
      follows = *p != 0 && *p == *e;
    }
  }
  if (follows) *cursor = p;
  return follows;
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
  const char* q = p;
  if (MatchTypeWord(&q, "ext", "_\\0")) {
    if (*q == '_') {
      *modifier = TypeModifier::External;
      p = q + 1;
    }
  }

  q = p;
  if (MatchTypeWord(&q, "const", kBlankEnd)) {
    if (mode != nullptr && !header) *mode = 1;
    if (*q == 0) return 0;
    p = q + 1;
  }

  int64_t code = 0;
  for (int i = kBaseWordsByFirstByte.first[static_cast<uint8_t>(*p)]; i >= 0;
       i = kBaseWordsByFirstByte.next[i]) {
    const BaseWord& w = kBaseWords[i];
    q = p;
    if (!MatchTypeWord(&q, w.word, w.delimiters)) continue;
    if (w.delimiters == nullptr) {  // "void", "cycle": the whole field
      *cursor = q;
      return w.code;
    }
    code = w.code;
    p = q;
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
  q = p;
  if (MatchTypeWord(&q, "ptr", header ? kBlankEnd : "\\0")) {
    *modifier = TypeModifier::ByRef;
    *cursor = q;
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
