// Linux stand-in for the data-protection API: AES-256-GCM under a random
// 32-byte key private to the user, kept in <config home>/velmo/secret.key
// (folder 0700, file 0600, both owned by the user; anything else is refused).
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "VAesGcm.h"
#include "VCryptoCore.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VSecretFile.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
extern int g_secretUnprotectCalls;
#endif

namespace {

constexpr int kKeyBytes = 32;
constexpr int kHeaderBytes = 17;  // "VSEC", version, nonce
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr uint8_t kVersion = 1;

#ifdef VELMO_TEST_HOOKS
constinit char g_testKeyDir[1024] = {};
using KeyWaitHook = void (*)(int round);
constinit KeyWaitHook g_secretKeyWaitHook = nullptr;
#endif

// dst receives a + b (+ c); false when it does not fit.
bool Concat(char* dst, size_t size, const char* a, const char* b, const char* c) {
  size_t la = velmo::strlen(a), lb = velmo::strlen(b), lc = c ? velmo::strlen(c) : 0;
  if (la + lb + lc + 1 > size) return false;
  velmo::memcpy(dst, a, la);
  velmo::memcpy(dst + la, b, lb);
  if (lc) velmo::memcpy(dst + la + lb, c, lc);
  dst[la + lb + lc] = 0;
  return true;
}

// A folder that exists (made 0700 when missing), is a real folder, belongs to
// the user and, when strict, grants nothing to group or others. A folder that
// is refused leaves EACCES as the reason.
bool PrivateFolder(const char* path, bool strict) {
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (strict && (st.st_mode & 077) != 0)) {
    errno = EACCES;
    return false;
  }
  return true;
}

// The configuration home: $XDG_CONFIG_HOME when absolute, else ~/.config.
bool ConfigHome(char* out, size_t size) {
  const char* config = ::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return Concat(out, size, config, "", nullptr);
  const char* home = ::getenv("HOME");
  if (!home || home[0] != '/') return false;
  return Concat(out, size, home, "/.config", nullptr);
}

// The key's folder, named only: <config home>/velmo.
bool KeyFolderName(char* out, size_t size) {
#ifdef VELMO_TEST_HOOKS
  if (g_testKeyDir[0]) return Concat(out, size, g_testKeyDir, "", nullptr);
#endif
  char base[1024];
  return ConfigHome(base, sizeof base) && Concat(out, size, base, "/velmo", nullptr);
}

// The key's folder, made when missing (with every missing folder above it:
// a new account may have no configuration home yet).
bool KeyFolder(char* out, size_t size) {
#ifdef VELMO_TEST_HOOKS
  if (g_testKeyDir[0]) return Concat(out, size, g_testKeyDir, "", nullptr) && PrivateFolder(out, true);
#endif
  char base[1024];
  if (!ConfigHome(base, sizeof base)) return false;
  if (!EnsureDirectoryTree(VString(base)) || !PrivateFolder(base, false)) return false;
  return Concat(out, size, base, "/velmo", nullptr) && PrivateFolder(out, true);
}

