// Quoting of one argument for a Windows command line (the splitting side is
// CommandLineToArgvUtf8 in VRuntime.h).
#pragma once
#include "VString.h"

namespace velmo {

// A non-empty argument without space, tab, CR, LF, VT and double quote comes
// back unchanged; any other is put in double quotes, with backslashes doubled
// before a quote and at the end, and each quote escaped. The null string when
// the result would be too long or memory runs out.
VString QuoteArgument(const VString& arg);

}  // namespace velmo
