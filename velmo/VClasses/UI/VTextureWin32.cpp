#include <windows.h>

#include "VTexture.h"

namespace velmo {

bool GLContextIsCurrent() { return wglGetCurrentContext() != nullptr; }

}  // namespace velmo
