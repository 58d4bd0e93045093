// Child processes on Windows through CreateProcessW with an explicit handle
// list, so that only the three standard handles reach the child.
#include <windows.h>
#include "VFormat.h"
#include "VProcess.h"
#include "VRuntime.h"
#include "VUnicode.h"

namespace velmo {

namespace {

constexpr const char* kEssential[] = {"HOMEDRIVE", "HOMEPATH",   "LOGONSERVER", "PATH",     "SYSTEMDRIVE", "SYSTEMROOT",
                                      "TEMP",      "USERDOMAIN", "USERNAME",    "USERPROFILE", "WINDIR"};
constexpr const wchar_t* kExtensions[] = {L".com", L".exe", L".bat", L".cmd"};

void SetSystemError(VString& out, const char* call, uint32_t code) {
  VString text;
  Win32ErrorText(text, code);
  out.Format("%s failed: %u %s", call, code, text.Data());
  out.Trim();
}

void CloseH(HANDLE* h) {
  if (*h && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
  *h = nullptr;
}

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\' || c == L':'; }

size_t WLen(const wchar_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// An existing file (not a folder) that can be opened for its attributes.
bool FileExistsW(const wchar_t* path) {
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return ok;
}

bool TryCandidate(const VWString& base, bool hasExtension, VWString& out) {
  if (!hasExtension) {
    for (const wchar_t* ext : kExtensions) {
      VWString c = base;
      c.Append(reinterpret_cast<const VWChar*>(ext));
      if (FileExistsW(reinterpret_cast<const wchar_t*>(c.Data()))) {
        out = c;
        return true;
      }
    }
  }
  if (FileExistsW(reinterpret_cast<const wchar_t*>(base.Data()))) {
    out = base;
    return true;
  }
  return false;
}

bool TryFolder(const wchar_t* folder, size_t length, const VWString& name, bool hasExtension, VWString& out) {
  if (length == 0) return false;
  VWString base(reinterpret_cast<const VWChar*>(folder), int(length));
  if (folder[length - 1] != L'\\' && folder[length - 1] != L'/') base.Append(VWChar(L'\\'));
  base.Append(name);
  return TryCandidate(base, hasExtension, out);
}

}  // namespace

int ProcessEssentialNames(const char* const** names) {
  *names = kEssential;
  return int(sizeof kEssential / sizeof kEssential[0]);
}

VWString ProcessParentEnv(const char* name) {
  VWString wname = VString(name).ToWide();
  wchar_t* buffer = static_cast<wchar_t*>(velmo::malloc(32768 * sizeof(wchar_t)));
  if (!buffer) return VWString();
  DWORD n = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wname.Data()), buffer, 32768);
  VWString out;
  if (n >= 1 && n <= 32767) out = VWString(reinterpret_cast<const VWChar*>(buffer), int(n));
  velmo::free(buffer);
  return out;
}

bool IsBatchFile(const VWChar* path) {
  if (!path) return false;
  size_t n = WLen(reinterpret_cast<const wchar_t*>(path));
  if (n < 4) return false;
  const VWChar* e = path + n - 4;
  if (e[0] != L'.') return false;
  wchar_t a = wchar_t(e[1] | 0x20), b = wchar_t(e[2] | 0x20), c = wchar_t(e[3] | 0x20);
  return (a == L'b' && b == L'a' && c == L't') || (a == L'c' && b == L'm' && c == L'd');
}

bool FindProgram(const VProcessOptions& o, VWString& out) {
  if (!o.argv || o.argc < 1 || o.argv[0].IsEmpty()) return false;
  VWString name = o.argv[0].ToWide();
  if (name.IsEmpty()) return false;
  const wchar_t* w = reinterpret_cast<const wchar_t*>(name.Data());
  size_t len = WLen(w);
  int lastSep = -1;
  for (size_t i = 0; i < len; ++i)
    if (IsSep(w[i])) lastSep = int(i);
  int dot = -1;
  for (size_t i = size_t(lastSep + 1); i < len; ++i)
    if (w[i] == L'.') dot = int(i);
  bool hasExtension = dot > lastSep + 1;
  if (lastSep >= 0) {
    bool absolute = w[0] == L'/' || w[0] == L'\\' ||
                    (len >= 3 && ((w[0] | 0x20) >= L'a' && (w[0] | 0x20) <= L'z') && w[1] == L':' &&
                     (w[2] == L'\\' || w[2] == L'/'));
    bool driveRelative = len >= 2 && ((w[0] | 0x20) >= L'a' && (w[0] | 0x20) <= L'z') && w[1] == L':';
    VWString path;
    if (!absolute && !driveRelative && !o.cwd.IsEmpty()) {
      path = o.cwd.ToWide();
      VWChar last = path.Data()[path.Length() - 1];
      if (last != L'\\' && last != L'/' && last != L':') path.Append(VWChar(L'\\'));
      path.Append(name);
    } else {
      path = name;
    }
    path.Unshare();
    for (int i = 0; i < path.Length(); ++i)
      if (path.Data()[i] == L'/') path.Data()[i] = L'\\';
    wchar_t full[1040];
    DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(path.Data()), 1040, full, nullptr);
    if (n > 0 && n < 1040) path = VWString(reinterpret_cast<const VWChar*>(full), int(n));
    return TryCandidate(path, hasExtension, out);
  }
  wchar_t dir[MAX_PATH + 1];
  DWORD n = GetModuleFileNameW(nullptr, dir, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) {
    while (n > 0 && dir[n - 1] != L'\\' && dir[n - 1] != L'/') --n;
    if (n > 0 && TryFolder(dir, n, name, hasExtension, out)) return true;
  }
  n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH && TryFolder(dir, n, name, hasExtension, out)) return true;
  n = GetWindowsDirectoryW(dir, MAX_PATH + 1);
  if (n > 0 && n + 7 <= MAX_PATH) {
    wchar_t sys[MAX_PATH + 8];
    velmo::memcpy(sys, dir, n * sizeof(wchar_t));
    velmo::memcpy(sys + n, L"\\System", 7 * sizeof(wchar_t));
    if (TryFolder(sys, n + 7, name, hasExtension, out)) return true;
    if (TryFolder(dir, n, name, hasExtension, out)) return true;
  }
  VWString pathVar;
  bool own = false;
  for (int i = 0; o.env && i < o.envCount; ++i) {
    const VString& e = o.env[i];
    if (e.Length() >= 5 && (e.Data()[0] | 0x20) == 'p' && (e.Data()[1] | 0x20) == 'a' && (e.Data()[2] | 0x20) == 't' &&
        (e.Data()[3] | 0x20) == 'h' && e.Data()[4] == '=') {
      pathVar = e.Right(5).ToWide();
      own = true;
      break;
    }
  }
  if (!own) pathVar = ProcessParentEnv("PATH");
  const wchar_t* p = reinterpret_cast<const wchar_t*>(pathVar.Data());
  size_t total = size_t(pathVar.Length());
  size_t start = 0;
  while (start <= total && total > 0) {
    size_t end = start;
    while (end < total && p[end] != L';') ++end;
    size_t a = start, b = end;
    while (a < b && (p[a] == L' ' || p[a] == L'"')) ++a;
    while (b > a && (p[b - 1] == L' ' || p[b - 1] == L'"')) --b;
    bool dotOnly = b - a == 1 && p[a] == L'.';
    if (b > a && !dotOnly && TryFolder(p + a, b - a, name, hasExtension, out)) return true;
    start = end + 1;
  }
  return false;
}

