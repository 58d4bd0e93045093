// QuoteArgument on strings, over the byte form the program entry uses.
#include "VCommandLine.h"
#include "VRuntime.h"

namespace velmo {

VString QuoteArgument(const VString& arg) {
  size_t n = QuoteArgumentBytes(arg.Data(), size_t(arg.Length()), nullptr);
  if (n > size_t(kVStringMaxLength)) return VString();
  VString out;
  if (n == 0) return out;
  char* p = out.SetLength(int(n));
  if (!p) return VString();
  QuoteArgumentBytes(arg.Data(), size_t(arg.Length()), p);
  return out;
}

}  // namespace velmo
