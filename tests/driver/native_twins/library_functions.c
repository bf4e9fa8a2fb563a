#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* Exercises string, integer and floating-point library calls, gathering their results in r. */
long measured(const char* s) {
  long before = 100;
  return before + (long)strlen(s);
}
int main(void) {
  long r;
  double d;
  puts("the C library's functions");
  puts("called from a native program");
  r = measured("seven..");
  r = r + labs(-20) + atol("300");
  if (strncmp("abcdef", "abcxyz", 3) == 0) r = r + 1;
  /* -7.5 + 10.25 = 2.75, so r goes from 428 to 433 once 433.5 is truncated. */
  d = copysign(7.5, -1.0) + fma(4.0, 2.5, 0.25);
  r = r + d * 2;
  return (int)(r % 256);
}
