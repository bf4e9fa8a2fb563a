#include <stdio.h>
#include <string.h>
/* Hands local, global and member arrays to C library functions, and builds the exit status from
   string lengths and the cells that memset leaves. */
char banner[16];
long cells[4];
struct Named { char name[12]; long score; };
struct Named team[2];
long spoken(char* s) {
  /* Multiplying by 0 keeps the puts call for its output while its result cannot change the sum. */
  return (long)strlen(s) + puts(s) * 0;
}
int main(void) {
  struct Named own;
  char word[8];
  char* p;
  long r;
  word[0] = 'l'; word[1] = 'o'; word[2] = 'c'; word[3] = 'a'; word[4] = 'l'; word[5] = 0;
  banner[0] = 'g'; banner[1] = 'l'; banner[2] = 'o'; banner[3] = 'b'; banner[4] = 'a'; banner[5] = 'l';
  banner[6] = 0;
  p = banner;
  puts(word);
  puts(banner);
  r = (long)strlen(word) * 10 + (long)strlen(banner) + (long)strlen(p) * 100;
  cells[0] = 5; cells[1] = 6; cells[2] = 7; cells[3] = 8;
  /* With 8-byte longs, 16 bytes clear just cells[0] and cells[1], so 7 * 2 + 8 * 3 = 38 is added. */
  memset(cells, 0, 16);
  r = r + cells[0] + cells[1] + cells[2] * 2 + cells[3] * 3;
  /* Overwrites three characters and keeps the terminator: "local" becomes "xxxal", still 5 long. */
  memset(word, 'x', 3);
  puts(word);
  r = r + spoken(word);
  strcpy(team[1].name, "member");
  strcpy(own.name, word);
  puts(team[1].name);
  r = r + strlen(own.name) * 7 + spoken(team[1].name);
  return (int)(r % 256);
}
