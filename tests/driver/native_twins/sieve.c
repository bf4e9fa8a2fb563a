/* Sieves primes below 200, relying on composite starting zeroed. */
char composite[200];
int primes[50];
int found;
int main() {
  int i;
  int j;
  found = 0;
  for (i = 2; i < 200; i++) {
    if (composite[i] == 0) {
      primes[found] = i;
      found = found + 1;
      /* Smaller multiples have a smaller prime factor. */
      for (j = i * i; j < 200; j = j + i) composite[j] = 1;
    }
  }
  return found * 4 + primes[found - 1] - 190;
}
