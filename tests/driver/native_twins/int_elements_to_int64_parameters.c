typedef long long int64;
/* Widens int elements to 64-bit parameters, keeping the sign of -2: 10 - 4 + 43 = 49. */
int64 twice(int64 x) {
  return x * 2;
}
int64 sum3(int64 a, int b, int64 c) {
  return a + b + c;
}
int main() {
  int A[4];
  int64 W[2];
  int i = 3;
  A[0] = 5;
  A[3] = -2;
  W[1] = 40;
  return twice(A[0]) + twice(A[i]) + sum3(A[0], A[3], W[1]);
}
