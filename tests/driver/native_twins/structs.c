/* Combines struct members through pointers; writing r->y makes q.y -6. */
struct Point {
  int x;
  int y;
};
struct Point origin;
int dot(struct Point* a, struct Point* b) {
  return a->x * b->x + a->y * b->y;
}
int main() {
  struct Point p;
  struct Point q;
  struct Point* r;
  p.x = 3;
  p.y = 4;
  q.x = 5;
  q.y = -2;
  origin.x = 7;
  r = &q;
  r->y = r->y * 3;
  /* dot gives 15 - 24 = -9, and origin.y is zero from static storage. */
  return dot(&p, &q) + origin.x + origin.y + 50;
}