bool ReadAll(int fd, uint8_t* buffer, int count) {
  int done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

// A key file only the user can reach: a regular file of the user's, 0600 or
// stricter, of exactly the key's size.
bool KeyFileAcceptable(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_size == kKeyBytes;
}

// Opens an existing key file and checks that only the user can reach it.
bool LoadKey(const char* path, uint8_t* key) {
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && KeyFileAcceptable(st);
  ok = ok && ReadAll(fd, key, kKeyBytes);
  ::close(fd);
  if (!ok) SecureZero(key, kKeyBytes);
  return ok;
}

// Why the last DpapiProtect of this thread failed, where errno does not say
// it: SecretWrite_KeyIncomplete, or SecretWrite_Failed.
__thread int tKeyProblem __attribute__((tls_model("initial-exec")));

// How long a key file another process has made is waited for while it is
// still shorter than a key: 1000 rounds of 5 ms (longer on a loaded machine).
constexpr int kKeyWaitRounds = 1000;

// The user's key; created on first use when create is set. DpapiProtect
// resets tKeyProblem before it asks.
bool UserKey(uint8_t* key, bool create) {
  char folder[1100];
  char path[1200];
  if (!KeyFolder(folder, sizeof folder) || !Concat(path, sizeof path, folder, "/secret.key", nullptr)) return false;
  if (LoadKey(path, key)) return true;
  if (!create) return false;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EEXIST) return false;
    // Another process may be creating it right now (two viewers that save
    // their first password at once): wait while the file is still being
    // written, which on a loaded machine may take a while. The writer may
    // finish between a read that found the file short and the look that
    // follows: a whole file seen there is read once more before it is
    // refused.
    bool sawWhole = false;
    for (int round = 0; round < kKeyWaitRounds; ++round) {
      if (LoadKey(path, key)) return true;
#ifdef VELMO_TEST_HOOKS
      if (g_secretKeyWaitHook) g_secretKeyWaitHook(round);
#endif
      struct stat st;
      if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
          (st.st_size >= kKeyBytes && sawWhole)) {
        errno = EACCES;  // a key file is there that is not private to the user (or not a key)
        return false;
      }
      if (st.st_size >= kKeyBytes) {
        sawWhole = true;
        continue;
      }
      OsSleep(5);
    }
    // Still short: its writer has stopped, or is slower than the wait. The
    // file is left as it is; the caller names it (SecretKeyPath).
    tKeyProblem = SecretWrite_KeyIncomplete;
    errno = EAGAIN;
    return false;
  }
  bool ok = RandomFill(key, kKeyBytes);
  int done = 0;
  while (ok && done < kKeyBytes) {
    ssize_t n = ::write(fd, key + done, size_t(kKeyBytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += int(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path);
    SecureZero(key, kKeyBytes);
  }
  return ok;
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void SecretTestSetKeyDir(const char* folder) {
  if (!folder) {
    g_testKeyDir[0] = 0;
    return;
  }
  size_t n = velmo::strlen(folder);
  if (n >= sizeof g_testKeyDir) n = sizeof g_testKeyDir - 1;
  velmo::memcpy(g_testKeyDir, folder, n);
  g_testKeyDir[n] = 0;
}

void SecretTestSetKeyWaitHook(void (*hook)(int round)) { g_secretKeyWaitHook = hook; }
#endif

int SecretProtectFailure() { return tKeyProblem; }

VString SecretKeyPath() {
  char folder[1100];
  char path[1200];
  if (!KeyFolderName(folder, sizeof folder) || !Concat(path, sizeof path, folder, "/secret.key", nullptr))
    return VString();
  return VString(path);
}

int SecretUnprotectFailure() {
  // Looks only; nothing is made here.
  char folder[1100];
  char path[1200];
  if (!KeyFolderName(folder, sizeof folder) || !Concat(path, sizeof path, folder, "/secret.key", nullptr))
    return SecretRead_KeyMissing;
  struct stat st;
  if (::lstat(folder, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? SecretRead_KeyMissing : SecretRead_KeyRefused;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return SecretRead_KeyRefused;
  if (::lstat(path, &st) != 0) return errno == ENOENT ? SecretRead_KeyMissing : SecretRead_KeyRefused;
  if (!KeyFileAcceptable(st) || ::access(path, R_OK) != 0) return SecretRead_KeyRefused;
  // The key is there and usable: the file does not open under it.
  return SecretRead_Damaged;
}

bool DpapiProtect(const void* data, int length, const char* description, VBytes& blob) {
  (void)description;
  tKeyProblem = SecretWrite_Failed;
  if (!data || length < 1 || length > int(VBytes::kMaxSize) - kHeaderBytes - kTagBytes) return false;
  uint8_t key[kKeyBytes];
  if (!UserKey(key, true)) return false;
  VBytes out(uint32_t(kHeaderBytes + length + kTagBytes), false);
  bool ok = out.Size() == uint32_t(kHeaderBytes + length + kTagBytes);
  if (ok) {
    uint8_t* p = out.Data();
    velmo::memcpy(p, "VSEC", 4);
    p[4] = kVersion;
    ok = RandomFill(p + 5, kNonceBytes) &&
         AesGcm256Seal(key, p + 5, p, kHeaderBytes, static_cast<const uint8_t*>(data), length, p + kHeaderBytes,
                       p + kHeaderBytes + length);
  }
  SecureZero(key, sizeof key);
  if (ok) blob = static_cast<VBytes&&>(out);
  return ok;
}

bool DpapiUnprotect(const void* data, int length, VBytes& plain) {
  if (!data || length < 1) return false;
#ifdef VELMO_TEST_HOOKS
  __atomic_add_fetch(&g_secretUnprotectCalls, 1, __ATOMIC_RELAXED);
#endif
  const uint8_t* in = static_cast<const uint8_t*>(data);
  if (length < kHeaderBytes + kTagBytes || velmo::memcmp(in, "VSEC", 4) != 0 || in[4] != kVersion) return false;
  int n = length - kHeaderBytes - kTagBytes;
  uint8_t key[kKeyBytes];
  if (!UserKey(key, false)) return false;
  VBytes out(uint32_t(n), false);
  bool ok = n == 0 || out.Size() == uint32_t(n);
  if (ok)
    ok = AesGcm256Open(key, in + 5, in, kHeaderBytes, in + kHeaderBytes, n, in + kHeaderBytes + n,
                       n ? out.Data() : nullptr);
  SecureZero(key, sizeof key);
  if (!ok) {
    out.Wipe();
    return false;
  }
  plain.Wipe();
  plain = static_cast<VBytes&&>(out);
  return true;
}

}  // namespace velmo
