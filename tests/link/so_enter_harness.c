/* An AArch64 host for the enter routine of the shared-object writer, run
 * under qemu-aarch64 by so_enter_run_test.cpp. It maps the routine's text
 * (from the file the test wrote) and the zero-filled table, contexts and
 * TLS blocks after it in one executable mapping, puts its own forms of the
 * two thread-key veneers, the initialiser chain and the entry stubs into
 * the text, and calls small targets through the routine from several
 * threads. Every check prints "FAIL: ..." on standard output; the run
 * prints "done" when it got to the end. Nothing here waits on a clock: the
 * threads are joined and a bounded number of yields stands for "a while".
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { L_ENTER, L_VENEERS, L_CODE, L_TLS_IMAGE, L_TLS_SIZE, L_DATA, L_TABLE, L_STATE, L_EXEC, L_SLOTS,
       L_BLOCKS, L_CHAIN, L_STUBS, L_TEXT_BYTES, L_MAP_BYTES, L_COUNT };

static uint64_t lay[L_COUNT];
static uint8_t* base;
static int failures;

#define CHECK(c, ...)                 \
  do {                                \
    if (!(c)) {                       \
      printf("FAIL: " __VA_ARGS__);   \
      printf("\n");                   \
      ++failures;                     \
    }                                 \
  } while (0)

/* Targets, entered with x21 = the context. */
uint64_t t_ctx(void);
uint64_t t_x20(void);
uint64_t t_tls_next(void);
uint64_t t_arg9(void);
uint64_t t_load(uint64_t p);
uint64_t call_with_x20(uint64_t stub, uint64_t junk, uint64_t arg);
uint64_t t_nested(void (*inner)(void));
__asm__(
    ".text\n"
    ".globl t_ctx\n t_ctx: mov x0, x21\n ret\n"
    ".globl t_x20\n t_x20: mov x0, x20\n ret\n"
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
    " mov x0, #1\n1: ldp x22, x23, [sp, #32]\n ldp x19, x20, [sp, #16]\n ldp x29, x30, [sp], #48\n ret\n"
    /* call_with_x20(stub, junk, arg): the stub entered with x20 = junk */
    ".globl call_with_x20\n call_with_x20: stp x29, x30, [sp, #-32]!\n str x20, [sp, #16]\n"
    " mov x9, x0\n mov x20, x1\n mov x0, x2\n blr x9\n ldr x20, [sp, #16]\n ldp x29, x30, [sp], #32\n ret\n");

enum { S_CTX, S_X20, S_TLS, S_ARG9, S_LOAD, S_NESTED, S_COUNT };
static void* const targets[S_COUNT] = {(void*)t_ctx,  (void*)t_x20,  (void*)t_tls_next,
                                       (void*)t_arg9, (void*)t_load, (void*)t_nested};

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
static uint64_t tp(void) {
  uint64_t v;
  __asm__ volatile("mrs %0, tpidr_el0" : "=r"(v));
  return v;
}

/* ---- The initialiser chain ------------------------------------------------ */

static volatile uint64_t chain_runs, chain_started, chain_done, chain_thread_ctx;
static volatile uint64_t nested_ctx;
static int hold_chain;

/* A second context word published while the chain runs: the late thread
 * has claimed its entry. */
static int second_published(void) {
  for (int i = 0; i < 256; ++i) {
    if (__atomic_load_n(&entry(i)[1], __ATOMIC_ACQUIRE) != 0 && __atomic_load_n(&entry(i)[1], __ATOMIC_ACQUIRE) != chain_thread_ctx)
      return 1;
  }
  return 0;
}

static void chain(void) {
  __atomic_add_fetch(&chain_runs, 1, __ATOMIC_SEQ_CST);
  uint64_t me = 0;
  for (int i = 0; i < 256; ++i) {
    if (entry(i)[0] == tp()) me = entry(i)[1];
  }
  chain_thread_ctx = me;
  /* a nested entry of the chain's own thread goes through at once */
  nested_ctx = enter0(S_CTX);
  __atomic_store_n(&chain_started, 1, __ATOMIC_SEQ_CST);
  if (hold_chain) {
    while (!second_published()) sched_yield();
    for (int i = 0; i < 20000; ++i) sched_yield();
  }
  __atomic_store_n(&chain_done, 1, __ATOMIC_SEQ_CST);
}

/* ---- Scenarios ------------------------------------------------------------ */

struct seen {
  uint64_t ctx, ctx2, tls1, tls2, x20first, x20later, arg9, slot_tp, owner, published, nested, inner;
};

static __thread uint64_t inner_ctx;
static void inner(void) { inner_ctx = enter0(S_CTX); }

static pthread_barrier_t all_in;

static void* visit(void* arg) {
  struct seen* s = arg;
  s->x20first = call_with_x20(stub(S_X20), 0x5a5a5a5a, 0);
  s->x20later = call_with_x20(stub(S_X20), 0xa5a5a5a5, 0);
  s->ctx = enter0(S_CTX);
  s->tls1 = enter0(S_TLS);
  s->tls2 = enter0(S_TLS);
  s->arg9 = ((uint64_t(*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                          uint64_t))stub(S_ARG9))(1, 2, 3, 4, 5, 6, 7, 8, 0x99);
  s->ctx2 = enter0(S_CTX);
  s->nested = ((uint64_t(*)(void (*)(void)))stub(S_NESTED))(inner);
  s->inner = inner_ctx;
  s->slot_tp = tp();
  const uint64_t i = (s->ctx - ((uint64_t)base + lay[L_SLOTS])) / 16384;
  if (i < 256) {
    s->owner = entry((int)i)[0];
    s->published = entry((int)i)[1];
  }
  /* nobody ends before all four are in */
  pthread_barrier_wait(&all_in);
  return 0;
}

