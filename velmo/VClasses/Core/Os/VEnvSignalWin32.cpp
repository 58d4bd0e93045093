// Environment reads (the process-lifetime cache over them is portable), the
// signal table bridged to structured exceptions, and chain verification by
// the system chain engine.
#include <windows.h>
#include <wincrypt.h>
#include "VEnvSignal.h"
#include "VOsShared.h"
#include "VRuntime.h"

namespace velmo {

namespace {

constinit SRWLOCK gEnvLock = SRWLOCK_INIT;
constinit VSignalHandler gSlots[32] = {};
constinit int32_t gFilterInstalled = 0;

void* HeapAllocBytes(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }

LONG WINAPI SignalFilter(EXCEPTION_POINTERS* ep) {
  int sig = 22;
  const EXCEPTION_RECORD* rec = ep ? ep->ExceptionRecord : nullptr;
  if (rec) {
    DWORD code = rec->ExceptionCode;
    if (code == 0xE0000000u) return EXCEPTION_CONTINUE_SEARCH;
    if (code == 0xC0000005u) sig = 11;
    else if (code == 0xC000001Du) sig = 4;
    else if (code == 0xC000008Cu || code == 0xC000008Eu || code == 0xC0000090u ||
             code == 0xC0000091u || code == 0xC0000094u || code == 0xC0000095u)
      sig = 8;
    else if (code > 0xE0000000u && code <= 0xE000001Fu)
      sig = int(code & 31);
  }
  VSignalHandler h = __atomic_load_n(&gSlots[sig], __ATOMIC_ACQUIRE);
  if (uintptr_t(h) >= 2) h(sig);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void EnvCacheLock() { AcquireSRWLockExclusive(&gEnvLock); }
void EnvCacheUnlock() { ReleaseSRWLockExclusive(&gEnvLock); }
void* EnvCacheAlloc(size_t bytes) { return HeapAllocBytes(bytes); }
void EnvCacheFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

char* OsGetEnvWide(const VWChar* name) {
  if (!name || !name[0]) return nullptr;
  const wchar_t* n = reinterpret_cast<const wchar_t*>(name);
  DWORD need = GetEnvironmentVariableW(n, nullptr, 0);
  if (need == 0) return nullptr;
  wchar_t* buf = nullptr;
  DWORD got = 0;
  bool done = false;
  for (int attempt = 0; attempt < 4 && !done; attempt++) {
    HeapFree(GetProcessHeap(), 0, buf);
    buf = static_cast<wchar_t*>(HeapAllocBytes(size_t(need) * sizeof(wchar_t)));
    if (!buf) return nullptr;
    SetLastError(0);
    got = GetEnvironmentVariableW(n, buf, need);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      HeapFree(GetProcessHeap(), 0, buf);
      return nullptr;
    }
    if (got < need) done = true;
    else need = got + 1;
  }
  if (!done) {
    HeapFree(GetProcessHeap(), 0, buf);
    return nullptr;
  }
  char* out = nullptr;
  if (got == 0) {
    out = static_cast<char*>(HeapAllocBytes(1));
    if (out) out[0] = 0;
  } else {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buf, int(got), nullptr, 0, nullptr, nullptr);
    if (bytes > 0) out = static_cast<char*>(HeapAllocBytes(size_t(bytes) + 1));
    if (out) {
      WideCharToMultiByte(CP_UTF8, 0, buf, int(got), out, bytes, nullptr, nullptr);
      out[bytes] = 0;
    }
  }
  HeapFree(GetProcessHeap(), 0, buf);
  return out;
}

const char* getenv(const char* name) {
  DWORD lastError = GetLastError();
  const char* result = nullptr;
  wchar_t wide[256];
  if (name && name[0] &&
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, 256) > 0) {
    char* fresh = OsGetEnvWide(reinterpret_cast<const VWChar*>(wide));
    if (fresh) result = EnvCacheIntern(name, velmo::strlen(name), fresh);
  }
  SetLastError(lastError);
  return result;
}

VSignalHandler signal(int number, VSignalHandler handler) {
  if (number < 1 || number > 31) return VELMO_SIG_ERR;
  VSignalHandler previous = __atomic_exchange_n(&gSlots[number], handler, __ATOMIC_ACQ_REL);
  int32_t expected = 0;
  if (__atomic_compare_exchange_n(&gFilterInstalled, &expected, 1, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    SetUnhandledExceptionFilter(SignalFilter);
  return previous;
}

int raise(int number) {
  if (number < 1 || number > 31) return -1;
  VSignalHandler h = __atomic_load_n(&gSlots[number], __ATOMIC_ACQUIRE);
  if (h == VELMO_SIG_IGN) return 0;
  if (h != VELMO_SIG_DFL) {
    h(number);
    return 0;
  }
  RaiseException(0xE0000000u | DWORD(number), 0, 0, nullptr);
  return 0;
}

int OsVerifyCertificateChain(const uint8_t* const* certificates, const int* lengths, int count,
                             const char* host) {
  if (!certificates || !lengths || count <= 0 || !host || !host[0]) return 0;
  for (int i = 0; i < count; i++)
    if (!certificates[i] || lengths[i] <= 0) return 0;
  wchar_t wideHost[256];
  int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host, -1, wideHost, 256);
  if (wn <= 1) return 0;
  const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  PCCERT_CONTEXT leaf = CertCreateCertificateContext(encoding, certificates[0], DWORD(lengths[0]));
  if (!leaf) return 0;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store) {
    for (int i = 1; i < count; i++)
      CertAddEncodedCertificateToStore(store, encoding, certificates[i], DWORD(lengths[i]),
                                       CERT_STORE_ADD_ALWAYS, nullptr);
  }
  char serverAuth[] = "1.3.6.1.5.5.7.3.1";
  LPSTR usages[1] = {serverAuth};
  CERT_CHAIN_PARA para;
  velmo::memset(&para, 0, sizeof para);
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  int trusted = 0;
  if (CertGetCertificateChain(nullptr, leaf, nullptr, store, &para, 0, nullptr, &chain) && chain) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
    velmo::memset(&ssl, 0, sizeof ssl);
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = 0;
    ssl.pwszServerName = wideHost;
    CERT_CHAIN_POLICY_PARA policy;
    velmo::memset(&policy, 0, sizeof policy);
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    velmo::memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    // The chain's own status must be clean as well: some engines report an
    // untrusted root there while the SSL policy says error 0.
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
        status.dwError == 0 && chain->TrustStatus.dwErrorStatus == 0)
      trusted = 1;
    CertFreeCertificateChain(chain);
  }
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(leaf);
  return trusted;
}

}  // namespace velmo
