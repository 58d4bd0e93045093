// VTrueType: a font of the toolkit: one primary face at one pixel size, up
// to eight fallback faces for scripts and emoji that the primary lacks, a
// cache of rendered glyphs and the glyph atlas (8-bit coverage, with a
// colour twin for emoji) that the OpenGL renderer draws text from. UI thread
// only, except OpenMappedFontFile.
#pragma once
#include <stdint.h>

#include "VString.h"

namespace velmo {

class VTexture;

// A cached glyph as FindGlyph returns it.
struct VGlyph {
  int x0, y0, x1, y1;              // rectangle in the atlas (device pixels); 0 without pixels
  float uMin, vMin, uMax, vMax;    // the same over the atlas size
  float xoff, yoff;                // top-left of the rectangle from the pen on the baseline,
                                   // logical pixels, y down
  float advance;                   // logical pixels
  bool colour;                     // atlas pixels from the colour image: draw untinted
};

// Key bits of FindGlyph: the code point in bits 0-20 and the presentation
// asked for by a following variation selector.
constexpr uint32_t kGlyphKeyTextPresentation = 1u << 29;
constexpr uint32_t kGlyphKeyEmojiPresentation = 1u << 30;

struct VTrueTypeImpl;

class VTrueType {
 public:
  VTrueType();
  ~VTrueType();
  VTrueType(const VTrueType&) = delete;
  VTrueType& operator=(const VTrueType&) = delete;

  // The platform's UI font with a CJK and an emoji fallback, from the files
  // of SystemFontList in SystemFontFolder.
  [[nodiscard]] bool LoadSystemDefault(float pixelSize);
  [[nodiscard]] bool LoadFile(const char* path, int faceIndex, float pixelSize);
  // data stays the caller's unless ownsData (then freed with velmo::free).
  [[nodiscard]] bool InitFont(const uint8_t* data, int32_t size, int faceIndex, float pixelSize, bool ownsData);
  [[nodiscard]] bool AddFallback(const char* path, int faceIndex, float shiftUnits);

  // Looks up or renders the glyph of a key (see ApplyVariationSelector).
  bool FindGlyph(uint32_t key, VGlyph* out);
  float Kerning(uint32_t codePoint1, uint32_t codePoint2);
  float Ascent() const;
  float Descent() const;  // negative
  float LineHeight() const;
  float PixelSize() const;
  float Scale() const;  // the UI scale the font was loaded with
  bool AtlasDirty() const;
  // The atlas texture of the current GL generation, uploaded when the atlas
  // changed since its last upload; null when not loaded or on failure.
  VTexture* GetAtlasTexture();
  int AtlasVersion() const;
  VString LastError() const;

  // Read-only views for tests and diagnostics.
  bool IsLoaded() const;
  int FallbackCount() const;
  int AtlasWidth() const;
  int AtlasHeight() const;
  const uint8_t* AtlasCoverage() const;
  const uint8_t* AtlasColour() const;
  int GlyphTableCapacity() const;
  int GlyphCount() const;
  // The texture record of slot i (0-3) or null.
  const VTexture* TextureSlot(int i) const;

 private:
  VTrueTypeImpl* impl;
};

// key = the code point, with kGlyphKeyEmojiPresentation when the next three
// bytes are U+FE0F (EF B8 8F) or kGlyphKeyTextPresentation when they are
// U+FE0E (EF B8 8E).
uint32_t ApplyVariationSelector(uint32_t codePoint, const char* next, int length);

// The process-wide cache of mapped font files (16 entries; a path is mapped
// once and kept until the process ends). Null for an empty path, a missing or
// unmappable file, or when the cache is full and the path new.
[[nodiscard]] const uint8_t* OpenMappedFontFile(const char* path, int32_t* outSize);

// The font lists of LoadSystemDefault: 0 primary, 1 CJK fallback, 2 emoji
// fallback. Each file is named relative to SystemFontFolder; a file that is
// not there is looked for by its name (SystemFontFileName) in the folders of
// SystemFontSearchFolders.
struct VSystemFontEntry {
  const char* file;
  int faceIndex;
  float shiftUnits;
};
const VSystemFontEntry* SystemFontList(int list, int* count);
// The folder the system keeps its fonts in, as UTF-8: on Windows the known
// folder for fonts, else the Windows folder joined with "Fonts" (so a system
// installed on any drive or folder is found); on Linux the distribution's
// folder of TrueType fonts. Empty when the system names none.
VString SystemFontFolder();
// folder joined with a file name of the lists by the platform's separator.
VString SystemFontFile(const VString& folder, const char* file);
// The folders a list's file is looked for in by its name, through their
// subfolders, when it is not at its place in SystemFontFolder; in order,
// each once, at most max of them; returns the count. Windows keeps every
// font in its one Fonts folder and has none. On Linux: the user's folders
// ($XDG_DATA_HOME/fonts, else ~/.local/share/fonts; ~/.fonts), then each
// folder of $XDG_DATA_DIRS (by default /usr/local/share and /usr/share) with
// /fonts, then /usr/share/fonts and /usr/local/share/fonts, wherever a
// distribution puts its font packages below them.
int SystemFontSearchFolders(VString* out, int max);
// The file name of a list entry: the part after its last separator.
const char* SystemFontFileName(const char* file);

// Bounds of FindFontFiles in each folder: entries at most this many levels
// below it, and no more entries than this.
constexpr int kFontSearchDepth = 5;
constexpr int kFontSearchEntries = 20000;
// Looks for files named names[i] (file names, no folders) in the folders, in
// order, and their subfolders: found[i] is the path in the first folder that
// holds one (there the shallowest, then the first by path), empty when none
// does. Links to folders are followed within the bounds; hidden entries are
// skipped; a missing or unreadable folder is passed over.
void FindFontFiles(const VString* folders, int folderCount, const char* const* names, int nameCount,
                   VString* found);

}  // namespace velmo
