/* Updates bytes, 32-bit integers and doubles through pointers to variables, array elements, struct
   members and a global, then sums the changed values with their neighbours so that a write of the
   wrong width shows. */
typedef unsigned char BYTE;
typedef unsigned int DWORD;
struct Cell {
  BYTE tag;
  DWORD count;
  double weight;
};
BYTE gb;
int bump_byte(BYTE* b) {
  *b = *b + 1;
  return *b;
}
int twice_dword(DWORD* d) {
  *d = *d * 2;
  return *d;
}
int add_half(double* x) {
  *x = *x + 0.5;
  return 1;
}
int bump_twice(BYTE* b) {
  bump_byte(b);
  return bump_byte(b);
}
int main() {
  BYTE b;
  BYTE row[3];
  DWORD d;
  DWORD ds[2];
  double x;
  double xs[2];
  struct Cell c;
  int r;
  b = 255;
  row[0] = 10;
  row[1] = 20;
  row[2] = 30;
  d = 4000000000u;
  ds[0] = 5;
  ds[1] = 6;
  x = 2.0;
  xs[0] = 1.0;
  xs[1] = 8.0;
  c.tag = 200;
  c.count = 21;
  c.weight = 3.0;
  gb = 41;
  /* 255 + 1 wraps to 0 in a byte, so this call adds nothing. */
  r = bump_byte(&b);
  r = r + bump_byte(&row[1]) + row[0] + row[2];
  r = r + bump_twice(&c.tag) + bump_byte(&gb);
  /* 8000000000 does not fit in 32 bits, leaving d at 3705032704. */
  twice_dword(&d);
  twice_dword(&ds[1]);
  twice_dword(&c.count);
  add_half(&x);
  add_half(&xs[0]);
  add_half(&c.weight);
  r = r + b + row[1] + d / 1000000 + ds[0] + ds[1] + c.count + c.tag + gb;
  r = r + (int)(x * 4) + (int)(xs[0] * 4) + (int)(xs[1]) + (int)(c.weight * 2);
  /* r is 4365 here, and the remainder is 13. */
  return r % 256;
}
