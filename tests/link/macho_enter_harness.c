/* An AArch64 host for the enter routine of Mach-O images, run under
 * qemu-aarch64 by macho_enter_run_test.cpp. It maps the first pages of an
 * image (from the file the test wrote: the routine and its destructor at
 * their place) with the zero-filled table, contexts and TLS blocks after
 * them, all at their distances from the image base, and calls small
 * targets through the routine from several threads.
 *
 * Darwin keeps a thread's key values in an array that TPIDRRO_EL0 points
 * at; here the test has turned the routine's read of TPIDRRO_EL0 into one
 * of TPIDR_EL0 (the C library's thread pointer), and the key is chosen so
 * that thread pointer + 8 x key is this thread's word kv below. The
 * __got slot of pthread_setspecific holds fake_setspecific, which stores
 * into kv and binds the value to a real key whose destructor calls the
 * routine's TcDestructor, as Darwin does when a thread ends.
 *
 * Every check prints "FAIL: ..." on standard output; the run prints "done"
 * when it got to the end. Nothing waits on a clock: the threads are joined
 * and a bounded number of yields stands for "a while". */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { L_ENTER, L_DESTRUCTOR, L_CODE, L_CHAIN, L_TLS_IMAGE, L_TLS_SIZE, L_GOT_SLOT, L_DATA, L_TABLE, L_FLAG,
       L_DONE, L_KEY, L_SLOTS, L_BLOCKS, L_STUBS, L_FILE_BYTES, L_MAP_BYTES, L_COUNT };

static uint64_t lay[L_COUNT];
static uint8_t* base;
static int failures;

#define CHECK(c, ...)               \
  do {                              \
    if (!(c)) {                     \
      printf("FAIL: " __VA_ARGS__); \
      printf("\n");                 \
      ++failures;                   \
    }                               \
  } while (0)

/* Targets, entered with x21 = the context. */
uint64_t t_ctx(void);
uint64_t t_tls_next(void);
uint64_t t_arg9(void);
uint64_t t_load(uint64_t p);
uint64_t t_nested(void (*inner)(void));
__asm__(
    ".text\n"
    ".globl t_ctx\n t_ctx: mov x0, x21\n ret\n"
    ".globl t_tls_next\n t_tls_next: ldr x9, [x21, #0x2f0]\n ldr x0, [x9]\n add x10, x0, #1\n str x10, [x9]\n ret\n"
    ".globl t_arg9\n t_arg9: ldr x9, [x21, #0x328]\n ldr x0, [x9, #64]\n ret\n"
    ".globl t_load\n t_load: ldar x0, [x0]\n ret\n"
    /* t_nested(inner): 1 when the four links of the context are as they
       were after inner has entered again on the same thread */
    ".globl t_nested\n t_nested: stp x29, x30, [sp, #-48]!\n stp x19, x20, [sp, #16]\n stp x22, x23, [sp, #32]\n"
    " ldr x19, [x21, #0x2a8]\n ldr x20, [x21, #0x328]\n ldr x22, [x21, #0x2b0]\n mov x23, #0x240\n"
    " str x23, [x21, #0x240]\n blr x0\n mov x0, #0\n"
    " ldr x9, [x21, #0x2a8]\n cmp x9, x19\n b.ne 1f\n ldr x9, [x21, #0x328]\n cmp x9, x20\n b.ne 1f\n"
    " ldr x9, [x21, #0x2b0]\n cmp x9, x22\n b.ne 1f\n ldr x9, [x21, #0x240]\n cmp x9, x23\n b.ne 1f\n"
    " mov x0, #1\n1: ldp x22, x23, [sp, #32]\n ldp x19, x20, [sp, #16]\n ldp x29, x30, [sp], #48\n ret\n");

enum { S_CTX, S_TLS, S_ARG9, S_LOAD, S_NESTED, S_COUNT };
static void* const targets[S_COUNT] = {(void*)t_ctx, (void*)t_tls_next, (void*)t_arg9, (void*)t_load,
                                       (void*)t_nested};

static uint64_t stub(int k) { return (uint64_t)(base + lay[L_STUBS] + 16 * k); }
static uint64_t enter0(int k) { return ((uint64_t(*)(void))stub(k))(); }

static void put32(uint64_t at, uint32_t w) { memcpy(base + at, &w, 4); }
static void put64(uint64_t at, uint64_t v) { memcpy(base + at, &v, 8); }
/* ldr x16, #8; br x16; .quad target */
static void jump_to(uint64_t at, void* target) {
  put32(at, 0x58000050);
  put32(at + 4, 0xd61f0200);
  put64(at + 8, (uint64_t)target);
}
/* ldr x17, #8; b enter; .quad target */
static void entry_stub(int k, void* target) {
  const uint64_t at = lay[L_STUBS] + 16 * k;
  put32(at, 0x58000051);
  put32(at + 4, 0x14000000 | (uint32_t)(((lay[L_ENTER] - (at + 4)) >> 2) & 0x3ffffff));
  put64(at + 8, (uint64_t)target);
}

