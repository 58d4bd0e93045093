// Cross-checks with gzip, python's zlib and gzip modules, and the peak
// allocation of a decompression bomb (tools used as oracles only).
// velmo-test-libs: z
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <fstream>
#include <string>
#include "DeflateTestUtil.h"
#include "VInflate.h"
#include "VZlib.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#define VELMO_HAVE_ALLOC_HOOKS 1
#endif

using namespace velmo;
using deflate_test::Sample;
using deflate_test::ToVec;

namespace {

std::string TempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/velmo_zlib_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char*)data.data(), (std::streamsize)data.size());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Shell(const std::string& cmd) {
  int r = system(cmd.c_str());
  return r != -1 && WIFEXITED(r) && WEXITSTATUS(r) == 0;
}

bool HavePython() { return Shell("/usr/bin/python3 -c 'import zlib, gzip' >/dev/null 2>&1"); }

}  // namespace

TEST(ZlibTools, GzipCommandWithName) {
  if (!Shell("command -v gzip >/dev/null 2>&1")) GTEST_SKIP() << "gzip not installed";
  std::vector<uint8_t> data = Sample(50000, 1, 77);
  std::string in = TempPath("named.txt");
  WriteFile(in, data);
  ASSERT_TRUE(Shell("gzip -c -N '" + in + "' > '" + in + ".gz'"));
  std::vector<uint8_t> gz = ReadFile(in + ".gz");
  ASSERT_TRUE(gz.size() > 18 && (gz[3] & 0x08));  // FNAME set
  EXPECT_EQ(ToVec(GzipDecompress(gz.data(), (int)gz.size(), 0)), data);

  // Two members: gzip reads both, we take the trailer from the end and fail.
  std::vector<uint8_t> two = gz;
  std::vector<uint8_t> tail = Sample(1000, 1, 78);
  WriteFile(in, tail);
  ASSERT_TRUE(Shell("gzip -c '" + in + "' > '" + in + ".gz'"));
  std::vector<uint8_t> second = ReadFile(in + ".gz");
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(GzipDecompress(two.data(), (int)two.size(), 0).Size(), 0u);

  // Our zlib output read back by python-free means: gzip -t on a wrapped stream is not
  // applicable; the zlib oracle test covers that direction.
  unlink(in.c_str());
  unlink((in + ".gz").c_str());
}

