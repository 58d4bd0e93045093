// Theme presets against the colour tables of the design, written as 8-bit
// components (palette presets) or as the decimal fractions (built-in ones).
#include <gtest/gtest.h>
#include "VTheme.h"

using namespace velmo;

namespace {

void ExpectColor(const VColor& c, float r, float g, float b, float a, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(c.r, r, 1e-6);
  EXPECT_NEAR(c.g, g, 1e-6);
  EXPECT_NEAR(c.b, b, 1e-6);
  EXPECT_NEAR(c.a, a, 1e-6);
}

void Expect8(const VColor& c, int r, int g, int b, float a, const char* what) {
  ExpectColor(c, r / 255.0f, g / 255.0f, b / 255.0f, a, what);
}

struct RoleCase {
  int role;
  int dark[3];
  int light[3];
  float alpha;
};

TEST(Theme, PalettePresetsDeriveRoles) {
  // Role <- palette source, with the palette values of both presets.
  const RoleCase cases[] = {
      {Role_WindowBackground, {21, 23, 26}, {236, 238, 241}, 1},
      {Role_Border, {58, 62, 68}, {212, 215, 221}, 1},
      {Role_Accent, {42, 111, 219}, {42, 111, 219}, 1},
      {Role_Text, {231, 233, 236}, {26, 28, 32}, 1},
      {Role_TextSecondary, {142, 147, 152}, {104, 107, 115}, 1},
      {Role_SpareText, {231, 233, 236}, {26, 28, 32}, 1},
      {Role_TextDisabled, {95, 100, 106}, {155, 158, 166}, 1},
      {Role_ButtonFill, {36, 39, 43}, {244, 245, 247}, 1},
      {Role_ButtonHoverFill, {43, 47, 52}, {232, 234, 238}, 1},
      {Role_ButtonPressedFill, {58, 62, 68}, {212, 215, 221}, 1},
      {Role_SpareControlAlt, {48, 51, 56}, {225, 227, 232}, 1},
      {Role_EditFill, {21, 23, 26}, {236, 238, 241}, 1},
      {Role_EditSelection, {42, 111, 219}, {42, 111, 219}, 0.16f},
      {Role_ScrollTrack, {43, 47, 52}, {232, 234, 238}, 1},
      {Role_ScrollThumbDragged, {142, 147, 152}, {104, 107, 115}, 1},
      {Role_PopupFill, {29, 32, 36}, {255, 255, 255}, 1},
      {Role_RowSelected, {42, 111, 219}, {42, 111, 219}, 0.16f},
      {Role_RowHover, {36, 39, 43}, {244, 245, 247}, 1},
      {Role_PopupBorder, {48, 51, 56}, {225, 227, 232}, 1},
      {Role_ComboOpenFill, {43, 47, 52}, {232, 234, 238}, 1},
      {Role_ComboArrow, {142, 147, 152}, {104, 107, 115}, 1},
  };
  VTheme dark, light;
  dark.InitDark();
  light.InitLight();
  for (const RoleCase& c : cases) {
    Expect8(dark.roles[c.role], c.dark[0], c.dark[1], c.dark[2], c.alpha, "dark");
    Expect8(light.roles[c.role], c.light[0], c.light[1], c.light[2], c.alpha, "light");
  }
  ExpectColor(dark.popupShadow, 0, 0, 0, 0.5f, "dark shadow role");
  ExpectColor(light.popupShadow, 0, 0, 0, 0.5f, "light shadow role");
  EXPECT_EQ(dark.cornerRadius, 12.0f);
  ExpectColor(dark.shadowColor, 0, 0, 0, 0.45f, "dark shadowColor");
  ExpectColor(light.shadowColor, 0.06f, 0.08f, 0.12f, 0.16f, "light shadowColor");
  // The design's rounded value of the tint.
  EXPECT_NEAR(dark.palette[Palette_BaseAccentLight].r, 0.39859f, 5e-6);
  EXPECT_NEAR(dark.palette[Palette_BaseAccentLight].g, 0.59341f, 5e-6);
  EXPECT_NEAR(dark.palette[Palette_BaseAccentLight].b, 0.89835f, 5e-6);
  Expect8(dark.palette[Palette_BaseAccentMedium], 42, 111, 219, 0.38f, "accent medium");
  ExpectColor(dark.baseOnAccent, 1, 1, 1, 1, "on accent");
  Expect8(dark.baseBackgroundAlt, 16, 18, 20, 1, "background alt");
  Expect8(light.baseBackgroundAlt, 246, 247, 249, 1, "light background alt");
  // Named members alias the arrays.
  EXPECT_EQ(&dark.windowBackground, &dark.roles[0]);
  EXPECT_EQ(&dark.comboArrow, &dark.roles[30]);
  EXPECT_EQ(&dark.baseBackgroundAlt, &dark.palette[14]);
}

TEST(Theme, ConstructorAndResetMetrics) {
  VTheme t;
  for (int i = 0; i < kThemeRoleCount; ++i) ExpectColor(t.roles[i], 0, 0, 0, 1, "role");
  for (int i = 0; i < kThemePaletteCount; ++i) ExpectColor(t.palette[i], 0, 0, 0, 1, "palette");
  EXPECT_EQ(t.cornerRadius, 4.0f);
  ExpectColor(t.shadowColor, 0, 0, 0, 1, "ctor shadow");
  EXPECT_EQ(t.fontSizeBody, 16);
  EXPECT_EQ(t.fontSizeTitle, 20);
  t.cornerRadius = 9.0f;
  t.radiusSmall = 99;
  t.fontSizeHeading = 1;
  t.ResetMetrics();
  EXPECT_EQ(t.cornerRadius, 9.0f);  // kept
  EXPECT_EQ(t.radiusSmall, 4);
  EXPECT_EQ(t.fontSizeHeading, 28);
  ExpectColor(t.shadowColor, 0, 0, 0, 0.45f, "reset shadow");
}

TEST(Theme, SetAccentTouchesOnlyAccentEntries) {
  VTheme before, t;
  before.InitDark();
  t.InitDark();
  t.SetAccent(VColor{1.0f, 0.5f, 0.0f, 1.0f});
  const int changedRoles[] = {Role_Accent, Role_EditSelection, Role_SpareAccent, Role_RowSelected};
  for (int i = 0; i < kThemeRoleCount; ++i) {
    bool changed = false;
    for (int r : changedRoles) changed |= (r == i);
    if (changed) continue;
    const VColor& b = before.roles[i];
    ExpectColor(t.roles[i], b.r, b.g, b.b, b.a, "kept role");
  }
  for (int i = 0; i < kThemePaletteCount; ++i) {
    if (i >= 9 && i <= 13) continue;
    const VColor& b = before.palette[i];
    ExpectColor(t.palette[i], b.r, b.g, b.b, b.a, "kept palette");
  }
  ExpectColor(t.accent, 1.0f, 0.5f, 0.0f, 1.0f, "accent");
  ExpectColor(t.editSelection, 1.0f, 0.5f, 0.0f, 0.16f, "selection");
  ExpectColor(t.baseAccentLight, 1.0f, 0.72f * 0.5f + 0.28f, 0.28f, 1.0f, "tint");
  ExpectColor(t.spareAccent, 1.0f, 0.5f, 0.0f, 1.0f, "spare accent");
}

struct BuiltinCase {
  int role;
  float dark[4];
  float light[4];
};

TEST(Theme, BuiltinPresets) {
  const BuiltinCase cases[] = {
      {0, {0.10f, 0.12f, 0.15f, 1}, {0.92f, 0.93f, 0.95f, 1}},
      {2, {0.3f, 0.5f, 1.0f, 1}, {0.2f, 0.45f, 0.9f, 1}},
      {3, {1, 1, 1, 1}, {0.1f, 0.1f, 0.12f, 1}},
      {15, {0.3f, 0.5f, 1.0f, 0.4f}, {0.3f, 0.5f, 1.0f, 0.35f}},
      {19, {0.18f, 0.18f, 0.2f, 1}, {0.85f, 0.85f, 0.88f, 1}},
      {22, {0.13f, 0.14f, 0.16f, 1}, {1, 1, 1, 1}},
      {26, {0, 0, 0, 0.35f}, {0, 0, 0, 0.2f}},
      {30, {0.85f, 0.85f, 0.9f, 1}, {0.1f, 0.1f, 0.12f, 1}},
  };
  VTheme dark, light;
  dark.InitBuiltinDark();
  light.InitBuiltinLight();
  for (const BuiltinCase& c : cases) {
    ExpectColor(dark.roles[c.role], c.dark[0], c.dark[1], c.dark[2], c.dark[3], "builtin dark");
    ExpectColor(light.roles[c.role], c.light[0], c.light[1], c.light[2], c.light[3], "builtin light");
  }
  const int fromRole[][2] = {{0, 0}, {1, 7}, {2, 8}, {3, 19}, {4, 1}, {5, 1}, {6, 3},
                             {7, 4}, {8, 6}, {9, 2}, {12, 2}, {14, 0}};
  for (const VTheme* t : {&dark, &light}) {
    for (const auto& p : fromRole) {
      const VColor& r = t->roles[p[1]];
      ExpectColor(t->palette[p[0]], r.r, r.g, r.b, r.a, "palette from role");
    }
    ExpectColor(t->palette[10], t->accent.r, t->accent.g, t->accent.b, 0.16f, "soft");
    ExpectColor(t->palette[11], t->accent.r, t->accent.g, t->accent.b, 0.38f, "medium");
    ExpectColor(t->palette[13], 1, 1, 1, 1, "white");
    EXPECT_EQ(t->cornerRadius, 6.0f);
  }
  ExpectColor(light.shadowColor, 0.06f, 0.08f, 0.12f, 0.16f, "light shadow");
  ExpectColor(dark.shadowColor, 0, 0, 0, 0.45f, "dark shadow");
}

TEST(Theme, CurrentFallsBackToBuiltinDefault) {
  VTheme::SetCurrent(nullptr);
  VTheme* def = VTheme::Current();
  ASSERT_NE(def, nullptr);
  ExpectColor(def->windowBackground, 0.10f, 0.12f, 0.15f, 1, "default background");
  ExpectColor(def->text, 1, 1, 1, 1, "default text");
  ExpectColor(def->accent, 0.3f, 0.5f, 1.0f, 1, "default accent");
  VTheme mine;
  mine.InitLight();
  VTheme::SetCurrent(&mine);
  EXPECT_EQ(VTheme::Current(), &mine);
  VTheme::SetCurrent(nullptr);
  EXPECT_EQ(VTheme::Current(), def);
}

}  // namespace
