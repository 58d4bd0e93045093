// The OpenGL context: core and legacy creation, both fallbacks with their
// texts, swap control and the entry-point loader (Mesa's llvmpipe under Xvfb
// natively, Wine's WGL over it in the Windows build).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "TestPaths.h"
#include "BareGLWindow.h"
#include "TestProcess.h"
#include "VGLContext.h"
#include "VGLRenderer.h"
#include "UnixHost.h"
#include "VUIWindow.h"
#ifndef _WIN32
#include "VUIDisplayX11.h"
#endif

using namespace velmo;

namespace {

const char* g_blocked[4];

void* BlockingLookup(const char* name) {
  for (const char* b : g_blocked)
    if (b && strcmp(b, name) == 0) return nullptr;
  return GLGetProcAddress(name);
}

struct HookScope {
  explicit HookScope(std::initializer_list<const char*> names) {
    int i = 0;
    for (const char* n : names) g_blocked[i++] = n;
    SetGLProcLookupHookForTest(BlockingLookup);
  }
  ~HookScope() {
    SetGLProcLookupHookForTest(nullptr);
    for (const char*& b : g_blocked) b = nullptr;
  }
};

std::string Str(const VString& s) { return std::string(s.Data(), size_t(s.Length())); }

int GLVersionTimesTen() {
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!v) return 0;
  return atoi(v) * 10 + (strchr(v, '.') ? atoi(strchr(v, '.') + 1) : 0);
}

#define REQUIRE_DISPLAY()                                                        \
  if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no DISPLAY: needs an X server"

const char* kCreateAttribsName =
#ifdef _WIN32
    "wglCreateContextAttribsARB";
#else
    "glXCreateContextAttribsARB";
#endif

#ifndef _WIN32
extern "C" const char* glXQueryExtensionsString(Display* dpy, int screen);
#endif

// Whether the current context's platform offers a swap-control extension.
bool SwapControlAvailable() {
#ifdef _WIN32
  return GLGetProcAddress("wglSwapIntervalEXT") != nullptr;  // needs a current context
#else
  Display* d = testsupport::SharedDisplay();
  if (!d) return false;
  std::string ext = " ";
  const char* s = glXQueryExtensionsString(d, DefaultScreen(d));
  if (s) ext += s;
  ext += " ";
  return ext.find(" GLX_EXT_swap_control ") != std::string::npos ||
         ext.find(" GLX_MESA_swap_control ") != std::string::npos;
#endif
}

}  // namespace

