// The code buffer and the emit map, and the growth of the data buffer.
//
// Every emission passes EmitCode, which is the one place that knows where
// module code comes from: it keeps the emit site of the latest emission,
// writes the emit map, watches for the -adr offset and hands the queued
// relocation sites of the bytes to the relocation step. The capacities are
// counted in 4096-byte pages; the blocks come from the page allocator,
// which ends the process itself when it has no memory left.
#include "codegen/code_buffer/code_buffer.h"

#include <cstring>

#include "codegen/compile_context.h"
#include "codegen/compiler/settings.h"
#include "codegen/target.h"
#include "memory/memory.h"
#include "platform/platform.h"
#include "text/text.h"

namespace zav {

EmitWatch g_EmitWatch = {};

namespace {

// The page allocator's unit.
constexpr uint64_t kAllocatorPageBytes = 16384;

// A block of at least bytes, from the page allocator.
uint8_t* NewPages(uint64_t bytes) {
  const uint64_t units = (bytes + kAllocatorPageBytes - 1) / kAllocatorPageBytes;
  return static_cast<uint8_t*>(PgMemoryAlloc(static_cast<int64_t>(units)));
}

// Moves the old block's bytes into a new block of pages x 4096 bytes.
[[gnu::noinline]] void Regrow(uint8_t** buffer, uint64_t* capacity, uint64_t pages) {
  uint8_t* grown = NewPages(pages * kCodePageBytes);
  std::memcpy(grown, *buffer, *capacity);  // two blocks of their own
  (void)PgMemoryFree(*buffer);  // our own block: a refusal is reported there
  *buffer = grown;
  *capacity = pages * kCodePageBytes;
}

const char* SiteName(const char* file) { return file != nullptr ? file : "?"; }

// The environment is read once per process, by the first compilation that
// emits (the others go on without waiting); a map that cannot be opened is
// reported once and leaves -1 behind, so that no record is tried.
[[gnu::noinline, gnu::cold]] void OpenEmitMap() {
  EmitWatch& e = g_EmitWatch;
  int64_t unread = 0;
  if (!__atomic_compare_exchange_n(&e.EmitMapOpened, &unread, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return;
  }
  const char* path = EnvEmitMapPath();
  if (path == nullptr) return;
  e.EmitMapFile = FileOpen(path, "wn");
  if (e.EmitMapFile == -1) platform_eprintf("ZAV_EMITMAP: %s cannot be written\n", path);
}

[[gnu::noinline]] void WriteMapRecord(uint64_t offset, uint64_t n, int64_t line) {
  EmitWatch& e = g_EmitWatch;
  if (e.EmitMapFile == 0 || e.EmitMapFile == -1 || e.EmitMapFailed != 0) return;
  const EmitMapRecord record = {offset, n, line};
  if (FileWriteQuiet(e.EmitMapFile, &record, sizeof record) != static_cast<int64_t>(sizeof record)) {
    e.EmitMapFailed = 1;
    platform_eprintf("ZAV_EMITMAP: a record could not be written; the map ends here\n");
  }
}

// The first emission of a compilation whose end reaches WatchOffset: while
// crossings are to be skipped, one line and emission goes on; then where
// the code comes from, and the end of the process.
[[gnu::noinline, gnu::cold]] void WatchCrossed(const TYantCompiler* c, const char* file, int64_t line) {
  EmitWatch& e = g_EmitWatch;
  c->Context->CodeBuffer->EmitState.WatchFired = 1;
  const BlockNode* st = c->Context->CodeBuffer->EmitState.CurStatement;
  if (e.WatchSkip != 0) {
    if (st != nullptr) {
      PrintfStdout("[adr-skip remaining=%lld] crossing at %s:%d  (emitted by %s:%d)\n",
                   static_cast<int64_t>(e.WatchSkip), SiteName(st->sourceFile),
                   static_cast<int64_t>(st->line), SiteName(file), line);
    } else {
      PrintfStdout("[adr-skip remaining=%lld] crossing not-mapped (emitted by %s:%d)\n",
                   static_cast<int64_t>(e.WatchSkip), SiteName(file), line);
    }
    --e.WatchSkip;
    return;
  }
  if (st != nullptr) {
    PrintfStdout("The expression is on %s:%d  (emitted by %s:%d)\n", SiteName(st->sourceFile),
                 static_cast<int64_t>(st->line), SiteName(file), line);
  } else {
    PrintfStdout("The address couldn't be found (emitted by %s:%d)\n", SiteName(file), line);
  }
  platform_exit(0);
}

// A first block of pages for the n bytes, or a grown one.
[[gnu::noinline]] void GrowCode(TYantCompiler* c, uint64_t n) {
  if (c->CodeBuf == nullptr) {
    const uint64_t pages = n / kCodePageBytes + 1;
    c->CodeBuf = NewPages(pages * kCodePageBytes);
    c->CodeCap = pages * kCodePageBytes;
    c->CodeSize = 0;
  }
  if (c->CodeSize + n > c->CodeCap) {
    Regrow(&c->CodeBuf, &c->CodeCap, GrownPages(c->CodeCap, c->CodeSize + n, kCodeGrowthPages));
  }
}

}  // namespace

uint64_t EmitCodeLong(TYantCompiler* c, const void* bytes, uint64_t n, int64_t line, const char* file) {
  const EmitState& e = c->Context->CodeBuffer->EmitState;
  const EmitWatch& w = g_EmitWatch;
  if (__atomic_load_n(&w.EmitMapOpened, __ATOMIC_ACQUIRE) == 0) [[unlikely]] OpenEmitMap();
  // The map holds ARM64 emissions only; without an open map there is
  // nothing to write.
  if (w.EmitMapFile != 0 && w.EmitMapFile != -1 && CodeTarget(c).emitMapRecords) {
    WriteMapRecord(c->CodeSize, n, line);
  }

  if (w.WatchOffset != 0 && e.WatchFired == 0 && c->CodeSize + n >= w.WatchOffset) {
    WatchCrossed(c, file, line);
  }

  if (c->CodeBuf == nullptr || c->CodeSize + n > c->CodeCap) [[unlikely]] GrowCode(c, n);
  uint8_t* at = c->CodeBuf + c->CodeSize;
  CopyEmission(at, static_cast<const uint8_t*>(bytes), n);
  RelocationStep(c, at, n);
  c->CodeSize += n;
  return c->CodeSize;
}

bool TakeBackCode(TYantCompiler* c, uint64_t n) {
  if (n == 0 || c->MeasurePass == 1 || c->CodeBuf == nullptr || c->CodeSize < n || c->CodePos < n) return false;
  c->CodeSize -= n;
  c->CodePos -= n;
  return true;
}

void ReserveCodeSpace(TYantCompiler* c, uint64_t bytes) {
  if (c->CodeSize != 0) return;
  uint64_t pages = bytes / kCodePageBytes + 1;
  if (pages > kMostReservedCodePages) pages = kMostReservedCodePages;
  if (c->CodeBuf != nullptr && c->CodeCap >= pages * kCodePageBytes) return;
  if (c->CodeBuf != nullptr) (void)PgMemoryFree(c->CodeBuf);  // our own block, holding no code
  c->CodeBuf = NewPages(pages * kCodePageBytes);
  c->CodeCap = pages * kCodePageBytes;
}

// The data capacity is what the image holds (its data size), so it keeps
// its rule of whole pages with the growth room after the need; the block
// behind it grows in doubling steps and is moved only when the capacity
// outgrows it.
void ReserveDataSpace(TYantCompiler* c, uint64_t n) {
  if (c->DataBuf == nullptr) {
    const uint64_t pages = n / kCodePageBytes + 1;
    c->DataBuf = NewPages(pages * kCodePageBytes);
    c->DataCap = c->DataRoom = pages * kCodePageBytes;
    c->DataSize = 0;
    return;
  }
  const uint64_t need = c->DataSize + n;
  if (need <= c->DataCap) return;
  const uint64_t capacity = (need / kCodePageBytes + kDataGrowthPages) * kCodePageBytes;
  uint64_t room = c->DataRoom > c->DataCap ? c->DataRoom : c->DataCap;
  if (capacity > room) {
    // The capacity's bytes move along; the room after them is still fresh.
    uint64_t moved = c->DataCap;
    Regrow(&c->DataBuf, &moved, GrownPages(room, need, kDataGrowthPages));
    room = moved;
  }
  c->DataRoom = room;
  c->DataCap = capacity;
}

}  // namespace zav
