/* Converts negative and positive floats to integers of several widths, each truncated toward zero. */
float G = -7.9;
float F[3];
int main() {
  float x = 7.9;
  long i;
  int d;
  short w;
  signed char b;
  long q;
  F[0] = -7.9;
  F[1] = 2.99;
  F[2] = -0.5;
  i = F[0];
  d = F[1];
  w = F[2];
  b = G;
  q = x;
  int e = G;
  /* -70 + 6 + 0 - 14 + 7 - 7 + 150 = 72. */
  return i * 10 + d * 3 + w + b * 2 + q + e + 150;
}
