/* The public header as a strict C99 program sees it: compiled with
 * -std=c99 -pedantic-errors, it also checks that the library links and
 * opens a module from C. */
#include <kzt/kzt.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  kzt_engine* engine = NULL;
  kzt_error error;
  const unsigned char bad[4] = {'K', 'Z', 'D', 0};
  if (kzt_open_module(bad, sizeof bad, &engine, &error) != KZT_ERROR_MODULE || engine != NULL) return 1;
  if (strcmp(kzt_version(), "1.0.0") != 0) return 1;
  printf("%s: %s\n", kzt_status_text(error.code), error.message);
  return 0;
}
