// VString: reference-counted, copy-on-write UTF-8 string held as one pointer
// to its characters. VWString: its UTF-16 twin, used where text crosses into
// system calls.
//
// Block layout: a VStringHeader {refCount, length, capacity} immediately in
// front of the characters, then capacity + 1 characters; the character at
// index length is always 0. Every default-made string points at one static
// shared empty block (refCount -1): the null string. A string made from an
// empty but non-null text owns a private zero-length block, so IsNull() tells
// an absent text from an empty one. A negative refCount on any other block
// marks a block that is never shared (copies of it are deep).
//
// Reference counts change atomically, so a block may be shared by handles on
// different threads; one handle object is not guarded.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include VELMO_PLATFORM_DEFS

namespace velmo {

class VWString;

struct VStringHeader {
  int32_t refCount;
  int32_t length;
  int32_t capacity;
};

// The shared empty block: never written, never counted, never freed. Its
// character area is zero and wide enough for both string types.
struct VStringEmptyBlock {
  VStringHeader header;
  char16_t chars[4];
};
extern constinit VStringEmptyBlock g_vStringEmpty;

inline constexpr int32_t kVStringMaxLength = 0x7ffffffe;
inline constexpr int32_t kVWStringMaxLength = 0x3ffffffd;

// Non-owning view {data, length} for prefix and suffix tests against
// literals; a null data pointer or a length below 1 is an empty view.
struct VStringRef {
  const char* data = nullptr;
  int32_t length = 0;
  constexpr VStringRef() = default;
  constexpr VStringRef(const char* d, int32_t n) : data(d), length(n) {}
  template <size_t N>
  constexpr VStringRef(const char (&literal)[N]) : data(literal), length(int32_t(N - 1)) {}
  constexpr bool IsEmpty() const { return !data || length < 1; }
};

// strlen of a NUL-terminated text, 0 for a null pointer.
int StrLenOrZero(const char* s);

class VString {
 public:
  VString() : m_chars(reinterpret_cast<char*>(g_vStringEmpty.chars)) {}
  VString(const char* text);
  VString(const char* text, int length);
  VString(char c, int count);
  VString(const VString& other);
  VString(VString&& other) : m_chars(other.m_chars) { other.m_chars = EmptyChars(); }
  ~VString() { ReleaseBlock(); }

  VString& operator=(const VString& other);
  VString& operator=(VString&& other);
  VString& operator=(const char* text) { Set(text); return *this; }
  void Set(const char* text);

  // Releases the block; the string becomes the null string.
  void Release();
  // Empties the string (an unshareable block keeps its buffer).
  void Clear();
  // Secure clear: a private block is zeroed in place and kept; a shared one
  // is released (and zeroed when this was the last reference).
  void Wipe();
  void Swap(VString& other) {
    char* t = m_chars;
    m_chars = other.m_chars;
    other.m_chars = t;
  }
  // Releases the current block and takes over chars, whose reference the
  // caller hands over (null: the null string).
  void Adopt(char* chars);
  // Adds one reference (none to the shared empty) and returns the header.
  VStringHeader* Retain();

  char* Data() const { return m_chars; }
  VStringHeader* Header() const { return HeaderOf(m_chars); }
  int Length() const { return HeaderOf(m_chars)->length; }
  bool IsEmpty() const { return HeaderOf(m_chars)->length == 0; }
  bool IsNull() const { return m_chars == EmptyChars(); }
  char At(int index) const {
    return index < 0 || index >= Length() ? char(0) : m_chars[index];
  }

  void Append(const VString& s) { AppendRaw(s.Length(), s.m_chars); }
  void Append(const char* text) { AppendRaw(StrLenOrZero(text), text); }
  void Append(char c) { AppendRaw(1, &c); }
  void Append(const char* data, int count) { AppendRaw(count, data); }
  void AppendRaw(int count, const char* data);
  // Builds a followed by b into a string that holds no block yet (its old
  // pointer is overwritten, not released).
  bool AssignConcat(const char* a, int aLength, const char* b, int bLength);
  // printf-style formatting through the runtime's format engine (VFormat.h);
  // the format and the arguments may point into this string. Returns the new
  // length, or -1 with the text unchanged.
  int Format(const char* format, ...) VELMO_PRINTF(2, 3);
  int FormatV(const char* format, va_list args);

  bool Alloc(int n);
  bool PrepareWrite(int n);
  bool Unshare();
  bool Reserve(int n);
  char* GetBuffer(int n);
  char* SetLength(int n);
  void ReleaseBuffer(int n = -1);

