/* Combines two recursive functions: 144 - 9 * 20 is -36, seen as exit status 220. */
int fib(int n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}
int ack(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ack(m - 1, 1);
  return ack(m - 1, ack(m, n - 1));
}
int main() {
  return fib(12) - ack(2, 3) * 20;
}
