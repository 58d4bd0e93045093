// Child of the GL context tests: builds a context on a plain window in a
// fresh process (the driver reads its environment once) and reports
//   created 0|1, core 0|1, error <last error text>, version <GL_VERSION>
// on standard output, or, with a second argument, into that file (written
// under a temporary name and then moved into place).
#include <stdio.h>
#include <string.h>

#include <string>

#include "BareGLWindow.h"
#include "VGLContext.h"

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string report;
  {
    testsupport::BareGLWindow win(64, 64);
    if (!win.Ok()) return 101;
    velmo::VGLContext ctx;
    ctx.wantCoreProfile = strcmp(argv[1], "core") == 0 ? 1 : 0;
    bool created = win.CreateContext(&ctx);
    velmo::VString err = ctx.GetLastError();
    report += "created " + std::to_string(created ? 1 : 0) + "\n";
    report += "core " + std::to_string(ctx.wantCoreProfile) + "\n";
    report += "error " + std::string(err.Data(), size_t(err.Length())) + "\n";
    if (created) {
      ctx.MakeCurrent();
      const char* v = reinterpret_cast<const char*>(glGetString(velmo::GL_VERSION));
      report += std::string("version ") + (v ? v : "(none)") + "\n";
    }
  }
  if (argc < 3) {
    fputs(report.c_str(), stdout);
    fflush(stdout);
    return 0;
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return 102;
  fwrite(report.data(), 1, report.size(), f);
  fclose(f);
  return rename(tmp.c_str(), argv[2]) == 0 ? 0 : 103;
}

}  // namespace tavrix