TEST(GLContext, WhiteScaleFromSdrLevel) {
  struct Case {
    bool read;
    uint32_t level;
    float scale;
  } cases[] = {
      {true, 240, 4.0f},     // 19.2 nits -> 600 / 80 = 7.5, clamped
      {true, 3000, 2.5f},    // 240 nits
      {false, 3000, 3.0f},   // unreadable: 200 nits
      {true, 0, 3.0f},       // zero level counts as unreadable
      {true, 1000, 4.0f},    // 80 nits
      {true, 5000, 1.5f},    // 400 nits -> 1.5 exactly
      {true, 10000, 1.5f},   // 800 nits -> 0.75, clamped up
      {true, 2500, 3.0f},    // 200 nits
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(HdrWhiteScaleFromSdrLevel(c.read, c.level), c.scale) << c.level;
}

TEST(GLContext, FreshContextHasNothing) {
  VGLContext ctx;
  EXPECT_EQ(ctx.wantCoreProfile, 0);
  EXPECT_FALSE(ctx.wantHdr);
  EXPECT_FALSE(ctx.hdrActive);
  EXPECT_EQ(ctx.hdrScale, 1.0f);
  EXPECT_FALSE(ctx.IsValid());
  EXPECT_FALSE(ctx.SetSwapInterval(1));
  ctx.MakeCurrent();
  ctx.SwapBuffers();
  int w = -1, h = -1;
  ctx.GetDrawableSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_TRUE(Str(ctx.GetLastError()).empty());
  EXPECT_FALSE(ctx.Create(nullptr));
  EXPECT_EQ(Str(ctx.GetLastError()), "window not alive");
  EXPECT_FALSE(LoadGLFunctions(static_cast<VGLShaderSet*>(nullptr)));
  EXPECT_FALSE(LoadGLFunctions(static_cast<VGLEntryPoints*>(nullptr)));
}

TEST(GLContext, EntryPointNamesInOrder) {
  const char* expected[] = {
      "glCreateShader", "glShaderSource", "glCompileShader", "glGetShaderiv", "glGetShaderInfoLog",
      "glDeleteShader", "glCreateProgram", "glAttachShader", "glLinkProgram", "glGetProgramiv",
      "glGetProgramInfoLog", "glUseProgram", "glDeleteProgram", "glGetUniformLocation",
      "glUniformMatrix4fv", "glUniform1i", "glUniform4f", "glGenBuffers", "glBindBuffer",
      "glBufferData", "glDeleteBuffers", "glGenVertexArrays", "glBindVertexArray",
      "glDeleteVertexArrays", "glEnableVertexAttribArray", "glDisableVertexAttribArray",
      "glVertexAttribPointer", "glActiveTexture"};
  static_assert(sizeof(expected) / sizeof(expected[0]) == kGLEntryPointCount);
  for (int i = 0; i < kGLEntryPointCount; ++i) EXPECT_STREQ(kGLEntryPointNames[i], expected[i]);
  // The shader set begins with the flag and the pointers.
  EXPECT_EQ(offsetof(VGLShaderSet, gl), 0u);
  EXPECT_EQ(offsetof(VGLEntryPoints, glActiveTexture),
            offsetof(VGLEntryPoints, glCreateShader) + 27 * sizeof(void*));
}

TEST(GLContext, CoreProfileOnRealDriver) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(64, 48);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  ctx.wantCoreProfile = 1;
  ASSERT_TRUE(win.CreateContext(&ctx)) << Str(ctx.GetLastError());
  EXPECT_TRUE(ctx.IsValid());
  EXPECT_EQ(ctx.wantCoreProfile, 1);
  EXPECT_TRUE(Str(ctx.GetLastError()).empty()) << Str(ctx.GetLastError());
  EXPECT_FALSE(ctx.hdrActive);
  ctx.MakeCurrent();
  EXPECT_GE(GLVersionTimesTen(), 33) << glGetString(GL_VERSION);
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_EQ(mask & 1, 1);
  VGLEntryPoints entries = {};
  EXPECT_TRUE(LoadGLFunctions(&entries));
  EXPECT_TRUE(entries.loaded);
  EXPECT_NE(entries.glActiveTexture, nullptr);
  EXPECT_NE(entries.glGenVertexArrays, nullptr);
  // A second load answers at once.
  EXPECT_TRUE(LoadGLFunctions(&entries));
  ctx.Release();
  EXPECT_FALSE(ctx.IsValid());
  ctx.MakeCurrent();  // nothing without a context
  ctx.SwapBuffers();
}

TEST(GLContext, LegacyWhenCoreNotAsked) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(32, 32);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  ASSERT_TRUE(win.CreateContext(&ctx)) << Str(ctx.GetLastError());
  EXPECT_EQ(ctx.wantCoreProfile, 0);
  EXPECT_TRUE(Str(ctx.GetLastError()).empty());
  ctx.MakeCurrent();
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_EQ(mask & 1, 0);  // not a core profile
  // Creating again on a valid context releases the old one first.
  ASSERT_TRUE(win.CreateContext(&ctx));
  EXPECT_TRUE(ctx.IsValid());
}

