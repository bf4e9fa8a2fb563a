/* Mixes doubles, variadic extras, a string and a by-value struct in calls; main adds 4 + 14 + 90 +
   10 + 7 = 125. */
typedef unsigned char BYTE;
struct S { int a; int b; int c; };
typedef struct S S;
int half(double x) { return x / 2; }
int first(int n, ...) { return n; }
int second(BYTE* s) { return s[1]; }
int sum(S s) { return s.a + s.c; }
double mix(int a, double b, int c, double d) { return a + b * c - d; }
int main() {
  S v;
  v.a = 4;
  v.b = 5;
  v.c = 6;
  return half(9.0) + first(7, 2.5, "x") * 2 + second("AZ") + sum(v) + (int)mix(2, 1.5, 4, 0.5);
}
