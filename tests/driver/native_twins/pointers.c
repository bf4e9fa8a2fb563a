/* Swaps and sums ints through pointers. */
void swap(int* a, int* b) {
  int t = *a;
  *a = *b;
  *b = t;
}
int sum(int* p, int n) {
  int s = 0;
  int i;
  for (i = 0; i < n; i++) s = s + p[i];
  return s;
}
int main() {
  int x = 3;
  int y = 40;
  int v[5];
  int* p;
  int i;
  swap(&x, &y);
  for (i = 0; i < 5; i++) v[i] = i * i;
  p = v;
  p = p + 2;
  *p = 100;
  /* x and y are now 40 and 3, so this is 37 + 126 + 9 = 172. */
  return x - y + sum(v, 5) + *(p + 1);
}
