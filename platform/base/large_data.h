// ZAV_LARGE_ZEROED: marks a large zero-initialised global (a table of many
// kilobytes) so that the link puts it after every small one. The small
// globals a start touches (flags, hooks, locks, counters) then share a few
// pages instead of lying one to a page between the tables, and each page a
// start touches costs the process a fault.
//
// x86-64 only, where ".lbss" is the toolchain's section for large zeroed
// data and the linker places it behind ".bss" in the same segment; the
// sanitizer build leaves the tables where they are, so that AddressSanitizer
// keeps its guard zones around them.
#pragma once

//
// ZAV_LARGE_ZEROED_APART is 1 where the mark moves the tables, 0 where they
// stay among the small globals (so a table's first page may hold others).
#if defined(__x86_64__) && !defined(ZAV_SANITIZED)
#define ZAV_LARGE_ZEROED __attribute__((section(".lbss")))
#define ZAV_LARGE_ZEROED_APART 1
#else
#define ZAV_LARGE_ZEROED
#define ZAV_LARGE_ZEROED_APART 0
#endif
