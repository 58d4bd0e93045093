// Settings store: a flat JSON object file read whole and rewritten whole.
#include "VSettingsStore.h"

#include <new>

#include "TACrash.h"
#include "VDirWalk.h"
#include "VFile.h"
#include "VJson.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace velmo {

namespace {

bool KeyUsable(const char* key, size_t* len) {
  if (!key || !key[0]) return false;
  size_t n = velmo::strnlen(key, 128);
  if (n >= 128) return false;
  *len = n;
  return true;
}

void ResetEntry(VSettingsEntry* e) {
  e->key[0] = 0;
  e->type = Settings_None;
  e->text.Clear();
  e->number = 0.0;
  e->flag = false;
}

bool IsFinite(double d) { return d == d && d - d == 0.0; }

// The whole file when it exists, is not empty, is at most maxLen bytes and
// reads in full; else empty, with what was found in *result (a
// VSettingsLoadResult) and the system's error of a failed open or read in
// *error.
VBytes ReadWholeFile(const VString& path, uint32_t maxLen, int* result = nullptr, uint32_t* error = nullptr) {
  int found = SettingsLoad_Missing;
  uint32_t why = 0;
  VBytes data;
  VFile f;
  if (path.IsEmpty()) {
    // nothing to read
  } else if (!f.OpenRead(path)) {
    why = OsLastError();
    // Only a file that is not there is missing; one that refuses to open
    // (no permission, another program holds it, no handles left) is not.
    if (PathExists(path)) found = SettingsLoad_Unreadable;
  } else {
    uint64_t size = f.Size();
    found = SettingsLoad_Damaged;
    if (size > 0 && size <= maxLen && size <= 0x7ffffffe) {
      int status = 0;
      data = f.ReadBytes(int(size), &status);
      if (data.Size() != uint32_t(size)) {
        why = status < 0 ? OsLastError() : 0;  // a short read without an error: it changed meanwhile
        found = SettingsLoad_Unreadable;
        data = VBytes();
      } else {
        found = SettingsLoad_Ok;
      }
    }
  }
  if (result) *result = found;
  if (error) *error = found == SettingsLoad_Unreadable ? why : 0;
  return data;
}

}  // namespace

VSettingsEntry& VSettingsEntry::operator=(const VSettingsEntry& other) {
  if (this == &other) return *this;
  velmo::memcpy(key, other.key, sizeof key);
  type = other.type;
  text = other.text;
  number = other.number;
  flag = other.flag;
  return *this;
}

VSettingsStore::VSettingsStore(int capacity)
    : maxFileBytes(kMaxFileBytes),
      m_entries(nullptr),
      m_count(0),
      m_dirty(false),
      m_lastSystemError(0),
      m_loadResult(SettingsLoad_Ok) {
  if (capacity < 1) capacity = 1;
  if (capacity > 1 << 20) capacity = 1 << 20;
  m_capacity = capacity;
  m_entries = static_cast<VSettingsEntry*>(
      velmo::calloc(int64_t(capacity), sizeof(VSettingsEntry)));
  if (m_entries) {
    for (int i = 0; i < capacity; i++) new (&m_entries[i].text) VString();
  } else {
    m_capacity = 0;
  }
}

VSettingsStore::~VSettingsStore() {
  if (m_entries) {
    for (int i = 0; i < m_capacity; i++) m_entries[i].text.~VString();
    velmo::free(m_entries);
  }
}

void VSettingsStore::SetPath(const VString& path) {
  m_path = path;
  if (TACrash::IsInstalled() || !GetSelfTestDataDir().IsEmpty() || path.IsEmpty()) return;
  VString dir = PathDirName(path);
  int n = dir.Length();
  while (n > 0 && (dir.At(n - 1) == '/' || dir.At(n - 1) == '\\')) n--;
  VString trimmed(dir.Data(), n);
  VString folder = PathFileName(trimmed);
  if (folder.StartsWith("Corvane") || folder.StartsWith("TA")) TACrash::Install(folder.Data(), folder.Data());
}

void VSettingsStore::EmptyAll() {
  if (!m_entries) return;
  for (int i = 0; i < m_count; i++) ResetEntry(&m_entries[i]);
  m_count = 0;
}

void VSettingsStore::Clear() {
  bool had = m_count > 0;
  EmptyAll();
  if (had) m_dirty = true;
}

