/* Reads global and local structs through pointers and copies a one-byte struct beside other
   globals. */
struct K {
  long a;
  long b;
};
long sum(struct K* k) { return k->a * 10 + k->b; }
struct Small {
  char c;
};
struct K g;
struct Small s;
struct Small t;
long after;
long twice(struct K* p) { return p->a * 2 + p->b; }
int main() {
  struct K l;
  after = 11;
  s.c = 3;
  t = s;
  g.a = 9;
  g.b = 5;
  l.a = 2;
  l.b = g.b - 2;
  /* sizeof is 16 with 8-byte longs, making the total 178. */
  return sum(&g) + sum(&l) + twice(&l) + twice(&g) + t.c + after + sizeof(struct K);
}
