#include "VTexture.h"

extern "C" void* glXGetCurrentContext(void);

namespace velmo {

bool GLContextIsCurrent() { return glXGetCurrentContext() != nullptr; }

}  // namespace velmo
