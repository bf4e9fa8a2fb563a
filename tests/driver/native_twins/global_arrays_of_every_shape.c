/* Fills global arrays of three shapes after setting the global declared behind each, so an overrun
   would change the sum. */
char C[9];
int after_c;
int B[100];
int after_b;
int M[3][3];
int after_m;
int main() {
  int i;
  int j;
  int s = 0;
  after_c = 3;
  after_b = 5;
  after_m = 7;
  for (i = 0; i < 9; i++) C[i] = 100 + i;
  for (i = 0; i < 100; i++) B[i] = i;
  for (i = 0; i < 3; i++)
    for (j = 0; j < 3; j++) M[i][j] = i * 3 + j;
  for (i = 0; i < 9; i++) s = s + C[i] - 100;
  s = s + B[99] + M[2][2] + M[1][0];
  /* s is 36 + 99 + 8 + 3 = 146 here, and the guards add 34. */
  return s + after_c * 1 + after_b * 2 + after_m * 3;
}
