/* An AArch64 Linux host of a written shared object: it loads the object
 * through the dynamic linker and calls its exports.
 *
 *   host LIB threads   calls add1 from four threads at once, 1000 times
 *                      each; prints add1(41) and the sum of the results
 *   host LIB cimport   prints slen("hello world"), then calls boom, which
 *                      reaches a function that nothing defines
 *   host LIB doubles   prints scale(1.5, 4, 0.25) and mixed(3, 7.9, 5),
 *                      whose doubles a C caller passes in d registers
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

typedef long (*LongFn)(long);
static LongFn add1;

static void* Calls(void* unused) {
  (void)unused;
  long sum = 0;
  for (long i = 0; i < 1000; ++i) sum += add1(i);
  return (void*)sum;
}

int main(int argc, char** argv) {
  if (argc < 3) return 90;
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (lib == NULL) {
    printf("dlopen: %s\n", dlerror());
    return 91;
  }
  if (strcmp(argv[2], "threads") == 0) {
    add1 = (LongFn)dlsym(lib, "add1");
    if (add1 == NULL) return 92;
    pthread_t t[4];
    for (int i = 0; i < 4; ++i)
      if (pthread_create(&t[i], NULL, Calls, NULL) != 0) return 93;
    long total = 0;
    for (int i = 0; i < 4; ++i) {
      void* r = NULL;
      pthread_join(t[i], &r);
      total += (long)r;
    }
    printf("%ld %ld\n", add1(41), total);
    return 0;
  }
  if (strcmp(argv[2], "cimport") == 0) {
    long (*slen)(const char*) = (long (*)(const char*))dlsym(lib, "slen");
    void (*boom)(void) = (void (*)(void))dlsym(lib, "boom");
    if (slen == NULL || boom == NULL) return 94;
    printf("%ld\n", slen("hello world"));
    fflush(stdout);
    boom();
    return 95;
  }
  if (strcmp(argv[2], "doubles") == 0) {
    double (*scale)(double, long, double) = (double (*)(double, long, double))dlsym(lib, "scale");
    long (*mixed)(long, double, long) = (long (*)(long, double, long))dlsym(lib, "mixed");
    if (scale == NULL || mixed == NULL) return 97;
    printf("%g %ld\n", scale(1.5, 4, 0.25), mixed(3, 7.9, 5));
    return 0;
  }
  return 96;
}
