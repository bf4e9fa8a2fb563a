// Separate reserved regions outside the supertables, committed piece by
// piece by their owners (the executive's object table), and the re-commit of
// an allocated block. PgMemSetExec, despite its name, makes a block
// read-write again and never executable.
#include "memory/pages/page_internal.h"

using namespace zav;
using namespace zav::mm;

extern "C" {

// Reserves address space through PgHost and gives pages read-write access later, either by offset
// into a region or for a whole block found through its page cell. Both access changes run under
// PgLock. The reservation adds a page to the whole pages in n, so a request of exactly one page
// reserves two, and a page count whose bytes would overflow gives null.
ZAV_MM_TEXT void* PgReserveRegion(uint64_t n) {
  if (!PgReady()) pginit(0, 0);
  uint64_t pages = n / kPgPageSize + 1;
  if (pages > (~uint64_t{0}) / kPgPageSize) return nullptr;
  return reinterpret_cast<void*>(PgHost.reserve(pages * kPgPageSize, kPgPageSize));
}

// Whole pages are committed, the start rounded down and the end up: 2 bytes at offset kPgPageSize
// - 1 commit pages 0 and 1.
ZAV_MM_TEXT int64_t PgMemCommitRange(void* base, uint64_t offset, uint64_t length) {
  if (base == nullptr || length == 0) return 0;
  uint64_t first = offset / kPgPageSize;
  // The first test catches a wrapped sum; the second keeps the rounding below from wrapping.
  if (offset + length < offset || offset + length > ~uint64_t{0} - kPgPageSize) return 0;
  uint64_t end = (offset + length + kPgPageSize - 1) / kPgPageSize;
  uint64_t n = end - first;
  uint64_t start = reinterpret_cast<uint64_t>(base) + first * kPgPageSize;
  PgLockOrDie();
  bool ok = PgHost.protect(start, n * kPgPageSize, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE) == 0;
  if (ok) __atomic_store_n(&PgAllocated, PgAllocated + n, __ATOMIC_RELAXED);
  PgUnlockOrDie();
  return ok ? 1 : 0;
}

ZAV_MM_TEXT int64_t PgMemSetExec(void* address) {
  uint64_t a = reinterpret_cast<uint64_t>(address);
  PgLockOrDie();
  int64_t ti = PgTableOf(a);
  if (ti < 0) {
    platform_eprintf("Incorrect address was the argument of PgMemSetExec: 0x%x%08x\n",
                     static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a));
    PgUnlockOrDie();
    return 0;
  }
  const Supertable& s = Pg.tables[ti];
  uint64_t page = a & ~(kPgPageSize - 1);
  uint64_t cell = s.pgTable + (page - s.dataStart) / kPgPageSize * sizeof(PgCell);
  const PgCell* c = reinterpret_cast<const PgCell*>(cell);
  // The cell's own memory may be uncommitted, so this check must come before mark is read.
  if (PgCellReadable(s, cell) == 0 || c->mark != 1) {
    PgUnlockOrDie();
    ReportSysError("PgMemSetExec() Error!", "Warning", "No");
    PgDebugBreak();
    return 0;
  }
  // The length comes from the cell, so it is read before PgLock is released.
  if (PgHost.protect(page, c->pages * kPgPageSize, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE) !=
      0) {
    PgUnlockOrDie();
    ReportSysError("PgSetExec(1) Error!", "Recommit", "No");
    PgDebugBreak();
    return 0;
  }
  PgUnlockOrDie();
  return 1;
}

}  // extern "C"
