// Source inclusion, constant files and the library directives.
//
// #include "name", include_file, include_once, mdl_reinclude, include_bin,
// include_const, use_dll and set_lib push a context meaning that a quoted
// name follows; the closing quote of that name (CloseIncludeName) does the
// directive's work. An included file is scanned by a nested run of the
// same scanner with the same parser, context stack and conditional stack.
//
// Ownership: every text read for a parse (included files, constant files,
// rewritten sources, generated ar_new text) belongs to the parser and is
// freed with it (ReleaseInclusion), since records and messages made during
// the scan point into those texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/pardex.h"

namespace zav {

constexpr uint64_t kIncludeDepthLimit = 64;  // included files nested deeper are refused

// One file loaded by IncludeFile, newest first.
struct IncludedFileRecord {
  char* text;                    // the text that was scanned
  char* name;                    // NUL-terminated copy of the resolved path
  int32_t fromProvider;          // 1 when the text came from the custom read provider
  int32_t pad0;
  IncludedFileRecord* previous;  // the former head of the list
};
static_assert(sizeof(IncludedFileRecord) == 32 &&
              offsetof(IncludedFileRecord, fromProvider) == 16 &&
              offsetof(IncludedFileRecord, previous) == 24);

// One library named by set_lib, newest first.
struct LibEntry {
  uint64_t name;   // string variable (chunk) holding the library name
  LibEntry* next;
};
static_assert(sizeof(LibEntry) == 16);

// A block the parser keeps until it is released, and how it is freed.
enum KeptBlockKind : uint64_t {
  kKeptSHeap = 0,      // AllocS / AllocSFill, and the whole-file readers' blocks (FreeBlock)
  kKeptSizedPage = 1,  // PgAllocSized
};
struct KeptBlock {
  void* block;
  uint64_t kind;
  KeptBlock* next;
};

// What the inclusion family keeps for one parser (made at its first use).
struct InclusionState {
  IncludedFileRecord* includedFiles;  // every file loaded, newest first
  LibEntry* libList;                  // set_lib libraries, newest first
  KeptBlock* kept;                    // texts and records freed with the parser
  uint64_t depth;                     // included files being scanned now
};

// The parser's inclusion state; made (zero-filled) at the first call.
InclusionState* InclusionOf(TPardex* parser);
// The block is freed with the parser (null is ignored).
void KeepParserBlock(TPardex* parser, void* block, uint64_t kind = kKeptSHeap);
// Frees every record, text and library of the inclusion state.
void ReleaseInclusion(TPardex* parser);

// Loads and scans one included source: the path as resolved (relative to
// the engine's folder unless absolute), fromProvider 1 to ask the custom
// read provider for the text.
void IncludeFile(TPardex* parser, const char* path, int64_t fromProvider);
// Reads one constant file of NAME VALUE lines into constList.
void LoadConstFile(TPardex* parser, const char* name);
// Every backslash of the NUL-terminated path becomes a slash, in place.
void SlashPath(char* path);

// The services behind $STORAGE includes, .tls sources and the $ symbols of
// include names, installed by the layers that own them; null: none (the
// read and the loader then give no text, no path item is defined).
// A text and its size, or null.
extern char* (*CustomReadProviderHook)(const char* path, int64_t* size);
extern char* (*TlsLoaderHook)(const char* path, int64_t* size);
// The value of the global path item of that name, or null.
extern const char* (*PathItemValueHook)(const char* name, uint64_t length);
char* CallCustomReadProvider(const char* path, int64_t* size);
char* CallTlsLoader(const char* path, int64_t* size);

}  // namespace zav
