// Child of the GL context tests: opens a window with a context in a fresh
// process (the driver reads its environment once), draws a small scene with
// the renderer and reports, one fact per line:
//   created 0|1, core 0|1, error <last error text>, version <GL_VERSION>,
//   shaders 0|1, then "px X Y R G B" for a few pixels of the captured frame.
// argv[1] is "core" or "legacy"; with argv[2] the report goes into that file
// (written under a temporary name, then moved into place), else to stdout.
#include <stdio.h>
#include <string.h>

#include <string>

#include "VGLContext.h"
#include "VGLRenderer.h"
#include "VUIWindow.h"

namespace tavrix {

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string report;
  {
    velmo::VUIWindow win;
    if (!win.Create(velmo::VString("gl child"), 120, 60, 0)) return 101;
    win.Show();
    velmo::VGLContext ctx;
    ctx.wantCoreProfile = strcmp(argv[1], "core") == 0 ? 1 : 0;
    bool created = ctx.Create(&win);
    velmo::VString err = ctx.GetLastError();
    report += "created " + std::to_string(created ? 1 : 0) + "\n";
    report += "core " + std::to_string(ctx.wantCoreProfile) + "\n";
    report += "error " + std::string(err.Data(), size_t(err.Length())) + "\n";
    if (created) {
      ctx.MakeCurrent();
      const char* v = reinterpret_cast<const char*>(glGetString(velmo::GL_VERSION));
      report += std::string("version ") + (v ? v : "(none)") + "\n";
      velmo::VGLRenderer r;
      if (r.Init(&win, &ctx)) {
        report += "shaders " + std::to_string(r.HasShaders() ? 1 : 0) + "\n";
        r.SetFrameCapture(true);
        r.BeginFrame();
        r.Clear(0, 0, 0, 1);
        r.FillRect(10, 10, 20, 20, velmo::VColor{1, 0, 0, 1});
        r.FillRoundRectF(40, 10, 30, 20, 5, 5, 5, 5, velmo::VColor{0, 1, 0, 1});
        r.DrawShadow(80, 10, 20, 20, 4, 0, 0, velmo::VColor{1, 1, 1, 1});
        r.EndFrame();
        velmo::VBytes px;
        int w = 0, h = 0;
        if (r.GetCapturedFrame(&px, &w, &h)) {
          const int points[][2] = {{15, 15}, {55, 20}, {40, 10}, {90, 20}, {90, 8}};
          for (const auto& p : points) {
            const uint8_t* q = px.Data() + (size_t(p[1]) * size_t(w) + size_t(p[0])) * 4;
            report += "px " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                      std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + "\n";
          }
        }
      }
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
