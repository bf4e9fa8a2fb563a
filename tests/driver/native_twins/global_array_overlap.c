/* Fills all of A after setting Z1, which must still read 77. */
int A[9];
int Z1;
int main() {
  int i;
  Z1 = 77;
  for (i = 0; i < 9; i++) A[i] = 1;
  return Z1;
}