static void check_context(const struct seen* s, const char* who) {
  const uint64_t ctx = s->ctx;
  const uint64_t slots = (uint64_t)base + lay[L_SLOTS];
  CHECK(ctx >= slots && ctx < slots + 256 * 16384 && (ctx - slots) % 16384 == 0, "%s: context %llx not a slot", who,
        (unsigned long long)ctx);
  const uint64_t i = (ctx - slots) / 16384;
  const uint64_t* c = (const uint64_t*)ctx;
  CHECK(c[0x1e0 / 8] == (uint64_t)base + lay[L_EXEC], "%s: exec table field", who);
  CHECK(c[0x1f8 / 8] == (uint64_t)base + lay[L_DATA], "%s: data base field", who);
  CHECK(c[0x288 / 8] == (uint64_t)base + lay[L_CODE], "%s: code base field", who);
  CHECK(c[0x2f0 / 8] == (uint64_t)base + lay[L_BLOCKS] + i * lay[L_TLS_SIZE], "%s: TLS block field", who);
  CHECK(s->owner == s->slot_tp && s->published == ctx, "%s: slot entry", who);
  CHECK(s->ctx2 == ctx, "%s: a later entry finds the same context", who);
  CHECK(s->x20first == (uint64_t)base + lay[L_EXEC], "%s: x20 on the first entry is %llx", who,
        (unsigned long long)s->x20first);
  CHECK(s->x20later == (uint64_t)base + lay[L_EXEC], "%s: x20 on a later entry is %llx", who,
        (unsigned long long)s->x20later);
  CHECK(s->tls1 == 0x1111 && s->tls2 == 0x1112, "%s: TLS values %llx %llx", who, (unsigned long long)s->tls1,
        (unsigned long long)s->tls2);
  CHECK(s->arg9 == 0x99, "%s: ninth argument %llx", who, (unsigned long long)s->arg9);
  CHECK(s->nested == 1, "%s: the outer call's links after a nested entry", who);
  CHECK(s->inner == ctx, "%s: the nested entry's context", who);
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
  CHECK(chain_runs == 1, "the chain ran %llu times", (unsigned long long)chain_runs);
  CHECK(nested_ctx == chain_thread_ctx && nested_ctx != 0, "the chain's nested entry found its own context");
  /* every thread has ended: every entry is free again, its context word 0 */
  for (int i = 0; i < 256; ++i) CHECK(entry(i)[0] == 0 && entry(i)[1] == 0, "entry %d not given back", i);
  /* a double result: the same bits in d0 */
  const double d = ((double (*)(uint64_t))stub(S_LOAD))((uint64_t)&chain_runs);
  uint64_t bits;
  memcpy(&bits, &d, 8);
  CHECK(bits == 1, "d0 holds %llx", (unsigned long long)bits);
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
  s->slot_tp = tp();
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
  CHECK(entry(0)[0] == 0 && entry(0)[1] == 0, "the ended thread's entry is free");
  /* the context keeps what the thread left until someone claims it */
  CHECK(*(uint64_t*)(base + lay[L_BLOCKS]) == 0x1113, "the old TLS block");
  pthread_create(&t, 0, mark, &b);
  pthread_join(t, 0);
  CHECK(b.ctx == a.ctx, "the next thread takes the lowest free entry");
  CHECK(b.tls1 == 0x1111 && b.tls2 == 0x1112, "the next thread starts from the TLS image: %llx",
        (unsigned long long)b.tls1);
  printf("thread pointer %s\n", a.slot_tp == b.slot_tp ? "reused" : "new");
  return 0;
}

/* Without TLS: a context is zeroed in full whatever the slot held, and
 * its TLS block field stays 0. */
static int fresh(void) {
  uint8_t* c = base + lay[L_SLOTS];
  memset(c, 0xab, 16384);
  const uint64_t ctx = enter0(S_CTX);
  CHECK(ctx == (uint64_t)c, "the first thread takes slot 0");
  for (int k = 0; k < 16384; k += 8) {
    if (k == 0x1e0 || k == 0x1f8 || k == 0x288 || k == 0x320) continue;
    uint64_t v;
    memcpy(&v, c + k, 8);
    CHECK(v == 0, "context word +0x%x is %llx", k, (unsigned long long)v);
  }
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
  if (base == MAP_FAILED || fread(base, 1, lay[L_TEXT_BYTES], f) != lay[L_TEXT_BYTES]) return 2;
  fclose(f);
  jump_to(lay[L_VENEERS], (void*)pthread_key_create);
  jump_to(lay[L_VENEERS] + 128, (void*)pthread_setspecific);
  jump_to(lay[L_CODE] + lay[L_CHAIN], (void*)chain);
  for (int k = 0; k < S_COUNT; ++k) entry_stub(k, targets[k]);
  put64(lay[L_TLS_IMAGE], 0x1111);
  __builtin___clear_cache((char*)base, (char*)base + lay[L_TEXT_BYTES]);
  int r = 2;
  if (strcmp(argv[2], "threads") == 0) r = threads();
  if (strcmp(argv[2], "late") == 0) r = late_thread();
  if (strcmp(argv[2], "release") == 0) r = release();
  if (strcmp(argv[2], "full") == 0) r = full();
  if (strcmp(argv[2], "fresh") == 0) r = fresh();
  printf("done\n");
  return r != 0 ? r : failures != 0;
}
