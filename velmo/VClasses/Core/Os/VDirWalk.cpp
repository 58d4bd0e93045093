// Directory walker, long paths, tree removal and the self-test folder.
#include "VDirWalk.h"

#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"
#include "VUnicode.h"
#include "VVariantMap.h"

namespace velmo {

namespace {

constexpr int64_t kMaxStack = int64_t(1) << 24;
constexpr int kSelfTestSize = 1024;

// The self-test folder; empty when none.
constinit char gSelfTestDir[kSelfTestSize] = {};

#ifdef VELMO_TEST_HOOKS
constinit VSelfTestRandomFn gRandomHook = nullptr;
#endif

bool SelfTestRandom(void* buffer, int count) {
#ifdef VELMO_TEST_HOOKS
  if (gRandomHook) return gRandomHook(buffer, count);
#endif
  return OsRandomFill(buffer, count);
}

struct StackItem {
  char* path;
  int depth;
};

struct WalkStack {
  StackItem* items;
  int64_t count;
  int64_t capacity;
};

bool PushDir(WalkStack* s, const char* path, size_t len, int depth) {
  if (s->count >= kMaxStack) return false;
  if (s->count == s->capacity) {
    int64_t cap = s->capacity ? s->capacity * 2 : 64;
    if (cap > kMaxStack) cap = kMaxStack;
    StackItem* grown =
        static_cast<StackItem*>(velmo::realloc(s->items, size_t(cap) * sizeof(StackItem)));
    if (!grown) return false;
    s->items = grown;
    s->capacity = cap;
  }
  char* copy = static_cast<char*>(velmo::malloc(len + 1));
  if (!copy) return false;
  velmo::memcpy(copy, path, len);
  copy[len] = 0;
  s->items[s->count].path = copy;
  s->items[s->count].depth = depth;
  s->count++;
  return true;
}

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

struct ListContext {
  WalkOptions* options;
  WalkVisitorFn visitor;
  void* data;
  WalkStack* stack;
  const char* dir;
  size_t dirLen;
  int depth;
  char* pathBuf;
  size_t pathCap;
  bool failed;  // out of memory or stack limit
};

bool OnItem(const DirListItem* item, void* p) {
  ListContext* c = static_cast<ListContext*>(p);
  WalkOptions* o = c->options;
  if (o->IsCancelled()) return false;
  if (o->skipHidden && item->isHidden) return true;
  size_t nameLen = velmo::strlen(item->name);
  bool addSep = c->dirLen > 0 && !IsSep(c->dir[c->dirLen - 1]);
  size_t need = c->dirLen + (addSep ? 1 : 0) + nameLen + 1;
  if (need > c->pathCap) {
    size_t cap = need * 2;
    char* grown = static_cast<char*>(velmo::realloc(c->pathBuf, cap));
    if (!grown) {
      c->failed = true;
      return false;
    }
    c->pathBuf = grown;
    c->pathCap = cap;
  }
  char* w = c->pathBuf;
  velmo::memcpy(w, c->dir, c->dirLen);
  size_t at = c->dirLen;
  if (addSep) w[at++] = kDirWalkSeparator;
  velmo::memcpy(w + at, item->name, nameLen + 1);
  WalkEntry e;
  e.path = w;
  e.name = w + at;
  e.isDir = item->isDir;
  e.size = item->isDir ? 0 : item->size;
  e.allocatedSize = item->isDir ? 0 : item->allocatedSize;
  e.writeTime = item->writeTime > 0 ? item->writeTime : 0;
  e.depth = c->depth + 1;
  e.isReparse = item->isReparse;
  e.isPlaceholder = item->isPlaceholder;
  e.isHidden = item->isHidden;
  if (e.isDir) {
    o->dirs++;
  } else {
    o->files++;
    o->totalBytes += e.size;
    o->totalAllocatedBytes += e.allocatedSize;
  }
  if (e.isPlaceholder) o->placeholders++;
  if (c->visitor && !c->visitor(&e, c->data)) o->Cancel();
  if (e.isDir) {
    if (e.isReparse && !o->followReparse) {
      o->skippedReparseDirs++;
    } else if ((o->maxDepth <= 0 || e.depth < o->maxDepth) &&
               (!o->dirFilter || o->dirFilter(&e, o->filterData))) {
      if (!PushDir(c->stack, e.path, velmo::strlen(e.path), e.depth)) {
        c->failed = true;
        return false;
      }
    }
  }
  return !o->IsCancelled();
}

bool IsSafeNameChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '_' || ch == '-';
}

}  // namespace

#ifdef VELMO_TEST_HOOKS
void SelfTestSetRandom(VSelfTestRandomFn fn) { gRandomHook = fn; }
#endif

