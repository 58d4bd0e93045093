#include "VUIScale.h"

namespace velmo {

namespace {
constinit float g_uiScale = 1.0f;
}

void SetUiScale(float scale) {
  if (!(scale >= 1.0f)) scale = 1.0f;  // also catches NaN
  if (scale > 4.0f) scale = 4.0f;
  g_uiScale = scale;
}

float GetUiScale() { return g_uiScale; }

}  // namespace velmo
