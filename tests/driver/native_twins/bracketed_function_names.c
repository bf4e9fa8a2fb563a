/* Calls functions whose names stand in brackets, also nested; r grows 42, 55, 62, 66, then 82 with
   weigh's 16. */
struct Pair {
  long a;
  long b;
};
long long add(long long x, long long y) { return x * 10 + y; }
long neg(long a) { return -a; }
double half(double d) { return d / 2; }
long weigh(struct Pair* p) { return p->a * 3 + p->b; }
int main(void) {
  struct Pair v;
  long long r;
  v.a = 5;
  v.b = 1;
  r = (add)(4, 2);
  r = r + ((add))(1, (add)(0, 3));
  r = r + (neg)(-7) + (int)(half)(9.0);
  r = r + (weigh)(&v);
  return r;
}
