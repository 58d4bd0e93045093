// AV1 CDEF (constrained directional enhancement filter).
#include "VAv1PostFilter.h"
#include "VAv1State.h"
#include "VRuntime.h"

namespace velmo {

void Av1CdefFrame(Av1CodecState* s) {
  if (!s->filteredBuffers[0]) return;
  // The filter itself is not built yet: the frame goes on unfiltered.
  const int planes = s->seq.NumPlanes > 1 ? 3 : 1;
  if (s->UsesLr || s->use_superres) {
    for (int p = 0; p < planes; ++p)
      if (s->filteredBuffers[p])
        velmo::memcpy(s->filteredBuffers[p], s->frameBuffers[p],
                      size_t(s->planeStrides[p]) * size_t(s->planeRows[p]) * sizeof(uint16_t));
    return;
  }
  for (int p = 0; p < 3; ++p) {
    velmo::free(s->filteredBuffers[p]);
    s->filteredBuffers[p] = nullptr;
  }
}

}  // namespace velmo
