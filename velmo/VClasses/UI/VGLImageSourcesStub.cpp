// Placeholder sources for the image-filter and NV12 programs: without them
// the renderer runs without those two programs (their operations fall back).
// The image-program code replaces this file with the real sources.
#include "VGLRenderer.h"

namespace velmo {

const char* GLFilterFragmentSource() { return nullptr; }
const char* GLNV12FragmentSource() { return nullptr; }

}  // namespace velmo
