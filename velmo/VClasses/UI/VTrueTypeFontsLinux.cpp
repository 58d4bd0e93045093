// The system font lists of the Linux build: the distribution's DejaVu and
// Liberation faces stand in for the UI font, WenQuanYi Micro Hei (TrueType
// outlines) for CJK and Noto Color Emoji for emoji.
#include "VTrueType.h"

namespace velmo {
namespace {

const VSystemFontEntry kPrimary[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 0},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0, 0},
};
const VSystemFontEntry kCjk[] = {
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, 0},
};
const VSystemFontEntry kEmoji[] = {
    {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 0, 0},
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

}  // namespace velmo