void WalkOptions::Init() { velmo::memset(this, 0, sizeof *this); }

bool WalkDirectory(WalkOptions* o, const char* root, WalkVisitorFn visitor, void* data) {
  if (!o || !root || !root[0]) return false;
  o->files = o->dirs = o->totalBytes = o->totalAllocatedBytes = 0;
  o->errors = o->skippedReparseDirs = o->placeholders = 0;
  __atomic_store_n(&o->cancel, 0, __ATOMIC_RELEASE);
  WalkStack stack = {nullptr, 0, 0};
  ListContext c;
  c.options = o;
  c.visitor = visitor;
  c.data = data;
  c.stack = &stack;
  c.pathBuf = nullptr;
  c.pathCap = 0;
  c.failed = false;
  bool rootReached = false;
  bool first = true;
  if (!PushDir(&stack, root, velmo::strlen(root), 0)) return false;
  while (stack.count > 0 && !c.failed) {
    StackItem item = stack.items[--stack.count];
    if (o->IsCancelled()) {
      velmo::free(item.path);
      break;
    }
    c.dir = item.path;
    c.dirLen = velmo::strlen(item.path);
    c.depth = item.depth;
    int r = OsListDirectory(item.path, OnItem, &c);
    if (r == 2) o->errors++;
    if (r == 3) c.failed = true;
    if (first && r != 2 && r != 3) rootReached = true;
    first = false;
    velmo::free(item.path);
  }
  for (int64_t i = 0; i < stack.count; i++) velmo::free(stack.items[i].path);
  velmo::free(stack.items);
  velmo::free(c.pathBuf);
  return stack.count == 0 && !c.failed && !o->IsCancelled() && rootReached;
}

VWChar* LongPathW(const char* path) {
  if (!path || !path[0]) return nullptr;
  VWString wide = Utf8ToUtf16(path, int64_t(velmo::strlen(path)));
  if (wide.IsEmpty()) return nullptr;
  const VWChar* w = wide.Data();
  int n = wide.Length();
  auto sep = [](VWChar ch) { return ch == '/' || ch == '\\'; };
  VWChar* out = nullptr;
  if (n >= 4 && sep(w[0]) && sep(w[1]) && (w[2] == '?' || w[2] == '.') && sep(w[3])) {
    out = static_cast<VWChar*>(velmo::malloc(size_t(n + 1) * sizeof(VWChar)));
    if (!out) return nullptr;
    for (int i = 0; i <= n; i++) out[i] = w[i] == '/' ? VWChar('\\') : w[i];
    return out;
  }
  VWChar* full = OsFullPathW(w);
  VWString norm;
  if (full) {
    norm = VWString(full);
    velmo::free(full);
  } else {
    // By hand: separators to backslashes, then rebuild the part after a
    // drive or UNC root without empty, "." and ".." segments.
    VWString t(w, n);
    if (t.Length() != n) return nullptr;
    VWChar* s = t.Data();
    for (int i = 0; i < n; i++)
      if (s[i] == '/') s[i] = '\\';
    int rootEnd = -1;
    if (n >= 3 && s[1] == ':' && s[2] == '\\' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
      rootEnd = 3;
    } else if (n >= 3 && s[0] == '\\' && s[1] == '\\') {
      int i = 2;
      while (i < n && s[i] != '\\') i++;  // server
      if (i < n) {
        i++;
        while (i < n && s[i] != '\\') i++;  // share
        if (i < n) i++;
        rootEnd = i;
      }
    }
    if (rootEnd < 0) {
      norm = t;
    } else {
      VWChar* buf = static_cast<VWChar*>(velmo::malloc(size_t(n + 2) * sizeof(VWChar)));
      if (!buf) return nullptr;
      int len = rootEnd;
      for (int i = 0; i < rootEnd; i++) buf[i] = s[i];
      int i = rootEnd;
      while (i < n) {
        int start = i;
        while (i < n && s[i] != '\\') i++;
        int segLen = i - start;
        if (i < n) i++;
        if (segLen == 0 || (segLen == 1 && s[start] == '.')) continue;
        if (segLen == 2 && s[start] == '.' && s[start + 1] == '.') {
          if (len > rootEnd) {
            len--;  // the separator after the last segment, or its last char
            while (len > rootEnd && buf[len - 1] != '\\') len--;
          }
          continue;
        }
        if (len > rootEnd && buf[len - 1] != '\\') buf[len++] = '\\';
        for (int k = 0; k < segLen; k++) buf[len++] = s[start + k];
      }
      if (len > rootEnd && buf[len - 1] == '\\') len--;
      buf[len] = 0;
      norm = VWString(buf, len);
      velmo::free(buf);
    }
  }
  const VWChar* f = norm.Data();
  int fn = norm.Length();
  if (fn == 0) return nullptr;
  bool unc = fn >= 2 && sep(f[0]) && sep(f[1]);
  const VWChar* prefix = unc ? VW("\\\\?\\UNC\\") : VW("\\\\?\\");
  int pn = unc ? 8 : 4;
  int skip = unc ? 2 : 0;
  out = static_cast<VWChar*>(velmo::malloc(size_t(pn + fn - skip + 1) * sizeof(VWChar)));
  if (!out) return nullptr;
  for (int i = 0; i < pn; i++) out[i] = prefix[i];
  for (int i = skip; i < fn; i++) out[pn + i - skip] = f[i] == '/' ? VWChar('\\') : f[i];
  out[pn + fn - skip] = 0;
  return out;
}

