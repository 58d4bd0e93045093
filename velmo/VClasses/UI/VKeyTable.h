// The one table between Windows virtual-key codes and X KeySyms, used by the
// X window layer to turn key events into virtual keys and by code that sends
// keys to a remote X-style desktop, and the reading of a Windows key
// message, so that both window layers report a key the same way.
#pragma once
#include <stdint.h>

namespace velmo {

// Virtual-key code of a KeySym (letters and digits by their unshifted KeySym;
// the modifier KeySyms give the sided codes VK_LSHIFT..VK_RMENU, Meta as
// Alt and ISO_Level3_Shift as right Alt); 0 when the table has no entry.
int VirtualKeyFromKeySym(uint32_t keysym);
// The KeySym of a virtual-key code (lower-case letters, unshifted digits,
// the left key for the generic VK_SHIFT / VK_CONTROL / VK_MENU); 0 when the
// table has no entry.
uint32_t KeySymFromVirtualKey(int vk);
// True for the KeySyms of the numeric keypad (KP_Space to KP_Equal).
bool IsKeypadKeySym(uint32_t keysym);
// The key of a Windows key message from its virtual-key code (wParam) and
// key data (lParam): VK_SHIFT, VK_CONTROL and VK_MENU become the sided
// codes VK_LSHIFT..VK_RMENU, other codes stay; *keypad tells whether the key
// sits on the numeric keypad (keypad Enter is VK_RETURN with the
// extended-key flag). The virtual key and the keypad flag then match what
// VirtualKeyFromKeySym and IsKeypadKeySym give for the same key under X.
int VirtualKeyFromWindowsKey(int virtualKey, uint32_t keyData, bool* keypad);

}  // namespace velmo
