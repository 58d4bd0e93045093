// The data-protection API of crypt32 under the current user's credentials.
#include <windows.h>
#include <wincrypt.h>
#include "VCryptoCore.h"
#include "VRuntime.h"
#include "VSecretFile.h"
#include "VUnicode.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
extern int g_secretUnprotectCalls;
void SecretTestSetKeyDir(const char*) {}
void SecretTestSetKeyWaitHook(void (*)(int)) {}
#endif

VString SecretKeyPath() { return VString(); }

// The system's keys belong to the account and the machine; CryptUnprotectData
// does not tell a blob of another account or PC from a damaged one.
int SecretUnprotectFailure() { return SecretRead_NotThisUser; }

// The system keeps the keys: a failure is the system's, told by its error.
int SecretProtectFailure() { return SecretWrite_Failed; }

bool DpapiProtect(const void* data, int length, const char* description, VBytes& blob) {
  if (!data || length < 1) return false;
  wchar_t desc[128];
  desc[0] = 0;
  if (description) {
    int units = MultiByteToWideChar(CP_UTF8, 0, description, -1, desc, 128);
    if (units <= 0) desc[0] = 0;
    desc[127] = 0;
  }
  DATA_BLOB in;
  in.cbData = DWORD(length);
  in.pbData = static_cast<BYTE*>(const_cast<void*>(data));
  DATA_BLOB outBlob = {0, nullptr};
  if (!CryptProtectData(&in, description ? desc : nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &outBlob))
    return false;
  bool ok = outBlob.pbData && outBlob.cbData >= 1 && outBlob.cbData <= VBytes::kMaxSize;
  if (ok) {
    VBytes copy(outBlob.pbData, uint32_t(outBlob.cbData));
    ok = copy.Size() == outBlob.cbData;
    if (ok) blob = static_cast<VBytes&&>(copy);
  }
  if (outBlob.pbData) LocalFree(outBlob.pbData);
  return ok;
}

bool DpapiUnprotect(const void* data, int length, VBytes& plain) {
  if (!data || length < 1) return false;
#ifdef VELMO_TEST_HOOKS
  __atomic_add_fetch(&g_secretUnprotectCalls, 1, __ATOMIC_RELAXED);
#endif
  DATA_BLOB in;
  in.cbData = DWORD(length);
  in.pbData = static_cast<BYTE*>(const_cast<void*>(data));
  DATA_BLOB outBlob = {0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &outBlob)) return false;
  bool ok = outBlob.pbData != nullptr && outBlob.cbData <= VBytes::kMaxSize;
  if (ok) {
    VBytes copy(outBlob.pbData, uint32_t(outBlob.cbData));
    ok = copy.Size() == outBlob.cbData;
    if (ok) {
      plain.Wipe();
      plain = static_cast<VBytes&&>(copy);
    }
  }
  if (outBlob.pbData) {
    SecureZero(outBlob.pbData, outBlob.cbData);
    LocalFree(outBlob.pbData);
  }
  return ok;
}

}  // namespace velmo
