// VTheme: the colours and metrics from which every toolkit control paints
// itself. Exactly one theme is current; controls fetch it with Current() at
// the start of each paint and cache nothing, so installing another theme
// restyles the whole interface on the next frame. Four preset builders: a
// dark and a light preset derived from a 15-entry base palette (the ones the
// viewer uses), and a built-in dark and light preset given by their roles.
// UI thread only.
#pragma once
#include "VColor.h"

namespace velmo {

// Colour roles (indices into VTheme::roles).
enum ThemeRole : int {
  Role_WindowBackground = 0,
  Role_Border = 1,
  Role_Accent = 2,
  Role_Text = 3,
  Role_TextSecondary = 4,
  Role_SpareText = 5,
  Role_TextDisabled = 6,
  Role_ButtonFill = 7,
  Role_ButtonHoverFill = 8,
  Role_ButtonPressedFill = 9,
  Role_SpareBorder = 10,
  Role_SpareControlAlt = 11,
  Role_EditFill = 12,
  Role_EditText = 13,
  Role_EditCaret = 14,
  Role_EditSelection = 15,
  Role_SpareControl = 16,
  Role_SpareControlHover = 17,
  Role_SpareAccent = 18,
  Role_ScrollTrack = 19,
  Role_ScrollThumb = 20,
  Role_ScrollThumbDragged = 21,
  Role_PopupFill = 22,
  Role_RowSelected = 23,
  Role_RowHover = 24,
  Role_PopupBorder = 25,
  Role_PopupShadow = 26,
  Role_ComboFill = 27,
  Role_ComboHoverFill = 28,
  Role_ComboOpenFill = 29,
  Role_ComboArrow = 30,
  kThemeRoleCount = 31,
};

// Base palette entries (indices into VTheme::palette).
enum ThemePalette : int {
  Palette_BaseBackground = 0,
  Palette_BaseSurface = 1,
  Palette_BaseControl = 2,
  Palette_BaseControlHover = 3,
  Palette_BaseControlAlt = 4,
  Palette_BaseOutline = 5,
  Palette_BaseText = 6,
  Palette_BaseTextMuted = 7,
  Palette_BaseTextDisabled = 8,
  Palette_BaseAccent = 9,
  Palette_BaseAccentSoft = 10,    // accent at alpha 0.16
  Palette_BaseAccentMedium = 11,  // accent at alpha 0.38
  Palette_BaseAccentLight = 12,   // a light tint of the accent
  Palette_BaseOnAccent = 13,      // white
  Palette_BaseBackgroundAlt = 14,
  kThemePaletteCount = 15,
};

class VTheme {
 public:
  // Every role and palette entry opaque black; metrics at their defaults.
  VTheme();

  // The current theme; never null (the built-in default until one is set).
  static VTheme* Current();
  // Makes theme current (not copied: the caller keeps it alive while it is
  // current); null makes the built-in default current again.
  static void SetCurrent(VTheme* theme);

  // Accent and its variants: palette 9 to 13, roles 2, 15, 18, 23.
  void SetAccent(VColor accent);
  // Radii, spacing, reserved floats, shadow, widths and font sizes to their
  // reset values (cornerRadius and the reserved scales are kept).
  void ResetMetrics();
  // ResetMetrics, then every role from its palette source.
  void DerivePalette();
  // ResetMetrics, then the palette from the roles (built-in presets).
  void SyncPaletteFromRoles();

  void InitDark();
  void InitLight();
  void InitBuiltinDark();
  void InitBuiltinLight();

  const VColor& Role(int index) const { return roles[index < 0 || index >= kThemeRoleCount ? 0 : index]; }

  // Each entry also by its name.
  union {
    VColor roles[kThemeRoleCount];
    struct {
      VColor windowBackground;
      VColor border;
      VColor accent;
      VColor text;
      VColor textSecondary;
      VColor spareText;
      VColor textDisabled;
      VColor buttonFill;
      VColor buttonHoverFill;
      VColor buttonPressedFill;
      VColor spareBorder;
      VColor spareControlAlt;
      VColor editFill;
      VColor editText;
      VColor editCaret;
      VColor editSelection;
      VColor spareControl;
      VColor spareControlHover;
      VColor spareAccent;
      VColor scrollTrack;
      VColor scrollThumb;
      VColor scrollThumbDragged;
      VColor popupFill;
      VColor rowSelected;
      VColor rowHover;
      VColor popupBorder;
      VColor popupShadow;
      VColor comboFill;
      VColor comboHoverFill;
      VColor comboOpenFill;
      VColor comboArrow;
    };
  };
  // Each entry also by its name.
  union {
    VColor palette[kThemePaletteCount];
    struct {
      VColor baseBackground;
      VColor baseSurface;
      VColor baseControl;
      VColor baseControlHover;
      VColor baseControlAlt;
      VColor baseOutline;
      VColor baseText;
      VColor baseTextMuted;
      VColor baseTextDisabled;
      VColor baseAccent;
      VColor baseAccentSoft;
      VColor baseAccentMedium;
      VColor baseAccentLight;
      VColor baseOnAccent;
      VColor baseBackgroundAlt;
    };
  };
  float cornerRadius = 4.0f;
  float reservedScale1 = 1.0f;
  float reservedScale2 = 1.0f;
  int radiusSmall = 4;
  int radiusMedium = 8;
  int radiusLarge = 12;
  int spaceXs = 4;
  int spaceSm = 8;
  int spaceMd = 12;
  int spaceLg = 16;
  int spaceXl = 24;
  float reservedFloats[8] = {1.0f, 2.0f, 4.0f, 1.0f, 8.0f, 2.0f, 16.0f, 4.0f};
  VColor shadowColor = VColor{0.0f, 0.0f, 0.0f, 1.0f};
  int widthSmall = 120;
  int widthMedium = 200;
  int widthLarge = 320;
  int fontSizeSmall = 13;
  int fontSizeBody = 16;
  int fontSizeTitle = 20;
  int fontSizeHeading = 28;
};

}  // namespace velmo
