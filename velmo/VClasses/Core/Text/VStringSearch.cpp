// VString comparison, search, substrings and trimming. FindBytes is the
// runtime's MemSearch (two-way matching, linear in the worst case).
#include "VRuntime.h"
#include "VString.h"

namespace velmo {

namespace {

inline bool IsTrimSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

VString Substring(const char* data, int length) {
  if (length <= 0) return VString();
  return VString(data, length);
}

// Length up to the first zero byte (the searches stop there).
int VisibleLength(const char* data, int length) {
  const void* z = velmo::memchr(data, 0, size_t(length));
  return z ? int(static_cast<const char*>(z) - data) : length;
}

// Length of the UTF-8 character at s (n bytes left): leads C2-DF, E0-EF and
// F0-F4 take 2, 3 and 4 bytes when all continuation bytes are 80-BF; anything
// else is one byte.
int Utf8CharLengthLoose(const unsigned char* s, int n) {
  int len = 1;
  if (s[0] >= 0xC2 && s[0] <= 0xDF) len = 2;
  else if (s[0] >= 0xE0 && s[0] <= 0xEF) len = 3;
  else if (s[0] >= 0xF0 && s[0] <= 0xF4) len = 4;
  if (len > n) return 1;
  for (int i = 1; i < len; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 1;
  return len;
}

bool Utf8CharInSet(const unsigned char* c, int len, const unsigned char* set, int setLength) {
  for (int i = 0; i < setLength;) {
    int l = Utf8CharLengthLoose(set + i, setLength - i);
    if (l == len && velmo::memcmp(set + i, c, size_t(len)) == 0) return true;
    i += l;
  }
  return false;
}

}  // namespace

int FindBytes(const char* data, int len, const char* pattern, int m) {
  if (m < 1) return 0;
  if (!data || !pattern || len < m) return -1;
  const void* hit = velmo::MemSearch(data, size_t(len), pattern, size_t(m));
  return hit ? int(static_cast<const char*>(hit) - data) : -1;
}

bool VString::operator==(const VString& other) const {
  const int n = Length();
  if (n != other.Length()) return false;
  return m_chars == other.m_chars || velmo::memcmp(m_chars, other.m_chars, (size_t)n) == 0;
}

int VString::Compare(const char* text) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(Data());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text ? text : "");
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

int VString::CompareNoCase(const char* text) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(Data());
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text ? text : "");
  for (;; a++, b++) {
    unsigned char x = Fold(*a), y = Fold(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

bool VString::StartsWith(VStringRef prefix) const {
  if (prefix.IsEmpty()) return true;
  if (Length() < prefix.length) return false;
  return velmo::memcmp(Data(), prefix.data, size_t(prefix.length)) == 0;
}

bool VString::EndsWith(VStringRef suffix) const {
  if (suffix.IsEmpty()) return true;
  if (Length() < suffix.length) return false;
  return velmo::memcmp(Data() + Length() - suffix.length, suffix.data, size_t(suffix.length)) == 0;
}

int VString::IndexOf(char c) const {
  int n = Length();
  if (n == 0) return -1;
  const char* d = Data();
  for (int i = 0; i < n && d[i]; i++)
    if (d[i] == c) return i;
  return -1;
}

int VString::IndexOf(const char* pattern) const {
  if (!pattern) return -1;
  int m = StrLenOrZero(pattern);
  if (m == 0) return 0;
  return FindBytes(Data(), VisibleLength(Data(), Length()), pattern, m);
}

int VString::IndexOf(const char* pattern, int start) const {
  int n = Length();
  if (!pattern || start < 0 || start > n) return -1;
  int m = StrLenOrZero(pattern);
  if (m == 0) return start;
  int r = FindBytes(Data() + start, n - start, pattern, m);
  return r < 0 ? -1 : start + r;
}

int VString::IndexOfAny(const char* set) const {
  if (!set) return -1;
  const char* d = Data();
  int n = Length();
  for (int i = 0; i < n && d[i]; i++)
    for (const char* s = set; *s; s++)
      if (*s == d[i]) return i;
  return -1;
}

int VString::LastIndexOf(char c) const {
  const char* d = Data();
  for (int i = Length() - 1; i >= 0; i--)
    if (d[i] == c) return i;
  return -1;
}

VString VString::Left(int n) const {
  if (n <= 0) return VString();
  int len = Length();
  return Substring(Data(), n < len ? n : len);
}

VString VString::Right(int n) const {
  int len = Length();
  int start = n < 0 ? 0 : (n > len ? len : n);
  return Substring(Data() + start, len - start);
}

VString VString::Mid(int start, int count) const {
  int len = Length();
  if (count <= 0 || start < 0 || start >= len) return VString();
  if (count > len - start) count = len - start;
  return Substring(Data() + start, count);
}

void VString::MakeLower() {
  if (IsEmpty() || !Unshare()) return;
  char* d = Data();
  for (int i = 0, n = Length(); i < n && d[i]; i++)
    if (d[i] >= 'A' && d[i] <= 'Z') d[i] = char(d[i] + 32);
}

void VString::TrimLeft() {
  if (IsEmpty()) return;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(Data());
  int n = Length(), i = 0;
  while (i < n && IsTrimSpace(d[i])) i++;
  if (i == 0 || !Unshare()) return;
  char* w = Data();
  velmo::memmove(w, w + i, size_t(n - i));
  w[n - i] = 0;
  Header()->length = n - i;
}

void VString::TrimRight() {
  if (IsEmpty()) return;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(Data());
  int n = VisibleLength(Data(), Length());
  int end = n;
  while (end > 0 && IsTrimSpace(d[end - 1])) end--;
  if (end == Length() || !Unshare()) return;
  Data()[end] = 0;
  Header()->length = end;
}

void VString::Trim() {
  TrimRight();
  TrimLeft();
}

void VString::TrimRightChars(const char* set) {
  if (!set || !*set || IsEmpty()) return;
  // The set may lie inside this string: copy it first.
  int setLength = StrLenOrZero(set);
  char stackSet[64];
  char* copy = stackSet;
  if (setLength > int(sizeof stackSet)) {
    copy = static_cast<char*>(velmo::malloc(size_t(setLength)));
    if (!copy) return;
  }
  velmo::memcpy(copy, set, size_t(setLength));
  const unsigned char* s = reinterpret_cast<const unsigned char*>(copy);
  const unsigned char* d = reinterpret_cast<const unsigned char*>(Data());
  int n = Length();
  int runStart = -1;
  for (int i = 0; i < n;) {
    int l = Utf8CharLengthLoose(d + i, n - i);
    if (Utf8CharInSet(d + i, l, s, setLength)) {
      if (runStart < 0) runStart = i;
    } else {
      runStart = -1;
    }
    i += l;
  }
  if (copy != stackSet) velmo::free(copy);
  if (runStart < 0 || !Unshare()) return;
  Data()[runStart] = 0;
  Header()->length = runStart;
}

int VWString::Compare(const VWChar* text) const {
  static constexpr VWChar kEmpty[1] = {0};
  return velmo::wcscmp(Data(), text ? text : kEmpty);
}

VWString VWString::Right(int n) const {
  if (n < 0) return VWString();
  int len = Length();
  int count = n < len ? n : len;
  if (count == 0) return VWString();
  return VWString(Data() + len - count, count);
}

}  // namespace velmo
