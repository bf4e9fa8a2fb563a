/* Weights ten arguments by position, so misplaced ones show: 285 - 200 = 85. */
int weigh(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  return a * 1 + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 - j * 10;
}
int main() {
  return weigh(1, 2, 3, 4, 5, 6, 7, 8, 9, 20);
}
