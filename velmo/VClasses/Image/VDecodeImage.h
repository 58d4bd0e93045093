// DecodeImage: the one generic decoding entry of the image-file classes.
// Recognises the format from the first bytes of the data (the name hint's
// extension decides only when no signature matches) and decodes the whole
// image to RGBA8, rows top-down.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "VBytes.h"
#include "VString.h"

namespace velmo {

// False for null data or outputs, fewer than 4 or more than 1 GiB of input,
// an unrecognised format or a decoding error; the outputs are then left
// unchanged. This build decodes PNG; other signatures answer false.
bool DecodeImage(const uint8_t* data, size_t length, VString nameHint, int* width, int* height,
                 VBytes* pixels);

}  // namespace velmo
