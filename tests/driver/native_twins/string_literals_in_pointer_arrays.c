/* Stores string literals in pointer arrays and struct members, then measures them by scanning to
   the terminator. */
char* names[3];
char* grid[2][2];
struct Item { char* label; int n; };
struct Item item;
char* answer(int k) {
  if (k) return "yes";
  return "no";
}
int length(char* s) {
  char* p = s;
  while (*p != 0) p++;
  return (int)(p - s);
}
int main(void) {
  char* local[2];
  struct Item own;
  int i;
  int r = 0;
  names[0] = "alpha";
  names[1] = "be";
  names[2] = "gamma!";
  local[1] = "xy";
  local[0] = names[1];
  grid[1][0] = "seven..";
  /* Packs the lengths 5, 2 and 6 as decimal digits, giving 526. */
  for (i = 0; i < 3; i++) r = r * 10 + length(names[i]);
  r = r + length(local[1]) * 7 + length(local[0]) + length(grid[1][0]) * 3;
  item.label = "member";
  own.label = answer(0);
  local[0] = answer(1);
  r = r + length(item.label) * 5 + length(own.label) + length(local[0]) * 11 + own.label[1];
  /* Character codes count too: r is 739, and 'e' and 'x' add 101 and 120. */
  return (r + names[1][1] + local[1][0]) % 256;
}
