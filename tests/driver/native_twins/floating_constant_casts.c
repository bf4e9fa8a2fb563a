/* Casts floating constants to integers, truncating toward zero: -7.9 gives -7, 65.99 gives 65. */
typedef long long int64;
int main() {
  int a = (int)(-7.9);
  int b = (int)2.5;
  int64 c = (int64)(1e10 / 1000.0);
  char d = (char)65.99;
  double m = -7.9;
  return 100 + a * 10 + b + (int)(c / 1000000) + d + (int)m;
}
