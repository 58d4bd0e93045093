#include "VTheme.h"
#include <stdint.h>
#include <new>
#include "VGlobals.h"

namespace velmo {

namespace {

// The built-in default lives in zero-initialised storage and is built on
// first use (or by the constructor table, whichever comes first); VTheme has
// a trivial destructor, so nothing runs at exit.
alignas(VTheme) constinit unsigned char g_defaultStorage[sizeof(VTheme)] = {};
constinit VTheme* g_default = nullptr;
constinit VTheme* g_current = nullptr;

VTheme* BuiltinDefault() {
  if (!g_default) {
    VTheme* t = ::new (static_cast<void*>(g_defaultStorage)) VTheme();
    t->InitBuiltinDark();
    g_default = t;
  }
  return g_default;
}

void BuildDefaultTheme() { BuiltinDefault(); }
VELMO_GLOBAL_CONSTRUCTOR(kGlobalOrder_Framework, &BuildDefaultTheme);

constexpr VColor Rgb(float r, float g, float b, float a = 1.0f) { return VColor{r, g, b, a}; }

// Palette source of each role; -1 for the fixed popup shadow.
constexpr int kRoleSource[kThemeRoleCount] = {
    0, 5, 9, 6, 7, 6, 8, 2, 3, 5, 5, 4, 0, 6, 6, 10, 2, 3, 9, 3, 5, 7, 1, 10, 2, 4, -1, 2, 3, 3, 7,
};

struct PaletteRow {
  int index;
  uint8_t dark[3];
  uint8_t light[3];
};
constexpr PaletteRow kPresetPalette[] = {
    {0, {21, 23, 26}, {236, 238, 241}},    {1, {29, 32, 36}, {255, 255, 255}},
    {2, {36, 39, 43}, {244, 245, 247}},    {3, {43, 47, 52}, {232, 234, 238}},
    {4, {48, 51, 56}, {225, 227, 232}},    {5, {58, 62, 68}, {212, 215, 221}},
    {6, {231, 233, 236}, {26, 28, 32}},    {7, {142, 147, 152}, {104, 107, 115}},
    {8, {95, 100, 106}, {155, 158, 166}},  {14, {16, 18, 20}, {246, 247, 249}},
};

constexpr VColor kBuiltinDark[kThemeRoleCount] = {
    Rgb(0.10f, 0.12f, 0.15f), Rgb(0.5f, 0.5f, 0.5f),    Rgb(0.3f, 0.5f, 1.0f),      Rgb(1, 1, 1),
    Rgb(0.7f, 0.75f, 0.8f),   Rgb(0, 0, 0),             Rgb(0.45f, 0.45f, 0.5f),    Rgb(0.3f, 0.3f, 0.3f),
    Rgb(0.4f, 0.4f, 0.4f),    Rgb(0.5f, 0.5f, 0.5f),    Rgb(1, 1, 1),               Rgb(0.1f, 0.1f, 0.1f),
    Rgb(1, 1, 1),             Rgb(0, 0, 0),             Rgb(0, 0, 0),               Rgb(0.3f, 0.5f, 1.0f, 0.4f),
    Rgb(0.3f, 0.3f, 0.3f),    Rgb(0.4f, 0.4f, 0.4f),    Rgb(1, 1, 1),               Rgb(0.18f, 0.18f, 0.2f),
    Rgb(0.45f, 0.45f, 0.45f), Rgb(0.7f, 0.7f, 0.7f),    Rgb(0.13f, 0.14f, 0.16f),   Rgb(0.25f, 0.45f, 0.85f),
    Rgb(0.3f, 0.45f, 0.85f),  Rgb(0.5f, 0.55f, 0.65f),  Rgb(0, 0, 0, 0.35f),        Rgb(0.25f, 0.25f, 0.25f),
    Rgb(0.3f, 0.3f, 0.3f),    Rgb(0.35f, 0.35f, 0.35f), Rgb(0.85f, 0.85f, 0.9f),
};

constexpr VColor kBuiltinLight[kThemeRoleCount] = {
    Rgb(0.92f, 0.93f, 0.95f), Rgb(0.65f, 0.65f, 0.70f), Rgb(0.2f, 0.45f, 0.9f),     Rgb(0.1f, 0.1f, 0.12f),
    Rgb(0.4f, 0.4f, 0.45f),   Rgb(0, 0, 0),             Rgb(0.65f, 0.65f, 0.70f),   Rgb(0.85f, 0.85f, 0.88f),
    Rgb(0.92f, 0.92f, 0.95f), Rgb(0.75f, 0.75f, 0.8f),  Rgb(1, 1, 1),               Rgb(0.5f, 0.5f, 0.55f),
    Rgb(1, 1, 1),             Rgb(0, 0, 0),             Rgb(0, 0, 0),               Rgb(0.3f, 0.5f, 1.0f, 0.35f),
    Rgb(0.95f, 0.95f, 0.97f), Rgb(0.85f, 0.85f, 0.9f),  Rgb(0.1f, 0.1f, 0.12f),     Rgb(0.85f, 0.85f, 0.88f),
    Rgb(0.55f, 0.55f, 0.6f),  Rgb(0.35f, 0.35f, 0.4f),  Rgb(1, 1, 1),               Rgb(0.2f, 0.45f, 0.9f),
    Rgb(0.85f, 0.9f, 1.0f),   Rgb(0.65f, 0.65f, 0.7f),  Rgb(0, 0, 0, 0.2f),         Rgb(0.98f, 0.98f, 1.0f),
    Rgb(0.92f, 0.95f, 1.0f),  Rgb(0.88f, 0.92f, 1.0f),  Rgb(0.1f, 0.1f, 0.12f),
};

void InitPalettePreset(VTheme* t, bool dark) {
  *t = VTheme();
  for (const PaletteRow& row : kPresetPalette) {
    const uint8_t* c = dark ? row.dark : row.light;
    t->palette[row.index] = MakeColor8(c[0], c[1], c[2]);
  }
  t->cornerRadius = 12.0f;
  t->reservedScale1 = 1.0f;
  t->reservedScale2 = 1.0f;
  t->SetAccent(MakeColor8(42, 111, 219));
  t->DerivePalette();
}

void InitRolePreset(VTheme* t, const VColor* roles) {
  *t = VTheme();
  for (int i = 0; i < kThemeRoleCount; ++i) t->roles[i] = roles[i];
  t->SyncPaletteFromRoles();
}

}  // namespace

VTheme::VTheme() {
  for (int i = 0; i < kThemeRoleCount; ++i) roles[i] = VColor{0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < kThemePaletteCount; ++i) palette[i] = VColor{0.0f, 0.0f, 0.0f, 1.0f};
}

VTheme* VTheme::Current() { return g_current ? g_current : BuiltinDefault(); }

void VTheme::SetCurrent(VTheme* theme) { g_current = theme; }

void VTheme::SetAccent(VColor c) {
  palette[Palette_BaseAccent] = c;
  palette[Palette_BaseAccentSoft] = VColor{c.r, c.g, c.b, 0.16f};
  palette[Palette_BaseAccentMedium] = VColor{c.r, c.g, c.b, 0.38f};
  palette[Palette_BaseOnAccent] = VColor{1.0f, 1.0f, 1.0f, 1.0f};
  palette[Palette_BaseAccentLight] =
      VColor{0.72f * c.r + 0.28f, 0.72f * c.g + 0.28f, 0.72f * c.b + 0.28f, 1.0f};
  roles[Role_Accent] = c;
  roles[Role_SpareAccent] = c;
  roles[Role_EditSelection] = palette[Palette_BaseAccentSoft];
  roles[Role_RowSelected] = palette[Palette_BaseAccentSoft];
}

void VTheme::ResetMetrics() {
  radiusSmall = 4;
  radiusMedium = 8;
  radiusLarge = 12;
  spaceXs = 4;
  spaceSm = 8;
  spaceMd = 12;
  spaceLg = 16;
  spaceXl = 24;
  static constexpr float kFloats[8] = {1.0f, 2.0f, 4.0f, 1.0f, 8.0f, 2.0f, 16.0f, 4.0f};
  for (int i = 0; i < 8; ++i) reservedFloats[i] = kFloats[i];
  shadowColor = VColor{0.0f, 0.0f, 0.0f, 0.45f};
  widthSmall = 120;
  widthMedium = 200;
  widthLarge = 320;
  fontSizeSmall = 13;
  fontSizeBody = 16;
  fontSizeTitle = 20;
  fontSizeHeading = 28;
}

void VTheme::DerivePalette() {
  ResetMetrics();
  for (int i = 0; i < kThemeRoleCount; ++i) {
    int src = kRoleSource[i];
    roles[i] = src < 0 ? VColor{0.0f, 0.0f, 0.0f, 0.5f} : palette[src];
  }
}

void VTheme::SyncPaletteFromRoles() {
  ResetMetrics();
  cornerRadius = 6.0f;
  reservedScale1 = 1.0f;
  reservedScale2 = 1.0f;
  static constexpr int kFromRole[10] = {0, 7, 8, 19, 1, 1, 3, 4, 6, 2};
  for (int i = 0; i < 10; ++i) palette[i] = roles[kFromRole[i]];
  const VColor a = roles[Role_Accent];
  palette[Palette_BaseAccentSoft] = VColor{a.r, a.g, a.b, 0.16f};
  palette[Palette_BaseAccentMedium] = VColor{a.r, a.g, a.b, 0.38f};
  palette[Palette_BaseAccentLight] = a;
  palette[Palette_BaseOnAccent] = VColor{1.0f, 1.0f, 1.0f, 1.0f};
  palette[Palette_BaseBackgroundAlt] = roles[Role_WindowBackground];
}

void VTheme::InitDark() { InitPalettePreset(this, true); }

void VTheme::InitLight() {
  InitPalettePreset(this, false);
  shadowColor = VColor{0.06f, 0.08f, 0.12f, 0.16f};
}

void VTheme::InitBuiltinDark() { InitRolePreset(this, kBuiltinDark); }

void VTheme::InitBuiltinLight() {
  InitRolePreset(this, kBuiltinLight);
  shadowColor = VColor{0.06f, 0.08f, 0.12f, 0.16f};
}

}  // namespace velmo
