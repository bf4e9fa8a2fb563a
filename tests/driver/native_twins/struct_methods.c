/* Changes and sums structs through their addresses, whether local, global or array elements, so a
   write to the wrong object alters the final sum. */
struct Cell {
  long a;
  long b;
};
static void set(struct Cell* c, long x, long y) { c->a = x; c->b = y; }
static void bump(struct Cell* c, long k) { c->a = c->a + k; c->b = c->b * k; }
static long sum(struct Cell* c) { return c->a * 10 + c->b; }
/* Leaves the struct changed: global goes from (2, 3) to (4, 6) before 46 is returned. */
static long twice(struct Cell* c) { bump(c, 2); return sum(c); }
static long first;
static struct Cell global;
static struct Cell row[3];
static long through(struct Cell* c, long k) {
  bump(c, k);
  return sum(c);
}
int main(void) {
  struct Cell local;
  struct Cell cells[2];
  long r;
  first = 5;
  set(&local, 1, 2);
  bump(&local, 3);
  set(&global, 2, 3);
  r = twice(&global);
  set(&row[1], 3, 1);
  set(&row[2], 9, 9);
  bump(&row[1], 1);
  set(&cells[1], 7, 2);
  r = r + through(&local, 1);
  /* r is 102, and the rest adds 56 + 46 + 41 + 99 + 72 + 5, in all 421. */
  return (int)((r + sum(&local) + sum(&global) + sum(&row[1]) + sum(&row[2]) + sum(&cells[1]) + first) % 256);
}
