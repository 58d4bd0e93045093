// Fonts with fallbacks, the glyph cache and the shelf-packed glyph atlas.
#include "VTrueType.h"

#include <new>

#include "VFile.h"
#include "VFontFace.h"
#include "VGLRenderer.h"
#include "VRuntime.h"
#include "VTexture.h"
#include "VUIScale.h"

namespace velmo {

namespace {

constexpr int kMaxFallbacks = 8;
constexpr int kAtlasStart = 512;
constexpr int kAtlasMax = 2048;
constexpr int kTableStart = 1024;
constexpr int kTableMax = 8192;
constexpr int kTextureSlots = 4;

struct VFallbackFace {
  VFontFace face;
  float scale;
  float shift;  // baseline shift in device pixels (sbix glyphs)
};

struct VTextureSlot {
  int generation;
  int version;
  uint32_t stamp;
  bool used;
  VTexture texture;
};

struct VGlyphEntry {
  uint32_t key;
  VGlyph glyph;
};

// Code points drawn as emoji without a variation selector
// (Emoji_Presentation), as inclusive ranges.
const uint32_t kEmojiRanges[][2] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
    {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
    {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
    {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88},
    {0x1FA90, 0x1FABD}, {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8},
    {0x1FAF0, 0x1FAF8},
};

bool DefaultEmoji(uint32_t c) {
  int lo = 0, hi = (int)(sizeof kEmojiRanges / sizeof kEmojiRanges[0]);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (c < kEmojiRanges[mid][0]) hi = mid;
    else if (c > kEmojiRanges[mid][1]) lo = mid + 1;
    else return true;
  }
  return false;
}

bool Invisible(uint32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

bool HasColourTable(const VFontFace& f) { return f.sbix.offset || f.COLR.offset || f.CBLC.offset; }

}  // namespace

struct VTrueTypeImpl {
  VFontFace face;
  float pixelSize;
  float scale;
  float uiScale;
  float ascent, descent, lineGap;
  bool loaded;
  uint8_t* ownedData;
  int32_t ownedSize;
  VFallbackFace fallbacks[kMaxFallbacks];
  int fallbackCount;
  int atlasW, atlasH;
  uint8_t* coverage;
  uint8_t* colour;
  uint8_t* upload;
  bool dirty;
  int version;
  int packX, shelfY, shelfH;
  VTextureSlot textures[kTextureSlots];
  uint32_t useCounter;
  VGlyphEntry* table;
  int capacity;
  int count;
  VString lastError;
};

namespace {

void FreeAtlasImages(VTrueTypeImpl* m) {
  velmo::free(m->coverage);
  velmo::free(m->colour);
  velmo::free(m->upload);
  m->coverage = m->colour = m->upload = nullptr;
}

// Drops every texture record: a texture of the current generation is deleted,
// one of an older generation only forgotten.
void DropTextures(VTrueTypeImpl* m) {
  int current = CurrentGLGeneration();
  for (auto& t : m->textures) {
    if (t.texture.IsValid() && t.texture.generation == current) t.texture.Release();
    t.texture.Reset();
    t.used = false;
    t.generation = t.version = 0;
    t.stamp = 0;
  }
}

int Probe(const VTrueTypeImpl* m, uint32_t key, bool* hit) {
  *hit = false;
  uint32_t mask = (uint32_t)m->capacity - 1;
  uint32_t slot = ((key ^ 0x811C9DC5u) * 16777619u) & mask;
  for (int i = 0; i < m->capacity; ++i) {
    uint32_t k = m->table[slot].key;
    if (k == key) {
      *hit = true;
      return (int)slot;
    }
    if (k == 0) return (int)slot;
    slot = (slot + 1) & mask;
  }
  return -1;
}

bool GrowTable(VTrueTypeImpl* m) {
  int cap = m->capacity * 2;
  VGlyphEntry* t = (VGlyphEntry*)velmo::calloc(cap, sizeof(VGlyphEntry));
  if (!t) return false;
  uint32_t mask = (uint32_t)cap - 1;
  for (int i = 0; i < m->capacity; ++i) {
    const VGlyphEntry& e = m->table[i];
    if (!e.key) continue;
    uint32_t slot = ((e.key ^ 0x811C9DC5u) * 16777619u) & mask;
    while (t[slot].key) slot = (slot + 1) & mask;
    t[slot] = e;
  }
  velmo::free(m->table);
  m->table = t;
  m->capacity = cap;
  return true;
}

// Every cached glyph dropped, both images cleared; the atlas keeps its size.
void ResetAtlas(VTrueTypeImpl* m) {
  velmo::memset(m->table, 0, (size_t)m->capacity * sizeof(VGlyphEntry));
  m->count = 0;
  if (m->coverage) velmo::memset(m->coverage, 0, (size_t)m->atlasW * m->atlasH);
  if (m->colour) velmo::memset(m->colour, 0, (size_t)m->atlasW * m->atlasH * 4);
  m->packX = m->shelfY = m->shelfH = 0;
  m->dirty = true;
  m->version++;
}

bool GrowAtlas(VTrueTypeImpl* m) {
  int nw = m->atlasW * 2 > kAtlasMax ? kAtlasMax : m->atlasW * 2;
  int nh = m->atlasH * 2 > kAtlasMax ? kAtlasMax : m->atlasH * 2;
  uint8_t* cov = (uint8_t*)velmo::calloc((int64_t)nw * nh, 1);
  uint8_t* col = m->colour ? (uint8_t*)velmo::calloc((int64_t)nw * nh, 4) : nullptr;
  if (!cov || (m->colour && !col)) {
    velmo::free(cov);
    velmo::free(col);
    return false;
  }
  for (int y = 0; y < m->atlasH; ++y) {
    velmo::memcpy(cov + (size_t)y * nw, m->coverage + (size_t)y * m->atlasW, (size_t)m->atlasW);
    if (col)
      velmo::memcpy(col + (size_t)y * nw * 4, m->colour + (size_t)y * m->atlasW * 4,
                    (size_t)m->atlasW * 4);
  }
  velmo::free(m->coverage);
  velmo::free(m->colour);
  velmo::free(m->upload);
  m->coverage = cov;
  m->colour = col;
  m->upload = nullptr;
  m->atlasW = nw;
  m->atlasH = nh;
  m->version++;
  for (int i = 0; i < m->capacity; ++i) {
    VGlyph& g = m->table[i].glyph;
    if (!m->table[i].key || g.x1 == g.x0) continue;
    g.uMin = (float)g.x0 / nw;
    g.vMin = (float)g.y0 / nh;
    g.uMax = (float)g.x1 / nw;
    g.vMax = (float)g.y1 / nh;
  }
  return true;
}

}  // namespace

VTrueType::VTrueType() : impl(new (std::nothrow) VTrueTypeImpl()) {
  if (!impl) return;
  impl->uiScale = 1.0f;
  impl->atlasW = impl->atlasH = kAtlasStart;
  impl->table = (VGlyphEntry*)velmo::calloc(kTableStart, sizeof(VGlyphEntry));
  impl->capacity = impl->table ? kTableStart : 0;
}

VTrueType::~VTrueType() {
  if (!impl) return;
  if (impl->ownedData) velmo::free(impl->ownedData);
  FreeAtlasImages(impl);
  velmo::free(impl->table);
  DropTextures(impl);
  delete impl;
}

bool VTrueType::InitFont(const uint8_t* data, int32_t size, int faceIndex, float pixelSize,
                         bool ownsData) {
  if (!impl) return false;
  VTrueTypeImpl* m = impl;
  m->loaded = false;
  m->fallbackCount = 0;
  if (m->ownedData && m->ownedData != data) velmo::free(m->ownedData);
  m->ownedData = ownsData ? const_cast<uint8_t*>(data) : nullptr;
  m->ownedSize = ownsData ? size : 0;
  int32_t start = data ? FontOffsetForIndex(data, faceIndex, size) : -1;
  if (start < 0) {
    m->lastError = "bad TTF (no font 0)";
    return false;
  }
  if (!m->face.Init(data, start, size)) {
    m->lastError = "VTrueType::InitFont failed";
    return false;
  }
  m->uiScale = GetUiScale();
  m->pixelSize = pixelSize;
  m->scale = m->face.ScaleForPixelHeight(pixelSize * m->uiScale);
  int a, d, g;
  m->face.VMetrics(&a, &d, &g);
  m->ascent = a * m->scale / m->uiScale;
  m->descent = d * m->scale / m->uiScale;
  m->lineGap = g * m->scale / m->uiScale;
  FreeAtlasImages(m);
  DropTextures(m);
  m->atlasW = m->atlasH = kAtlasStart;
  m->packX = m->shelfY = m->shelfH = 0;
  m->count = 0;
  m->dirty = false;
  m->version++;
  if (m->table) velmo::memset(m->table, 0, (size_t)m->capacity * sizeof(VGlyphEntry));
  m->coverage = (uint8_t*)velmo::calloc((int64_t)m->atlasW * m->atlasH, 1);
  if (!m->coverage || !m->table) {
    m->lastError = "OOM";
    return false;
  }
  m->loaded = true;
  return true;
}

bool VTrueType::LoadFile(const char* path, int faceIndex, float pixelSize) {
  if (!impl) return false;
  int32_t size = 0;
  const uint8_t* data = OpenMappedFontFile(path, &size);
  if (!data || !(pixelSize > 0)) {
    impl->lastError = "open file failed";
    return false;
  }
  return InitFont(data, size, faceIndex, pixelSize, false);
}

namespace {

constexpr int kMaxListFiles = 8;
constexpr int kMaxSearchFolders = 16;

// The places of the system lists' files: each file at its place in
// SystemFontFolder first, in list order, then where a search of the folders
// of SystemFontSearchFolders by the file's name found it. The search runs
// once, for all three lists together, and only when a list needs it.
class SystemFontPlaces {
 public:
  SystemFontPlaces() : folder(SystemFontFolder()) {}

