// CommandLineToArgvUtf8 on any bytes: the counting and the writing pass agree,
// the writing pass stays inside exactly the space the counting pass asked
// for, and quoting each argument again splits back to the same vector.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "VRuntime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();  // up to the first NUL, as the entry sees it
  int64_t bytes = -1;
  int argc = velmo::CommandLineToArgvUtf8(line.c_str(), nullptr, nullptr, &bytes);
  if (argc < 1 || bytes < argc || bytes > int64_t(line.size()) + argc) abort();
  // Exactly sized heap blocks: ASan catches any write past them.
  char** argv = static_cast<char**>(malloc(sizeof(char*) * size_t(argc + 1)));
  char* strings = static_cast<char*>(malloc(size_t(bytes)));
  int64_t bytes2 = -1;
  if (velmo::CommandLineToArgvUtf8(line.c_str(), argv, strings, &bytes2) != argc || bytes2 != bytes) abort();
  if (argv[argc] != nullptr) abort();
  int64_t total = 0;
  for (int i = 0; i < argc; i++) total += int64_t(strlen(argv[i])) + 1;
  if (total != bytes) abort();

  // Quote argv[1..] again (argv[0] follows other rules) and split once more.
  std::string again = "prog";
  for (int i = 1; i < argc; i++) {
    size_t n = velmo::QuoteArgumentBytes(argv[i], strlen(argv[i]), nullptr);
    std::string q(n, '\0');
    if (velmo::QuoteArgumentBytes(argv[i], strlen(argv[i]), q.data()) != n) abort();
    again += " " + q;
  }
  int64_t bytes3 = 0;
  int argc3 = velmo::CommandLineToArgvUtf8(again.c_str(), nullptr, nullptr, &bytes3);
  if (argc3 != argc) abort();
  std::vector<char*> argv3(size_t(argc3) + 1);
  std::vector<char> strings3(static_cast<size_t>(bytes3));
  velmo::CommandLineToArgvUtf8(again.c_str(), argv3.data(), strings3.data(), nullptr);
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], argv3[size_t(i)]) != 0) abort();
  free(argv);
  free(strings);
  return 0;
}
