// Processor-feature predicates of the cryptographic code. Each is a fixed
// combination of the runtime's feature bits, evaluated on every call.
#include "VCryptoCore.h"

#include "VOsLayer.h"

namespace velmo {

#ifdef VELMO_TEST_HOOKS
static uint32_t gTestClearedFeatures;

void CpuTestClearFeatures(uint32_t mask) { __atomic_store_n(&gTestClearedFeatures, mask, __ATOMIC_RELAXED); }
#endif

static bool HasFeature(uint32_t bit) {
#ifdef VELMO_TEST_HOOKS
  if ((__atomic_load_n(&gTestClearedFeatures, __ATOMIC_RELAXED) >> bit) & 1) return false;
#endif
  return CpuHasFeature(bit);
}

bool CpuHasAesNi() { return HasFeature(6); }
bool CpuHasPclmul() { return HasFeature(4); }
bool CpuHasShaNi() { return HasFeature(7) && HasFeature(1) && HasFeature(5); }
bool CpuHasAvx2() { return HasFeature(3); }
bool CpuHasAvx512Vl() { return HasFeature(3) && HasFeature(9) && HasFeature(11); }
bool CpuHasSsse3() { return HasFeature(1); }
bool CpuHasBmi2Adx() { return HasFeature(14) && HasFeature(15); }

bool CpuHasAltAes() { return CpuHasAltFeature(1); }
bool CpuHasAltSha1() { return CpuHasAltFeature(2); }
bool CpuHasAltSha256() { return CpuHasAltFeature(3); }
bool CpuHasAltSha512() { return CpuHasAltFeature(4); }
bool CpuHasAltClmul() { return CpuHasAltFeature(6); }

}  // namespace velmo
