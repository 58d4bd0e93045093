// Prints the screen scale with three decimals (the scale tests read it from
// a fresh process, which sees the display settings of its start). With the
// argument "clip": sets a text on the clipboard and prints "set 0|1" and the
// text read back, one per line.
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VShellServices.h"

namespace tavrix {

int main(int argc, char** argv) {
  char text[256];
  int n;
  if (argc > 1 && velmo::strcmp(argv[1], "clip") == 0) {
    bool set = velmo::ClipboardSetText(velmo::VString("probe text \xC3\xA4"));
    velmo::VString back = velmo::ClipboardGetText();
    n = velmo::snprintf(text, int(sizeof text), "set %d\n%s\n", set ? 1 : 0, back.Data());
  } else {
    n = velmo::snprintf(text, int(sizeof text), "%.3f\n", double(velmo::OsScreenScale()));
  }
  if (n > 0) (void)velmo::OsWrite(velmo::OsStdOut(), text, uint32_t(n));  // missing output fails the test
  return 0;
}

}  // namespace tavrix
