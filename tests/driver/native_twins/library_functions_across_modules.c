#include <stdio.h>
#include <string.h>
/* Prints two strings and returns 112: 12 for the first string's length plus 100. */
long count_of(const char* s) {
  puts(s);
  return (long)strlen(s);
}
long shout(const char* s) {
  puts(s);
  return 100;
}
int main(void) {
  long n = count_of("twelve chars");
  return (int)(n + shout("said in the second module"));
}
