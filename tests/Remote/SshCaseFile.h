// The rows of testdata/ssh_cases.txt, the SSH cases python3 computes at build
// time (tools/testdata/ssh_cases.py): one case a line, fields split at
// spaces, the first field naming the kind of case; hex fields with "-" for
// an empty value.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "TestPaths.h"
#include "ShellCapture.h"

namespace sshcases {

typedef std::vector<std::vector<std::string>> Rows;

inline std::string Path() { return std::string(VELMO_BINARY_DIR) + "/testdata/ssh_cases.txt"; }

// The bytes of a hex field; "-" is the empty value.
inline std::vector<uint8_t> FromHex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back((uint8_t)strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Appends the rows of one kind to *out; false when the file cannot be read.
inline bool Read(const char* kind, Rows* out) {
  FILE* f = fopen(Path().c_str(), "rb");
  if (!f) return false;
  const std::string text = testsupport::ReadStreamToEnd(f);
  fclose(f);
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    std::vector<std::string> fields;
    size_t i = at;
    while (i < e) {
      size_t j = text.find(' ', i);
      if (j == std::string::npos || j > e) j = e;
      fields.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    if (!fields.empty() && fields[0] == kind) out->push_back(fields);
    at = e + 1;
  }
  return true;
}

}  // namespace sshcases
