// Portable parts of the OS layer and the environment: the millisecond clock
// over the platform's nanosecond one (with the test builds' fixed clock) and
// the process-lifetime environment cache.
#include "VOsShared.h"

#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
namespace {
constinit uint64_t g_testMonotonicMs = 0;
}
void OsTestSetMonotonicMs(uint64_t ms) { __atomic_store_n(&g_testMonotonicMs, ms, __ATOMIC_RELAXED); }
#endif

uint64_t OsMonotonicMs() {
#ifdef VELMO_TEST_HOOKS
  const uint64_t fixed = __atomic_load_n(&g_testMonotonicMs, __ATOMIC_RELAXED);
  if (fixed != 0) return fixed;
#endif
  return uint64_t(OsMonotonicNs()) / 1000000u;
}

namespace {

// One (name, value) pair handed out; nodes are never freed, so pointers to
// their values stay valid while the process lives.
struct EnvNode {
  EnvNode* next;
  char* name;
  char* value;
};

constinit EnvNode* gEnvHead = nullptr;

}  // namespace

const char* EnvCacheIntern(const char* name, size_t nameLength, char* fresh) {
  if (!name || !fresh) {
    if (fresh) EnvCacheFree(fresh);
    return nullptr;
  }
  const char* result = nullptr;
  EnvCacheLock();
  for (EnvNode* e = gEnvHead; e; e = e->next) {
    if (velmo::strcmp(e->name, name) == 0 && velmo::strcmp(e->value, fresh) == 0) {
      result = e->value;
      break;
    }
  }
  if (result) {
    EnvCacheFree(fresh);
  } else {
    EnvNode* node = static_cast<EnvNode*>(EnvCacheAlloc(sizeof(EnvNode)));
    char* nameCopy = static_cast<char*>(EnvCacheAlloc(nameLength + 1));
    if (node && nameCopy) {
      velmo::memcpy(nameCopy, name, nameLength);
      nameCopy[nameLength] = 0;
      node->name = nameCopy;
      node->value = fresh;
      node->next = gEnvHead;
      gEnvHead = node;
      result = fresh;
    } else {
      if (node) EnvCacheFree(node);
      if (nameCopy) EnvCacheFree(nameCopy);
      EnvCacheFree(fresh);
    }
  }
  EnvCacheUnlock();
  return result;
}

}  // namespace velmo
