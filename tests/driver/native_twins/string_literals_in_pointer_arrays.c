char* names[3];
char* grid[2][2];
int length(char* s) {
  char* p = s;
  while (*p != 0) p++;
  return (int)(p - s);
}
int main(void) {
  char* local[2];
  int i;
  int r = 0;
  names[0] = "alpha";
  names[1] = "be";
  names[2] = "gamma!";
  local[1] = "xy";
  local[0] = names[1];
  grid[1][0] = "seven..";
  for (i = 0; i < 3; i++) r = r * 10 + length(names[i]);
  r = r + length(local[1]) * 7 + length(local[0]) + length(grid[1][0]) * 3;
  return (r + names[1][1] + local[1][0]) % 256;
}
