/* Reads string literals through local and global pointers: 50 + 4 + 4 + 33 + 3 + 0. */
char* banner = "zav";
int length(char* s) {
  int n = 0;
  while (s[n] != 0) n++;
  return n;
}
int main() {
  char* s = "hello";
  char* t;
  t = "zav!";
  return length(s) * 10 + length(t) + (s[1] - 'a') + t[3] + length(banner) + (banner[2] - 'v');
}
