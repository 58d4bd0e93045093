#include "VKeyTable.h"

namespace velmo {

namespace {

struct KeyPair {
  uint16_t vk;
  uint32_t keysym;
};

// Virtual-key codes (Windows "Virtual-Key Codes") against KeySym values
// (X11/keysymdef.h). Where several KeySyms share one key the first row of
// a virtual key is the one KeySymFromVirtualKey answers.
constexpr KeyPair kKeys[] = {
    {0x08, 0xff08},  // VK_BACK        BackSpace
    {0x09, 0xff09},  // VK_TAB         Tab
    {0x09, 0xfe20},  //                ISO_Left_Tab
    {0x0C, 0xff0b},  // VK_CLEAR       Clear
    {0x0C, 0xff9d},  //                KP_Begin
    {0x0D, 0xff0d},  // VK_RETURN      Return
    {0x0D, 0xff8d},  //                KP_Enter
    {0x13, 0xff13},  // VK_PAUSE       Pause
    {0x14, 0xffe5},  // VK_CAPITAL     Caps_Lock
    {0x1B, 0xff1b},  // VK_ESCAPE      Escape
    {0x20, 0x0020},  // VK_SPACE       space
    {0x21, 0xff55},  // VK_PRIOR       Prior (Page_Up)
    {0x21, 0xff9a},  //                KP_Prior
    {0x22, 0xff56},  // VK_NEXT        Next (Page_Down)
    {0x22, 0xff9b},  //                KP_Next
    {0x23, 0xff57},  // VK_END         End
    {0x23, 0xff9c},  //                KP_End
    {0x24, 0xff50},  // VK_HOME        Home
    {0x24, 0xff95},  //                KP_Home
    {0x25, 0xff51},  // VK_LEFT        Left
    {0x25, 0xff96},  //                KP_Left
    {0x26, 0xff52},  // VK_UP          Up
    {0x26, 0xff97},  //                KP_Up
    {0x27, 0xff53},  // VK_RIGHT       Right
    {0x27, 0xff98},  //                KP_Right
    {0x28, 0xff54},  // VK_DOWN        Down
    {0x28, 0xff99},  //                KP_Down
    {0x29, 0xff60},  // VK_SELECT      Select
    {0x2B, 0xff62},  // VK_EXECUTE     Execute
    {0x2C, 0xff61},  // VK_SNAPSHOT    Print (the Print Screen key)
    {0x2D, 0xff63},  // VK_INSERT      Insert
    {0x2D, 0xff9e},  //                KP_Insert
    {0x2E, 0xffff},  // VK_DELETE      Delete
    {0x2E, 0xff9f},  //                KP_Delete
    {0x2F, 0xff6a},  // VK_HELP        Help
    {0x5B, 0xffeb},  // VK_LWIN        Super_L
    {0x5C, 0xffec},  // VK_RWIN        Super_R
    {0x5D, 0xff67},  // VK_APPS        Menu
    {0x5F, 0x1008ff10},  // VK_SLEEP   XF86Standby
    {0x60, 0xffb0},  // VK_NUMPAD0     KP_0
    {0x61, 0xffb1},
    {0x62, 0xffb2},
    {0x63, 0xffb3},
    {0x64, 0xffb4},
    {0x65, 0xffb5},
    {0x66, 0xffb6},
    {0x67, 0xffb7},
    {0x68, 0xffb8},
    {0x69, 0xffb9},  // VK_NUMPAD9     KP_9
    {0x6A, 0xffaa},  // VK_MULTIPLY    KP_Multiply
    {0x6B, 0xffab},  // VK_ADD         KP_Add
    {0x6C, 0xffac},  // VK_SEPARATOR   KP_Separator
    {0x6D, 0xffad},  // VK_SUBTRACT    KP_Subtract
    {0x6E, 0xffae},  // VK_DECIMAL     KP_Decimal
    {0x6F, 0xffaf},  // VK_DIVIDE      KP_Divide
    {0x90, 0xff7f},  // VK_NUMLOCK     Num_Lock
    {0x91, 0xff14},  // VK_SCROLL      Scroll_Lock
    {0xA0, 0xffe1},  // VK_LSHIFT      Shift_L
    {0xA1, 0xffe2},  // VK_RSHIFT      Shift_R
    {0xA2, 0xffe3},  // VK_LCONTROL    Control_L
    {0xA3, 0xffe4},  // VK_RCONTROL    Control_R
    {0xA4, 0xffe9},  // VK_LMENU       Alt_L
    {0xA4, 0xffe7},  //                Meta_L
    {0xA5, 0xffea},  // VK_RMENU       Alt_R
    {0xA5, 0xffe8},  //                Meta_R
    {0xA5, 0xfe03},  //                ISO_Level3_Shift (AltGr, where the layout puts it on right Alt)
    {0xA6, 0x1008ff26},  // VK_BROWSER_BACK      XF86Back
    {0xA7, 0x1008ff27},  // VK_BROWSER_FORWARD   XF86Forward
    {0xA8, 0x1008ff29},  // VK_BROWSER_REFRESH   XF86Refresh
    {0xA9, 0x1008ff28},  // VK_BROWSER_STOP      XF86Stop
    {0xAA, 0x1008ff1b},  // VK_BROWSER_SEARCH    XF86Search
    {0xAB, 0x1008ff30},  // VK_BROWSER_FAVORITES XF86Favorites
    {0xAC, 0x1008ff18},  // VK_BROWSER_HOME      XF86HomePage
    {0xAD, 0x1008ff12},  // VK_VOLUME_MUTE       XF86AudioMute
    {0xAE, 0x1008ff11},  // VK_VOLUME_DOWN       XF86AudioLowerVolume
    {0xAF, 0x1008ff13},  // VK_VOLUME_UP         XF86AudioRaiseVolume
    {0xB0, 0x1008ff17},  // VK_MEDIA_NEXT_TRACK  XF86AudioNext
    {0xB1, 0x1008ff16},  // VK_MEDIA_PREV_TRACK  XF86AudioPrev
    {0xB2, 0x1008ff15},  // VK_MEDIA_STOP        XF86AudioStop
    {0xB3, 0x1008ff14},  // VK_MEDIA_PLAY_PAUSE  XF86AudioPlay
    {0xB4, 0x1008ff19},  // VK_LAUNCH_MAIL       XF86Mail
    {0xBA, 0x003b},  // VK_OEM_1       semicolon
    {0xBB, 0x003d},  // VK_OEM_PLUS    equal
    {0xBC, 0x002c},  // VK_OEM_COMMA   comma
    {0xBD, 0x002d},  // VK_OEM_MINUS   minus
    {0xBE, 0x002e},  // VK_OEM_PERIOD  period
    {0xBF, 0x002f},  // VK_OEM_2       slash
    {0xC0, 0x0060},  // VK_OEM_3       grave
    {0xDB, 0x005b},  // VK_OEM_4       bracketleft
    {0xDC, 0x005c},  // VK_OEM_5       backslash
    {0xDD, 0x005d},  // VK_OEM_6       bracketright
    {0xDE, 0x0027},  // VK_OEM_7       apostrophe
    {0xE2, 0x003c},  // VK_OEM_102     less (the extra key of 102-key boards)
};

}  // namespace

int VirtualKeyFromKeySym(uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return int(keysym - 'a' + 'A');
  if (keysym >= 'A' && keysym <= 'Z') return int(keysym);
  if (keysym >= '0' && keysym <= '9') return int(keysym);
  if (keysym >= 0xffbe && keysym <= 0xffd5) return int(0x70 + (keysym - 0xffbe));  // F1..F24
  for (const KeyPair& k : kKeys) {
    if (k.keysym == keysym) return k.vk;
  }
  return 0;
}

uint32_t KeySymFromVirtualKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return uint32_t(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return uint32_t(vk);
  if (vk >= 0x70 && vk <= 0x87) return uint32_t(0xffbe + (vk - 0x70));
  // The generic modifier codes name the left key.
  switch (vk) {
    case 0x10: return 0xffe1;  // VK_SHIFT
    case 0x11: return 0xffe3;  // VK_CONTROL
    case 0x12: return 0xffe9;  // VK_MENU
    default: break;
  }
  for (const KeyPair& k : kKeys) {
    if (k.vk == vk) return k.keysym;
  }
  return 0;
}

bool IsKeypadKeySym(uint32_t keysym) { return keysym >= 0xff80 && keysym <= 0xffbd; }  // KP_Space..KP_Equal

int VirtualKeyFromWindowsKey(int vk, uint32_t keyData, bool* keypad) {
  // WM_KEYDOWN's lParam: scan code in bits 16-23, the extended-key flag
  // (the E0 prefix of a set-1 scan code) in bit 24.
  const bool extended = (keyData & (1u << 24)) != 0;
  const uint32_t scancode = (keyData >> 16) & 0xff;
  bool pad = false;
  switch (vk) {
    case 0x10: vk = scancode == 0x36 ? 0xA1 : 0xA0; break;  // right Shift is 0x36, not extended
    case 0x11: vk = extended ? 0xA3 : 0xA2; break;
    case 0x12: vk = extended ? 0xA5 : 0xA4; break;
    case 0x0D: pad = extended; break;  // keypad Enter: E0 1C
    // With Num Lock off (or Shift held) the keypad sends the navigation
    // keys without the E0 prefix that the separate block has.
    case 0x0C: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28:
    case 0x2D: case 0x2E:
      pad = !extended;
      break;
    default: pad = vk >= 0x60 && vk <= 0x6F; break;  // VK_NUMPAD0..VK_DIVIDE
  }
  if (keypad) *keypad = pad;
  return vk;
}

}  // namespace velmo
