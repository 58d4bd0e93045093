// A child program for the process tests. It goes through the runtime's entry
// and reports on standard output, one fact per line:
//   args ...     each further argument as "arg " and its bytes in hex
//   exit N       returns N
//   streams      "out" on standard output, "err" on standard error
//   cat          copies standard input to standard output
//   env NAME     the variable's value, or "(unset)"
//   handle N     "usable" when one byte can be written to handle N, else "unusable"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "VOsLayer.h"

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* cmd = argv[1];
  if (strcmp(cmd, "args") == 0) {
    for (int i = 2; i < argc; ++i) {
      fputs("arg ", stdout);
      for (const unsigned char* p = (const unsigned char*)argv[i]; *p; ++p) fprintf(stdout, "%02x", *p);
      fputc('\n', stdout);
    }
    fputs("end\n", stdout);
    fflush(stdout);
    return 0;
  }
  if (strcmp(cmd, "exit") == 0 && argc > 2) return atoi(argv[2]);
  if (strcmp(cmd, "streams") == 0) {
    fputs("out\n", stdout);
    fflush(stdout);
    fputs("err\n", stderr);
    fflush(stderr);
    return 0;
  }
  if (strcmp(cmd, "cat") == 0) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, n, stdout);
    fflush(stdout);
    return 0;
  }
  if (strcmp(cmd, "env") == 0 && argc > 2) {
    const char* v = getenv(argv[2]);
    fprintf(stdout, "%s\n", v ? v : "(unset)");
    fflush(stdout);
    return 0;
  }
  if (strcmp(cmd, "handle") == 0 && argc > 2) {
    int h = atoi(argv[2]);
    fputs(velmo::OsWrite(h, "x", 1) == 1 ? "usable\n" : "unusable\n", stdout);
    fflush(stdout);
    return 0;
  }
  return 101;
}

}  // namespace tavrix
