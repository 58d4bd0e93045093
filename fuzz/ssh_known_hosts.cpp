// known_hosts text on hostile bytes: the first line of the input is the host
// pattern looked up, the rest the file's text. The look-up reads only inside
// the text, and its answer depends only on the lines: the same text after
// blank and comment lines were added, or with its last line ending in LF,
// gives the same answer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "VNCSshTrust.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const uint8_t* nl = static_cast<const uint8_t*>(memchr(data, '\n', size));
  if (!nl) return 0;
  const size_t patternLength = size_t(nl - data);
  if (patternLength == 0 || patternLength > 300 || memchr(data, 0, patternLength)) return 0;
  const VString pattern(reinterpret_cast<const char*>(data), int(patternLength));
  // An exact-size heap copy, so a read past the text is an ASan report.
  const size_t textLength = size - patternLength - 1;
  uint8_t* text = static_cast<uint8_t*>(malloc(textLength ? textLength : 1));
  if (!text) return 0;
  memcpy(text, nl + 1, textLength);
  const bool named = KnownHostsTextNames(text, textLength, pattern);
  if (KnownHostsTextNames(text, textLength, pattern) != named) abort();
  std::string more = "# a comment naming " + std::string(pattern.Data()) + "\n\t \n";
  more.append(reinterpret_cast<const char*>(text), textLength);
  more += "\n\n";
  if (KnownHostsTextNames(reinterpret_cast<const uint8_t*>(more.data()), more.size(), pattern) != named) abort();
  free(text);
  return 0;
}