void VSettingsStore::RemoveAt(int index) {
  for (int i = index; i + 1 < m_count; i++) m_entries[i] = m_entries[i + 1];
  ResetEntry(&m_entries[m_count - 1]);
  m_count--;
}

VSettingsEntry* VSettingsStore::Find(const char* key) const {
  size_t n;
  if (!m_entries || !KeyUsable(key, &n)) return nullptr;
  for (int i = 0; i < m_count; i++) {
    if (velmo::memcmp(m_entries[i].key, key, n + 1) == 0) return &m_entries[i];
  }
  return nullptr;
}

VSettingsEntry* VSettingsStore::FindOrAdd(const char* key) {
  VSettingsEntry* e = Find(key);
  if (e) return e;
  size_t n;
  if (!m_entries || !KeyUsable(key, &n) || m_count >= m_capacity) return nullptr;
  e = &m_entries[m_count++];
  ResetEntry(e);
  velmo::memcpy(e->key, key, n + 1);
  return e;
}

const VSettingsEntry* VSettingsStore::EntryAt(int index) const {
  return (m_entries && index >= 0 && index < m_count) ? &m_entries[index] : nullptr;
}

bool VSettingsStore::SetString(const char* key, const VString& value) {
  VSettingsEntry* e = FindOrAdd(key);
  if (!e) {
    m_lastError = "too many keys";
    return false;
  }
  e->type = Settings_String;
  e->text = value;
  m_dirty = true;
  return true;
}

bool VSettingsStore::SetDouble(const char* key, double value) {
  if (!IsFinite(value)) {
    m_lastError = "non-finite number";
    return false;
  }
  VSettingsEntry* e = FindOrAdd(key);
  if (!e) {
    m_lastError = "too many keys";
    return false;
  }
  e->type = Settings_Number;
  e->text.Clear();
  e->number = value;
  m_dirty = true;
  return true;
}

bool VSettingsStore::SetBool(const char* key, bool value) {
  VSettingsEntry* e = FindOrAdd(key);
  if (!e) {
    m_lastError = "too many keys";
    return false;
  }
  e->type = Settings_Bool;
  e->text.Clear();
  e->flag = value;
  m_dirty = true;
  return true;
}

VString& VSettingsStore::GetString(VString& out, const char* key, const char* fallback) const {
  const VSettingsEntry* e = Find(key);
  if (e && e->type == Settings_String) out = e->text;
  else out = VString(fallback ? fallback : "");
  return out;
}

double VSettingsStore::GetDouble(const char* key, double fallback) const {
  const VSettingsEntry* e = Find(key);
  if (e && e->type == Settings_Number) return e->number;
  if (e && e->type == Settings_Bool) return e->flag ? 1.0 : 0.0;
  return fallback;
}

bool VSettingsStore::GetBool(const char* key, bool fallback) const {
  const VSettingsEntry* e = Find(key);
  if (e && e->type == Settings_Bool) return e->flag;
  if (e && e->type == Settings_Number) return e->number != 0.0 || e->number != e->number;
  return fallback;
}

