#include "VLanguage.h"
#include "VArray.h"
#include "VBytes.h"
#include "VFile.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {
namespace {

constexpr int32_t kMaxSlots = 4096;

struct LanguageState {
  uint32_t lock;
  int32_t chosen;
  int32_t effective;
  int32_t system;
  int32_t systemFound;
  const VTranslationEntry* table;
  int32_t count;
  int32_t slotCount;
  int32_t slots[kMaxSlots];
};

constinit LanguageState g_lang = {0, 0, 1, 0, 0, nullptr, 0, 0, {}};

#ifdef VELMO_TEST_HOOKS
constinit VLocaleNameFn g_localeSource = nullptr;
#endif

void Lock() {
  for (;;) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&g_lang.lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    while (__atomic_load_n(&g_lang.lock, __ATOMIC_RELAXED) != 0) __builtin_ia32_pause();
  }
}

void Unlock() { __atomic_store_n(&g_lang.lock, 0u, __ATOMIC_RELEASE); }

// Under the lock.
int32_t SystemLanguageLocked() {
  if (!g_lang.systemFound) {
    char name[64];
    name[0] = 0;
#ifdef VELMO_TEST_HOOKS
    if (g_localeSource) {
      if (!g_localeSource(name, int(sizeof name))) name[0] = 0;
    } else
#endif
      (void)OsLocaleName(name, int(sizeof name));  // on failure it leaves "en", the default
    name[sizeof name - 1] = 0;
    g_lang.system = (name[0] == 'z' && name[1] == 'h') ? Language_Chinese : Language_English;
    g_lang.systemFound = 1;
  }
  return g_lang.system;
}

int32_t EffectiveLocked() {
  if (g_lang.chosen != Language_Auto || g_lang.systemFound) return g_lang.effective;
  g_lang.effective = SystemLanguageLocked();
  return g_lang.effective;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

VString LanguageFilePath(const char* folder) {
  VString base = GetAppDataDir();
  if (base.IsEmpty()) return VString();
  return PathJoin(PathJoin(base, VString(folder)), VString("lang.txt"));
}

}  // namespace

int32_t ParseLanguageCode(const char* text) {
  if (!text) return Language_Auto;
  if (velmo::strcmp(text, "zh") == 0) return Language_Chinese;
  if (velmo::strcmp(text, "en") == 0) return Language_English;
  return Language_Auto;
}

const char* LanguageCodeName(int32_t code) {
  if (code == Language_Chinese) return "zh";
  if (code == Language_English) return "en";
  return "auto";
}

VString LoadLanguageSetting(const char* folder) {
  if (!folder || !folder[0]) return VString("auto");
  VString path = LanguageFilePath(folder);
  if (path.IsEmpty()) return VString("auto");
  VFile file;
  if (!file.OpenRead(path)) return VString("auto");
  uint64_t size = file.Size();
  if (size < 1 || size > 16) return VString("auto");
  int status = 0;
  VBytes data = file.ReadBytes(int(size), &status);
  if (status <= 0 || data.Size() != size) return VString("auto");
  char buffer[17];
  velmo::memcpy(buffer, data.Data(), size_t(size));
  buffer[size] = 0;
  int begin = 0;
  while (begin < int(size) && IsBlank(buffer[begin])) ++begin;
  int end = begin;
  while (end < int(size) && buffer[end] != 0 && !IsBlank(buffer[end])) ++end;
  buffer[end] = 0;
  const char* word = buffer + begin;
  if (velmo::strcmp(word, "zh") == 0 || velmo::strcmp(word, "en") == 0 || velmo::strcmp(word, "auto") == 0)
    return VString(word);
  return VString("auto");
}

VString LanguageSettingPath(const char* folder) {
  if (!folder || !folder[0]) return VString();
  return LanguageFilePath(folder);
}

