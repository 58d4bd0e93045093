// Thin layer between the framework and the operating system: clocks, CPU
// features, the system random generator and the other kernel services the
// rest of the runtime uses instead of calling the system directly.
// All texts at this interface are UTF-8.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// CPU feature bit numbers for CpuHasFeature (bit 0 only marks that detection ran).
enum CpuFeature : uint32_t {
  CpuFeature_SSSE3 = 1,
  CpuFeature_SSE42 = 2,
  CpuFeature_AVX2 = 3,
  CpuFeature_PCLMULQDQ = 4,
  CpuFeature_SSE41 = 5,
  CpuFeature_AESNI = 6,
  CpuFeature_SHA = 7,
  CpuFeature_AVX = 8,
  CpuFeature_AVX512F = 9,
  CpuFeature_AVX512BW = 10,
  CpuFeature_AVX512VL = 11,
  CpuFeature_VAES = 12,
  CpuFeature_VPCLMULQDQ = 13,
  CpuFeature_BMI2 = 14,
  CpuFeature_ADX = 15,
};

// True when the processor (and the system, for the vector-state features)
// supports the feature; false for bits outside 1..15. Detection runs once.
bool CpuHasFeature(uint32_t bit);
// Feature test of a second hardware family (bits 1..6); never filled on
// x86-64, so always false.
bool CpuHasAltFeature(uint32_t bit);

// Milliseconds / nanoseconds of the monotonic clock; 0 when it is unusable.
uint64_t OsMonotonicMs();
int64_t OsMonotonicNs();

// Fills count bytes from the system's preferred random generator. False for
// a null buffer, count <= 0 or a failing generator.
bool OsRandomFill(void* buffer, int count);

}  // namespace velmo
