// Keyboard and mouse events as the window layer delivers them to a text
// field: key down with modifiers, one UTF-16 unit as a character, a mouse
// event at a point.
#pragma once
#include "VUIEvent.h"

namespace velmo_test {

inline velmo::VUIEvent Key(int vk, int mods = 0) {
  velmo::VUIEvent e;
  e.type = velmo::Event_KeyDown;
  e.button = vk;
  e.modifiers = mods;
  return e;
}

inline velmo::VUIEvent Char(int unit) {
  velmo::VUIEvent e;
  e.type = velmo::Event_Char;
  e.charCode = unit;
  return e;
}

inline velmo::VUIEvent Mouse(int type, int x, int y, int button) {
  velmo::VUIEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

}  // namespace velmo_test
