// The in-place forms of "x = x + e" statements, which the statement
// compiler uses while it compiles one statement.
//
// "s = s + p1 + p2 + ... + pn", where s names a string (a variable of the
// frame or the module data, a member named alone in a method, or a member
// of an object variable "o.s"; not an element of a string array, whose
// variant cell may hold no text) and no piece pk can read or write s
// (under the rules of AppendForm::Take), compiles as
// the appends "s += p1; ...; s += pn": the same text, grown in place
// instead of built anew and assigned. The pieces are the operands of the
// sum's left spine as parsed: "s + (a + b)" has the one piece "(a + b)".
// "n = n + e" and "n = n - e" of a plain int variable n and an int
// literal or plain int variable e compile as "n += e" and "n -= e".
//
// While the statement compiles its items are relinked into the in-place
// form (no item is made or freed); Undo puts them back as parsed.
#pragma once

#include <cstdint>

#include "frontend/records/parse_tree.h"

namespace zav {

struct FuncRecord;

// Where a statement is compiled: its function (nullptr in the main code)
// and whether a try of the function or the main code holds it.
struct AppendPlace {
  const FuncRecord* function = nullptr;
  bool inTry = false;
};

struct AppendForm {
  // At most this many items take part; a longer statement keeps its form.
  static constexpr int kMostItems = 48;

  // Relinks the node's items into the in-place form where the statement
  // has one; false (nothing changed) otherwise. "s = s + a + b" is taken
  // as two expressions compiled one after the other (Parts).
  bool Take(BlockNode* n, const AppendPlace& place);
  // The expressions to compile: one "s += pk" for each piece, whose first
  // and last items PartFirst and PartLast give once LinkPart linked it
  // (the first part is linked by Take).
  int Parts() const { return partCount; }
  void LinkPart(int part);
  ExprOperand* PartFirst(int part) const { return part == 0 ? targetFirst : repeatFirst; }
  ExprOperand* PartLast(int part) const { return pieceLast[part]; }
  // Puts the items back as parsed (nothing when Take changed nothing).
  void Undo();

 private:
  bool TakeInt(BlockNode* n);
  bool TakeText(BlockNode* n, const AppendPlace& place);
  void Save(BlockNode* n);

  BlockNode* node = nullptr;
  ExprOperand* before = nullptr;  // what the first item linked back to
  // The first count entries are the items as Save found them and their
  // codes; the rest are never read (left unset: a form is made for every
  // statement compiled).
  ExprOperand* items[kMostItems];
  int64_t codes[kMostItems];
  int count = 0;
  int partCount = 1;
  // The first partCount entries: each piece's first and last items and the
  // operator before it (the "=" before the first, else a "+").
  ExprOperand* targetFirst = nullptr;
  ExprOperand* repeatFirst = nullptr;  // the target named again after the "="
  ExprOperand* repeatLast = nullptr;
  ExprOperand* joins[kMostItems / 2];
  ExprOperand* pieceFirst[kMostItems / 2];
  ExprOperand* pieceLast[kMostItems / 2];
};

// Whether item again, of a destination's second naming, is what the parser
// made of the first naming's item: one operator, bracket or literal as
// written, one variable named alike (not declared again), or one member
// read after a member access. Both in-place forms ("x = x + e" here and
// "v = v op e" in the statement compiler) hold the two namings item for
// item against each other.
bool SameItem(const ExprOperand* item, const ExprOperand* again);

// Whether the node's items, as they stand (after Take), are one operation
// alone: "n = e", "n += e" or "n -= e" of a plain int variable n and an
// int literal or plain int variable e, or "n++", "n--", "++n", "--n".
bool OneIntOperation(const BlockNode* n);
// Whether the value of the node's last operation (as its items stand after
// Take) is read by nothing after it: one operation alone (OneIntOperation),
// or "n = e", "n += e", "n -= e" of a plain int variable n where e is made
// of plain int variables and int literals by +, -, &, | and ^ in brackets
// of their own. Such an e keeps its inner values in temporaries, which the
// operations after them read themselves, and the statement's end emits
// nothing for an int.
bool IntValueUnusedForm(const BlockNode* n);

}  // namespace zav
