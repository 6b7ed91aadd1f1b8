/* The plain anchor of `quellaris export`: a C program that reads an experiment file whole, decodes
 * every sample's two 6-byte reals and writes one tab-separated text line per sample, with nothing
 * else (no checks beyond the sizes, no header, no temporary file). Usage: anchor_reader IN OUT */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The 6-byte real: exponent byte (bias 129, 0 is zero), 39 fraction bits in bytes 1..5 low byte
 * first, the sign in the top bit of byte 5. */
static double Real48(const unsigned char* b) {
  if (b[0] == 0) return 0.0;
  uint64_t fraction = 0;
  for (int k = 5; k >= 1; --k) fraction = (fraction << 8) | b[k];
  fraction &= (UINT64_C(1) << 39) - 1;
  const double magnitude = ldexp((double)(fraction | (UINT64_C(1) << 39)), (int)b[0] - 129 - 39);
  return (b[5] & 0x80) ? -magnitude : magnitude;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) return 1;
  static unsigned char bytes[1 << 20];
  const size_t size = fread(bytes, 1, sizeof bytes, in);
  fclose(in);
  if (size < 8) return 1;
  /* Type word, item count (the samples and the method), limit and delta; then 14 bytes a sample. */
  const size_t samples = (size_t)(bytes[2] | bytes[3] << 8) - 1;
  if (8 + 14 * samples > size) return 1;
  FILE* out = fopen(argv[2], "w");
  if (out == NULL) return 1;
  for (size_t i = 0; i < samples; ++i) {
    const unsigned char* p = bytes + 8 + 14 * i + 2;
    fprintf(out, "%.3f\t%.4e\n", Real48(p), Real48(p + 6));
  }
  return fclose(out) == 0 ? 0 : 1;
}
