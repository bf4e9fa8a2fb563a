/* Scales, weighs and forwards structs by pointer, so callees change the caller's object. */
struct Pair {
  long a;
  long b;
};
struct Pair stock;
long weigh(struct Pair* s) { return s->a * 10 + s->b; }
void scale(struct Pair* s, long k) {
  s->a = s->a * k;
  s->b = s->b + k;
}
long forward(struct Pair* s) { return weigh(s); }
long through_address(struct Pair* s) {
  struct Pair* q;
  q = s;
  /* q is a copy of the pointer, not of the struct, so the caller's b grows. */
  q->b = q->b + 1;
  return q->a;
}
int main() {
  struct Pair v;
  long r;
  v.a = 3;
  v.b = 4;
  stock.a = 1;
  stock.b = 2;
  scale(&v, 2);
  r = weigh(&v) + weigh(&v) + weigh(&stock) + forward(&v);
  r = r + through_address(&v) + v.b;
  return (int)r;
}