  // Calls tryFile(path, entry) on each place of the list's files in order
  // until it answers true; false when none did.
  template <class TryFile>
  bool TryList(int list, TryFile tryFile) {
    int n = 0;
    const VSystemFontEntry* entries = SystemFontList(list, &n);
    if (!entries) return false;
    if (n > kMaxListFiles) n = kMaxListFiles;
    for (int i = 0; i < n && !folder.IsEmpty(); ++i)
      if (tryFile(SystemFontFile(folder, entries[i].file), entries[i])) return true;
    Search();
    for (int i = 0; i < n; ++i) {
      const VString& path = found[list][i];
      if (path.IsEmpty() || (!folder.IsEmpty() && path == SystemFontFile(folder, entries[i].file))) continue;
      if (tryFile(path, entries[i])) return true;
    }
    return false;
  }

 private:
  void Search() {
    if (searched) return;
    searched = true;
    VString folders[kMaxSearchFolders];
    const int folderCount = SystemFontSearchFolders(folders, kMaxSearchFolders);
    if (folderCount <= 0) return;
    const char* names[3 * kMaxListFiles];
    int slot[3 * kMaxListFiles][2];
    int count = 0;
    for (int list = 0; list < 3; ++list) {
      int n = 0;
      const VSystemFontEntry* entries = SystemFontList(list, &n);
      for (int i = 0; i < n && i < kMaxListFiles && entries; ++i) {
        names[count] = SystemFontFileName(entries[i].file);
        slot[count][0] = list;
        slot[count][1] = i;
        ++count;
      }
    }
    VString paths[3 * kMaxListFiles];
    FindFontFiles(folders, folderCount, names, count, paths);
    for (int k = 0; k < count; ++k) found[slot[k][0]][slot[k][1]] = paths[k];
  }

