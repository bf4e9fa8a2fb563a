/* Passes struct addresses with further arguments to static functions that update or read the
   struct, for both local and global objects. */
struct Counter {
  long count;
  long step;
};
struct Pair {
  long a;
  long b;
};
/* The step comes before the start value, so init(&local, 3, 1) counts from 1 in steps of 3. */
static void init(struct Counter* c, long s, long start) { c->step = s; c->count = start; }
static void add(struct Counter* c, long times) { c->count = c->count + c->step * times; }
static long scaled(struct Counter* c, long by, long plus) { return c->count * by + plus; }
static void set(struct Pair* p, long x, long y) { p->a = x; p->b = y; }
static long mix(struct Pair* p, long k) { return p->a * k + p->b; }
struct Counter global;
struct Pair pair;
int main(void) {
  struct Counter local;
  init(&local, 3, 1);
  add(&local, 4);
  init(&global, 5, 2);
  add(&global, 2);
  set(&pair, 6, 7);
  /* With counts of 13 and 12, the sum is 27 + 40 + 67 + 13 = 147. */
  return (int)((scaled(&local, 2, 1) + scaled(&global, 3, 4) + mix(&pair, 10) + local.count) % 256);
}