namespace {

bool CollectChild(const WalkEntry* e, void* data) {
  VVariantList* list = static_cast<VVariantList*>(data);
  const char* tag = e->isReparse ? "L:" : (e->isDir ? "D:" : "F:");
  VString s;
  if (!s.AssignConcat(tag, 2, e->name, int(velmo::strlen(e->name)))) return true;
  list->Append(s);
  return true;
}

}  // namespace

bool RemoveTree(const VString& dir) {
  if (dir.IsEmpty()) return false;
  // A link given as the top is removed itself; what it points at is not ours.
  VFileStat top;
  if (OsLstat(dir.Data(), &top) && top.isLink) {
    return DeleteFilePath(dir) || RemoveDirectoryPath(dir);
  }
  VVariantList* list = VVariantList::Create(16);
  if (list) {
    WalkOptions o;
    o.Init();
    o.SetMaxDepth(1);
    // A walk or a child removal that fails leaves something behind, and the
    // final RemoveDirectoryPath then reports the failure.
    (void)WalkDirectory(&o, dir.Data(), CollectChild, list);
    for (int32_t i = 0; i < list->Count(); i++) {
      VString item = list->StringAt(i);
      if (item.Length() < 3) continue;
      VString child = PathJoin(dir, VString(item.Data() + 2, item.Length() - 2));
      char kind = item.At(0);
      if (kind == 'D') {
        (void)RemoveTree(child);
      } else if (kind == 'L') {
        if (!DeleteFilePath(child)) (void)RemoveDirectoryPath(child);
      } else {
        (void)DeleteFilePath(child);
      }
    }
    list->Release();
  }
  return RemoveDirectoryPath(dir);
}

VString MakeSelfTestDataDir(const char* appName) {
  if (gSelfTestDir[0]) return VString(gSelfTestDir);
  VString base;
  int n = 0;
  if (appName) {
    for (const char* p = appName; *p && n < 48; p++, n++) base.Append(IsSafeNameChar(*p) ? *p : '_');
  }
  if (n == 0) base = "app";
  base.Append("_selftest_");
  VString pid;
  VString::FromUInt32(pid, OsCurrentProcessId());
  base.Append(pid);
  VString temp = GetTempDir();
  if (temp.IsEmpty()) return VString();
  // The folder is created exclusively: a name that already exists (planted
  // or left over) is never deleted, another random name is tried instead.
  for (int attempt = 0; attempt < 16; attempt++) {
    VString name = base;
    uint8_t r[4];
    if (SelfTestRandom(r, 4)) {
      static constexpr char kHex[] = "0123456789abcdef";
      name.Append('_');
      for (int i = 0; i < 4; i++) {
        name.Append(kHex[r[i] >> 4]);
        name.Append(kHex[r[i] & 15]);
      }
    } else if (attempt > 0) {
      return VString();  // no fresh name can be made
    }
    VString path = PathJoin(temp, name);
    if (path.IsEmpty() || path.Length() >= kSelfTestSize) return VString();
    if (!OsCreateDirectory(path.Data())) continue;
    VFileStat st;
    if (!OsLstat(path.Data(), &st) || !st.isDir) return VString();
    if (!SetDataDirOverride(path.Data())) {
      (void)RemoveDirectoryPath(path);  // best effort: the folder is empty and ours
      return VString();
    }
    velmo::memcpy(gSelfTestDir, path.Data(), size_t(path.Length()) + 1);
    return path;
  }
  return VString();
}

VString GetSelfTestDataDir() { return gSelfTestDir[0] ? VString(gSelfTestDir) : VString(); }

bool RemoveSelfTestDataDir() {
  if (!gSelfTestDir[0]) return true;
  VString path(gSelfTestDir);
  gSelfTestDir[0] = 0;
  (void)SetDataDirOverride(nullptr);  // clearing the override cannot fail
  (void)RemoveTree(path);  // the check below tells whether the folder went
  VFileStat st;
  return !OsLstat(path.Data(), &st);
}

}  // namespace velmo
