// AV1 deblocking loop filter.
#include "VAv1PostFilter.h"
#include "VAv1State.h"

namespace velmo {

void Av1LoopFilterFrame(Av1CodecState* s) { (void)s; }

}  // namespace velmo
