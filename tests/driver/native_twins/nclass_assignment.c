/* Copies whole structs between globals and locals, then changes the sources to show that each copy
   stands alone. */
struct K {
  long a;
  long b;
  long c;
};
long sum(struct K* k) { return k->a + k->b * 10 + k->c * 100; }
struct Byte {
  char v;
};
struct K g;
struct K h;
struct K back;
struct Byte x;
struct Byte y;
char guard;
int main() {
  struct K l;
  struct K m;
  g.a = 1;
  g.b = 2;
  g.c = 3;
  guard = 7;
  x.v = 5;
  h = g;
  l = g;
  /* h and l were copied before this write, so both keep c at 3. */
  g.c = 9;
  m = l;
  l.a = 4;
  back = m;
  y = x;
  return sum(&h) - 300 + (sum(&l) == 324) * 2 + (sum(&m) == 321) * 4 + (sum(&back) == 321) * 8 +
         (sum(&g) == 921) * 16 + y.v * 32 + (guard == 7) * 64 - 100;
}
