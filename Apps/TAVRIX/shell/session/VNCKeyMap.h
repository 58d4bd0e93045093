// Local keyboard input to X11 keysyms and RFB KeyEvent sequences. A key-event
// sequence is a VBytes of concatenated 8-byte KeyEvent messages.
//
// Key-map modes (how the Windows modifier keys are sent):
//   0  Ctrl acts as the Mac Command key (Meta), the Windows key as Control
//   1  Ctrl stays Control; Alt is sent as Command, the Windows key as Option
//   2  Windows meanings (Control, Alt, Super)
#pragma once
#include <stdint.h>

#include "VBytes.h"
#include "VString.h"

namespace tavrix {

enum KeyMapMode : int32_t {
  KeyMap_CtrlAsCommand = 0,
  KeyMap_ByPosition = 1,
  KeyMap_Windows = 2,
};

// Shortcut numbers 0..11; the sequence is empty for any other number.
inline constexpr int kShortcutCount = 12;
velmo::VBytes ShortcutKeySequence(int shortcut);
// Types the first 16384 bytes of a UTF-8 text; empty for an empty text.
velmo::VBytes TextToKeyEvents(const velmo::VString& text);
// 0 when the key is not sent. keypad: the key sits on the numeric keypad
// (the window's Mod_Keypad), which tells keypad Enter from Return.
uint32_t VirtualKeyToKeysym(int virtualKey, bool shift, int keyMapMode, bool capsLock,
                            bool otherModifier, bool keypad);
// 0 when the character is not sent.
uint32_t CharToKeysym(uint32_t character);

}  // namespace tavrix
