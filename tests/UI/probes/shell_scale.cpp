// Prints the screen scale with three decimals (the scale tests read it from
// a fresh process, which sees the display settings of its start).
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VShellServices.h"

namespace tavrix {

int main(int, char**) {
  char text[32];
  int n = velmo::snprintf(text, int(sizeof text), "%.3f\n", double(velmo::OsScreenScale()));
  if (n > 0) velmo::OsWrite(velmo::OsStdOut(), text, uint32_t(n));
  return 0;
}

}  // namespace tavrix
