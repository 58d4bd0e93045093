// The control menu behind the "Mac 控制 ▾" toolbar button.
#include "VNCAppState.h"

namespace tavrix {

void OnControlMenu() {}

}  // namespace tavrix
