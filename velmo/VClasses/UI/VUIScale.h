// The process-wide UI scale: device pixels per logical pixel for fonts
// loaded afterwards. UI thread.
#pragma once

namespace velmo {

// Stores scale clamped to 1..4 (a value that is not a number stores 1).
void SetUiScale(float scale);
float GetUiScale();

}  // namespace velmo
