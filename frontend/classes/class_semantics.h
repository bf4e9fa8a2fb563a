// Native class semantics: the queue of classes that get an implicit
// constructor, the constructor calls of structure members, the deferred
// initializers of global structures and arrays, constructor initializer
// lists, and the member-shadowing warnings of the default form.
//
// The routines the rest of the front end calls are declared with their
// callers (decl_words.h, punctuation.h, declarations.h, pardex.h); this
// header adds the state they share and the helpers of their own. All of
// the state belongs to one compilation: ResetClassSemantics, which every
// new parser runs, empties it.
#pragma once

#include <cstdint>

#include "frontend/pardex.h"

namespace zav {

// ---------------------------------------------------------------------------
// Implicit constructors
// ---------------------------------------------------------------------------

constexpr uint64_t kPendingCtorCapacity = 64;

// The classes that get an implicit constructor at the next end of a buffer
// read at file scope, in the order of generation (a class after the bases
// and member classes its walk reached). A class stands in it once; a full
// queue takes no more.
struct PendingCtorQueue {
  ClassRecord* classes[kPendingCtorCapacity];
  uint64_t count;
};

// 1 when the class has a constructor, else whether it needs one (depth + 1).
int64_t HasOrNeedsConstructor(TPardex* parser, ClassRecord* cls, int64_t depth);
// The word handler's note of every word: in native code a class named
// after "." (an explicit constructor call) or, with class semantics, after
// new or clone is walked, and an explicitly called one is queued itself.
void NoteConstructorUse(TPardex* parser, TSyntax* record, const char* word);

// ---------------------------------------------------------------------------
// Deferred initializers
// ---------------------------------------------------------------------------

constexpr uint64_t kDeferredElementCapacity = 512;

// The assignments gathered since the statement end last took them (a
// sized page block, or null), and the element nodes the initializer writer
// leaves out.
struct DeferredInits {
  char* text;
  BlockNode* elements[kDeferredElementCapacity];
  uint64_t count;
};

// 1 when the element of an initializer list is assigned at run time: a
// call, or the value of a variable that is not an array and not after "&".
int64_t ElementNeedsRuntime(const BlockNode* element);
// Appends "lvalue = <element text>; " to the deferred text and records the
// element; the element, or null when nothing was deferred.
BlockNode* DeferElementInit(TPardex* parser, BlockNode* element, const char* lvalue);
// 1 when the initializer writer is to leave the element out.
int64_t IsDeferredInitElement(TPardex* p, const BlockNode* element);
// Takes the deferred text (the caller frees it with PgFreeSized), or null.
char* TakeDeferredInitText(TPardex* p);

// ---------------------------------------------------------------------------
// Member-shadowing warnings
// ---------------------------------------------------------------------------

constexpr uint64_t kShadowPairWords = 1024;   // two words a pair: 512 pairs
constexpr uint64_t kShadowLocalCapacity = 512;
constexpr int64_t kShadowMessageBlock = 4000;

struct ShadowWarnings {
  const void* pairs[kShadowPairWords];  // function record, member record
  uint64_t pairWords;
  const VarRecord* locals[kShadowLocalCapacity];
  uint64_t localCount;
};

// Empties the queue, the deferred initializers and the warning tables: a
// new compilation starts with none (the texts still held are freed).
void ResetClassSemantics(FrontEndContext& fx);

}  // namespace zav
