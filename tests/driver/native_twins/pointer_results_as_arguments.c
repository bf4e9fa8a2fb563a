/* Feeds pointers returned by one call straight into another, for strings and for int cells. */
int cells[4];
char* answer(int k) {
  if (k) return "yes";
  return "no";
}
int length(char* s) {
  int n = 0;
  while (s[n] != 0) n++;
  return n;
}
int* at(int* p, int k) { return p + k; }
int first(int* p) { return p[0]; }
int main(void) {
  int* p;
  cells[0] = 5;
  cells[1] = 7;
  cells[2] = 9;
  cells[3] = 11;
  /* Offsets add up: 1 + 2 makes p point at cells[3], which holds 11. */
  p = at(at(cells, 1), 2);
  return (length(answer(1)) + length(answer(0)) * 10 + first(at(cells, 2)) * 3 + first(at(at(cells, 1), 1)) +
          p[0]) % 256;
}