// MakeCurrent gives back its context whatever was bound on the thread in
// between (another context, an unbinding release); a context still current
// stays so. Each context keeps its own unpack alignment, which tells them
// apart (a fresh context has 4; none current leaves the answer unwritten).
TEST(GLContext, MakeCurrentAfterOtherBinds) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow winA(32, 32), winB(32, 32);
  ASSERT_TRUE(winA.Ok() && winB.Ok());
  VGLContext a, b;
  ASSERT_TRUE(winA.CreateContext(&a)) << Str(a.GetLastError());
  ASSERT_TRUE(winB.CreateContext(&b)) << Str(b.GetLastError());
  auto alignment = [] {
    GLint value = -1;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    return value;
  };
  a.MakeCurrent();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  b.MakeCurrent();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  // 'a' / 'b': that context's MakeCurrent; 'r': b is released (its context
  // unbound and destroyed) and made again; then the expected alignment.
  struct Step {
    char op;
    int alignment;
  };
  const Step steps[] = {{'a', 2}, {'a', 2}, {'b', 8}, {'a', 2}, {'b', 8}, {'b', 8},
                        {'a', 2}, {'r', 0}, {'a', 2}, {'b', 4}, {'a', 2}};
  int i = 0;
  for (const Step& step : steps) {
    if (step.op == 'r') {
      b.MakeCurrent();
      b.Release();
      ASSERT_TRUE(winB.CreateContext(&b)) << Str(b.GetLastError());
      ++i;
      continue;
    }
    (step.op == 'a' ? a : b).MakeCurrent();
    EXPECT_EQ(alignment(), step.alignment) << "step " << i;
    ++i;
  }
  b.Release();
  a.MakeCurrent();
  EXPECT_EQ(alignment(), 2);
  a.Release();
}

TEST(GLContext, MissingCreateAttribsFallsBack) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(32, 32);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  ctx.wantCoreProfile = 1;
  {
    HookScope hook({kCreateAttribsName});
    ASSERT_TRUE(win.CreateContext(&ctx));
  }
  EXPECT_TRUE(ctx.IsValid());
  EXPECT_EQ(ctx.wantCoreProfile, 0);
  EXPECT_EQ(Str(ctx.GetLastError()), "wglCreateContextAttribsARB not found \xE2\x80\x94 fell back to compat");
  ctx.MakeCurrent();
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_EQ(mask & 1, 0);
}

TEST(GLContext, NoPixelFormat) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(32, 32);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  EXPECT_FALSE(win.CreateContextWithoutFormat(&ctx));
  EXPECT_FALSE(ctx.IsValid());
#ifdef _WIN32
  EXPECT_EQ(Str(ctx.GetLastError()), "null HWND");
#else
  EXPECT_EQ(Str(ctx.GetLastError()), "ChoosePixelFormat/SetPixelFormat failed");
#endif
}

TEST(GLContext, LoaderStopsAtFirstMissingAndRetries) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(32, 32);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  ctx.wantCoreProfile = 1;
  ASSERT_TRUE(win.CreateContext(&ctx));
  ctx.MakeCurrent();
  VGLEntryPoints entries = {};
  {
    HookScope hook({"glGenVertexArrays"});
    EXPECT_FALSE(LoadGLFunctions(&entries));
  }
  EXPECT_FALSE(entries.loaded);
  EXPECT_NE(entries.glCreateShader, nullptr);
  EXPECT_NE(entries.glDeleteBuffers, nullptr);  // the entry before the missing one
  EXPECT_EQ(entries.glGenVertexArrays, nullptr);
  EXPECT_EQ(entries.glBindVertexArray, nullptr);
  EXPECT_EQ(entries.glActiveTexture, nullptr);
  EXPECT_TRUE(LoadGLFunctions(&entries));
  EXPECT_TRUE(entries.loaded);
  EXPECT_NE(entries.glActiveTexture, nullptr);
}

TEST(GLContext, SwapInterval) {
  REQUIRE_DISPLAY();
  testsupport::BareGLWindow win(32, 32);
  ASSERT_TRUE(win.Ok());
  VGLContext ctx;
  ctx.wantCoreProfile = 1;
  ASSERT_TRUE(win.CreateContext(&ctx));
  EXPECT_FALSE(ctx.SetSwapInterval(-1));
  EXPECT_FALSE(ctx.SetSwapInterval(256));
  // Xvfb's software GLX offers no swap control, so what the answer is
  // depends on the extension's presence.
  ctx.MakeCurrent();
  bool available = SwapControlAvailable();
  EXPECT_EQ(ctx.SetSwapInterval(1), available);
  EXPECT_EQ(ctx.SetSwapInterval(0), available);
  {
    HookScope hook({"wglSwapIntervalEXT", "glXSwapIntervalEXT", "glXSwapIntervalMESA"});
    EXPECT_FALSE(ctx.SetSwapInterval(1));
  }
}

