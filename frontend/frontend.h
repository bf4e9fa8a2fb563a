// The front end: the language parser TPardex and the records it builds.
//
// One scan of a source (TPardex::ParseBuffer) turns it into declaration
// records and trees of block nodes, which the code generators read. This
// header only gathers the topics; a caller may include one of them alone.
// The parser and its context stand at the folder's top, the rest in rooms:
//   frontend/pardex.h        the parser class, its vocabulary, levels,
//                            reports, release and handlers
//   frontend/front_context.h the records of one parse (FrontEndContext),
//                            held by the parser object (frontContext)
//   records/parse_tree.h     expression items (ExprOperand) and block nodes
//   records/decl_records.h   VarRecord, FuncRecord, ClassRecord, ...; TypeCode
//   records/name_index.h     name indexes over the function, method and
//                            global lists for the lookups
//   folding/folding.h        the constant-folding tables
//   folding/fold_operators.h the parser's folds, value cells, the
//                            statement-tree interpreter
//   preprocessor/preprocessor.h  directives, conditions, literals, target
//                            words
//   inclusion/inclusion.h    source inclusion, constant files, library
//                            directives
//   inclusion/arena_rewrite.h  the arena-pointer rewriting of source texts
//   declarations/declarations.h  class walks, lookups, built-in intake,
//                            shared class import, native block scopes
//   declarations/decl_helpers.h  sizeof locals, generated names of
//                            anonymous and function-local types
//   declarations/decl_words.h  the word handler's declarations, storage and
//                            linkage words, the statement end
//   types/declarators.h      the type words, ptr and const, the number
//                            intake and declarator bounds
//   types/array_bounds.h     native bounds as constant expressions
//   statements/punctuation.h  brackets, comma, braces, colon and "?",
//                            function headers and their finish, jumps,
//                            loops, prefix keywords
//   statements/query_blocks.h  the store-query blocks' end
//   expressions/math_calls.h the math names: their calls, signatures and
//                            the script's own names that hide them
//   classes/class_semantics.h  implicit constructors, deferred
//                            initializers, shadow warnings: their state
#pragma once

#include "frontend/classes/class_semantics.h"
#include "frontend/declarations/decl_helpers.h"
#include "frontend/declarations/decl_words.h"
#include "frontend/declarations/declarations.h"
#include "frontend/expressions/math_calls.h"
#include "frontend/folding/fold_operators.h"
#include "frontend/folding/folding.h"
#include "frontend/inclusion/arena_rewrite.h"
#include "frontend/inclusion/inclusion.h"
#include "frontend/pardex.h"
#include "frontend/preprocessor/preprocessor.h"
#include "frontend/records/decl_records.h"
#include "frontend/records/name_index.h"
#include "frontend/records/parse_tree.h"
#include "frontend/statements/punctuation.h"
#include "frontend/statements/query_blocks.h"
#include "frontend/types/array_bounds.h"
#include "frontend/types/declarators.h"
