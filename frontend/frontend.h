// The front end: the language parser TPardex and the records it builds.
//
// One scan of a source (TPardex::ParseBuffer) turns it into declaration
// records and trees of block nodes, which the code generators read. This
// header only gathers the topics; a caller may include one of them alone:
//   frontend/array_bounds.h  native bounds as constant expressions
//   frontend/parse_tree.h    expression items (ExprOperand) and block nodes
//   frontend/decl_records.h  VarRecord, FuncRecord, ClassRecord, ...; TypeCode
//   frontend/folding.h       the constant-folding tables
//   frontend/pardex.h        the parser class, its vocabulary, levels,
//                            reports, release and handlers
//   frontend/preprocessor.h  directives, conditions, literals, target words
//   frontend/declarations.h  class walks, lookups, built-in intake, shared
//                            class import, native block scopes
//   frontend/decl_helpers.h  sizeof locals, generated names of anonymous and
//                            function-local types
//   frontend/decl_words.h    the word handler's declarations, storage and
//                            linkage words, the statement end
//   frontend/declarators.h   the type words, ptr and const, the number
//                            intake and declarator bounds
//   frontend/punctuation.h   brackets, comma, braces, colon and "?", function
//                            headers and their finish, jumps, loops, prefix
//                            keywords
//   frontend/fold_operators.h  the parser's folds, value cells, the
//                            statement-tree interpreter
//   frontend/query_blocks.h  the store-query blocks' end
//   frontend/class_semantics.h  implicit constructors, deferred
//                            initializers, shadow warnings: their state
//   frontend/name_index.h    name indexes over the function, method and
//                            global lists for the lookups
//   frontend/math_calls.h    the math names: their calls, signatures and
//                            the script's own names that hide them
//   frontend/front_context.h the records of one parse (FrontEndContext,
//                            Fx()), held by the parser object
#pragma once

#include "frontend/arena_rewrite.h"
#include "frontend/array_bounds.h"
#include "frontend/class_semantics.h"
#include "frontend/decl_helpers.h"
#include "frontend/decl_records.h"
#include "frontend/decl_words.h"
#include "frontend/declarations.h"
#include "frontend/declarators.h"
#include "frontend/fold_operators.h"
#include "frontend/folding.h"
#include "frontend/inclusion.h"
#include "frontend/math_calls.h"
#include "frontend/name_index.h"
#include "frontend/pardex.h"
#include "frontend/parse_tree.h"
#include "frontend/preprocessor.h"
#include "frontend/punctuation.h"
#include "frontend/query_blocks.h"
