// VString and VWString: the block operations are written once over the
// character type and its length limit.
#include "VString.h"
#include "VRuntime.h"
#include "VUnicode.h"

namespace velmo {

constinit VStringEmptyBlock g_vStringEmpty = {{-1, 0, 0}, {0, 0, 0, 0}};

int StrLenOrZero(const char* s) { return s ? int(strlen(s)) : 0; }

namespace {

template <typename Ch>
size_t TextLength(const Ch* s) {
  if constexpr (sizeof(Ch) == 1) {
    return strlen(s);
  } else {
    return wcslen(s);
  }
}

template <typename Ch>
size_t TextLengthBounded(const Ch* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

template <typename Ch, int32_t kMax>
struct Block {
  static Ch* Empty() { return reinterpret_cast<Ch*>(g_vStringEmpty.chars); }
  static VStringHeader* H(const Ch* p) { return VString::HeaderOf(p); }
  static bool IsShared(const Ch* p) { return p == Empty(); }
  static int32_t Count(const Ch* p) { return __atomic_load_n(&H(p)->refCount, __ATOMIC_ACQUIRE); }
  // Private: count at most 1 (or unshareable) and not the shared empty.
  static bool IsPrivate(const Ch* p) { return !IsShared(p) && Count(p) <= 1; }
  static bool IsUnshareable(const Ch* p) { return !IsShared(p) && Count(p) < 0; }

  // A new block of the given capacity: refCount 1, length = capacity,
  // terminator written. Null beyond the limit or when memory runs out.
  static Ch* New(int64_t capacity) {
    if (capacity < 0 || capacity > kMax) return nullptr;
    size_t bytes = sizeof(VStringHeader) + size_t(capacity + 1) * sizeof(Ch);
    VStringHeader* h = static_cast<VStringHeader*>(malloc(bytes));
    if (!h) return nullptr;
    h->refCount = 1;
    h->length = int32_t(capacity);
    h->capacity = int32_t(capacity);
    Ch* p = reinterpret_cast<Ch*>(h + 1);
    p[capacity] = 0;
    return p;
  }

  static Ch* NewCopy(const Ch* src, int32_t length, int32_t capacity) {
    Ch* p = New(capacity);
    if (!p) return nullptr;
    if (length) memcpy(p, src, size_t(length) * sizeof(Ch));
    p[length] = 0;
    H(p)->length = length;
    return p;
  }

  static void Free(Ch* p) { free(H(p)); }

  static void Release(Ch* p) {
    if (IsShared(p)) return;
    VStringHeader* h = H(p);
    // Sole holder: no other thread can see the count change.
    int32_t c = __atomic_load_n(&h->refCount, __ATOMIC_ACQUIRE);
    if (c <= 1 || __atomic_fetch_sub(&h->refCount, 1, __ATOMIC_ACQ_REL) <= 1) Free(p);
  }

  static void AddRef(Ch* p) { __atomic_fetch_add(&H(p)->refCount, 1, __ATOMIC_RELAXED); }

  static void SetLen(Ch* p, int32_t n) {
    H(p)->length = n;
    p[n] = 0;
  }

  // Copy construction: share a counted block, deep-copy an unshareable one.
  static Ch* CopyOf(Ch* src) {
    if (IsShared(src)) return src;
    if (Count(src) > 0) {
      AddRef(src);
      return src;
    }
    Ch* p = NewCopy(src, H(src)->length, H(src)->length);
    return p ? p : Empty();
  }

  static Ch* FromText(const Ch* text, int64_t n) {
    if (!text || n < 0 || n > kMax) return Empty();
    Ch* p = New(n);
    if (!p) return Empty();
    memcpy(p, text, size_t(n) * sizeof(Ch));
    return p;
  }

  static bool PrepareWrite(Ch*& m, int32_t n) {
    if (n < 0) return false;
    if (IsPrivate(m) && H(m)->capacity >= n) return true;
    Release(m);
    m = New(n);
    if (!m) {
      m = Empty();
      return false;
    }
    return true;
  }

  static void Assign(Ch*& m, Ch* src) {
    if (m == src) return;
    if (IsUnshareable(m) || Count(src) < 0) {
      int32_t n = H(src)->length;
      // The source may be the only holder of a block we are about to free
      // only when it is m itself, which was ruled out above.
      if (!PrepareWrite(m, n)) return;
      memcpy(m, src, size_t(n + 1) * sizeof(Ch));
      H(m)->length = n;
      return;
    }
    AddRef(src);
    Release(m);
    m = src;
  }

  static void AssignMove(Ch*& m, Ch*& src) {
    if (m == src) return;
    if (IsUnshareable(m)) {
      Assign(m, src);
      return;
    }
    Release(m);
    m = src;
    src = Empty();
  }

  static void Set(Ch*& m, const Ch* text) {
    if (!text) {
      Release(m);
      m = Empty();
      return;
    }
    size_t len = TextLength(text);
    if (len > size_t(kMax)) return;
    int32_t n = int32_t(len);
    if (IsShared(m) && n == 0) {
      Ch* p = New(0);
      if (p) m = p;
      return;
    }
    if (!IsShared(m) && text >= m && text <= m + H(m)->capacity) {
      if (IsUnshareable(m)) {
        memmove(m, text, size_t(n + 1) * sizeof(Ch));
        H(m)->length = n;
        return;
      }
      Ch* p = New(n);
      if (!p) return;
      memcpy(p, text, size_t(n) * sizeof(Ch));
      Release(m);
      m = p;
      return;
    }
    if (!PrepareWrite(m, n)) return;
    memcpy(m, text, size_t(n + 1) * sizeof(Ch));
    H(m)->length = n;
  }

  static void Clear(Ch*& m) {
    if (H(m)->length == 0) return;
    if (IsUnshareable(m)) {
      SetLen(m, 0);
      return;
    }
    Release(m);
    m = Empty();
  }

  static void Zero(Ch* p) {
    // Through a volatile pointer so that the stores are not dropped as dead.
    volatile Ch* v = p;
    int32_t n = H(p)->capacity + 1;
    for (int32_t i = 0; i < n; i++) v[i] = 0;
  }

  static void Wipe(Ch*& m) {
    if (IsShared(m)) return;
    VStringHeader* h = H(m);
    if (Count(m) < 2) {
      Zero(m);
      h->length = 0;
      return;
    }
    if (__atomic_fetch_sub(&h->refCount, 1, __ATOMIC_ACQ_REL) <= 1) {
      Zero(m);
      Free(m);
    }
    m = Empty();
  }

  static void Adopt(Ch*& m, Ch* chars) {
    Release(m);
    m = chars ? chars : Empty();
  }

  static VStringHeader* Retain(Ch* m) {
    if (!IsShared(m)) AddRef(m);
    return H(m);
  }

  static int64_t GrowCapacity(int64_t n) {
    return (kMax - n / 2 < n) ? n : n + n / 2;
  }

  static void AppendRaw(Ch*& m, int count, const Ch* data) {
    if (count <= 0 || !data) return;
    VStringHeader* h = H(m);
    int32_t len = h->length;
    if (IsPrivate(m) && h->capacity - len >= count) {
      memmove(m + len, data, size_t(count) * sizeof(Ch));
      SetLen(m, len + count);
      return;
    }
    if (count > kMax - len) return;
    int64_t n = int64_t(len) + count;
    int64_t c = GrowCapacity(n);
    Ch* p = New(c);
    if (!p && n < c) p = New(n);
    if (!p) return;
    memcpy(p, m, size_t(len) * sizeof(Ch));
    memcpy(p + len, data, size_t(count) * sizeof(Ch));
    SetLen(p, int32_t(n));
    Release(m);
    m = p;
  }

  static bool Alloc(Ch*& m, int n) {
    Ch* p = New(n);
    if (!p) return false;
    m = p;
    return true;
  }

  static bool Unshare(Ch*& m) {
    if (IsShared(m)) {
      Ch* p = New(0);
      if (!p) return false;
      m = p;
      return true;
    }
    if (Count(m) < 2) return true;
    Ch* p = NewCopy(m, H(m)->length, H(m)->length);
    if (!p) return false;
    Release(m);
    m = p;
    return true;
  }

  static bool Regrow(Ch*& m, int64_t n) {
    int32_t len = H(m)->length;
    Ch* p = NewCopy(m, len, int32_t(n > len ? n : len));
    if (!p) return false;
    Release(m);
    m = p;
    return true;
  }

  static bool Reserve(Ch*& m, int n) {
    if (n > kMax) return false;
    if (IsPrivate(m) && H(m)->capacity >= n) return true;
    return Regrow(m, n);
  }

  static Ch* GetBuffer(Ch*& m, int n) {
    if (n < 0 || n > kMax) return nullptr;
    if (Count(m) > 1 || H(m)->capacity < n) {
      if (!Regrow(m, n)) return nullptr;
    }
    return m;
  }

  static Ch* SetLength(Ch*& m, int n) {
    if (n < 0) return nullptr;
    Ch* p = GetBuffer(m, n);
    if (!p || IsShared(p)) return nullptr;
    SetLen(p, n);
    return p;
  }

  static void ReleaseBuffer(Ch* m, int n) {
    if (!IsPrivate(m)) return;
    int32_t cap = H(m)->capacity;
    int32_t len = n == -1 ? int32_t(TextLengthBounded(m, size_t(cap))) : (n < 0 ? 0 : n);
    if (len > cap) len = cap;
    SetLen(m, len);
  }
};

using NarrowBlock = Block<char, kVStringMaxLength>;
using WideBlock = Block<VWChar, kVWStringMaxLength>;

}  // namespace

// ---- VString ----

VString::VString(const char* text)
    : m_chars(text ? NarrowBlock::FromText(text, int64_t(strlen(text))) : EmptyChars()) {}

VString::VString(const char* text, int length) : m_chars(NarrowBlock::FromText(text, length)) {}

VString::VString(char c, int count) : m_chars(EmptyChars()) {
  if (count <= 0) return;
  char* p = NarrowBlock::New(count);
  if (!p) return;
  memset(p, (unsigned char)c, size_t(count));
  m_chars = p;
}

VString::VString(const VString& other) : m_chars(NarrowBlock::CopyOf(other.m_chars)) {}

VString& VString::operator=(const VString& other) {
  NarrowBlock::Assign(m_chars, other.m_chars);
  return *this;
}

VString& VString::operator=(VString&& other) {
  NarrowBlock::AssignMove(m_chars, other.m_chars);
  return *this;
}

void VString::Set(const char* text) { NarrowBlock::Set(m_chars, text); }

void VString::ReleaseBlock() { NarrowBlock::Release(m_chars); }

void VString::Release() {
  NarrowBlock::Release(m_chars);
  m_chars = EmptyChars();
}

void VString::Clear() { NarrowBlock::Clear(m_chars); }
void VString::Wipe() { NarrowBlock::Wipe(m_chars); }
void VString::Adopt(char* chars) { NarrowBlock::Adopt(m_chars, chars); }
VStringHeader* VString::Retain() { return NarrowBlock::Retain(m_chars); }
void VString::AppendRaw(int count, const char* data) { NarrowBlock::AppendRaw(m_chars, count, data); }

bool VString::AssignConcat(const char* a, int aLength, const char* b, int bLength) {
  if (aLength < 0 || bLength < 0) return false;
  if ((aLength && !a) || (bLength && !b)) return false;
  int64_t n = int64_t(aLength) + bLength;
  if (n > kVStringMaxLength) return false;
  if (n == 0) return true;
  int64_t c = NarrowBlock::GrowCapacity(n);
  char* p = NarrowBlock::New(c);
  if (!p && n < c) p = NarrowBlock::New(n);
  if (!p) return false;
  if (aLength) memcpy(p, a, size_t(aLength));
  if (bLength) memcpy(p + aLength, b, size_t(bLength));
  NarrowBlock::SetLen(p, int32_t(n));
  m_chars = p;
  return true;
}

bool VString::Alloc(int n) { return NarrowBlock::Alloc(m_chars, n); }
bool VString::PrepareWrite(int n) { return NarrowBlock::PrepareWrite(m_chars, n); }
bool VString::Unshare() { return NarrowBlock::Unshare(m_chars); }
bool VString::Reserve(int n) { return NarrowBlock::Reserve(m_chars, n); }
char* VString::GetBuffer(int n) { return NarrowBlock::GetBuffer(m_chars, n); }
char* VString::SetLength(int n) { return NarrowBlock::SetLength(m_chars, n); }
void VString::ReleaseBuffer(int n) { NarrowBlock::ReleaseBuffer(m_chars, n); }

VWString VString::ToWide() const { return Utf8ToUtf16(m_chars, Length()); }

// ---- VWString ----

VWString::VWString(const VWChar* text)
    : m_chars(text ? WideBlock::FromText(text, int64_t(wcslen(text))) : EmptyChars()) {}

VWString::VWString(const VWChar* text, int length) : m_chars(WideBlock::FromText(text, length)) {}

VWString::VWString(const VWString& other) : m_chars(WideBlock::CopyOf(other.m_chars)) {}

VWString& VWString::operator=(const VWString& other) {
  WideBlock::Assign(m_chars, other.m_chars);
  return *this;
}

VWString& VWString::operator=(VWString&& other) {
  WideBlock::AssignMove(m_chars, other.m_chars);
  return *this;
}

void VWString::Set(const VWChar* text) { WideBlock::Set(m_chars, text); }
void VWString::ReleaseBlock() { WideBlock::Release(m_chars); }

void VWString::Release() {
  WideBlock::Release(m_chars);
  m_chars = EmptyChars();
}

void VWString::Clear() { WideBlock::Clear(m_chars); }
void VWString::Wipe() { WideBlock::Wipe(m_chars); }
void VWString::Adopt(VWChar* chars) { WideBlock::Adopt(m_chars, chars); }
VStringHeader* VWString::Retain() { return WideBlock::Retain(m_chars); }

void VWString::Append(const VWChar* text) {
  if (!text) return;
  size_t n = wcslen(text);
  if (n > size_t(kVWStringMaxLength)) return;
  AppendRaw(int(n), text);
}

void VWString::AppendRaw(int count, const VWChar* data) { WideBlock::AppendRaw(m_chars, count, data); }
bool VWString::Alloc(int n) { return WideBlock::Alloc(m_chars, n); }
bool VWString::PrepareWrite(int n) { return WideBlock::PrepareWrite(m_chars, n); }
bool VWString::Unshare() { return WideBlock::Unshare(m_chars); }
bool VWString::Reserve(int n) { return WideBlock::Reserve(m_chars, n); }
VWChar* VWString::GetBuffer(int n) { return WideBlock::GetBuffer(m_chars, n); }
VWChar* VWString::SetLength(int n) { return WideBlock::SetLength(m_chars, n); }
void VWString::ReleaseBuffer(int n) { WideBlock::ReleaseBuffer(m_chars, n); }

VString VWString::ToUtf8() const { return Utf16ToUtf8(m_chars, int64_t(Length()) * 2); }

}  // namespace velmo
