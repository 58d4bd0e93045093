// Flat key/value settings in one JSON object file: strings, numbers,
// booleans, and nested arrays/objects kept as their compact JSON text.
#pragma once
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

enum VSettingsType {
  Settings_None = 0,  // free slot
  Settings_String = 1,
  Settings_Number = 2,
  Settings_Bool = 3,
  Settings_Json = 4,
};

// What the last VSettingsStore::Load found when it returned false.
enum VSettingsLoadResult : int {
  SettingsLoad_Ok = 0,
  SettingsLoad_Missing = 1,     // nothing under the path (a link that leads nowhere too)
  SettingsLoad_Unreadable = 2,  // there, but it could not be opened or read in
                                // full (LastSystemError says why)
  SettingsLoad_Damaged = 3,     // read, but empty, too large or not a JSON object
  SettingsLoad_NoMemory = 4,
};

struct VSettingsEntry {
  char key[128];
  int type;
  VString text;  // string value, or the compact JSON of a Settings_Json
  double number;
  bool flag;

  VSettingsEntry& operator=(const VSettingsEntry& other);
};

class VSettingsStore {
 public:
  static constexpr int kDefaultCapacity = 256;
  static constexpr int kMaxFileBytes = 1048576;

  // capacity: the most distinct keys the store holds (at least 1).
  explicit VSettingsStore(int capacity = kDefaultCapacity);
  ~VSettingsStore();
  VSettingsStore(const VSettingsStore&) = delete;
  VSettingsStore& operator=(const VSettingsStore&) = delete;

  // Stores the path; the first qualifying path of the process installs the
  // crash reporter (a folder whose name begins with "Corvane" or "TA",
  // never while the self-test folder is set).
  void SetPath(const VString& path);
  const VString& Path() const { return m_path; }
  [[nodiscard]] bool Load();
  [[nodiscard]] bool Save(bool force);
  VString& Serialize(VString& out) const;
  void Clear();
  VSettingsEntry* Find(const char* key) const;
  VSettingsEntry* FindOrAdd(const char* key);

  // Setters return false (with lastError) and change nothing on failure.
  [[nodiscard]] bool SetString(const char* key, const VString& value);
  [[nodiscard]] bool SetDouble(const char* key, double value);
  [[nodiscard]] bool SetBool(const char* key, bool value);
  VString& GetString(VString& out, const char* key, const char* fallback) const;
  double GetDouble(const char* key, double fallback) const;
  bool GetBool(const char* key, bool fallback) const;

  int Count() const { return m_count; }
  int Capacity() const { return m_capacity; }
  const VSettingsEntry* EntryAt(int index) const;
  bool IsDirty() const { return m_dirty; }
  const VString& LastError() const { return m_lastError; }
  // What the last Load found (a VSettingsLoadResult); SettingsLoad_Ok before
  // the first.
  int LastLoadResult() const { return m_loadResult; }
  // The system error of the last Load that could not read the file or of
  // the last Save that could not write it; 0 when it did or failed for
  // another reason.
  uint32_t LastSystemError() const { return m_lastSystemError; }
  int maxFileBytes;

 private:
  void EmptyAll();
  void RemoveAt(int index);

  VSettingsEntry* m_entries;
  int m_count;
  int m_capacity;
  VString m_path;
  bool m_dirty;
  VString m_lastError;
  uint32_t m_lastSystemError;
  int m_loadResult;
};

// The whole file as text (up to its first NUL) when it exists, is not empty,
// is at most maxLen bytes and could be read whole; else empty.
VString& ReadTextFile(VString& out, const VString& path, uint32_t maxLen);
[[nodiscard]] bool WriteFileAtomic(const VString& path, const void* data, uint32_t length);
[[nodiscard]] bool WriteFileAtomic(const VString& path, const VString& text);
[[nodiscard]] bool WriteFileAtomic(const VString& path, const VBytes& bytes);
// The text as the body of a JSON string.
VString& JsonEscapeString(VString& out, const VString& text);

}  // namespace velmo