  VString folder;
  bool searched = false;
  VString found[3][kMaxListFiles];
};

}  // namespace

bool VTrueType::LoadSystemDefault(float pixelSize) {
  if (!impl) return false;
  SystemFontPlaces places;
  const bool loaded = places.TryList(0, [&](const VString& path, const VSystemFontEntry& e) {
    return LoadFile(path.Data(), e.faceIndex, pixelSize);
  });
  if (!loaded) {
    impl->lastError = "LoadSystemDefault: 无可用主字";
    return false;
  }
  // Missing fallbacks do not fail the call.
  for (int list = 1; list <= 2; ++list)
    (void)places.TryList(list, [&](const VString& path, const VSystemFontEntry& e) {
      return AddFallback(path.Data(), e.faceIndex, e.shiftUnits);
    });
  return true;
}

bool VTrueType::AddFallback(const char* path, int faceIndex, float shiftUnits) {
  if (!impl || !impl->loaded) return false;
  VTrueTypeImpl* m = impl;
  if (m->fallbackCount >= kMaxFallbacks) {
    m->lastError = "AddFallback: 满 (max 8)";
    return false;
  }
  int32_t size = 0;
  const uint8_t* data = OpenMappedFontFile(path, &size);
  if (!data) return false;
  int32_t start = FontOffsetForIndex(data, faceIndex, size);
  if (start < 0) return false;
  VFallbackFace& fb = m->fallbacks[m->fallbackCount];
  if (!fb.face.Init(data, start, size)) return false;
  int pu = m->face.UnitsPerEm(), fu = fb.face.UnitsPerEm();
  if (HasColourTable(fb.face) && pu > 0 && fu > 0)
    fb.scale = pu * m->scale / fu;
  else
    fb.scale = fb.face.ScaleForPixelHeight(m->pixelSize * m->uiScale);
  fb.shift = shiftUnits * fb.scale;
  m->fallbackCount++;
  return true;
}

bool VTrueType::FindGlyph(uint32_t key, VGlyph* out) {
  if (!impl || !impl->loaded || !out || !impl->table) return false;
  VTrueTypeImpl* m = impl;
  bool hit;
  int slot = Probe(m, key, &hit);
  if (hit) {
    *out = m->table[slot].glyph;
    return true;
  }
  if (slot < 0 || (m->count + 1) * 4 >= m->capacity * 3) {
    if (m->capacity < kTableMax && GrowTable(m)) slot = Probe(m, key, &hit);
    if (slot < 0 || m->count >= m->capacity - 1) {
      ResetAtlas(m);
      slot = Probe(m, key, &hit);
    }
    if (slot < 0) {
      m->lastError = "glyph table full";
      return false;
    }
  }

  uint32_t c = key & 0x1FFFFF;
  bool emoji = (key & kGlyphKeyEmojiPresentation) ||
               (!(key & (kGlyphKeyEmojiPresentation | kGlyphKeyTextPresentation)) && DefaultEmoji(c));
  const VFontFace* face = nullptr;
  float scale = m->scale, shift = 0;
  int glyph = 0;
  if (emoji) {
    for (int i = 0; i < m->fallbackCount && !face; ++i) {
      const VFallbackFace& f = m->fallbacks[i];
      int g = HasColourTable(f.face) ? f.face.FindGlyphIndex((int32_t)c) : 0;
      if (g > 0) face = &f.face, scale = f.scale, shift = f.shift, glyph = g;
    }
  }
  if (!face) {
    int g = m->face.FindGlyphIndex((int32_t)c);
    if (g > 0) face = &m->face, scale = m->scale, glyph = g;
  }
  for (int i = 0; i < m->fallbackCount && !face; ++i) {
    const VFallbackFace& f = m->fallbacks[i];
    int g = f.face.FindGlyphIndex((int32_t)c);
    if (g > 0) face = &f.face, scale = f.scale, shift = f.shift, glyph = g;
  }
  if (!face) {
    if (Invisible(c)) {
      m->table[slot].key = key;
      velmo::memset(&m->table[slot].glyph, 0, sizeof(VGlyph));
      m->count++;
      velmo::memset(out, 0, sizeof(VGlyph));
      return true;
    }
    face = &m->face;
    scale = m->scale;
    glyph = 0;
  }

  int w = 0, h = 0, xo = 0, yo = 0;
  uint8_t* colourImg = nullptr;
  uint8_t* cov = nullptr;
  if (face->sbix.offset) colourImg = RenderSbixGlyph(face, glyph, scale, shift, &w, &h, &xo, &yo);
  if (!colourImg && face->CBLC.offset) colourImg = RenderCbdtGlyph(face, glyph, scale, &w, &h, &xo, &yo);
  if (!colourImg && face->COLR.offset) {
    bool fgOnly = false;
    colourImg = RenderColrGlyph(face, glyph, scale, &w, &h, &xo, &yo, &fgOnly);
    if (colourImg && fgOnly) {
      cov = (uint8_t*)velmo::malloc((size_t)w * h);
      if (cov)
        for (size_t i = 0; i < (size_t)w * h; ++i) cov[i] = colourImg[i * 4 + 3];
      velmo::free(colourImg);
      colourImg = nullptr;
      if (!cov) w = h = 0;
    }
  }
  if (colourImg) {
    cov = (uint8_t*)velmo::malloc((size_t)w * h);
    if (!cov) {
      velmo::free(colourImg);
      m->lastError = "OOM";
      return false;
    }
    for (size_t i = 0; i < (size_t)w * h; ++i) cov[i] = colourImg[i * 4 + 3];
  } else if (!cov) {
    cov = face->GlyphBitmap(scale, scale, glyph, &w, &h, &xo, &yo);
    if (!cov) w = h = 0;
  }

  VGlyph rec;
  velmo::memset(&rec, 0, sizeof rec);
  if (cov && w >= 1 && h >= 1) {
    if (w > kAtlasMax || h > kAtlasMax) {
      velmo::free(cov);
      velmo::free(colourImg);
      m->lastError = "atlas full";
      return false;
    }
    if (m->packX + w > m->atlasW) {
      m->packX = 0;
      m->shelfY += m->shelfH;
      m->shelfH = 0;
    }
    while ((m->atlasH < m->shelfY + h || m->atlasW < w) &&
           !(m->atlasW == kAtlasMax && m->atlasH == kAtlasMax)) {
      if (!GrowAtlas(m)) break;
    }
    if (m->atlasH < m->shelfY + h || m->atlasW < m->packX + w) {
      ResetAtlas(m);
      slot = Probe(m, key, &hit);
      if (slot < 0) {
        velmo::free(cov);
        velmo::free(colourImg);
        m->lastError = "glyph table full";
        return false;
      }
      if (w > m->atlasW || h > m->atlasH) {
        velmo::free(cov);
        velmo::free(colourImg);
        m->lastError = "atlas full";
        return false;
      }
    }
    if (colourImg && !m->colour) {
      m->colour = (uint8_t*)velmo::calloc((int64_t)m->atlasW * m->atlasH, 4);
      if (!m->colour) {
        velmo::free(cov);
        velmo::free(colourImg);
        m->lastError = "OOM";
        return false;
      }
    }
    int x = m->packX, y = m->shelfY;
    for (int r = 0; r < h; ++r) {
      velmo::memcpy(m->coverage + (size_t)(y + r) * m->atlasW + x, cov + (size_t)r * w, (size_t)w);
      if (colourImg)
        velmo::memcpy(m->colour + ((size_t)(y + r) * m->atlasW + x) * 4, colourImg + (size_t)r * w * 4,
                      (size_t)w * 4);
    }
    m->packX += w + 1;
    if (h + 1 > m->shelfH) m->shelfH = h + 1;
    m->dirty = true;
    m->version++;
    rec.x0 = x;
    rec.y0 = y;
    rec.x1 = x + w;
    rec.y1 = y + h;
    rec.uMin = (float)x / m->atlasW;
    rec.vMin = (float)y / m->atlasH;
    rec.uMax = (float)(x + w) / m->atlasW;
    rec.vMax = (float)(y + h) / m->atlasH;
    rec.xoff = xo / m->uiScale;
    rec.yoff = yo / m->uiScale;
    rec.colour = colourImg != nullptr;
  }
  velmo::free(cov);
  velmo::free(colourImg);
  int adv = 0, lsb = 0;
  face->GlyphHMetrics(glyph, &adv, &lsb);
  rec.advance = adv * scale / m->uiScale;
  m->table[slot].key = key;
  m->table[slot].glyph = rec;
  m->count++;
  *out = rec;
  return true;
}

float VTrueType::Kerning(uint32_t cp1, uint32_t cp2) {
  if (!impl || !impl->loaded || !cp1 || !cp2) return 0;
  return impl->face.KernAdvance((int32_t)(cp1 & 0x1FFFFF), (int32_t)(cp2 & 0x1FFFFF)) * impl->scale /
         impl->uiScale;
}

float VTrueType::Ascent() const { return impl ? impl->ascent : 0; }
float VTrueType::Descent() const { return impl ? impl->descent : 0; }
float VTrueType::LineHeight() const { return impl ? impl->ascent - impl->descent + impl->lineGap : 0; }
float VTrueType::PixelSize() const { return impl ? impl->pixelSize : 0; }
float VTrueType::Scale() const { return impl ? impl->uiScale : 1.0f; }
bool VTrueType::AtlasDirty() const { return impl && impl->dirty; }
int VTrueType::AtlasVersion() const { return impl ? impl->version : 0; }
VString VTrueType::LastError() const { return impl ? impl->lastError : VString(); }
bool VTrueType::IsLoaded() const { return impl && impl->loaded; }
int VTrueType::FallbackCount() const { return impl ? impl->fallbackCount : 0; }
int VTrueType::AtlasWidth() const { return impl ? impl->atlasW : 0; }
int VTrueType::AtlasHeight() const { return impl ? impl->atlasH : 0; }
const uint8_t* VTrueType::AtlasCoverage() const { return impl ? impl->coverage : nullptr; }
const uint8_t* VTrueType::AtlasColour() const { return impl ? impl->colour : nullptr; }
int VTrueType::GlyphTableCapacity() const { return impl ? impl->capacity : 0; }
int VTrueType::GlyphCount() const { return impl ? impl->count : 0; }
const VTexture* VTrueType::TextureSlot(int i) const {
  if (!impl || i < 0 || i >= kTextureSlots || !impl->textures[i].used) return nullptr;
  return &impl->textures[i].texture;
}

VTexture* VTrueType::GetAtlasTexture() {
  if (!impl || !impl->loaded) return nullptr;
  VTrueTypeImpl* m = impl;
  size_t pixels = (size_t)m->atlasW * m->atlasH;
  if (m->dirty || (!m->upload && m->coverage)) {
    if (!m->upload) {
      m->upload = (uint8_t*)velmo::malloc(pixels * 4);
      if (!m->upload) return nullptr;
    }
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t* o = m->upload + i * 4;
      const uint8_t* c = m->colour ? m->colour + i * 4 : nullptr;
      if (c && c[3]) {
        o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = c[3];
      } else {
        o[0] = o[1] = o[2] = 255;
        o[3] = m->coverage ? m->coverage[i] : 0;
      }
    }
    m->dirty = false;
  }
  int gen = CurrentGLGeneration();
  VTextureSlot* slot = nullptr;
  for (auto& t : m->textures)
    if (t.used && t.generation == gen) slot = &t;
  if (!slot) {
    for (auto& t : m->textures)
      if (!t.used && !slot) slot = &t;
    if (!slot) {
      slot = &m->textures[0];
      for (auto& t : m->textures)
        if (t.stamp < slot->stamp) slot = &t;
    }
    slot->texture.Reset();  // a texture of another context is never deleted
    slot->used = true;
    slot->generation = gen;
    slot->version = 0;
  }
  slot->stamp = ++m->useCounter;
  if (slot->version != m->version || !slot->texture.IsValid()) {
    if (!m->upload || !slot->texture.UploadBgra(m->upload, m->atlasW, m->atlasH)) return nullptr;
    slot->version = m->version;
  }
  return &slot->texture;
}

uint32_t ApplyVariationSelector(uint32_t cp, const char* next, int length) {
  if (next && length >= 3 && (uint8_t)next[0] == 0xEF && (uint8_t)next[1] == 0xB8) {
    if ((uint8_t)next[2] == 0x8F) return cp | kGlyphKeyEmojiPresentation;
    if ((uint8_t)next[2] == 0x8E) return cp | kGlyphKeyTextPresentation;
  }
  return cp;
}

}  // namespace velmo
