/* Nests calls so results become arguments: weigh gives 20 * 3 + 7 - 2 = 65, plus 20. */
int twice(int a) {
  return a + a;
}
int weigh(int a, int b, int c) {
  return twice(a) * 3 + b - c;
}
int main() {
  return weigh(10, 7, 2) + twice(twice(5));
}
