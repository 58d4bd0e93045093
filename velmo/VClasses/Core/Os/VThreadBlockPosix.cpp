// Per-thread block in the executable's own static TLS segment: no allocation,
// no lazy set-up, available from the first instruction of every thread.
#include "VThreadBlock.h"

namespace velmo {

__thread VThreadBlock gVelmoThreadBlock __attribute__((tls_model("initial-exec"))) = {
    0, 0, 0, 0, -1, {}, 0, 0, nullptr, nullptr, nullptr, 0, nullptr};

}  // namespace velmo
