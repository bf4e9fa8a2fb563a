// The shared scanner and the expression parsing that every parser of the
// engine runs on.
//
// The scanner: one record, TSyntax, holds all scanning state. A parser
// registers itself on it as an owner (AddOwner) and binds keywords, special
// symbols, number handlers and catch-all hooks to handler functions under
// its owner number; ScanBuffer walks the buffer once and calls the current
// owner's handlers only. Parsing state beyond the text lives on the record's
// context stack as (context number, data word) pairs.
//
// The expression parser: TExprParser owns one scanner record, registers the
// fifteen one-character operator symbols and turns what the scan delivers
// into a flat chain of ExprNodes in source order, stamped with their bracket
// depth. EvalExpression reduces such a chain through the parser's virtual
// slots, ranked by CompareOperators. TEvaluator is the parser that computes
// numbers through operand cells and tables of typed operations, with 33
// named math functions.
//
// Handler results (ScanResult) are shared by every handler and hook of
// every parser; the evaluator's slots answer 1 for success and 0 for
// failure and write no messages.
//
// This header only gathers the topics; a caller may include one alone:
//   parse/scanner/syntax.h          the scanner record TSyntax, ScanBuffer,
//                                   diagnostics
//   parse/expressions/expr_parser.h expression nodes, TExprParser,
//                                   EvalExpression
//   parse/evaluator/evaluator.h     TEvaluator and its operation tables
//   parse/script_classes/script_classes.h  the script classes V_Syntax and
//                                   V_Calc
#pragma once

#include "parse/evaluator/evaluator.h"
#include "parse/expressions/expr_parser.h"
#include "parse/scanner/syntax.h"
#include "parse/script_classes/script_classes.h"
