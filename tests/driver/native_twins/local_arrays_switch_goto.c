/* Fills a local array by a goto loop through a switch, then sums it weighted by position. */
int classify(int v) {
  switch (v % 4) {
    case 0:
      return 1;
    case 1:
      return 10;
    case 2:
      return 3;
    default:
      return 7;
  }
}
int main() {
  int a[12];
  int i = 0;
  int s = 0;
again:
  /* The remainders run 1, 2, 3, 0, so the values repeat 10, 3, 7, 1. */
  a[i] = classify(i * 5 + 1);
  i++;
  if (i < 12) goto again;
  for (i = 0; i < 12; i++) s = s + a[i] * (i + 1);
  return s % 256;
}
