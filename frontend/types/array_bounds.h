// Native array bounds written as constant expressions, and the shapes the
// brackets of a native declarator give.
//
// The contract: a bound such as "N * 2 + 1" is read straight from the
// characters between the brackets by a small evaluator that expands the
// parameterless defines of the parser, recursively. It reports nothing:
// any failure only clears the cursor's ok word, and the bracket handler
// then lets the scanner read the text as usual. All arithmetic is done on
// unsigned 64-bit words and read back as signed, so it wraps instead of
// overflowing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/records/decl_records.h"
#include "frontend/pardex.h"

namespace zav {

// The evaluator's cursor over one text: the bracket's text (not
// NUL-terminated, it points into the scan buffer) or a define's value.
struct BoundCursor {
  const char* text;
  uint64_t length;  // bytes that belong to the text
  uint64_t pos;     // next character to read
  int64_t depth;    // define-expansion depth: 0 for the bracket text
  TPardex* parser;  // whose define list names are looked up in
  uint64_t ok;      // 1 while sound; the first failure sets 0 for good
};
static_assert(sizeof(BoundCursor) == 48);

// Nested define texts a bound may enter (the bracket text is depth 0).
constexpr int64_t kMaxBoundDefineDepth = 16;
// Round brackets one bound may nest; deeper ones fail instead of
// exhausting the stack.
constexpr int64_t kMaxBoundBracketDepth = 256;

// The grammar, loosest first: expression = sum {("<<" | ">>") sum};
// sum = term {("+" | "-") term}; term = factor {("*" | "/" | "%") factor};
// factor = "(" expression ")" | "-" factor | "+" factor | number | name.
// Once ok is 0 a result means nothing.
int64_t EvalBoundExpr(BoundCursor* cursor);
int64_t EvalBoundSum(BoundCursor* cursor);
int64_t EvalBoundTerm(BoundCursor* cursor);
int64_t EvalBoundFactor(BoundCursor* cursor);
void SkipBoundSpace(BoundCursor* cursor);

// The whole text as one bound: 1 and *value when it evaluates soundly and
// nothing but blanks is left over, else 0.
int64_t EvalBoundText(TPardex* parser, const char* text, uint64_t length, int64_t* value);

}  // namespace zav
