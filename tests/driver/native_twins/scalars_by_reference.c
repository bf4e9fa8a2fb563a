/* Changes longs through pointers, also passing a pointer on. */
long tripled(long v) { return v * 3; }
long bump(long* y) {
  *y = *y + 1;
  return *y;
}
long walk(long* x) {
  long k = 0;
  if (*x > 3) k = 100;
  while (*x < 8) *x = *x + 2;
  *x += 1;
  /* Starting from 5, *x is 10 here and bump makes it 11. */
  k = k + bump(x);
  return k + tripled(*x);
}
long sum_of(long* a, long* b) { return *a + *a + *b; }
int main() {
  long n = 5;
  long m = 7;
  return (int)(walk(&n) + n + sum_of(&n, &m));
}
