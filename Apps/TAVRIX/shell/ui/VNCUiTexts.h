// The UI text table: {Chinese source, English} pairs given to
// SetTranslationTable before the window is shown.
#pragma once
#include "VLanguage.h"

namespace tavrix {

using velmo::VTranslationEntry;

constexpr int kUiTextCount = 222;
extern const VTranslationEntry kUiTexts[kUiTextCount];

}  // namespace tavrix
