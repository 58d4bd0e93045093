// CPU feature detection. CPUID and XGETBV are the same instructions on every
// x86-64 system, so this file serves both builds.
#include "VOsLayer.h"
#include <cpuid.h>

#include "VCrtSimd.h"

namespace velmo {
namespace {

// Bit 0 set once detection has run. The first calls may race; each
// computes the same word and only the first one's store lands, so a word the
// test hook put there is never overwritten by a late detection.
uint32_t g_cpuFeatures = 0;
uint32_t g_cpuAltFeatures = 0;
#ifdef VELMO_TEST_HOOKS
bool g_cpuForceScalar = false;
#endif

void CpuId(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
}

uint64_t ReadXcr0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

uint32_t DetectCpuFeatures() {
  uint32_t word = 1;
  uint32_t r[4];
  CpuId(0, 0, r);
  uint32_t maxLeaf = r[0];
  if (maxLeaf < 1) return word;
  CpuId(1, 0, r);
  const uint32_t ecx1 = r[2], edx1 = r[3];
  const bool base = (edx1 & (1u << 24)) && (edx1 & (1u << 26));  // FXSR and SSE2
  uint64_t xcr0 = 0;
  if (ecx1 & (1u << 27)) xcr0 = ReadXcr0();                       // OSXSAVE
  const bool ymmSaved = (xcr0 & 6) == 6;
  const bool zmmSaved = (xcr0 & 0xE0) == 0xE0;
  const bool avx = (ecx1 & (1u << 28)) && (ecx1 & (1u << 27)) && ymmSaved;
  if (base) {
    if (ecx1 & (1u << 9)) word |= 1u << CpuFeature_SSSE3;
    if (ecx1 & (1u << 20)) word |= 1u << CpuFeature_SSE42;
    if (ecx1 & (1u << 1)) word |= 1u << CpuFeature_PCLMULQDQ;
    if (ecx1 & (1u << 19)) word |= 1u << CpuFeature_SSE41;
    if (ecx1 & (1u << 25)) word |= 1u << CpuFeature_AESNI;
  }
  if (avx) word |= 1u << CpuFeature_AVX;
  if (maxLeaf >= 7) {
    CpuId(7, 0, r);
    const uint32_t ebx7 = r[1], ecx7 = r[2];
    if (avx && (ebx7 & (1u << 5))) word |= 1u << CpuFeature_AVX2;
    if (base && (ebx7 & (1u << 29))) word |= 1u << CpuFeature_SHA;
    const bool avx512 = avx && zmmSaved;
    if (avx512 && (ebx7 & (1u << 16))) {
      word |= 1u << CpuFeature_AVX512F;
      if (ebx7 & (1u << 30)) word |= 1u << CpuFeature_AVX512BW;
      if (ebx7 & (1u << 31)) word |= 1u << CpuFeature_AVX512VL;
    }
    if (avx && (ecx7 & (1u << 9))) word |= 1u << CpuFeature_VAES;
    if (avx && (ecx7 & (1u << 10))) word |= 1u << CpuFeature_VPCLMULQDQ;
    if (ebx7 & (1u << 8)) word |= 1u << CpuFeature_BMI2;
    if (ebx7 & (1u << 19)) word |= 1u << CpuFeature_ADX;
  }
  return word;
}

}  // namespace

bool CpuHasFeature(uint32_t bit) {
  if (bit < 1 || bit > 15) return false;
  uint32_t word = __atomic_load_n(&g_cpuFeatures, __ATOMIC_RELAXED);
  if (!word) {
    uint32_t expected = 0;
    word = DetectCpuFeatures();
    if (!__atomic_compare_exchange_n(&g_cpuFeatures, &expected, word, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      word = expected;
  }
  return (word >> bit) & 1;
}

#ifdef VELMO_TEST_HOOKS
// The hook replaces the cached word itself (1: detection ran, nothing found;
// 0: not detected yet), so CpuHasFeature costs the same relaxed load whether
// it is on or off.
// The byte-string functions of the C runtime cache their choice apart; it is
// forgotten here so that their next call decides again.
void CpuTestForceScalar(bool on) {
  __atomic_store_n(&g_cpuForceScalar, on, __ATOMIC_RELAXED);
  __atomic_store_n(&g_cpuFeatures, on ? 1u : 0u, __ATOMIC_RELAXED);
  __atomic_store_n(&crt::gCrtAvx2, -1, __ATOMIC_RELAXED);
}

bool CpuTestScalarForced() { return __atomic_load_n(&g_cpuForceScalar, __ATOMIC_RELAXED); }
#endif

bool CpuHasAltFeature(uint32_t bit) {
  // The first call only sets the detected mark; no bit is ever filled here.
  if (!__atomic_load_n(&g_cpuAltFeatures, __ATOMIC_RELAXED))
    __atomic_store_n(&g_cpuAltFeatures, 1u, __ATOMIC_RELAXED);
  return false;
}

}  // namespace velmo