// Mesa reads its version override once per process, so the refused core
// request runs in a child.
TEST(GLContext, CoreRefusedFallsBackInChild) {
  REQUIRE_DISPLAY();
  std::string out;
#ifdef _WIN32
  // The driver lives on the Unix side of Wine and reads the Unix environment,
  // which a Windows environment block does not reach; so the child starts
  // from a Unix shell. Wine does not wait for Unix children: the child moves
  // its finished report into place and the test waits for that file.
  std::string report = std::string(VELMO_BINARY_DIR) + "/gl_context_child_report.txt";
  DeleteFileA(report.c_str());
  std::string unixBin = std::string(VELMO_BINARY_DIR).substr(2);  // without "Z:"
  std::string line = "sh -c \"MESA_GL_VERSION_OVERRIDE=3.0 exec wine " + unixBin +
                     "/probe_gl_context_child.exe core " + report + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA("Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  unixhost::CloseUnixChildHandles(pi);
  for (int i = 0; i < 1200 && GetFileAttributesA(report.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  FILE* f = fopen(report.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "the child wrote no report";
  char buf[1024];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  fclose(f);
  DeleteFileA(report.c_str());
#else
  testsupport::ProcessResult r = testsupport::RunProcess(std::string(VELMO_BINARY_DIR) + "/probe_gl_context_child",
                                                         {"core"}, "MESA_GL_VERSION_OVERRIDE", "3.0");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u) << r.out;
  out = r.out;
#endif
  EXPECT_NE(out.find("created 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("core 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error Core 3.3 unavailable \xE2\x80\x94 fell back to compat\n"), std::string::npos) << out;
  EXPECT_NE(out.find("version 3.0"), std::string::npos) << out;
  // The renderer takes the fixed-function path and draws the same scene.
  EXPECT_NE(out.find("shaders 0\n"), std::string::npos) << out;
  const char* pixels[] = {
      "px 15 15 255 0 0\n",  // inside the rectangle
      "px 55 20 0 255 0\n",  // inside the rounded rectangle
      "px 40 10 0 0 0\n",    // its rounded-off corner
      "px 90 20 0 0 0\n",    // the shadow's inside stays untouched
  };
  for (const char* p : pixels) EXPECT_NE(out.find(p), std::string::npos) << p << out;
  size_t band = out.find("px 90 8 ");
  ASSERT_NE(band, std::string::npos) << out;
  int level = atoi(out.c_str() + band + 8);  // two pixels into the 4-pixel band above
  EXPECT_GT(level, 40) << out;
  EXPECT_LT(level, 220) << out;
}

TEST(GLContext, OnUIWindowAndAfterItIsGone) {
  REQUIRE_DISPLAY();
  VUIWindow win;
  ASSERT_TRUE(win.Create(VString("context"), 64, 48, 0));
  win.Show();
  VGLContext ctx;
  ctx.wantCoreProfile = 1;
  ctx.wantHdr = true;  // no advanced-colour monitor here: the standard format
  ASSERT_TRUE(ctx.Create(&win)) << Str(ctx.GetLastError());
  EXPECT_EQ(ctx.wantCoreProfile, 1);
  EXPECT_FALSE(ctx.hdrActive);
  EXPECT_EQ(ctx.hdrScale, 1.0f);
  ctx.MakeCurrent();
  EXPECT_GE(GLVersionTimesTen(), 33);
  ctx.SwapBuffers();
#ifndef _WIN32
  uint32_t errors = X11ErrorCount();
#endif
  // Once the window is gone the context neither binds to nor presents its
  // drawable.
  win.Destroy();
  ctx.MakeCurrent();
  ctx.SwapBuffers();
  ctx.Release();
  EXPECT_FALSE(ctx.IsValid());
#ifndef _WIN32
  XSync(X11Display(), False);
  EXPECT_EQ(X11ErrorCount(), errors);
#endif
  // A closed window cannot take a context.
  EXPECT_FALSE(ctx.Create(&win));
  EXPECT_EQ(Str(ctx.GetLastError()), "window not alive");
}
