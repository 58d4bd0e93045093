#include "VAvifFile.h"
#include "VAvifDecode.h"
#include "VImageLimits.h"
#include "VRuntime.h"
#include "VVariantMap.h"

namespace velmo {

namespace {
constexpr size_t kAvifMaxFile = size_t(1) << 30;

// Frees the parse state on every return path.
struct ParseStateHolder {
  AvifParseState* state = static_cast<AvifParseState*>(velmo::malloc(sizeof(AvifParseState)));
  ~ParseStateHolder() { velmo::free(state); }
};
}  // namespace

bool AvifProbe(const uint8_t* data, size_t len, AvifInfo* info) {
  if (info) velmo::memset(info, 0, sizeof(*info));
  if (!data || !info || len < 16 || len > kAvifMaxFile) return false;
  ParseStateHolder h;
  AvifParseState* s = h.state;
  if (!s || !AvifParseBoxes(data, len, s, false)) return false;

  const AvifItem* primary = s->hasPrimary ? AvifFindItem(s, s->primaryItemId) : nullptr;
  const AvifProperty* ispe = AvifFirstAssociation(s, primary, AvifProp_Ispe);
  if (!ispe) ispe = AvifFirstProperty(s, AvifProp_Ispe);
  if (!ispe || ispe->width == 0 || ispe->height == 0) return false;
  if (uint64_t(ispe->width) * ispe->height > ImagePixelCap(kAvifMaxPixels)) return false;
  uint32_t w = ispe->width, hgt = ispe->height;

  if (primary) {
    uint32_t x, y, cw, ch;
    if (AvifCleanAperture(w, hgt, AvifFirstAssociation(s, primary, AvifProp_Clap), &x, &y, &cw, &ch)) {
      w = cw;
      hgt = ch;
    }
    const AvifProperty* irot = AvifFirstAssociation(s, primary, AvifProp_Irot);
    if (irot && (irot->rotation & 1)) {
      const uint32_t t = w;
      w = hgt;
      hgt = t;
    }
  }

  const AvifProperty* depth = AvifFirstAssociation(s, primary, AvifProp_Av1C);
  if (!depth && s->primaryTileCount > 0)
    depth = AvifFirstAssociation(s, AvifFindItem(s, s->primaryTiles[0]), AvifProp_Av1C);
  if (!depth) depth = AvifFirstProperty(s, AvifProp_Av1C);
  info->bitDepth = 8;
  if (depth) {
    info->bitDepth = depth->bitDepth;
    info->monochrome = depth->monochrome;
  } else {
    const AvifProperty* pixi = AvifFirstAssociation(s, primary, AvifProp_Pixi);
    if (pixi && pixi->bitDepth != 0) {
      info->bitDepth = pixi->bitDepth;
      info->monochrome = pixi->monochrome;
    }
  }

  bool alpha = s->hasAlphaItem != 0;
  for (int i = 1; !alpha && i <= s->propertyCount; ++i)
    alpha = s->properties[i].type == AvifProp_AuxC && s->properties[i].isAlpha;
  info->hasAlpha = alpha;
  info->isSequence = AvifHasBrand(data, len, "avis");
  info->width = w;
  info->height = hgt;
  return true;
}

VAvifFile::VAvifFile() { velmo::memset(&info, 0, sizeof(info)); }

VAvifFile::~VAvifFile() = default;

void VAvifFile::Reset() {
  velmo::memset(&info, 0, sizeof(info));
  fileBytes = VBytes();
  loaded = false;
  ClearError();
}

bool VAvifFile::Fail(int code, const char* text) {
  Reset();
  SetError(code, text);
  return false;
}

bool VAvifFile::LoadFromMemory(const uint8_t* data, size_t len) {
  // data may point into fileBytes: keep that block alive until we return.
  VBytes keep = fileBytes;
  Reset();
  if (!data || len < 16 || len > kAvifMaxFile)
    return Fail(ImageError_BadSignature, "not AVIF (invalid buffer size or NULL)");
  if (!IsAvif(data, len)) return Fail(ImageError_BadSignature, "not AVIF (ftyp brand mismatch)");
  AvifInfo probed;
  if (!AvifProbe(data, len, &probed))
    return Fail(ImageError_ParseFailed, "AVIF box tree parse failed (meta/iprp/ipco/ispe)");
  VBytes copy(data, uint32_t(len));
  if (copy.Size() != len) return Fail(ImageError_OutOfMemory, "AVIF raw buffer OOM");
  info = probed;
  fileBytes.Swap(copy);
  loaded = true;
  return true;
}

VVariantMap* VAvifFile::GetInfo() {
  VVariantMap* map = VVariantMap::Create(7);
  if (!map) return nullptr;
  map->SetU32(1, info.width);
  map->SetU32(2, info.height);
  map->SetU16(3, info.bitDepth);
  map->SetBool(4, info.monochrome != 0);
  map->SetBool(5, info.hasAlpha != 0);
  map->SetBool(6, info.isSequence != 0);
  map->SetBytes(7, fileBytes);
  return map;
}

bool VAvifFile::DecodePixels(VBytes& rgba, int& width, int& height) const {
  width = 0;
  height = 0;
  if (!loaded || info.width == 0 || info.height == 0) return false;
  return AvifDecodeBytes(fileBytes, rgba, width, height);
}

}  // namespace velmo
