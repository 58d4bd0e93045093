// Child processes on Linux through posix_spawn: the pipe ends are dup2'ed onto
// 0, 1 and 2, every other descriptor is closed in the child, argv goes
// through unchanged and no shell is involved.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "VFile.h"
#include "VFormat.h"
#include "VOsLayer.h"
#include "VProcess.h"
#include "VRuntime.h"
#include "VUnicode.h"

extern char** environ;

namespace velmo {

namespace {

constexpr const char* kEssential[] = {"PATH", "HOME", "USER", "LANG", "DISPLAY", "XDG_RUNTIME_DIR"};

void SetSystemError(VString& out, const char* call, int code) {
  VString text;
  Win32ErrorText(text, uint32_t(code));
  out.Format("%s failed: %u %s", call, uint32_t(code), text.Data());
  out.Trim();
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// A regular file the user may execute.
bool IsRunnable(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

bool TryFolder(const VString& folder, const VString& name, VString& out) {
  if (folder.IsEmpty()) return false;
  VString candidate = folder;
  if (candidate.Data()[candidate.Length() - 1] != '/') candidate.Append('/');
  candidate.Append(name);
  if (!IsRunnable(candidate.Data())) return false;
  out = candidate;
  return true;
}

bool FindProgramUtf8(const VProcessOptions& o, VString& out) {
  const VString& name = o.argv[0];
  if (name.IndexOf('/') >= 0) {
    VString path;
    if (name.Data()[0] == '/' || o.cwd.IsEmpty()) {
      path = name;
    } else {
      path = o.cwd;
      if (path.Data()[path.Length() - 1] != '/') path.Append('/');
      path.Append(name);
    }
    if (!IsRunnable(path.Data())) return false;
    out = path;
    return true;
  }
  VString exeDir = GetExecutableDir();
  if (TryFolder(exeDir, name, out)) return true;
  VString pathVar;
  bool own = false;
  for (int i = 0; o.env && i < o.envCount; ++i) {
    if (o.env[i].StartsWith("PATH=")) {
      pathVar = o.env[i].Right(5);
      own = true;
      break;
    }
  }
  if (!own) {
    const char* p = ::getenv("PATH");
    pathVar = p ? p : "";
  }
  int start = 0;
  while (start <= pathVar.Length()) {
    int end = pathVar.IndexOf(":", start);
    if (end < 0) end = pathVar.Length();
    VString folder = pathVar.Mid(start, end - start);
    if (!folder.IsEmpty() && folder.Compare(".") != 0 && folder.Data()[0] == '/' && TryFolder(folder, name, out))
      return true;
    start = end + 1;
  }
  return false;
}

bool ValidUtf8(const VString& s) { return Utf8Validate(s.Data(), s.Length()); }

}  // namespace

int ProcessEssentialNames(const char* const** names) {
  *names = kEssential;
  return int(sizeof kEssential / sizeof kEssential[0]);
}

VWString ProcessParentEnv(const char* name) {
  const char* v = ::getenv(name);
  if (!v) return VWString();
  return VString(v).ToWide();
}

bool IsBatchFile(const VWChar*) { return false; }

bool FindProgram(const VProcessOptions& options, VWString& out) {
  if (!options.argv || options.argc < 1 || options.argv[0].IsEmpty()) return false;
  VString path;
  if (!FindProgramUtf8(options, path)) return false;
  out = path.ToWide();
  return true;
}

VProcess::VProcess()
    : pid(0), exitCode(-1), started(false), processHandle(-1), stdinWrite(-1), stdoutRead(-1), stderrRead(-1) {}

VProcess::~VProcess() {
  ClosePipe(&stdinWrite);
  ClosePipe(&stdoutRead);
  ClosePipe(&stderrRead);
  processHandle = -1;
}

void VProcess::ClosePipe(intptr_t* pipe) {
  if (pipe && *pipe >= 0) {
    ::close(int(*pipe));
    *pipe = -1;
  }
}

int VProcess::ReadPipe(intptr_t pipe, void* buffer, int count) {
  if (pipe < 0 || !buffer || count < 0) return -1;
  for (;;) {
    ssize_t n = ::read(int(pipe), buffer, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : int(n);
  }
}

int VProcess::WriteStdin(const void* data, int count) {
  if (stdinWrite < 0 || !data || count < 0) return -1;
  for (;;) {
    ssize_t n = ::write(int(stdinWrite), data, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : int(n);
  }
}

bool VProcess::Wait(uint32_t timeoutMs) {
  if (!started || pid <= 0) return false;
  if (processHandle < 0) return true;  // already reaped
  uint64_t begin = OsMonotonicMs();
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (r == pid_t(pid)) {
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
      processHandle = -1;
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (timeoutMs != 0xFFFFFFFFu && OsMonotonicMs() - begin >= timeoutMs) return false;
    OsSleep(1);
  }
}

bool VProcess::Start(const VProcessOptions& o) {
  if (started) {
    errorText = "already started";
    return false;
  }
  if (!o.argv || o.argc < 1 || o.argv[0].IsEmpty()) {
    errorText = "argv empty";
    return false;
  }
  const int modes[3] = {o.stdinMode, o.stdoutMode, o.stderrMode};
  for (int s = 0; s < 3; ++s) {
    if (modes[s] < Stdio_Inherit || modes[s] > Stdio_MergeToStdout) {
      errorText = "bad StdioMode";
      return false;
    }
    if (modes[s] == Stdio_MergeToStdout && s != 2) {
      errorText = "Stdio_MergeToStdout is only valid for stderr";
      return false;
    }
  }
  for (int i = 0; i < o.argc; ++i) {
    if (!ValidUtf8(o.argv[i])) {
      errorText = "argv is not valid UTF-8";
      return false;
    }
  }
  if (!o.cwd.IsEmpty() && !ValidUtf8(o.cwd)) {
    errorText = "cwd is not valid UTF-8";
    return false;
  }
  VString program;
  if (!FindProgramUtf8(o, program)) {
    SetSystemError(errorText, "posix_spawn", ENOENT);
    return false;
  }

  int parentEnd[3] = {-1, -1, -1};
  int childEnd[3] = {-1, -1, -1};
  char** argv = nullptr;
  char** envp = nullptr;
  char* envText = nullptr;
  bool ok = true;
  for (int s = 0; s < 3 && ok; ++s) {
    if (modes[s] != Stdio_Pipe) continue;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      SetSystemError(errorText, "pipe2", errno);
      ok = false;
      break;
    }
    parentEnd[s] = s == 0 ? fds[1] : fds[0];
    childEnd[s] = s == 0 ? fds[0] : fds[1];
  }
  if (ok) {
    argv = static_cast<char**>(velmo::calloc(int64_t(o.argc) + 1, sizeof(char*)));
    if (!argv) {
      errorText = "out of memory";
      ok = false;
    } else {
      for (int i = 0; i < o.argc; ++i) argv[i] = o.argv[i].Data();
    }
  }
  if (ok && o.env) {
    VWChar* block = BuildEnvironmentBlock(o.env, o.envCount);
    int count = 0;
    size_t bytes = 0;
    if (block) {
      for (const VWChar* p = block; *p; ++count) {
        int len = 0;
        while (p[len]) ++len;
        bytes += size_t(len) * 3 + 1;
        p += len + 1;
      }
      envp = static_cast<char**>(velmo::calloc(int64_t(count) + 1, sizeof(char*)));
      envText = static_cast<char*>(velmo::malloc(bytes + 1));
    }
    if (!block || !envp || !envText) {
      errorText = "out of memory";
      ok = false;
    } else {
      size_t pos = 0;
      int k = 0;
      for (const VWChar* p = block; *p;) {
        int len = 0;
        while (p[len]) ++len;
        VString u = Utf16ToUtf8(p, int64_t(len) * 2);
        velmo::memcpy(envText + pos, u.Data(), size_t(u.Length()));
        envp[k++] = envText + pos;
        pos += size_t(u.Length());
        envText[pos++] = 0;
        p += len + 1;
      }
    }
    velmo::free(block);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsMade = false, attrMade = false;
  if (ok) {
    actionsMade = posix_spawn_file_actions_init(&actions) == 0;
    attrMade = posix_spawnattr_init(&attr) == 0;
    ok = actionsMade && attrMade;
    if (!ok) errorText = "out of memory";
  }
  for (int s = 0; s < 3 && ok; ++s) {
    int r = 0;
    switch (modes[s]) {
      case Stdio_Pipe: r = posix_spawn_file_actions_adddup2(&actions, childEnd[s], s); break;
      case Stdio_Null:
        r = posix_spawn_file_actions_addopen(&actions, s, "/dev/null", s == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio_MergeToStdout: r = posix_spawn_file_actions_adddup2(&actions, 1, 2); break;
      default: {
        // The parent's own stream, or the null device when it has none.
        if (::fcntl(s, F_GETFD) < 0)
          r = posix_spawn_file_actions_addopen(&actions, s, "/dev/null", s == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      }
    }
    if (r != 0) {
      SetSystemError(errorText, "posix_spawn_file_actions", r);
      ok = false;
    }
  }
  if (ok) {
    int r = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (r == 0 && !o.cwd.IsEmpty()) r = posix_spawn_file_actions_addchdir_np(&actions, o.cwd.Data());
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.detached) flags |= POSIX_SPAWN_SETSID;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (r == 0) r = posix_spawnattr_setflags(&attr, flags);
    if (r == 0) r = posix_spawnattr_setsigmask(&attr, &none);
    if (r == 0) r = posix_spawnattr_setsigdefault(&attr, &all);
    if (r != 0) {
      SetSystemError(errorText, "posix_spawn_file_actions", r);
      ok = false;
    }
  }
  pid_t child = -1;
  if (ok) {
    int r = posix_spawn(&child, program.Data(), &actions, &attr, argv, envp ? envp : environ);
    if (r != 0) {
      SetSystemError(errorText, "posix_spawn", r);
      ok = false;
    }
  }
  if (actionsMade) posix_spawn_file_actions_destroy(&actions);
  if (attrMade) posix_spawnattr_destroy(&attr);
  velmo::free(argv);
  velmo::free(envp);
  velmo::free(envText);
  for (int s = 0; s < 3; ++s) CloseFd(&childEnd[s]);
  if (!ok) {
    for (int s = 0; s < 3; ++s) CloseFd(&parentEnd[s]);
    return false;
  }
  pid = int(child);
  processHandle = intptr_t(child);
  stdinWrite = parentEnd[0];
  stdoutRead = parentEnd[1];
  stderrRead = parentEnd[2];
  started = true;
  errorText.Clear();
  return true;
}

}  // namespace velmo