VProcess::VProcess()
    : pid(0), exitCode(-1), started(false), processHandle(-1), stdinWrite(-1), stdoutRead(-1), stderrRead(-1) {}

VProcess::~VProcess() {
  ClosePipe(&stdinWrite);
  ClosePipe(&stdoutRead);
  ClosePipe(&stderrRead);
  if (processHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(processHandle));
  processHandle = -1;
}

void VProcess::ClosePipe(intptr_t* pipe) {
  if (pipe && *pipe != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(*pipe));
    *pipe = -1;
  }
}

int VProcess::ReadPipe(intptr_t pipe, void* buffer, int count) {
  if (pipe == -1 || !buffer || count < 0) return -1;
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(pipe), buffer, DWORD(count), &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return int(got);
}

int VProcess::WriteStdin(const void* data, int count) {
  if (stdinWrite == -1 || !data || count < 0) return -1;
  DWORD put = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(stdinWrite), data, DWORD(count), &put, nullptr)) return -1;
  return int(put);
}

bool VProcess::Wait(uint32_t timeoutMs) {
  if (!started || processHandle == -1) return false;
  HANDLE h = reinterpret_cast<HANDLE>(processHandle);
  if (WaitForSingleObject(h, timeoutMs == 0xFFFFFFFFu ? INFINITE : DWORD(timeoutMs)) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (GetExitCodeProcess(h, &code)) exitCode = int(code);
  return true;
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
  HANDLE child[3] = {nullptr, nullptr, nullptr};
  HANDLE parent[3] = {nullptr, nullptr, nullptr};
  const DWORD stdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  bool ok = true;
  VWString app, cmd, cwdW;
  wchar_t* cmdBuf = nullptr;
  VWChar* envBlock = nullptr;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  bool attrsInit = false;
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int s = 0; s < 3 && ok; ++s) {
    switch (modes[s]) {
      case Stdio_Inherit: {
        HANDLE h = GetStdHandle(stdIds[s]);
        HANDLE dup = nullptr;
        if (h && h != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
          child[s] = dup;
          break;
        }
      }
        [[fallthrough]];
      case Stdio_Null: {
        HANDLE h = CreateFileW(L"NUL", s == 0 ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          SetSystemError(errorText, "CreateFileW(NUL)", GetLastError());
          ok = false;
        } else {
          child[s] = h;
        }
        break;
      }
      case Stdio_Pipe: {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, nullptr, 0)) {
          SetSystemError(errorText, "CreatePipe", GetLastError());
          ok = false;
          break;
        }
        child[s] = s == 0 ? r : w;
        parent[s] = s == 0 ? w : r;
        if (!SetHandleInformation(child[s], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
          SetSystemError(errorText, "SetHandleInformation", GetLastError());
          ok = false;
        }
        break;
      }
      case Stdio_MergeToStdout:
        if (s != 2) {
          errorText = "Stdio_MergeToStdout is only valid for stderr";
          ok = false;
        } else if (!DuplicateHandle(GetCurrentProcess(), child[1], GetCurrentProcess(), &child[2], 0, TRUE,
                                    DUPLICATE_SAME_ACCESS)) {
          child[2] = nullptr;
          SetSystemError(errorText, "DuplicateHandle", GetLastError());
          ok = false;
        }
        break;
      default:
        errorText = "bad StdioMode";
        ok = false;
        break;
    }
  }
  VString line;
  if (ok) {
    line = JoinCommandLine(o.argv, o.argc);
    if (!Utf8Validate(line.Data(), line.Length())) {
      errorText = "argv is not valid UTF-8";
      ok = false;
    }
  }
  if (ok && !o.cwd.IsEmpty()) {
    if (!Utf8Validate(o.cwd.Data(), o.cwd.Length())) {
      errorText = "cwd is not valid UTF-8";
      ok = false;
    } else {
      cwdW = o.cwd.ToWide();
    }
  }
  if (ok && !FindProgram(o, app)) {
    SetSystemError(errorText, "CreateProcessW", ERROR_FILE_NOT_FOUND);
    ok = false;
  }
  if (ok && IsBatchFile(app.Data())) {
    VString script = app.ToUtf8();
    wchar_t sys[MAX_PATH + 1];
    DWORD n = GetSystemDirectoryW(sys, MAX_PATH + 1);
    if (n > 0 && n <= 258) {
      app = VWString(reinterpret_cast<const VWChar*>(sys), int(n));
      app.Append(reinterpret_cast<const VWChar*>(L"\\cmd.exe"));
    } else {
      app = VString("C:\\Windows\\System32\\cmd.exe").ToWide();
    }
    if (!BuildBatchCommandLine(script, o.argv, o.argc, line)) {
      errorText = "unsafe metacharacter in .bat/.cmd argument";
      ok = false;
    }
  }
  if (ok) {
    cmd = line.ToWide();
    if (cmd.Length() < 1) {
      errorText = "command line empty";
      ok = false;
    } else if (cmd.Length() > 32766) {
      errorText = "command line too long (>32K)";
      ok = false;
    } else {
      cmdBuf = static_cast<wchar_t*>(velmo::malloc((size_t(cmd.Length()) + 1) * sizeof(wchar_t)));
      if (!cmdBuf) {
        errorText = "out of memory";
        ok = false;
      } else {
        velmo::memcpy(cmdBuf, cmd.Data(), size_t(cmd.Length()) * sizeof(wchar_t));
        cmdBuf[cmd.Length()] = 0;
      }
    }
  }
  if (ok && o.env) {
    envBlock = BuildEnvironmentBlock(o.env, o.envCount);
    if (!envBlock) {
      errorText = "out of memory";
      ok = false;
    }
  }
  if (ok) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(velmo::malloc(size ? size : 64));
    if (!attrs) {
      errorText = "out of memory";
      ok = false;
    } else if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
      SetSystemError(errorText, "InitializeProcThreadAttributeList", GetLastError());
      ok = false;
    } else {
      attrsInit = true;
    }
  }
  // The handle list may not name one handle twice.
  HANDLE list[3];
  int listCount = 0;
  if (ok) {
    for (int s = 0; s < 3; ++s) {
      bool seen = false;
      for (int k = 0; k < listCount; ++k) seen = seen || list[k] == child[s];
      if (!seen) list[listCount++] = child[s];
    }
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof(HANDLE) * listCount,
                                   nullptr, nullptr)) {
      SetSystemError(errorText, "UpdateProcThreadAttribute", GetLastError());
      ok = false;
    }
  }
  PROCESS_INFORMATION pi = {};
  if (ok) {
    STARTUPINFOEXW si;
    velmo::memset(&si, 0, sizeof si);
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child[0];
    si.StartupInfo.hStdOutput = child[1];
    si.StartupInfo.hStdError = child[2];
    si.lpAttributeList = attrs;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (o.detached) flags |= CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    else if (o.noWindow) flags |= CREATE_NO_WINDOW;
    if (!CreateProcessW(reinterpret_cast<const wchar_t*>(app.Data()), cmdBuf, nullptr, nullptr, TRUE, flags, envBlock,
                        cwdW.IsEmpty() ? nullptr : reinterpret_cast<const wchar_t*>(cwdW.Data()),
                        &si.StartupInfo, &pi)) {
      SetSystemError(errorText, "CreateProcessW", GetLastError());
      ok = false;
    }
  }
  if (attrsInit) DeleteProcThreadAttributeList(attrs);
  velmo::free(attrs);
  velmo::free(cmdBuf);
  velmo::free(envBlock);
  for (int s = 0; s < 3; ++s) CloseH(&child[s]);
  if (!ok) {
    for (int s = 0; s < 3; ++s) CloseH(&parent[s]);
    return false;
  }
  CloseHandle(pi.hThread);
  processHandle = reinterpret_cast<intptr_t>(pi.hProcess);
  pid = int(pi.dwProcessId);
  stdinWrite = parent[0] ? reinterpret_cast<intptr_t>(parent[0]) : -1;
  stdoutRead = parent[1] ? reinterpret_cast<intptr_t>(parent[1]) : -1;
  stderrRead = parent[2] ? reinterpret_cast<intptr_t>(parent[2]) : -1;
  started = true;
  errorText.Clear();
  return true;
}

}  // namespace velmo