static uint64_t* entry(int i) { return (uint64_t*)(base + lay[L_TABLE] + 16 * i); }
static uint64_t word(uint64_t ctx, uint64_t off) { return *(uint64_t*)(ctx + off); }
static uint64_t tp(void) {
  uint64_t v;
  __asm__ volatile("mrs %0, tpidr_el0" : "=r"(v));
  return v;
}

/* ---- The thread's key value ----------------------------------------------- */

static __thread uint64_t kv[2] __attribute__((aligned(16)));
static pthread_key_t real_key;
static volatile uint64_t bound_count;

static int fake_setspecific(uint64_t key, uint64_t value) {
  if (key != *(uint64_t*)(base + lay[L_KEY])) printf("FAIL: setspecific with key %llu\n", (unsigned long long)key);
  kv[0] = value;
  __atomic_add_fetch(&bound_count, 1, __ATOMIC_SEQ_CST);
  return pthread_setspecific(real_key, (void*)value);
}

static void at_thread_end(void* value) {
  ((void (*)(uint64_t))(base + lay[L_DESTRUCTOR]))((uint64_t)value);
}

/* ---- The initialiser chain ------------------------------------------------ */

static volatile uint64_t chain_runs, chain_started, chain_done, chain_thread_ctx, nested_ctx;
static int hold_chain;

static void chain(void) {
  __atomic_add_fetch(&chain_runs, 1, __ATOMIC_SEQ_CST);
  chain_thread_ctx = kv[0];
  /* a nested entry of the chain's own thread goes through at once */
  nested_ctx = enter0(S_CTX);
  __atomic_store_n(&chain_started, 1, __ATOMIC_SEQ_CST);
  if (hold_chain) {
    /* until a second thread is bound to its context, then a while more */
    while (__atomic_load_n(&bound_count, __ATOMIC_SEQ_CST) < 2) sched_yield();
    for (int i = 0; i < 20000; ++i) sched_yield();
  }
  __atomic_store_n(&chain_done, 1, __ATOMIC_SEQ_CST);
}

/* ---- Scenarios ------------------------------------------------------------ */

struct seen {
  uint64_t ctx, ctx2, tls1, tls2, arg9, nested, inner, owner;
  int index;
};

static __thread uint64_t nested_inner;
static void inner_entry(void) { nested_inner = enter0(S_CTX); }

static pthread_barrier_t all_in;

static void* visit(void* arg) {
  struct seen* s = arg;
  pthread_barrier_wait(&all_in);
  s->ctx = enter0(S_CTX);
  s->ctx2 = enter0(S_CTX);
  s->tls1 = enter0(S_TLS);
  s->tls2 = enter0(S_TLS);
  s->arg9 = ((uint64_t(*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                          uint64_t))stub(S_ARG9))(1, 2, 3, 4, 5, 6, 7, 8, 0x99);
  s->nested = ((uint64_t(*)(void (*)(void)))stub(S_NESTED))(inner_entry);
  s->inner = nested_inner;
  s->index = -1;
  for (int i = 0; i < 256; ++i) {
    if (entry(i)[0] == (tp() & ~7ull)) s->index = i;
  }
  /* no thread ends (and gives its entry back) before all have entered */
  pthread_barrier_wait(&all_in);
  return 0;
}

static void check_context(const struct seen* s, const char* who) {
  const uint64_t slot = (uint64_t)(base + lay[L_SLOTS]) + 16384 * (uint64_t)s->index;
  CHECK(s->index >= 0, "%s: no entry owned by the thread", who);
  CHECK(s->ctx == slot, "%s: context %llx, not the slot of its entry", who, (unsigned long long)s->ctx);
  CHECK(s->ctx2 == s->ctx, "%s: a later entry finds the same context", who);
  CHECK(word(s->ctx, 0x288) == (uint64_t)(base + lay[L_CODE]), "%s: code base", who);
  CHECK(word(s->ctx, 0x1f8) == (uint64_t)(base + lay[L_DATA]), "%s: data base", who);
  const uint64_t block = (uint64_t)(base + lay[L_BLOCKS]) + lay[L_TLS_SIZE] * (1 + (uint64_t)s->index);
  CHECK(word(s->ctx, 0x2f0) == block, "%s: TLS block", who);
  CHECK(s->tls1 == 0x1111 && s->tls2 == 0x1112, "%s: TLS values %llx %llx", who, (unsigned long long)s->tls1,
        (unsigned long long)s->tls2);
  CHECK(s->arg9 == 0x99, "%s: ninth argument %llx", who, (unsigned long long)s->arg9);
  CHECK(s->nested == 1, "%s: the outer call's links after a nested entry", who);
  CHECK(s->inner == s->ctx, "%s: the nested entry's context", who);
}