bool SaveLanguageSetting(const char* folder, const char* code) {
  OsSetLastError(0);
  if (!folder || !folder[0] || !code) return false;
  size_t length = velmo::strlen(code);
  if (length > 0x7ffffffe) return false;
  VBytes bytes(code, uint32_t(length));
  if (length > 0 && bytes.Size() != length) return false;
  VString base = GetAppDataDir();
  if (base.IsEmpty()) return false;
  VString dir = PathJoin(base, VString(folder));
  // A new account may have no configuration home yet: every missing folder
  // is made.
  if (!EnsureDirectoryTree(dir)) return false;
  VString target = PathJoin(dir, VString("lang.txt"));
  VString temp = target;
  temp.Append(".tmp");
  if (target.IsNull() || temp.Length() != target.Length() + 4) return false;
  // A stale temporary is removed so that the new one is created afresh and
  // never written through a link planted under its name.
  (void)DeleteFilePath(temp);  // one that stays makes the exclusive OpenWrite fail
  VFile file;
  if (!file.OpenWrite(temp, File_CreateNew)) return false;
  bool ok = true;
  if (length > 0) {
    int written = 0;
    ok = file.Write(static_cast<VBytes&&>(bytes), &written) && written == int(length);
  }
  ok = ok && file.Flush();
  uint32_t error = ok ? 0 : OsLastError();
  file.Close();
  if (ok && MoveFileReplace(temp, target)) return true;
  if (ok) error = OsLastError();
  (void)DeleteFilePath(temp);  // best-effort cleanup; the failure is returned
  OsSetLastError(error);  // why it failed, for the caller's message
  return false;
}

void SetLanguage(int32_t code) {
  Lock();
  EffectiveLocked();
  g_lang.chosen = code;
  g_lang.effective = (code == Language_Chinese || code == Language_English) ? code : SystemLanguageLocked();
  Unlock();
}

int32_t GetEffectiveLanguage() {
  Lock();
  int32_t result = EffectiveLocked();
  Unlock();
  return result;
}

void SetTranslationTable(const VTranslationEntry* table, int32_t count) {
  if (!table || count <= 0) {
    table = nullptr;
    count = 0;
  }
  int32_t slotCount = 4;
  while (slotCount < kMaxSlots && int64_t(slotCount) < int64_t(count) * 2) slotCount *= 2;
  Lock();
  g_lang.table = table;
  g_lang.count = count;
  for (int32_t i = 0; i < kMaxSlots; ++i) g_lang.slots[i] = -1;
  g_lang.slotCount = slotCount;
  uint32_t mask = uint32_t(slotCount - 1);
  for (int32_t i = 0; i < count; ++i) {
    const char* source = table[i].source;
    if (!source) continue;
    uint32_t h = Fnv1a32(source, int64_t(velmo::strlen(source)));
    for (int32_t j = 0; j < slotCount; ++j) {
      uint32_t slot = (h + uint32_t(j)) & mask;
      if (g_lang.slots[slot] == -1) {
        g_lang.slots[slot] = i;
        break;
      }
    }
  }
  Unlock();
}

const char* Tr(const char* text) {
  if (!text || !text[0]) return text;
  const char* result = text;
  Lock();
  if (EffectiveLocked() != Language_Chinese && g_lang.table && g_lang.slotCount > 0) {
    uint32_t mask = uint32_t(g_lang.slotCount - 1);
    uint32_t h = Fnv1a32(text, int64_t(velmo::strlen(text)));
    for (int32_t j = 0; j < g_lang.slotCount; ++j) {
      int32_t entry = g_lang.slots[(h + uint32_t(j)) & mask];
      if (entry == -1) break;
      if (entry < 0 || entry >= g_lang.count) continue;
      const VTranslationEntry& e = g_lang.table[entry];
      if (!e.source || velmo::strcmp(e.source, text) != 0) continue;
      if (e.translation && e.translation[0]) result = e.translation;
      break;
    }
  }
  Unlock();
  return result;
}

#ifdef VELMO_TEST_HOOKS
int32_t TranslationSlotCount() {
  Lock();
  int32_t n = g_lang.slotCount;
  Unlock();
  return n;
}

void LanguageTestReset() {
  Lock();
  g_lang.chosen = Language_Auto;
  g_lang.effective = Language_Chinese;
  g_lang.systemFound = 0;
  g_lang.system = 0;
  Unlock();
}

void LanguageTestSetLocaleSource(VLocaleNameFn fn) {
  Lock();
  g_localeSource = fn;
  Unlock();
}
#endif

}  // namespace velmo
