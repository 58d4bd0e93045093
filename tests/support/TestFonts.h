// Test fonts from the Debian DejaVu package, reached through the Z: drive in
// the Windows build under wine. Loaded once per program and never freed.
#pragma once
#include <string>

#include "VTrueType.h"

namespace velmo_test {

// /usr/share/fonts/truetype/dejavu/<file> at pixelSize; null when missing.
inline velmo::VTrueType* LoadDejaVu(const char* file, float pixelSize) {
  velmo::VTrueType* font = new velmo::VTrueType();
  for (const char* prefix : {"", "Z:"}) {
    const std::string path = std::string(prefix) + "/usr/share/fonts/truetype/dejavu/" + file;
    if (font->LoadFile(path.c_str(), 0, pixelSize)) return font;
  }
  delete font;
  return nullptr;
}

}  // namespace velmo_test
