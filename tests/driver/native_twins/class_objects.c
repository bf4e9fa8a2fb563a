/* Sums local and global structs through their addresses: 34 + 48 - 6 + 84 = 160. */
struct K {
  long a;
  long b;
};
long sum(struct K* k) { return k->a * 10 + k->b; }
struct K g;
int main() {
  struct K v;
  struct K w;
  v.a = 3;
  v.b = v.a + 1;
  w.a = 5;
  w.b = -2;
  g.a = 7;
  g.b = g.a * 2;
  return sum(&v) + sum(&w) + v.a * w.b + sum(&g);
}
