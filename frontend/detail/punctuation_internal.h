// Helpers shared by the punctuation handlers: the item they append, the
// operand kinds of named variables and the look at the source around the
// scan position.
#pragma once

#include "frontend/detail/word_handler.h"

namespace zav::punct {

// Operand kinds of an item that names a variable: global or member 13,
// local 16 and 17, parameter 18, by-reference parameter 19, external 22.

// The operator code of the prefix keywords (new, clone, print,
// DLL_LoadFunctions and the query blocks), told apart by the argument.
constexpr int64_t kPrefixKeywordCode = 2;
// The operator code of a cast item (a native cast to a pointer has the
// operand kind OperandKind::PointerCast; its record: {0, pointee, level}).
constexpr int64_t kCastCode = 32;
// Bracket marks of an open item: the constructor bracket of new, and a
// grouping bracket that became a native call.
constexpr uint64_t kCtorBracketMark = 1;
constexpr uint64_t kGroupCallMark = 0x4E49;

// The word after "$" in a literal names a variable, keyword or not.
inline bool NamesAVariable(TSyntax* s, TPardex* p) { return s->context == p->ctxStringVar; }

// A native header: a type read without a name declares an unnamed
// parameter; the parameter's marks go and an operand is complete.
void DeclareUnnamedParameter(TSyntax* s, TPardex* p);

// A new item at the end of the statement's list with both class words and
// the depth set (the operator code too when one is given); null when the
// heap gave none.
inline ExprOperand* AppendItem(TPardex* p, uint64_t itemClass, int64_t code = 0) {
  ExprOperand* item = AsOperand(p->NewNode());
  if (item == nullptr) return nullptr;
  item->base.kind = item->base.parsedKind = itemClass;
  item->base.code = code;
  item->base.depth = p->depth;
  return item;
}

// The first offset at or after from that holds none of the bytes of set
// (a NUL in set counts as a byte); the buffer's length when all do.
inline uint64_t SkipBytes(const TSyntax* s, uint64_t from, const char* set, uint64_t setLength) {
  uint64_t at = from;
  while (at < s->bufferLength) {
    bool in = false;
    for (uint64_t i = 0; i < setLength; ++i) in |= s->buffer[at] == set[i];
    if (!in) break;
    ++at;
  }
  return at;
}

// A class name just read after new ends at a "," or ")" of the brackets
// around it: the object operand that names the class is appended and the
// contexts of new and the name give way to a complete operand. False when
// the last item is no new before a class name.
bool EndNewClassName(TSyntax* s, TPardex* p);

// A comma at statement level after print "a" prints nothing of what
// follows it: the statement whose first item is print gets a warning with
// the file and the line. True when it was a print.
bool WarnPrintBeforeComma(const TSyntax* s, const TPardex* p);

// The byte at the offset, or -1 past the buffer.
inline int ByteAt(const TSyntax* s, uint64_t at) {
  return at < s->bufferLength ? static_cast<unsigned char>(s->buffer[at]) : -1;
}

}  // namespace zav::punct