TEST(ZlibTools, PythonGzipAndStreams) {
  if (!HavePython()) GTEST_SKIP() << "python3 not installed";
  std::string dir = TempPath("py");
  ASSERT_TRUE(Shell("mkdir -p '" + dir + "'"));
  // python writes: a gzip member with a name and mtime, and two streams of
  // segments flushed with Z_SYNC_FLUSH and Z_FULL_FLUSH, each segment in its
  // own file next to its plain text.
  std::string script = dir + "/gen.py";
  {
    std::ofstream f(script);
    f << "import gzip, zlib, random, sys, os\n"
         "d = sys.argv[1]\n"
         "r = random.Random(5)\n"
         "hist = bytearray()\n"
         "segs = []\n"
         "for i in range(200):\n"
         "    n = r.randint(1, 70000 if r.random() < 0.05 else 1500)\n"
         "    s = bytearray()\n"
         "    while len(s) < n:\n"
         "        if hist and r.random() < 0.75:\n"
         "            back = r.randint(1, min(len(hist), 32768))\n"
         "            for _ in range(r.randint(3, 200)):\n"
         "                if len(s) >= n: break\n"
         "                b = hist[-back]; s.append(b); hist.append(b)\n"
         "        else:\n"
         "            b = r.randint(0, 63); s.append(b); hist.append(b)\n"
         "    segs.append(bytes(s))\n"
         "for mode, flush in (('sync', zlib.Z_SYNC_FLUSH), ('full', zlib.Z_FULL_FLUSH)):\n"
         "    c = zlib.compressobj(6)\n"
         "    for i, s in enumerate(segs):\n"
         "        z = c.compress(s) + c.flush(flush)\n"
         "        open(os.path.join(d, '%s_%03d.z' % (mode, i)), 'wb').write(z)\n"
         "        open(os.path.join(d, '%s_%03d.raw' % (mode, i)), 'wb').write(s)\n"
         "with open(os.path.join(d, 'member.gz'), 'wb') as f:\n"
         "    with gzip.GzipFile(filename='member.txt', mode='wb', fileobj=f, mtime=1234567890) as g:\n"
         "        g.write(b''.join(segs[:50]))\n"
         "open(os.path.join(d, 'member.raw'), 'wb').write(b''.join(segs[:50]))\n";
  }
  ASSERT_TRUE(Shell("/usr/bin/python3 '" + script + "' '" + dir + "'"));
  std::vector<uint8_t> gz = ReadFile(dir + "/member.gz");
  EXPECT_EQ(ToVec(GzipDecompress(gz.data(), (int)gz.size(), 0)), ReadFile(dir + "/member.raw"));
  for (const char* mode : {"sync", "full"}) {
    VZlibStream rx;
    for (int i = 0; i < 200; i++) {
      char name[64];
      snprintf(name, sizeof name, "/%s_%03d", mode, i);
      std::vector<uint8_t> z = ReadFile(dir + name + ".z");
      std::vector<uint8_t> raw = ReadFile(dir + name + ".raw");
      VBytes out;
      ASSERT_TRUE(rx.Inflate(z.data(), (int)z.size(), out, raw.size() + 1)) << mode << i;
      ASSERT_EQ(ToVec(out), raw) << mode << i;
    }
  }

  // Our stream into python's decompressobj, segment by segment.
  VZlibStream tx;
  auto segs = Sample(200000, 2, 9);
  std::vector<uint8_t> all;
  std::string list;
  for (int i = 0; i < 100; i++) {
    size_t a = (size_t)i * 2000, n = 1 + (size_t)(i * 37) % 2000;
    VBytes in(segs.data() + a, (uint32_t)n), out;
    ASSERT_TRUE(tx.Deflate(in, out));
    char name[64];
    snprintf(name, sizeof name, "/ours_%03d", i);
    WriteFile(dir + name + ".z", ToVec(out));
    WriteFile(dir + name + ".raw", std::vector<uint8_t>(segs.data() + a, segs.data() + a + n));
  }
  std::string check = dir + "/check.py";
  {
    std::ofstream f(check);
    f << "import zlib, sys, os\n"
         "d = sys.argv[1]\n"
         "o = zlib.decompressobj()\n"
         "for i in range(100):\n"
         "    z = open(os.path.join(d, 'ours_%03d.z' % i), 'rb').read()\n"
         "    raw = open(os.path.join(d, 'ours_%03d.raw' % i), 'rb').read()\n"
         "    if o.decompress(z) != raw: sys.exit(1)\n";
  }
  EXPECT_TRUE(Shell("/usr/bin/python3 '" + check + "' '" + dir + "'"));
  Shell("rm -rf '" + dir + "'");
}

#ifdef VELMO_HAVE_ALLOC_HOOKS
namespace {
size_t g_live = 0, g_peak = 0, g_largest = 0;
bool g_tracking = false;
void OnMalloc(const volatile void*, size_t size) {
  if (!g_tracking) return;
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
  if (size > g_largest) g_largest = size;
}
void OnFree(const volatile void* p) {
  if (!g_tracking || !p) return;
  size_t size = __sanitizer_get_allocated_size(p);
  g_live = size < g_live ? g_live - size : 0;
}
}  // namespace
#endif

TEST(ZlibTools, ZeroBombStaysWithinTheCap) {
#ifndef VELMO_HAVE_ALLOC_HOOKS
  GTEST_SKIP() << "allocation hooks need the AddressSanitizer build";
#else
  // 100 MiB of zeros through zlib at level 9: about 100 KB of input.
  std::vector<uint8_t> zeros(100u << 20, 0);
  std::vector<uint8_t> z(compressBound(zeros.size()));
  uLongf zl = z.size();
  ASSERT_EQ(compress2(z.data(), &zl, zeros.data(), zeros.size(), 9), Z_OK);
  z.resize(zl);
  zeros.clear();
  zeros.shrink_to_fit();
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  g_live = g_peak = g_largest = 0;
  g_tracking = true;
  VBytes out = ZlibDecompress(z.data(), (int)z.size(), 1 << 20);
  bool ok = false;
  InflateStatus st;
  VBytes raw = InflateCoreDetailed(z.data() + 2, (int)z.size() - 6, 1 << 20, nullptr, 0, false,
                                   &ok, &st, false);
  g_tracking = false;
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(st, InflateStatus_OutputLimit);
  // No array beyond the cap (plus its header); while the array grows the
  // old one and the new one live together, so the peak stays below twice
  // the cap.
  EXPECT_LE(g_largest, (1u << 20) + 64);
  EXPECT_LE(g_peak, (2u << 20));
#endif
}
