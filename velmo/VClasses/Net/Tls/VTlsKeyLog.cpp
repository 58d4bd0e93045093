// NSS key-log lines; see VTlsKeyLog.h.
#include "VTlsKeyLog.h"

#include <new>

#include "VBytes.h"
#include "VCryptoCore.h"
#include "VEnvSignal.h"
#include "VFile.h"
#include "VRuntime.h"
#include "VString.h"
#include "VThread.h"

namespace velmo {

namespace {

constexpr int kLineMax = 256;

// The key-log lock, built on first use and never destroyed, so that a
// connection closing during process exit still finds it.
alignas(VMutex) unsigned char gLockStorage[sizeof(VMutex)];
int gLockState = 0;

VMutex* KeyLogLock() {
  int state = __atomic_load_n(&gLockState, __ATOMIC_ACQUIRE);
  if (state == 2) return reinterpret_cast<VMutex*>(gLockStorage);
  int expected = 0;
  if (__atomic_compare_exchange_n(&gLockState, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    new (gLockStorage) VMutex();
    __atomic_store_n(&gLockState, 2, __ATOMIC_RELEASE);
  } else {
    while (__atomic_load_n(&gLockState, __ATOMIC_ACQUIRE) != 2) __builtin_ia32_pause();
  }
  return reinterpret_cast<VMutex*>(gLockStorage);
}

// Guarded by the key-log lock: 0 not read yet, 1 on, 2 off.
int gState = 0;
// The path while the state is 1; a raw copy (never freed) keeps process
// exit free of string destructors.
char* gPath = nullptr;

}  // namespace

void KeyLogEnsureLoaded() {
  if (gState != 0) return;
  const char* value = getenv("SSLKEYLOGFILE");
  if (value && value[0]) {
    size_t n = strlen(value);
    gPath = static_cast<char*>(malloc(n + 1));
    if (gPath) {
      memcpy(gPath, value, n + 1);
      gState = 1;
      return;
    }
  }
  gState = 2;
}

bool KeyLogEnabled() {
  VMutexLocker lock(KeyLogLock());
  KeyLogEnsureLoaded();
  return gState == 1;
}

void KeyLogHex(const uint8_t* data, int len, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  if (!data || !out || len < 1) return;
  for (int i = 0; i < len; i++) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
}

int KeyLogFormatLine(const char* label, const uint8_t clientRandom[32], const uint8_t* secret, int secretLen,
                     char* out, int outMax) {
  if (!label || !clientRandom || !secret || !out || secretLen < 1 || secretLen > 64) return -1;
  int labelLen = static_cast<int>(strlen(label));
  int total = labelLen + 2 * secretLen + 67;
  if (outMax < total) return -1;
  memcpy(out, label, static_cast<size_t>(labelLen));
  int at = labelLen;
  out[at++] = ' ';
  KeyLogHex(clientRandom, 32, out + at);
  at += 64;
  out[at++] = ' ';
  KeyLogHex(secret, secretLen, out + at);
  at += 2 * secretLen;
  out[at++] = '\n';
  return at;
}

bool KeyLogWrite(const char* label, const uint8_t clientRandom[32], const uint8_t* secret, int secretLen) {
  char line[kLineMax];
  int n = KeyLogFormatLine(label, clientRandom, secret, secretLen, line, kLineMax);
  if (n < 0) {
    SecureZero(line, sizeof line);
    return false;
  }
  VMutexLocker lock(KeyLogLock());
  KeyLogEnsureLoaded();
  if (gState != 1) {
    SecureZero(line, sizeof line);
    return false;
  }
  VFile file;
  VBytes bytes;
  if (!file.OpenWrite(VString(gPath), File_OpenAlways) || !file.SeekToEnd() ||
      (bytes = VBytes(static_cast<uint32_t>(n), false), bytes.Size() != static_cast<uint32_t>(n))) {
    file.Close();
    SecureZero(line, sizeof line);
    return false;
  }
  memcpy(bytes.Data(), line, static_cast<size_t>(n));
  SecureZero(line, sizeof line);
  int written = 0;
  // Write gets a second reference to the block; once it has released it,
  // this handle is the only holder and wipes the block in place.
  bool ok = file.Write(bytes, &written);
  bytes.Wipe();
  file.Close();
  return ok && written == n;
}

}  // namespace velmo
