#include <stdint.h>
/* Calls add through a function pointer; fp(4, 2) is 42, so main returns 43. */
int64_t add(int64_t x, int64_t y) { return x * 10 + y; }
int main(void) {
  int64_t (*fp)(int64_t, int64_t) = add;
  return (int)(fp(4, 2) + 1);
}
