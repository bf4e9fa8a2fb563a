// Values an embedded <expr> joined into a query block's text. The block
// marks each value's bytes off and ends the text with the count of marked
// values; here the marks are taken out again before the statement is read,
// so a value can never become words of the statement:
//   - a value inside a quoted literal makes the whole literal one text,
//     bound as a host variable ("&k") of its own, the literal's escapes
//     taken out as the statement's strings take them (and an escaped
//     quote ending no literal);
//   - a value outside quotes stands for a number or a name, and only a
//     number's or a name's characters are taken; anything else refuses
//     the statement.
// A value that brings marks of its own makes the counts disagree, and the
// statement is refused.
#include <cstring>

#include "store/query/query_parser.h"

namespace zav {

namespace {

// The bytes of a name: ASCII letters, digits and "_", and the bytes of
// UTF-8 sequences (none of them is a byte of the statement's syntax).
bool NameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional minus, digits, and an optional point
// with digits after it.
bool NumberText(const std::string& v) {
  size_t i = 0;
  if (i < v.size() && v[i] == '-') ++i;
  const size_t start = i;
  while (i < v.size() && Digit(v[i])) ++i;
  if (i == start) return false;
  if (i < v.size() && v[i] == '.') {
    const size_t fraction = ++i;
    while (i < v.size() && Digit(v[i])) ++i;
    if (i == fraction) return false;
  }
  return i == v.size();
}

bool NameText(const std::string& v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!NameByte(c)) return false;
  }
  return true;
}

// The count the trailer gives, and the length of the text before it; false
// when the text ends in no trailer.
bool ReadTrailer(const char* text, uint64_t length, uint64_t* count, uint64_t* body) {
  if (length < 3 || text[length - 1] != kSplicedCountByte) return false;
  uint64_t i = length - 1;
  uint64_t value = 0, scale = 1;
  while (i > 0 && Digit(text[i - 1])) {
    value += static_cast<uint64_t>(text[i - 1] - '0') * scale;
    scale *= 10;
    --i;
  }
  if (i == length - 1 || i == 0 || text[i - 1] != kSplicedCountByte) return false;
  *count = value;
  *body = i - 1;
  return true;
}

}  // namespace

int64_t BindSplicedValues(const char* text, uint64_t length, uint64_t firstIndex, std::string* out,
                          std::vector<std::string>* values, uint64_t* line) {
  *line = 0;
  uint64_t count = 0, body = 0;
  if (!ReadTrailer(text, length, &count, &body)) return 2;
  uint64_t opens = 0, closes = 0;
  for (uint64_t i = 0; i < body; ++i) {
    if (text[i] == kSplicedOpenByte) ++opens;
    if (text[i] == kSplicedCloseByte) ++closes;
  }
  if (opens != count || closes != count) return 0;
  out->clear();
  values->clear();
  char quote = 0;          // the quote of the literal being read, or 0
  std::string literal;     // its text so far, as the statement reads it
  std::string written;     // its text as written, escapes and all
  bool boundLiteral = false;  // a value joined it
  uint64_t i = 0;
  while (i < body) {
    const char c = text[i];
    if (c == kSplicedCloseByte) return 0;  // a close with no open
    if (c == '\n') ++*line;
    if (c == kSplicedOpenByte) {
      const char* end = static_cast<const char*>(std::memchr(text + i + 1, kSplicedCloseByte, body - i - 1));
      if (end == nullptr) return 0;
      const std::string value(text + i + 1, static_cast<size_t>(end - (text + i + 1)));
      if (value.find(kSplicedOpenByte) != std::string::npos) return 0;
      i = static_cast<uint64_t>(end - text) + 1;
      if (quote != 0) {
        literal += value;
        written += value;
        boundLiteral = true;
      } else if (NumberText(value) || NameText(value)) {
        *out += value;
      } else {
        return 0;
      }
      continue;
    }
    ++i;
    if (quote == 0) {
      if (c == '\'' || c == '"') {
        quote = c;
        literal.clear();
        written.clear();
        boundLiteral = false;
      } else {
        *out += c;
      }
      continue;
    }
    if (c == '\\') {
      // A backslash takes the written character after it into the literal
      // as the statement's strings do (an escaped quote does not end it);
      // before a value, or at the end, it stands for nothing.
      if (i < body && text[i] != kSplicedOpenByte && text[i] != kSplicedCloseByte) {
        const char next = text[i++];
        if (next == '\n') ++*line;
        written += c;
        written += next;
        literal += next == 'n' ? '\n' : (next == 'r' ? '\r' : next);
      } else {
        written += c;
      }
      continue;
    }
    if (c != quote) {
      literal += c;
      written += c;
      continue;
    }
    // The literal ends: as written, or, when a value joined it, as a bound
    // text of its own.
    if (boundLiteral) {
      values->push_back(literal);
      *out += " &" + std::to_string(firstIndex + values->size()) + " ";
    } else {
      *out += quote;
      *out += written;
      *out += quote;
    }
    quote = 0;
  }
  if (quote != 0) {
    // A literal left open: the statement reports it as it would have.
    if (boundLiteral) return 0;
    *out += quote;
    *out += written;
  }
  return 1;
}

bool StripSplicedMarks(const char* text, uint64_t length, std::string* out) {
  uint64_t count = 0, body = 0;
  if (!ReadTrailer(text, length, &count, &body)) return false;
  out->clear();
  for (uint64_t i = 0; i < body; ++i) {
    if (text[i] != kSplicedOpenByte && text[i] != kSplicedCloseByte) *out += text[i];
  }
  return true;
}

}  // namespace zav
