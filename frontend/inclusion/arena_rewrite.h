// The arena-pointer rewriting: a text-to-text pass that runs on every
// source text before it is scanned (the main text, each included file and
// each constant file), and the keywords ar_new and ar_ptr.
//
// arena(A) ptr T *v, aptr T *v and xptr T *v become QWORD v, and every
// access chain v->f->g that starts at such a variable becomes explicit
// address arithmetic with aptr_resolve and xptr_resolve, which the program
// provides (with the members Mode and Base of its arena type). The words
// aptr, xptr and arena are no keywords: text without the exact forms is
// copied unchanged. A text with nothing to rewrite is not copied at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav {

class TPardex;

constexpr uint64_t kArenaNameSize = 64;      // a recorded name: 63 characters and a NUL
constexpr uint64_t kArenaTableEntries = 256; // records of one text; further ones are dropped

// Kinds of an arena pointer.
enum ArenaPtrKind : int64_t {
  kArenaOffset = 1,    // arena(A) ptr and aptr: an offset into an arena
  kArenaResolved = 2,  // xptr: a value xptr_resolve turns into an address
};

// One recorded arena pointer variable, known from scopeStart up to (not
// including) scopeEnd, positions of the input text.
struct ArenaVarDecl {
  char name[kArenaNameSize];
  char arenaName[kArenaNameSize];  // empty for xptr
  char type[kArenaNameSize];       // the pointed-to type
  int64_t kind;
  int64_t scopeStart;
  int64_t scopeEnd;
};
static_assert(sizeof(ArenaVarDecl) == 216 && offsetof(ArenaVarDecl, kind) == 192);

// One recorded arena-pointer member of a struct.
struct ArenaFieldDecl {
  char structName[kArenaNameSize];
  char fieldName[kArenaNameSize];
  char type[kArenaNameSize];
  int64_t kind;
};
static_assert(sizeof(ArenaFieldDecl) == 200 && offsetof(ArenaFieldDecl, kind) == 192);

// The two tables of the rewriting, in one block of their own.
struct ArenaTables {
  ArenaVarDecl vars[kArenaTableEntries];
  ArenaFieldDecl fields[kArenaTableEntries];
};

// The state of the rewriting in progress; one rewriting runs at a time and
// a rewriting that finds something starts both tables from empty. The
// tables' block (about 104 KB) is made by the first record a rewriting
// keeps, so that a compile whose texts declare no arena pointer never
// makes it; it lasts until the context's records are emptied.
struct ArenaRewriteState {
  ArenaTables* tables;  // null until a record is kept
  uint64_t varCount;
  uint64_t fieldCount;
  char* buffer;       // the output (platform heap), NUL-terminated after length bytes
  uint64_t length;
  uint64_t capacity;
  uint8_t failed;     // the heap refused a block: the text is scanned as it was
  uint8_t pad0[7];
};

// The rewritten text of text[0, size) in the output block, which then
// belongs to the caller (platform_free), its length in *outSize; null when
// the text holds nothing to rewrite (or the heap gave no block).
char* RewriteArenaPointers(TPardex* p, const char* text, uint64_t size, uint64_t* outSize);

// The text the caller scans: the text given when there is nothing to
// rewrite, else a NUL-terminated copy of the rewritten text in a sized
// page block (PgAllocSized; the caller frees it with PgFreeSized) whose
// length replaces *size. The text given is never changed or freed.
// (The rewriting of a source; the parse entry calls it before each scan.)
char* DeclareArenaPrelude(TPardex* p, char* text, uint64_t* size);

// The pieces of the rewriting, over a text and its size.
int64_t IsWordChar(int c);
int64_t IsBlankChar(int c);
uint64_t SkipBlanksAndComments(const char* text, uint64_t size, uint64_t position);
// 1 when word stands at the position as a whole word.
int64_t MatchWordAt(const char* text, uint64_t size, uint64_t position, const char* word);
// The position after an arena pointer declaration that begins at the
// position (the arena, type and name in their 64-byte buffers), or 0.
uint64_t ParseArenaDecl(const char* text, uint64_t size, uint64_t position, char* arena,
                        char* type, char* name, int64_t* kind);
// The position of the "}" that closes the innermost block around the
// position, or the size.
uint64_t FindBlockEnd(const char* text, uint64_t size, uint64_t position);

}  // namespace zav