bool VSettingsStore::Load() {
  m_lastSystemError = 0;
  if (!m_entries) {
    m_lastError = "out of memory";
    m_loadResult = SettingsLoad_NoMemory;
    return false;
  }
  EmptyAll();
  m_dirty = false;
  m_lastError = VString();
  // Every byte of the file is parsed: a zero byte does not end the text, so
  // a document followed by a zero byte and more is refused, not cut short.
  VBytes file = ReadWholeFile(m_path, uint32_t(maxFileBytes > 0 ? maxFileBytes : 0), &m_loadResult, &m_lastSystemError);
  if (file.IsEmpty()) return false;
  const char* body = reinterpret_cast<const char*>(file.Data());
  size_t length = file.Size();
  if (length >= 3 && uint8_t(body[0]) == 0xEF && uint8_t(body[1]) == 0xBB &&
      uint8_t(body[2]) == 0xBF) {
    body += 3;
    length -= 3;
  }
  VJsonValue root;
  if (VJsonValue::Parse(&root, body, length) != 0 || root.type != Json_Object) {
    VJsonValue::Free(&root);
    m_lastError = "parse failed";
    m_loadResult = SettingsLoad_Damaged;
    return false;
  }
  int64_t members = VJsonValue::MemberCount(&root);
  for (int64_t i = 0; i < members; i++) {
    const char* key = VJsonValue::MemberKey(&root, i);
    const VJsonValue* v = VJsonValue::MemberValue(&root, i);
    if (!key || !v) continue;
    if (v->type == Json_Null) {
      VSettingsEntry* e = Find(key);
      if (e) RemoveAt(int(e - m_entries));
      continue;
    }
    VSettingsEntry* e = FindOrAdd(key);
    if (!e) continue;
    switch (v->type) {
      case Json_String:
        e->type = Settings_String;
        e->text = VString(VJsonValue::String(v), int(VJsonValue::StringLength(v)));
        break;
      case Json_Number:
      case Json_Number2:
        e->type = Settings_Number;
        e->text.Clear();
        e->number = VJsonValue::Number(v);
        break;
      case Json_True:
      case Json_False:
        e->type = Settings_Bool;
        e->text.Clear();
        e->flag = v->type == Json_True;
        break;
      case Json_Array:
      case Json_Object: {
        size_t n = 0;
        char* w = VJsonValue::Write(v, &n);
        if (w) {
          e->type = Settings_Json;
          e->text = VString(w, int(n));
          velmo::free(w);
        }
        break;
      }
      default:
        break;
    }
  }
  VJsonValue::Free(&root);
  return true;
}

VString& VSettingsStore::Serialize(VString& out) const {
  out = VString("{");
  bool first = true;
  VString esc;
  for (int i = 0; m_entries && i < m_count; i++) {
    const VSettingsEntry& e = m_entries[i];
    if (e.type == Settings_None) continue;
    if (!first) out.Append(',');
    first = false;
    out.Append('"');
    out.Append(JsonEscapeString(esc, VString(e.key)));
    out.Append("\":");
    switch (e.type) {
      case Settings_String:
        out.Append('"');
        out.Append(JsonEscapeString(esc, e.text));
        out.Append('"');
        break;
      case Settings_Bool:
        out.Append(e.flag ? "true" : "false");
        break;
      case Settings_Json:
        out.Append(e.text);
        break;
      default: {
        VString num;
        double d = e.number;
        if (d > -9e15 && d < 9e15 && d == double(int64_t(d))) num.Format("%lld", (long long)int64_t(d));
        else num.Format("%.17g", d);
        out.Append(num);
        break;
      }
    }
  }
  out.Append('}');
  return out;
}

bool VSettingsStore::Save(bool force) {
  if (!force && !m_dirty) return true;
  m_lastSystemError = 0;
  if (m_path.IsEmpty()) {
    m_lastError = "no path";
    return false;
  }
  VString text;
  Serialize(text);
  if (!WriteFileAtomic(m_path, text)) {
    m_lastSystemError = OsLastError();
    m_lastError = "write failed";
    return false;
  }
  m_dirty = false;
  return true;
}

VString& ReadTextFile(VString& out, const VString& path, uint32_t maxLen) {
  out = VString();
  VBytes data = ReadWholeFile(path, maxLen);
  if (data.IsEmpty()) return out;
  const char* p = reinterpret_cast<const char*>(data.Data());
  size_t n = velmo::strnlen(p, data.Size());
  out = VString(p, int(n));
  return out;
}

bool WriteFileAtomic(const VString& path, const void* data, uint32_t length) {
  return WriteFileAtomic(path, data, length, 0);
}

bool WriteFileAtomic(const VString& path, const VString& text) {
  return WriteFileAtomic(path, text.Data(), uint32_t(text.Length()), 0);
}

bool WriteFileAtomic(const VString& path, const VBytes& bytes) {
  return WriteFileAtomic(path, bytes.Data(), bytes.Size(), 0);
}

VString& JsonEscapeString(VString& out, const VString& text) {
  VString r;
  r.Reserve(text.Length() + 8);
  const char* s = text.Data();
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < text.Length(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': r.Append("\\\""); break;
      case '\\': r.Append("\\\\"); break;
      case '\n': r.Append("\\n"); break;
      case '\r': r.Append("\\r"); break;
      case '\t': r.Append("\\t"); break;
      default:
        if (c < 0x20) {
          char esc[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0};
          r.Append(esc, 6);
        } else {
          r.Append(char(c));
        }
    }
  }
  out = r;
  return out;
}

}  // namespace velmo
