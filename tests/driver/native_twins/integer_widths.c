/* Pushes narrow and unsigned integers past their range and sums what remains after wrapping. */
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef unsigned long long QWORD;
typedef long long int64;
int main() {
  BYTE b = 250;
  signed char sb = -100;
  WORD w = 65000;
  DWORD u = 4000000000;
  QWORD q = 1;
  int64 big = 3000000000;
  int r = 0;
  /* 260 wraps to 4; likewise sb becomes 106, w 464 and u 205032704. */
  b = b + 10;
  sb = sb - 50;
  w = w + 1000;
  u = u + 500000000;
  /* Unsigned 1 - 2 wraps to the largest 64-bit value, whose quotient below is 18. */
  q = q - 2;
  big = big * 4;
  r = b + sb + (w / 100) + (u / 100000000) + (q / 1000000000000000000) + (big / 1000000000);
  return r;
}
