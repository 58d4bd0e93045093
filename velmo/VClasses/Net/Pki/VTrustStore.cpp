// VTrustStore: trust anchors by value in one growable array, PEM bundle
// loading and the process-wide default store.
#include "VBytes.h"
#include "VCertVerify.h"
#include "VCryptoCore.h"
#include "VFile.h"
#include "VRuntime.h"
#include "VRuntimeInternal.h"
#include "VString.h"

namespace velmo {

namespace {

constexpr char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kPemEnd[] = "-----END CERTIFICATE-----";
constexpr int kMaxPemCertificate = 4096;

// The default store: built on first use under a spin lock (it must work
// before and after the global objects exist), freed by an exit handler.
constinit int32_t gDefaultLock = 0;
constinit VTrustStore* gDefaultStore = nullptr;
constinit bool gDefaultLoaded = false;

void LockDefault() {
  for (;;) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&gDefaultLock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    CpuPause();
    YieldTimeSlice();
  }
}

void UnlockDefault() { __atomic_store_n(&gDefaultLock, 0, __ATOMIC_RELEASE); }

void FreeDefaultStore() {
  LockDefault();
  if (gDefaultStore) {
    VTrustStore::Clear(gDefaultStore);
    free(gDefaultStore);
    gDefaultStore = nullptr;
  }
  gDefaultLoaded = false;
  UnlockDefault();
}

int FindText(const char* text, int len, int from, const char* needle, int needleLen) {
  if (from < 0 || from >= len) return -1;
  const void* hit = MemSearch(text + from, static_cast<size_t>(len - from), needle, static_cast<size_t>(needleLen));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

}  // namespace

bool VTrustStore::Reserve(VTrustStore* store, int n) {
  if (!store) return false;
  if (n <= store->capacity) return true;
  if (n > kMaxAnchors) return false;
  int cap = store->capacity > 0 ? store->capacity * 2 : 16;
  if (cap > kMaxAnchors) cap = kMaxAnchors;
  if (cap < n) cap = n;
  VCertRecord* items = static_cast<VCertRecord*>(calloc(cap, sizeof(VCertRecord)));
  if (!items) return false;
  if (store->items && store->count > 0)
    memcpy(items, store->items, static_cast<size_t>(store->count) * sizeof(VCertRecord));
  free(store->items);
  store->items = items;
  store->capacity = cap;
  return true;
}

bool VTrustStore::Add(VTrustStore* store, const VCertRecord* record) {
  if (!store || !record || !Reserve(store, store->count + 1)) return false;
  store->items[store->count++] = *record;
  return true;
}

bool VTrustStore::AddPemText(VTrustStore* store, const char* text, int len, int* added) {
  if (added) *added = 0;
  constexpr int beginLen = sizeof kPemBegin - 1, endLen = sizeof kPemEnd - 1;
  if (!store || !text || len < beginLen) return true;
  uint8_t* der = static_cast<uint8_t*>(malloc(kMaxPemCertificate));
  if (!der) return true;
  int pos = 0;
  while (pos < len) {
    int begin = FindText(text, len, pos, kPemBegin, beginLen);
    if (begin < 0) break;
    int end = FindText(text, len, begin + beginLen, kPemEnd, endLen);
    if (end < 0) break;
    int blockEnd = end + endLen;
    pos = blockEnd;
    // A certificate that does not fit the 4096-byte buffer is skipped.
    int n = PemDecode(text + begin, blockEnd - begin, "CERTIFICATE", der, kMaxPemCertificate);
    if (n <= 0) continue;
    VCertRecord rec;
    memset(&rec, 0, sizeof rec);
    if (!VCertRecord::Parse(der, n, &rec)) continue;
    if (!Add(store, &rec)) break;
    if (added) ++*added;
  }
  free(der);
  return true;
}

bool VTrustStore::LoadPemFile(VTrustStore* store, const char* path, int* added) {
  if (added) *added = 0;
  if (!store || !path || !path[0]) return false;
  VBytes data = ReadFileAll(VString(path));
  if (data.Size() == 0) return false;
  int n = 0;
  AddPemText(store, reinterpret_cast<const char*>(data.Data()), static_cast<int>(data.Size()), &n);
  if (added) *added = n;
  return n > 0;
}

VTrustStore* VTrustStore::GetSystemDefault() {
  LockDefault();
  if (!gDefaultLoaded) {
    gDefaultLoaded = true;  // a failed allocation is not retried
    VTrustStore* store = static_cast<VTrustStore*>(calloc(1, sizeof(VTrustStore)));
    if (store) {
      gDefaultStore = store;
      atexit(&FreeDefaultStore);
      const char* const* paths = nullptr;
      int n = TrustStoreBundlePaths(&paths);
      for (int i = 0; i < n; ++i)
        if (LoadPemFile(store, paths[i], nullptr)) break;
    }
  }
  VTrustStore* result = gDefaultStore;
  UnlockDefault();
  return result;
}

bool VTrustStore::VerifyChain(const VTrustStore* store, const uint8_t* const* certs, const int* lens, int count,
                              const char* host, int hostLen, const char* now14) {
  if (!store || !certs || !lens || count <= 0 || !now14 || hostLen < 0 || (!host && hostLen > 0)) return false;
  for (int i = 0; i < store->count; ++i)
    if (VerifyChainWithAnchor(certs, lens, count, &store->items[i], host, hostLen, now14)) return true;
  return false;
}

#ifdef VELMO_TEST_HOOKS
void TrustStoreTestSetDefaultPem(const char* text, int len) {
  LockDefault();
  if (!text) {
    if (gDefaultStore) {
      VTrustStore::Clear(gDefaultStore);
      free(gDefaultStore);
      gDefaultStore = nullptr;
    }
    gDefaultLoaded = false;
  } else {
    if (!gDefaultStore) {
      gDefaultStore = static_cast<VTrustStore*>(calloc(1, sizeof(VTrustStore)));
      if (gDefaultStore) atexit(&FreeDefaultStore);
    }
    if (gDefaultStore) {
      VTrustStore::Clear(gDefaultStore);
      VTrustStore::AddPemText(gDefaultStore, text, len, nullptr);
    }
    gDefaultLoaded = true;
  }
  UnlockDefault();
}
#endif

void VTrustStore::Clear(VTrustStore* store) {
  if (!store) return;
  free(store->items);
  store->items = nullptr;
  store->count = 0;
  store->capacity = 0;
}

}  // namespace velmo
