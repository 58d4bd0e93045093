// Byte-string and memory functions against glibc on random buffers: every
// alignment 0-15, lengths 0-4 KiB, strings that end right before an
// inaccessible page (the vector code may read ahead only inside the 16-byte
// block that holds the last byte).
#include <gtest/gtest.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include "VCrtSimd.h"
#include "VOsLayer.h"
#include "VRuntime.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Two pages, the second inaccessible: data placed to end at the first page's end.
struct GuardedBuffer {
  unsigned char* base = nullptr;
  size_t page = 0;
  GuardedBuffer() {
    page = size_t(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = static_cast<unsigned char*>(m);
    mprotect(base + 2 * page, page, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base, 3 * page); }
  // n bytes ending right before the guard page.
  unsigned char* Tail(size_t n) { return base + 2 * page - n; }
};

}  // namespace

// Makes the functions take their 16-byte baseline paths for one scope, so
// that both those and the AVX2 ones (where present) meet the oracle.
struct BaselineScope {
  explicit BaselineScope(bool on) : on_(on) {
    if (on_) velmo::CpuTestForceScalar(true);
  }
  ~BaselineScope() {
    if (on_) velmo::CpuTestForceScalar(false);
  }
  bool on_;
};

void RandomBuffers(unsigned seed, size_t alignSpan) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> srcBuf(4096 + 64), dstBuf(4096 + 64), refBuf(4096 + 64);
  for (int round = 0; round < 4000; round++) {
    size_t n = (round % 4 == 0) ? rng() % 4097 : rng() % 80;
    size_t sa = rng() % alignSpan, da = rng() % alignSpan;
    unsigned char* src = srcBuf.data() + sa;
    for (size_t i = 0; i < n + 16; i++) src[i] = (unsigned char)(rng() % 4 == 0 ? 0x80 + rng() % 128 : 'a' + rng() % 3);
    // memcpy / memset against the C library, with untouched surroundings.
    std::fill(dstBuf.begin(), dstBuf.end(), 0xEE);
    refBuf = dstBuf;
    ASSERT_EQ(velmo::memcpy(dstBuf.data() + da, src, n), dstBuf.data() + da);
    ::memcpy(refBuf.data() + da, src, n);
    ASSERT_EQ(dstBuf, refBuf) << "memcpy n=" << n;
    int byte = int(rng() % 256);
    velmo::memset(dstBuf.data() + da, byte, n);
    ::memset(refBuf.data() + da, byte, n);
    ASSERT_EQ(dstBuf, refBuf) << "memset n=" << n;
    // Overlapping moves.
    size_t shift = rng() % 40;
    if (n > shift) {
      std::vector<unsigned char> a(srcBuf), b(srcBuf);
      velmo::memmove(a.data() + sa + shift, a.data() + sa, n - shift);
      ::memmove(b.data() + sa + shift, b.data() + sa, n - shift);
      ASSERT_EQ(a, b) << "memmove up n=" << n;
      velmo::memmove(a.data() + sa, a.data() + sa + shift, n - shift);
      ::memmove(b.data() + sa, b.data() + sa + shift, n - shift);
      ASSERT_EQ(a, b) << "memmove down n=" << n;
    }
    // Comparisons.
    ::memcpy(dstBuf.data() + da, src, n + 16);
    if (n && rng() % 2) dstBuf[da + rng() % n] = (unsigned char)rng();
    ASSERT_EQ(velmo::memcmp(src, dstBuf.data() + da, n), Sign(::memcmp(src, dstBuf.data() + da, n)));
    int c = int(src[n ? rng() % n : 0]);
    ASSERT_EQ(velmo::memchr(src, c, n), ::memchr(src, c, n));
    src[n] = 0;
    dstBuf[da + n] = 0;
    auto* s = reinterpret_cast<const char*>(src);
    auto* t = reinterpret_cast<const char*>(dstBuf.data() + da);
    ASSERT_EQ(velmo::strlen(s), ::strlen(s));
    size_t max = rng() % (n + 20);
    ASSERT_EQ(velmo::strnlen(s, max), ::strnlen(s, max));
    ASSERT_EQ(velmo::strcmp(s, t), Sign(::strcmp(s, t)));
    ASSERT_EQ(velmo::strncmp(s, t, max), Sign(::strncmp(s, t, max)));
    ASSERT_EQ(Sign(velmo::strcasecmp(s, t)), Sign(::strcasecmp(s, t)));
    ASSERT_EQ(velmo::strchr(s, c), ::strchr(s, c));
    ASSERT_EQ(velmo::strrchr(s, c), ::strrchr(s, c));
    ASSERT_EQ(velmo::strchr(s, 0), ::strchr(s, 0));
    ASSERT_EQ(velmo::strrchr(s, 0), ::strrchr(s, 0));
    ASSERT_EQ(velmo::strpbrk(s, "c\x81"), ::strpbrk(s, "c\x81"));
    size_t m = 1 + rng() % 12;
    size_t at = n > m ? rng() % (n - m) : 0;
    std::string needle = n >= m ? std::string(s + at, m) : std::string("ab");
    if (rng() % 3 == 0 && !needle.empty()) needle.back() = char(needle.back() ^ 1);
    ASSERT_EQ(velmo::strstr(s, needle.c_str()), ::strstr(s, needle.c_str())) << "strstr";
    ASSERT_EQ(velmo::MemSearch(src, n, needle.data(), needle.size()), ::memmem(src, n, needle.data(), needle.size()));
  }
}