  VWString ToWide() const;

  // Comparison, search, substrings and trimming (VStringSearch.cpp). They
  // work on bytes; indexes are byte indexes and -1 means not found.
  int Compare(const char* text) const;        // strcmp order; null compares as ""
  // Equal length and equal bytes (embedded NULs included).
  bool operator==(const VString& other) const;
  bool operator!=(const VString& other) const { return !(*this == other); }
  int CompareNoCase(const char* text) const;  // the same with A-Z folded to a-z
  bool StartsWith(VStringRef prefix) const;   // an empty view always matches
  bool EndsWith(VStringRef suffix) const;
  int IndexOf(char c) const;
  int IndexOf(const char* pattern) const;
  int IndexOf(const char* pattern, int start) const;
  int IndexOfAny(const char* set) const;
  int LastIndexOf(char c) const;
  // The first n bytes (n <= 0: the null string).
  VString Left(int n) const;
  // The string without its first n bytes: the tail from index n.
  VString Right(int n) const;
  // count bytes from start (a valid range); count 0 gives the null string.
  VString Mid(int start, int count) const;
  void MakeLower();
  void Trim();
  void TrimLeft();
  void TrimRight();
  // Removes the trailing run of UTF-8 characters that occur in set.
  void TrimRightChars(const char* set);

  // Decimal digits of value (number conversion, VStringNumbers.cpp).
  static VString& FromUInt32(VString& out, uint32_t value);
  static VString& FromUInt64(VString& out, uint64_t value);

  static char* EmptyChars() { return reinterpret_cast<char*>(g_vStringEmpty.chars); }
  static VStringHeader* HeaderOf(const void* chars) {
    return reinterpret_cast<VStringHeader*>(
        const_cast<char*>(static_cast<const char*>(chars)) - sizeof(VStringHeader));
  }

 private:
  void ReleaseBlock();
  char* m_chars;
};

class VWString {
 public:
  VWString() : m_chars(reinterpret_cast<VWChar*>(g_vStringEmpty.chars)) {}
  VWString(const VWChar* text);
  VWString(const VWChar* text, int length);
  VWString(const VWString& other);
  VWString(VWString&& other) : m_chars(other.m_chars) { other.m_chars = EmptyChars(); }
  ~VWString() { ReleaseBlock(); }

  VWString& operator=(const VWString& other);
  VWString& operator=(VWString&& other);
  VWString& operator=(const VWChar* text) { Set(text); return *this; }
  void Set(const VWChar* text);

  void Release();
  void Clear();
  void Wipe();
  void Swap(VWString& other) {
    VWChar* t = m_chars;
    m_chars = other.m_chars;
    other.m_chars = t;
  }
  void Adopt(VWChar* chars);
  VStringHeader* Retain();

  VWChar* Data() const { return m_chars; }
  VStringHeader* Header() const { return VString::HeaderOf(m_chars); }
  int Length() const { return Header()->length; }
  bool IsEmpty() const { return Header()->length == 0; }
  bool IsNull() const { return m_chars == EmptyChars(); }
  VWChar At(int index) const {
    return index < 0 || index >= Length() ? VWChar(0) : m_chars[index];
  }

  void Append(const VWString& s) { AppendRaw(s.Length(), s.m_chars); }
  void Append(const VWChar* text);
  void Append(VWChar c) { AppendRaw(1, &c); }
  void Append(const VWChar* data, int count) { AppendRaw(count, data); }
  void AppendRaw(int count, const VWChar* data);

  bool Alloc(int n);
  bool PrepareWrite(int n);
  bool Unshare();
  bool Reserve(int n);
  VWChar* GetBuffer(int n);
  VWChar* SetLength(int n);
  void ReleaseBuffer(int n = -1);

  VString ToUtf8() const;

  // wcscmp order against a NUL-terminated wide text; null compares as "".
  int Compare(const VWChar* text) const;
  // The last min(n, length) units; negative n gives the null string.
  VWString Right(int n) const;

  static VWChar* EmptyChars() { return reinterpret_cast<VWChar*>(g_vStringEmpty.chars); }

 private:
  void ReleaseBlock();
  VWChar* m_chars;
};

// First occurrence of pattern (m bytes) in data (len bytes), relative to
// data: 0 for m < 1, -1 when absent. Linear in the worst case.
int FindBytes(const char* data, int len, const char* pattern, int m);

}  // namespace velmo
