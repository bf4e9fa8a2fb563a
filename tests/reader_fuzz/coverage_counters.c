/* The coverage of a fuzz build (ZAV_FUZZ): GCC's -fsanitize-coverage=trace-pc
 * calls __sanitizer_cov_trace_pc at every edge; the call site, taken
 * relative to the image's start (so that it is the same in every run),
 * hashes into a table of 8-bit counters. A fuzzer (compiled with
 * ZAV_COV_FUZZER) makes the table a shared mapping, registers it with
 * libFuzzer and leaves its descriptor in ZAV_COV_FD for the engines it
 * starts; an engine started with ZAV_COV_FD counts into that mapping, so
 * its runs reach the fuzzer. Anything else counts into a table of its own
 * that nobody reads. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#define ZAV_COV_COUNTERS (1u << 18)

extern char __executable_start;
#ifdef ZAV_COV_FUZZER
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* end);
#endif

static uint8_t own_counters[ZAV_COV_COUNTERS];
static uint8_t* counters = own_counters;

__attribute__((constructor(101), no_sanitize_coverage)) static void zav_cov_map(void) {
#ifdef ZAV_COV_FUZZER
  const int fd = memfd_create("zav-coverage", 0);
  if (fd < 0 || ftruncate(fd, ZAV_COV_COUNTERS) != 0) abort();
  void* m = mmap(0, ZAV_COV_COUNTERS, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) abort();
  counters = (uint8_t*)m;
  __sanitizer_cov_8bit_counters_init(counters, counters + ZAV_COV_COUNTERS);
  char text[16];
  snprintf(text, sizeof text, "%d", fd);
  setenv("ZAV_COV_FD", text, 1);
#else
  const char* fd = getenv("ZAV_COV_FD");
  if (fd == 0) return;
  void* m = mmap(0, ZAV_COV_COUNTERS, PROT_READ | PROT_WRITE, MAP_SHARED, atoi(fd), 0);
  if (m != MAP_FAILED) counters = (uint8_t*)m;
#endif
}

__attribute__((no_sanitize_address, no_sanitize_coverage)) void __sanitizer_cov_trace_pc(void) {
  const uintptr_t pc = (uintptr_t)__builtin_return_address(0) - (uintptr_t)&__executable_start;
  uint8_t* c = &counters[(pc ^ (pc >> 13)) & (ZAV_COV_COUNTERS - 1)];
  *c = (uint8_t)(*c + 1);
}