TEST(MemStrGlibc, RandomBuffersAllAlignments) { RandomBuffers(12345, 16); }

// Alignments 0-31 on the path the processor selects, then on the baseline.
TEST(MemStrGlibc, RandomBuffersWideAlignments) { RandomBuffers(999, 32); }

TEST(MemStrGlibc, RandomBuffersBaselinePaths) {
  BaselineScope baseline(true);
  RandomBuffers(4242, 32);
}

TEST(MemStrGlibc, PeriodicNeedles) {
  std::mt19937 rng(77);
  for (int round = 0; round < 2000; round++) {
    std::string unit;
    for (size_t i = 0, k = 1 + rng() % 4; i < k; i++) unit += char('a' + rng() % 2);
    std::string needle;
    for (size_t i = 0, k = 2 + rng() % 6; i < k; i++) needle += unit;
    needle = needle.substr(0, needle.size() - rng() % unit.size());
    std::string hay;
    while (hay.size() < 600) {
      hay += unit;
      if (rng() % 5 == 0) hay += char('a' + rng() % 3);
    }
    ASSERT_EQ(velmo::MemSearch(hay.data(), hay.size(), needle.data(), needle.size()),
              ::memmem(hay.data(), hay.size(), needle.data(), needle.size()))
        << hay << " / " << needle;
    ASSERT_EQ(velmo::strstr(hay.c_str(), needle.c_str()), ::strstr(hay.c_str(), needle.c_str()));
  }
}

void NoReadPastGuard() {
  GuardedBuffer g;
  for (size_t n = 0; n <= 600; n++) {
    // A string whose NUL is the last accessible byte.
    unsigned char* p = g.Tail(n + 1);
    for (size_t i = 0; i < n; i++) p[i] = (unsigned char)('a' + i % 7);
    p[n] = 0;
    auto* s = reinterpret_cast<const char*>(p);
    ASSERT_EQ(velmo::strlen(s), n);
    ASSERT_EQ(velmo::strnlen(s, n + 100), n);
    ASSERT_EQ(velmo::strchr(s, 'z'), nullptr);
    ASSERT_EQ(velmo::strchr(s, 0), s + n);
    ASSERT_EQ(velmo::strrchr(s, 0), s + n);
    ASSERT_EQ(velmo::strrchr(s, 'z'), nullptr);
    ASSERT_EQ(velmo::strrchr(s, 'a'), ::strrchr(s, 'a'));
    ASSERT_EQ(velmo::strcmp(s, s), 0);
    std::string copy(s);
    ASSERT_EQ(velmo::strcmp(s, copy.c_str()), 0);
    ASSERT_EQ(velmo::strcmp(copy.c_str(), s), 0);
    ASSERT_EQ(velmo::strncmp(s, copy.c_str(), n + 50), 0);
    ASSERT_EQ(velmo::strstr(s, "gz"), nullptr);
    ASSERT_EQ(velmo::strstr(s, "zzzzzzzzzzzzzzzzzzzzzz"), nullptr);
    // Counted data ending at the page end.
    unsigned char* d = g.Tail(n);
    for (size_t i = 0; i < n; i++) d[i] = (unsigned char)('a' + i % 7);
    ASSERT_EQ(velmo::memchr(d, 'z', n), nullptr);
    ASSERT_EQ(velmo::memcmp(d, d + 0, n), 0);
    std::vector<unsigned char> other(d, d + n);
    ASSERT_EQ(velmo::memcmp(d, other.data(), n), 0);
    ASSERT_EQ(velmo::MemSearch(d, n, "gz", 2), nullptr);
    ASSERT_EQ(velmo::MemSearch(d, n, "gfedcba", 7), nullptr);
  }
}

TEST(MemStrGlibc, NoReadPastAGuardPage) { NoReadPastGuard(); }

TEST(MemStrGlibc, NoReadPastAGuardPageBaselinePaths) {
  BaselineScope baseline(true);
  NoReadPastGuard();
}
