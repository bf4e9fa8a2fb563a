/* Multiplies two 3 by 3 global matrices and returns a value drawn from the product's trace and one
   corner. */
int X[3][3];
int Y[3][3];
int P[3][3];
int main() {
  int i;
  int j;
  int k;
  int trace = 0;
  for (i = 0; i < 3; i++)
    for (j = 0; j < 3; j++) {
      X[i][j] = i + j + 1;
      Y[i][j] = i * 2 - j;
    }
  for (i = 0; i < 3; i++)
    for (j = 0; j < 3; j++) {
      P[i][j] = 0;
      for (k = 0; k < 3; k++) P[i][j] = P[i][j] + X[i][k] * Y[k][j];
    }
  for (i = 0; i < 3; i++) trace = trace + P[i][i];
  /* The trace is 16 + 13 + 4 = 33 and P[0][2] is 4, giving 141. */
  return trace + P[0][2] * 2 + 100;
}
