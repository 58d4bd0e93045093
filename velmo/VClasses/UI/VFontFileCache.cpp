// The process-wide cache of mapped font files: 16 entries, each path mapped
// once (or tried once) and kept until the process ends.
#include <new>

#include "VFile.h"
#include "VRuntime.h"
#include "VTrueType.h"

namespace velmo {
namespace {

constexpr int kCacheEntries = 16;

struct FontFileEntry {
  VString path;
  VFileMapping mapping;
  const uint8_t* data;
  int32_t size;
};

constinit FontFileEntry* g_fontCache = nullptr;
constinit int g_fontCacheCount = 0;
constinit int g_fontCacheLock = 0;

void LockCache() {
  int expected = 0;
  while (!__atomic_compare_exchange_n(&g_fontCacheLock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED))
    expected = 0;
}

void UnlockCache() { __atomic_exchange_n(&g_fontCacheLock, 0, __ATOMIC_RELEASE); }

void FreeFontCache() {
  LockCache();
  delete[] g_fontCache;  // unmaps every file
  g_fontCache = nullptr;
  g_fontCacheCount = 0;
  UnlockCache();
}

}  // namespace

const uint8_t* OpenMappedFontFile(const char* path, int32_t* outSize) {
  if (outSize) *outSize = 0;
  if (!path || !path[0]) return nullptr;
  LockCache();
  if (!g_fontCache) {
    g_fontCache = new (std::nothrow) FontFileEntry[kCacheEntries];
    if (!g_fontCache) {
      UnlockCache();
      return nullptr;
    }
    for (int i = 0; i < kCacheEntries; ++i) g_fontCache[i].data = nullptr, g_fontCache[i].size = 0;
    velmo::atexit(FreeFontCache);
  }
  FontFileEntry* e = nullptr;
  for (int i = 0; i < g_fontCacheCount && !e; ++i)
    if (velmo::strcmp(g_fontCache[i].path.Data(), path) == 0) e = &g_fontCache[i];
  if (!e && g_fontCacheCount < kCacheEntries) {
    e = &g_fontCache[g_fontCacheCount++];
    e->path = path;
    e->mapping = VFileMapping::Open(e->path, 0, VFileMapping::ReadOnly);
    void* view = e->mapping.HasMapping() ? e->mapping.Map() : nullptr;
    uint64_t size = e->mapping.Size();
    if (view && size > 0 && size < 0x80000000ull) {
      e->data = (const uint8_t*)view;
      e->size = (int32_t)size;
    } else {
      e->mapping.Close();
    }
  }
  const uint8_t* data = e ? e->data : nullptr;
  if (outSize && data) *outSize = e->size;
  UnlockCache();
  return data;
}

}  // namespace velmo
