// Environment reads over environ (the process-lifetime cache over them is
// portable), signals over sigaction, and no system chain engine.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include "VEnvSignal.h"
#include "VOsShared.h"
#include "VRuntime.h"
#include "VUnicode.h"

extern char** environ;

namespace velmo {

namespace {

constinit pthread_mutex_t gEnvLock = PTHREAD_MUTEX_INITIALIZER;
constinit VSignalHandler gSlots[32] = {};

char* CopyText(const char* s, size_t n) {
  char* c = static_cast<char*>(velmo::malloc(n + 1));
  if (!c) return nullptr;
  velmo::memcpy(c, s, n);
  c[n] = 0;
  return c;
}

// Fresh copy of the variable's value, or null.
char* ReadEnv(const char* name, size_t n) {
  for (char** e = environ; e && *e; e++) {
    if (velmo::strncmp(*e, name, n) == 0 && (*e)[n] == '=') {
      const char* v = *e + n + 1;
      return CopyText(v, velmo::strlen(v));
    }
  }
  return nullptr;
}

bool NameOk(const char* name, size_t* n) {
  if (!name || !name[0]) return false;
  size_t len = velmo::strlen(name);
  // Valid UTF-8 of fewer than 256 UTF-16 units.
  VWString w = Utf8ToUtf16(name, int64_t(len));
  if (w.IsEmpty() || w.Length() >= 256) return false;
  VString back = Utf16ToUtf8(w.Data(), int64_t(w.Length()) * 2);
  if (back.Length() != int(len) || velmo::memcmp(back.Data(), name, len) != 0) return false;
  for (size_t i = 0; i < len; i++)
    if (name[i] == '=') return false;
  *n = len;
  return true;
}

void RunSlot(int sig) {
  VSignalHandler h = __atomic_load_n(&gSlots[sig], __ATOMIC_ACQUIRE);
  if (uintptr_t(h) >= 2) h(sig);
}

}  // namespace

void EnvCacheLock() { pthread_mutex_lock(&gEnvLock); }
void EnvCacheUnlock() { pthread_mutex_unlock(&gEnvLock); }
void* EnvCacheAlloc(size_t bytes) { return velmo::malloc(bytes); }
void EnvCacheFree(void* block) { velmo::free(block); }

char* OsGetEnvWide(const VWChar* name) {
  if (!name || !name[0]) return nullptr;
  VString n = Utf16ToUtf8(name, int64_t(wcslen(name)) * 2);
  if (n.IsEmpty()) return nullptr;
  return ReadEnv(n.Data(), size_t(n.Length()));
}

const char* getenv(const char* name) {
  int savedErrno = errno;
  size_t n = 0;
  const char* result = nullptr;
  if (NameOk(name, &n)) {
    char* fresh = ReadEnv(name, n);
    if (fresh) result = EnvCacheIntern(name, n, fresh);
  }
  errno = savedErrno;
  return result;
}

VSignalHandler signal(int number, VSignalHandler handler) {
  if (number < 1 || number > 31) return VELMO_SIG_ERR;
  VSignalHandler previous = __atomic_exchange_n(&gSlots[number], handler, __ATOMIC_ACQ_REL);
  // The system's disposition follows the slot; SIGKILL and SIGSTOP refuse.
  struct sigaction sa;
  velmo::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  if (handler == VELMO_SIG_DFL) sa.sa_handler = SIG_DFL;
  else if (handler == VELMO_SIG_IGN) sa.sa_handler = SIG_IGN;
  else sa.sa_handler = RunSlot;
  sigaction(number, &sa, nullptr);
  return previous;
}

int raise(int number) {
  if (number < 1 || number > 31) return -1;
  VSignalHandler h = __atomic_load_n(&gSlots[number], __ATOMIC_ACQUIRE);
  if (h == VELMO_SIG_IGN) return 0;
  if (h == VELMO_SIG_DFL) {
    ::raise(number);
    return 0;
  }
  h(number);
  return 0;
}

int OsVerifyCertificateChain(const uint8_t* const*, const int*, int, const char*) { return -1; }

}  // namespace velmo
