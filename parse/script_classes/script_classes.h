// The script classes of the scanner and the evaluator: V_Syntax, through
// which a script tokenizes text with members of a class of its own, and
// V_Calc, which gives the value of an expression text as a float.
//
// Both are built-in binary classes: the script derives a class from one,
// and the executive makes the native object through the descriptor's
// constructor and keeps it in word 2 of the script object. A method is
// entered with the call's argument block (word 2 the script object, word
// 4 + i the address of argument i), an unused word and the result slot
// (word 3 an int or the bits of a float, words 0 and 1 a string).
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/exec.h"
#include "parse/evaluator/evaluator.h"
#include "parse/expressions/expr_parser.h"
#include "parse/scanner/syntax.h"

namespace zav {

// One looked-up script member of a V_Syntax object: an operator entry
// (key the symbol, no name; kept also when the member does not exist) or a
// word entry (key 0, name "word_" + the word; made only for a member that
// exists).
struct SyntaxCacheNode {
  uint8_t key;
  uint8_t pad0[7];
  char* name;              // owned; null in an operator entry
  uint64_t member;         // the member's FuncDescriptor address; 0 or -1 none
  SyntaxCacheNode* next;
};

// One comment keyword registered by AddComment.
struct CommentHandler {
  uint64_t member;         // the member's FuncDescriptor address
  uint64_t id;             // 1, 2, ...: the keyword node's payload
  char* keyword;           // the object's own copy of the keyword text
  CommentHandler* next;    // the entry made before it
};

// The tokenizer class. It makes no expression nodes: the six node slots
// of the base write "Unsupported operation\n" to standard error.
class V_Syntax : public TExprParser {
 public:
  V_Syntax();

  int64_t FreeExprItems() override;                                      // 17
  uint64_t NodeValue(ExprNode* node) override;                           // 19
  ExprNode* NewNode() override;                                          // 20
  int64_t CallNode(ExprNode* bracket) override;                          // 21
  int64_t BinaryOp(int64_t code, ExprNode* left, ExprNode* right) override;  // 23
  int64_t UnaryOp(int64_t code, ExprNode* node) override;                // 24

  // Releases the member cache, the comment handlers and their keyword
  // copies, the scan buffer it owns and the scanner record, then the
  // object's own block. Null does nothing.
  static void Destroy(V_Syntax* object);

  // ---- Fields, in their order ----
  CommentHandler* commentHandlers;
  uint64_t anyWordMember;
  uint64_t anyCmntSymMember;
  uint64_t anyIntMember;
  uint64_t anyFloatMember;
  uint8_t anyCmntSymLooked;
  uint8_t anyWordLooked;
  uint8_t anyIntLooked;
  uint8_t anyFloatLooked;
  uint8_t pad1[4];
  SyntaxCacheNode* memberCache[256];
  uint64_t scriptObject;       // the script object whose members are called back
  uint64_t scriptModule;       // the module of the code that started the scan
  ThreadContext* SavedTC;      // the thread that started the scan
  // The scan buffer the object owns (a copy of Process's string, or the
  // block ProcessFile read); it stays readable until the next scan or the
  // object's end, for GetText and GetTextPart. Null while there is none.
  char* scanBuffer;
  uint64_t scanLength;         // bytes of scanBuffer that were scanned
};

// The evaluator class: a TEvaluator with one float operand cell over the
// float operation table and a conversion hook that keeps floats as they
// are, and a word hook that lets words pass without a message.
class V_Calc : public TEvaluator {
 public:
  V_Calc();
  // The value of the expression text as a double's bits; 0 for a text of
  // nothing, of blanks, or an expression that fails (&&, || and ?: fail).
  uint64_t Calc(const char* text, uint64_t length);
  // Releases the chain, the scanner record, the cells and the object.
  static void Destroy(V_Calc* object);

  uint64_t conditionalSeen;  // 1 once the scan of this Calc met "?" or ":"
};

// The descriptors of the two classes (name, constructor, destructor and
// method table).
const BinaryClassDesc* SyntaxClassDescriptor();
const BinaryClassDesc* CalcClassDescriptor();

}  // namespace zav
