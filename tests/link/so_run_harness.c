/* An AArch64 Linux program that runs pieces of a shared object's generated
 * code: it maps the image bytes given in a file read-write-execute at an
 * address of the kernel's choosing and calls into them.
 *
 *   harness IMAGE trap OFF          calls OFF; the trap ends the process
 *   harness IMAGE clear OFF SCRATCH the cache-clear routine at OFF, over code
 *                                   rewritten at SCRATCH; prints both results
 *   harness IMAGE call OFF          calls OFF, prints x0 less the image base
 *   harness IMAGE veneer OFF GOT    puts a C function of sixteen arguments in
 *                                   the GOT slot, calls the veneer at OFF with
 *                                   a thread context in x21; prints its result
 *                                   and the context's result slot
 *   harness IMAGE start OFF         enters OFF on a fresh initial stack of
 *                                   three arguments; never returns
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

static uint8_t* image;

static uint8_t* Load(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) exit(90);
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  uint8_t* p = mmap(NULL, (size_t)*size + 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED || fread(p, 1, (size_t)*size, f) != (size_t)*size) exit(91);
  fclose(f);
  __builtin___clear_cache((char*)p, (char*)p + *size);
  return p;
}

static long Sixteen(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7, long s0, long s1, long s2,
                    long s3, long s4, long s5, long s6, long s7) {
  return a0 + 2 * a1 + 3 * a2 + 4 * a3 + 5 * a4 + 6 * a5 + 7 * a6 + 8 * a7 + 9 * s0 + 10 * s1 + 11 * s2 + 12 * s3 +
         13 * s4 + 14 * s5 + 15 * s6 + 16 * s7;
}

/* CallVeneer(veneer, context, args): x0-x7 from args[0..7], args[8..15] at
 * 64 to 127 bytes above the stack pointer, x21 the context. */
long CallVeneer(void* veneer, long* context, const long* args);
__asm__(
    ".text\n"
    ".globl CallVeneer\n"
    "CallVeneer:\n"
    "  stp x29, x30, [sp, #-32]!\n"
    "  mov x29, sp\n"
    "  str x21, [sp, #16]\n"
    "  sub sp, sp, #128\n"
    "  mov x16, x0\n"
    "  mov x21, x1\n"
    "  mov x17, x2\n"
    "  ldp x9, x10, [x17, #64]\n"
    "  stp x9, x10, [sp, #64]\n"
    "  ldp x9, x10, [x17, #80]\n"
    "  stp x9, x10, [sp, #80]\n"
    "  ldp x9, x10, [x17, #96]\n"
    "  stp x9, x10, [sp, #96]\n"
    "  ldp x9, x10, [x17, #112]\n"
    "  stp x9, x10, [sp, #112]\n"
    "  ldp x0, x1, [x17]\n"
    "  ldp x2, x3, [x17, #16]\n"
    "  ldp x4, x5, [x17, #32]\n"
    "  ldp x6, x7, [x17, #48]\n"
    "  blr x16\n"
    "  add sp, sp, #128\n"
    "  ldr x21, [sp, #16]\n"
    "  ldp x29, x30, [sp], #32\n"
    "  ret\n");

/* Enter(code, stack): sp = stack, then branch to code. */
void Enter(void* code, void* stack);
__asm__(
    ".globl Enter\n"
    "Enter:\n"
    "  mov sp, x1\n"
    "  br x0\n");

int main(int argc, char** argv) {
  if (argc < 4) return 92;
  long size = 0;
  image = Load(argv[1], &size);
  const long off = strtol(argv[3], NULL, 0);
  if (strcmp(argv[2], "trap") == 0) {
    ((void (*)(void))(image + off))();
    return 93;
  }
  if (strcmp(argv[2], "clear") == 0 && argc > 4) {
    uint32_t* fn = (uint32_t*)(image + strtol(argv[4], NULL, 0));
    void (*clear)(void*, long) = (void (*)(void*, long))(image + off);
    long results[2];
    for (int i = 0; i < 2; ++i) {
      fn[0] = 0xD2800000u | (uint32_t)(42 + i) << 5; /* mov x0, #42 + i */
      fn[1] = 0xD65F03C0u;                           /* ret */
      clear(fn, 8);
      results[i] = ((long (*)(void))fn)();
    }
    printf("%ld %ld\n", results[0], results[1]);
    return 0;
  }
  if (strcmp(argv[2], "call") == 0) {
    const long r = ((long (*)(void))(image + off))();
    printf("%ld\n", r - (long)(intptr_t)image);
    return 0;
  }
  if (strcmp(argv[2], "veneer") == 0 && argc > 4) {
    void* fn = (void*)Sixteen;
    memcpy(image + strtol(argv[4], NULL, 0), &fn, sizeof fn);
    long context[8] = {0};
    long args[16];
    for (int i = 0; i < 16; ++i) args[i] = 100 + i;
    const long r = CallVeneer(image + off, context, args);
    printf("%ld %ld %ld\n", r, context[3],
           Sixteen(100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115));
    return 0;
  }
  if (strcmp(argv[2], "start") == 0) {
    static char* args[] = {"a", "bb", "ccc"};
    uint64_t* stack = (uint64_t*)mmap(NULL, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return 94;
    uint64_t* top = stack + 65536 / 8 - 16;
    top[0] = 3;
    for (int i = 0; i < 3; ++i) top[1 + i] = (uint64_t)(intptr_t)args[i];
    top[4] = 0;
    Enter(image + off, top);
  }
  return 95;
}
