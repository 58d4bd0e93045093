// The system font lists of the Linux build: the distribution's DejaVu and
// Liberation faces stand in for the UI font, WenQuanYi Micro Hei (TrueType
// outlines) for CJK and Noto Color Emoji for emoji, each named below the
// distribution's folder of TrueType fonts.
#include "VTrueType.h"

namespace velmo {
namespace {

const VSystemFontEntry kPrimary[] = {
    {"dejavu/DejaVuSans.ttf", 0, 0},
    {"liberation2/LiberationSans-Regular.ttf", 0, 0},
};
const VSystemFontEntry kCjk[] = {
    {"wqy/wqy-microhei.ttc", 0, 0},
};
const VSystemFontEntry kEmoji[] = {
    {"noto/NotoColorEmoji.ttf", 0, 0},
};

}  // namespace

const VSystemFontEntry* SystemFontList(int list, int* count) {
  switch (list) {
    case 0: *count = 2; return kPrimary;
    case 1: *count = 1; return kCjk;
    case 2: *count = 1; return kEmoji;
    default: *count = 0; return nullptr;
  }
}

VString SystemFontFolder() { return VString("/usr/share/fonts/truetype"); }

VString SystemFontFile(const VString& folder, const char* file) {
  VString path(folder);
  if (!path.IsEmpty() && path.Data()[path.Length() - 1] != '/') path.Append('/');
  path.Append(file);
  return path;
}

}  // namespace velmo
