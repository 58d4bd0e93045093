// The system font lists of the Windows build.
#include "VTrueType.h"

namespace velmo {
namespace {

const VSystemFontEntry kPrimary[] = {
    {"C:\\Windows\\Fonts\\segoeui.ttf", 0, 0},
    {"C:\\Windows\\Fonts\\arial.ttf", 0, 0},
    {"C:\\Windows\\Fonts\\tahoma.ttf", 0, 0},
};
const VSystemFontEntry kCjk[] = {
    {"C:\\Windows\\Fonts\\msyh.ttc", 0, 0},
    {"C:\\Windows\\Fonts\\simsun.ttc", 0, 0},
    {"C:\\Windows\\Fonts\\malgun.ttf", 0, 0},
};
const VSystemFontEntry kEmoji[] = {
    {"C:\\Windows\\Fonts\\seguiemj.ttf", 0, 0},
};

}  // namespace

const VSystemFontEntry* SystemFontList(int list, int* count) {
  switch (list) {
    case 0: *count = 3; return kPrimary;
    case 1: *count = 3; return kCjk;
    case 2: *count = 1; return kEmoji;
    default: *count = 0; return nullptr;
  }
}

}  // namespace velmo
