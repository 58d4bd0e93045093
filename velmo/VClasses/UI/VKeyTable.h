// The one table between Windows virtual-key codes and X KeySyms, used by the
// X window layer to turn key events into virtual keys and by code that sends
// keys to a remote X-style desktop.
#pragma once
#include <stdint.h>

namespace velmo {

// Virtual-key code of a KeySym (letters and digits by their unshifted KeySym;
// modifier KeySyms give the generic VK_SHIFT / VK_CONTROL / VK_MENU); 0 when
// the table has no entry.
int VirtualKeyFromKeySym(uint32_t keysym);
// The KeySym of a virtual-key code (lower-case letters, unshifted digits,
// the left variant of a modifier); 0 when the table has no entry.
uint32_t KeySymFromVirtualKey(int vk);

}  // namespace velmo