static int threads(void) {
  pthread_t t[4];
  struct seen s[4];
  memset(s, 0, sizeof s);
  pthread_barrier_init(&all_in, 0, 4);
  for (int k = 0; k < 4; ++k) pthread_create(&t[k], 0, visit, &s[k]);
  for (int k = 0; k < 4; ++k) pthread_join(t[k], 0);
  for (int k = 0; k < 4; ++k) {
    char who[16];
    snprintf(who, sizeof who, "thread %d", k);
    check_context(&s[k], who);
    for (int j = 0; j < k; ++j) CHECK(s[j].ctx != s[k].ctx, "threads %d and %d share a context", j, k);
  }
  CHECK(bound_count == 4, "%llu bindings for 4 threads", (unsigned long long)bound_count);
  CHECK(chain_runs == 1, "the chain ran %llu times", (unsigned long long)chain_runs);
  CHECK(nested_ctx == chain_thread_ctx && nested_ctx != 0, "the chain's nested entry found its own context");
  CHECK(*(uint64_t*)(base + lay[L_FLAG]) == 1 && *(uint64_t*)(base + lay[L_DONE]) == 1, "flag and done word");
  /* every thread has ended: every entry is free again, its context word kept */
  for (int i = 0; i < 256; ++i) CHECK(entry(i)[0] == 0, "entry %d not given back", i);
  for (int k = 0; k < 4; ++k) CHECK(entry(s[k].index)[1] == s[k].ctx, "the context word of entry %d", s[k].index);
  /* a value no entry holds changes nothing */
  uint64_t before[512];
  memcpy(before, entry(0), sizeof before);
  at_thread_end((void*)0x1234);
  CHECK(memcmp(before, entry(0), sizeof before) == 0, "an unknown context changed the table");
  return 0;
}

static void* first(void* arg) {
  *(uint64_t*)arg = enter0(S_CTX);
  return 0;
}

static void* late(void* arg) {
  *(uint64_t*)arg = ((uint64_t(*)(uint64_t))stub(S_LOAD))((uint64_t)&chain_done);
  return 0;
}

static int late_thread(void) {
  hold_chain = 1;
  uint64_t a = 0, b = 0;
  pthread_t ta, tb;
  pthread_create(&ta, 0, first, &a);
  while (!__atomic_load_n(&chain_started, __ATOMIC_SEQ_CST)) sched_yield();
  pthread_create(&tb, 0, late, &b);
  pthread_join(tb, 0);
  pthread_join(ta, 0);
  CHECK(b == 1, "the late thread ran its target before the chain was done");
  CHECK(a == chain_thread_ctx && nested_ctx == a, "the chain's thread and its nested entry share one context");
  CHECK(chain_runs == 1, "the chain ran %llu times", (unsigned long long)chain_runs);
  return 0;
}

static void* mark(void* arg) {
  struct seen* s = arg;
  s->ctx = enter0(S_CTX);
  s->tls1 = enter0(S_TLS);
  s->tls2 = enter0(S_TLS);
  return 0;
}

static int release(void) {
  struct seen a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  pthread_t t;
  pthread_create(&t, 0, mark, &a);
  pthread_join(t, 0);
  CHECK(a.tls1 == 0x1111 && a.tls2 == 0x1112, "first thread: TLS values");
  CHECK(entry(0)[0] == 0 && entry(0)[1] == a.ctx, "the ended thread's entry is free, its context word kept");
  pthread_create(&t, 0, mark, &b);
  pthread_join(t, 0);
  CHECK(b.ctx == a.ctx, "the next thread takes the same entry and slot");
  CHECK(b.tls1 == 0x1111 && b.tls2 == 0x1112, "the next thread starts from the TLS image: %llx",
        (unsigned long long)b.tls1);
  return 0;
}

static int full(void) {
  for (int i = 0; i < 256; ++i) entry(i)[0] = 0x10000 + 16 * (uint64_t)i;
  fflush(stdout);
  enter0(S_CTX);
  printf("FAIL: a thread entered with every entry taken\n");
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (f == 0 || fread(lay, 8, L_COUNT, f) != L_COUNT) return 2;
  base = mmap(0, lay[L_MAP_BYTES], PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED || fread(base, 1, lay[L_FILE_BYTES], f) != lay[L_FILE_BYTES]) return 2;
  fclose(f);
  const int64_t gap = (int64_t)((uint64_t)&kv[0] - tp());
  if (gap <= 0 || gap % 8 != 0) {
    printf("FAIL: the key word lies %lld bytes from the thread pointer\n", (long long)gap);
    return 2;
  }
  put64(lay[L_KEY], (uint64_t)gap / 8);
  pthread_key_create(&real_key, at_thread_end);
  put64(lay[L_GOT_SLOT], (uint64_t)fake_setspecific);
  jump_to(lay[L_CODE] + lay[L_CHAIN], (void*)chain);
  for (int k = 0; k < S_COUNT; ++k) entry_stub(k, targets[k]);
  put64(lay[L_TLS_IMAGE], 0x1111);
  __builtin___clear_cache((char*)base, (char*)base + lay[L_FILE_BYTES]);
  int r = 2;
  if (strcmp(argv[2], "threads") == 0) r = threads();
  if (strcmp(argv[2], "late") == 0) r = late_thread();
  if (strcmp(argv[2], "release") == 0) r = release();
  if (strcmp(argv[2], "full") == 0) r = full();
  printf("done\n");
  return r != 0 ? r : failures != 0;
}
