// The code buffer and the emit map: the one road of generated code into the
// module, and the growth rule of the module's initialised data.
//
// A generator builds an instruction (or a short run of them) in InstrBuf,
// queues the positions of the data references in it, and hands the bytes to
// EmitCode with its emit site: the line of the generator that emitted them
// and the file name "TYantCompiler". EmitCode appends the bytes at CodeSize
// (never touching CodePos, which the generators keep themselves), writes a
// record of the emit map (ZAV_EMITMAP, ARM64 code only), watches for the
// code offset of -adr, and turns the queued sites into relocations.
#pragma once

#include <cstdint>
#include <source_location>

#include "codegen/compile_context.h"
#include "codegen/compiler/compiler.h"
#include "text/short_copy.h"

namespace zav {

// The emit site's file name of every emission.
inline constexpr const char* kEmitSiteFile = "TYantCompiler";

// The page unit of the code and data capacities.
constexpr uint64_t kCodePageBytes = 4096;
// The room the code buffer keeps at least at each growth: it grows by many
// small appends, so a reallocation should be rare.
constexpr uint64_t kCodeGrowthPages = 200;
// The room the data buffer keeps at least at each growth.
constexpr uint64_t kDataGrowthPages = 1;

// The pages of a grown buffer: at least the room for need bytes and the
// growth room after them, and at least twice the old capacity, so that a
// buffer grown by many appends copies each of its bytes a bounded number
// of times.
constexpr uint64_t GrownPages(uint64_t capacity, uint64_t need, uint64_t growthPages) {
  const uint64_t least = need / kCodePageBytes + growthPages;
  const uint64_t doubled = 2 * (capacity / kCodePageBytes);
  return least > doubled ? least : doubled;
}

// The code bytes a source byte gives, at most, in common programs (a
// script of many small functions with calls gives about five), and the
// most the code buffer is given ahead of its need: room past it comes by
// the growth rule.
constexpr uint64_t kCodeBytesPerSourceByte = 6;
constexpr uint64_t kMostReservedCodePages = 16384;

// Gives the code buffer room for bytes of code (capped at
// kMostReservedCodePages pages) while nothing has been emitted yet, so that
// a compilation whose code size is foreseen from its source writes into one
// block that never moves: a move copies the code and touches its pages
// twice. Pages the code never reaches are never touched. Nothing when code
// has been emitted or the buffer has the room already.
void ReserveCodeSpace(TYantCompiler* compiler, uint64_t bytes);

// Appends n bytes to the module code; line and file are the emit site (file
// may be null). The new CodeSize, or 0 while MeasurePass is 1 (nothing is
// appended then, no queued site consumed, no map record written; the emit
// site is still remembered). Every site queued for these bytes is consumed,
// also with n = 0.
// Inline (below): nearly every emission takes its common road, the copy of
// a few instructions and the relocation step; the rest is EmitCodeLong's.
inline uint64_t EmitCode(TYantCompiler* compiler, const void* bytes, uint64_t n, int64_t line,
                         const char* file);
// EmitCode with the caller's line as the emit site.
inline uint64_t EmitCodeHere(TYantCompiler* compiler, const void* bytes, uint64_t n,
                             std::source_location site = std::source_location::current()) {
  return EmitCode(compiler, bytes, n, static_cast<int64_t>(site.line()), kEmitSiteFile);
}

// Makes sure DataBuf can take n more bytes after DataSize. The caller
// writes them at DataBuf + DataSize and advances DataSize itself.
void ReserveDataSpace(TYantCompiler* compiler, uint64_t n);

// One record of the emit map, in the byte order of the compiling machine.
struct EmitMapRecord {
  uint64_t codeOffset;  // CodeSize before the append
  uint64_t byteCount;   // may be 0
  int64_t line;         // the emit site's line
};
static_assert(sizeof(EmitMapRecord) == 24);

// The debugging aids of the code buffer, the process's: one emit map for
// every compilation, and the code watch, which counts its crossings over
// the compilations of the process. Debugging runs compile one at a time.
struct EmitWatch {
  int64_t EmitMapOpened;      // 1 once the environment was consulted for the map
  int64_t EmitMapFile;        // the open map file; 0 no map, -1 it could not be opened
  int64_t EmitMapFailed;      // 1 once a record could not be written (reported once)
  uint64_t WatchOffset;       // code offset to watch (-adr); 0 off
  uint64_t WatchSkip;         // crossings to pass over before the watch ends the process (-adr-skip)
};
extern EmitWatch g_EmitWatch;

// Whether nothing watches the emissions: the map consulted and not open,
// no code watch. Then an emission is its copy and the relocation step
// alone, whatever its site and however the bytes are split.
inline bool EmissionsUnwatched() {
  const EmitWatch& w = g_EmitWatch;
  return __atomic_load_n(&w.EmitMapOpened, __ATOMIC_ACQUIRE) != 0 && (w.EmitMapFile == 0 || w.EmitMapFile == -1) &&
         w.WatchOffset == 0;
}

// Appends the n bytes built in InstrBuf and advances CodePos.
inline void AppendInstr(TYantCompiler* c, uint64_t n) {
  (void)EmitCodeHere(c, c->InstrBuf, n);
  c->CodePos += n;
}

// Appends n bytes built at bytes (InstrBuf or a buffer of the caller's) to
// the module code, with the caller's line as the emit site, and advances
// CodePos.
inline void AppendCode(TYantCompiler* c, const uint8_t* bytes, uint64_t n,
                       std::source_location site = std::source_location::current()) {
  (void)EmitCode(c, bytes, n, static_cast<int64_t>(site.line()), kEmitSiteFile);
  c->CodePos += n;
}

// Takes back the last n bytes of the module code (CodeSize and CodePos go
// back by n), where they were emitted in this pass; false (nothing
// changed) otherwise. For a generator that finds the instructions it
// emitted last are dead: the caller makes sure that nothing recorded a
// position inside those bytes or at their end (no relocation site, no
// label, no recorded call site).
bool TakeBackCode(TYantCompiler* c, uint64_t n);

// The code buffer's words of one compilation (its CompileContext).
struct EmitState {
  const char* LastEmitFile;   // emit site of the latest EmitCode call (may be null)
  int64_t LastEmitLine;
  int64_t WatchFired;         // 1 once the current compilation's code reached WatchOffset
  BlockNode* CurStatement;    // the statement being compiled (the statement compiler keeps it)
  uint64_t LineStoreEnd;      // a code position where the line word holds LineStored (just after its store)
  uint64_t LineStored;        // the line that store wrote
  uint64_t LineKeptAt;        // a statement starting at this position with LineStored needs no store; ~0 none
};

// The code buffer's part of the compilation's context (compile_context.h).
struct CodeBufferContext {
  zav::EmitState EmitState{};
};

// The relocation step of an emission: turns the sites queued for the n
// bytes (and the data displacements found in them) into relocations at
// CodeSize + position, and empties the queues.
void CollectRelocations(TYantCompiler* compiler, const uint8_t* bytes, uint64_t n);

// The relocation step where it can have work: an object is written from the
// table, the code is native (whose scan checks thread-local reach), or a
// site is queued. Otherwise every queue is empty and nothing is kept.
inline void RelocationStep(TYantCompiler* c, const uint8_t* at, uint64_t n) {
  if (c->RelocTableUnread == 1 && c->nativeMode != kNativeForm && c->RelocSitesQueued == 0) return;
  CollectRelocations(c, at, n);
}

// The emission with everything EmitCode's common road leaves out: the map
// still to be opened or open, the code watch on, a buffer to make or grow,
// a run of more than 16 bytes. The emit site is already kept, the pass not
// a measuring one.
uint64_t EmitCodeLong(TYantCompiler* compiler, const void* bytes, uint64_t n, int64_t line, const char* file);

// Sixteen bytes, copied as one block.
struct CodeBlock16 {
  uint64_t lo, hi;
};

// Copies the n bytes of an emission: most are a few instructions, which
// two overlapping words or blocks copy without a call.
inline void CopyEmission(uint8_t* to, const uint8_t* from, uint64_t n) {
  if (n > 16 && n <= 32) {
    CopyTwoWords<CodeBlock16>(to, from, n);
  } else if (n >= 8 && n <= 16) {
    CopyTwoWords<uint64_t>(to, from, n);
  } else if (n >= 4 && n < 8) {
    CopyTwoWords<uint32_t>(to, from, n);
  } else if (n < 4) {
    CopyFewBytes(to, from, n);
  } else {
    std::memcpy(to, from, n);  // the instruction bytes lie outside the buffer
  }
}

inline uint64_t EmitCode(TYantCompiler* c, const void* bytes, uint64_t n, int64_t line, const char* file) {
  EmitState& e = c->Context->CodeBuffer->EmitState;
  e.LastEmitLine = line;
  e.LastEmitFile = file;
  if (c->MeasurePass == 1) return 0;
  // Nearly every emission: the map consulted and not open, no code watch,
  // room in the buffer, a few instructions (at most 16 bytes, which two
  // overlapping words copy). What the longer road does then comes down to
  // the copy and the relocation step.
  if (!EmissionsUnwatched() || n > 16 || c->CodeBuf == nullptr || c->CodeSize + n > c->CodeCap) [[unlikely]] {
    return EmitCodeLong(c, bytes, n, line, file);
  }
  uint8_t* at = c->CodeBuf + c->CodeSize;
  CopyEmission(at, static_cast<const uint8_t*>(bytes), n);
  RelocationStep(c, at, n);
  c->CodeSize += n;
  return c->CodeSize;
}

}  // namespace zav
