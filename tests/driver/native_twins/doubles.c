/* Accumulates doubles in s: 9.0 + 4.5 + 13.0 = 26.5, so n is 265. */
double area(double r) {
  return 3.25 * r * r;
}
int main() {
  double a = 1.5;
  double b = 2.25;
  double s = 0.0;
  int i;
  int n;
  for (i = 0; i < 4; i++) s = s + a * i;
  s = s + b / 0.5 + area(2.0);
  n = (int)(s * 10.0);
  return n % 256;
}
