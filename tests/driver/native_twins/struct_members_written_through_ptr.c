/* Applies compound assignments to struct members of different types through a pointer. */
struct Cell {
  unsigned char tag;
  long count;
  double weight;
  long long big;
};
void scale(struct Cell* s, long k) {
  s->count *= k;
  /* The product is cut to one byte: 100 * 3 = 300 leaves 44. */
  s->tag *= k;
  s->big /= k;
  s->weight *= 2.0;
}
void settle(struct Cell* s, long k) {
  s->count %= k;
  s->weight += 0.5;
  s->weight -= 1.0;
  s->weight /= 2.0;
  s->weight = s->weight + 3.0;
  /* The weight has gone 5.5, 4.5, 2.25, 5.25 and ends at 6.25. */
  s->weight++;
}
int main(void) {
  struct Cell c;
  long r;
  c.tag = 100;
  c.count = 7;
  c.weight = 2.5;
  c.big = 90;
  scale(&c, 3);
  r = c.count + c.tag + c.big;
  settle(&c, 4);
  return r + c.count + (int)(c.weight * 4);
}
