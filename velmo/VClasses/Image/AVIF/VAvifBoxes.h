// ISO base media file format boxes (ISO/IEC 14496-12) and the HEIF item
// structure (ISO/IEC 23008-12) of an AVIF still image.
//
// AvifParseBoxes collects, into one fixed-size record the caller allocates,
// what the probe and the decoder need: the primary item, the items with their
// locations and types, the image properties with their associations, and the
// alpha, premultiplication and derived-image references. Nothing is copied:
// every range is a pointer into the caller's buffer, compared with the box it
// belongs to before use. The box parsers never fail; a short or malformed box
// ends its own parse and keeps what was read, and a full table drops further
// entries.
//
// Offsets and sizes that come from the file (64-bit box sizes, item base
// offsets, extent offsets and lengths) are unsigned 64-bit and are compared,
// never added, against what is left, so no sum can wrap.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace velmo {

// A walk over the boxes that follow each other in [pos, end) of data.
struct BmffCursor {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;  // the next box header
  uint64_t end;  // limit of the walk
};

struct BmffBox {
  char type[5];          // four characters and a NUL
  uint64_t headerSize;   // 8, or 16 with a 64-bit size
  uint64_t size;         // the whole box
  uint64_t payloadOffset;  // relative to the cursor's data
  uint64_t payloadSize;
  uint64_t end;          // offset of the next box
};

enum AvifPropertyType : int32_t {
  AvifProp_Other = 0,
  AvifProp_Ispe = 1,
  AvifProp_Pixi = 2,
  AvifProp_Av1C = 3,
  AvifProp_AuxC = 4,
  AvifProp_Nclx = 5,  // "colr" of colour type "nclx"
  AvifProp_Icc = 6,   // "colr" of colour type "prof" or "rICC"
  AvifProp_Clap = 7,
  AvifProp_Irot = 8,
  AvifProp_Imir = 9,
};

// One "ipco" child; each field means something only for the types named.
struct AvifProperty {
  int32_t type;                 // AvifPropertyType
  uint32_t width, height;       // ispe
  uint8_t bitDepth;             // pixi (first channel), av1C
  uint8_t monochrome;           // pixi: one channel; av1C: its monochrome bit
  uint8_t isAlpha;              // auxC
  uint16_t matrixCoefficients;  // nclx
  uint8_t fullRange;            // nclx
  uint8_t rotation;             // irot, 0..3 steps of 90 degrees anti-clockwise
  uint8_t mirrorAxis;           // imir, 0..1
  // cleanApertureWidthN, cleanApertureWidthD, cleanApertureHeightN,
  // cleanApertureHeightD, horizOffN, horizOffD, vertOffN, vertOffD; the two
  // offset numerators are signed.
  uint32_t clap[8];
  const uint8_t* data;  // av1C configuration OBUs, or the ICC profile
  int64_t dataSize;
};

struct AvifExtent {
  uint64_t offset;
  uint64_t length;
};

constexpr int kAvifMaxProperties = 128;
constexpr int kAvifMaxItems = 256;
constexpr int kAvifMaxExtents = 16;
constexpr int kAvifMaxItemProperties = 16;
constexpr int kAvifMaxBoxEntries = 4096;  // "iloc" items and "ipma" entries read per box
constexpr int kAvifMaxTiles = 256;

struct AvifItem {
  uint32_t id;
  char type[5];  // from "infe"
  uint8_t hasLocation;
  uint8_t constructionMethod;
  uint64_t baseOffset;
  int32_t extentCount;
  AvifExtent extents[kAvifMaxExtents];
  int32_t propertyCount;
  uint16_t properties[kAvifMaxItemProperties];  // 1-based property indices
};

// One fixed-size record, zeroed at the start of every parse (about 100 KB:
// allocate it, don't put it on a small stack).
struct AvifParseState {
  uint8_t hasPrimary;
  uint32_t primaryItemId;
  const uint8_t* idat;
  int64_t idatSize;
  const uint8_t* mdat;  // the first "mdat" payload that is not empty
  int64_t mdatSize;
  int32_t propertyCount;
  AvifProperty properties[kAvifMaxProperties + 1];  // index 0 holds nothing
  int32_t itemCount;
  AvifItem items[kAvifMaxItems];
  uint8_t hasAlphaItem;
  uint32_t alphaItemId;
  uint8_t premultiplied;
  int32_t primaryTileCount;
  uint32_t primaryTiles[kAvifMaxTiles];
  int32_t otherTileCount;
  uint32_t otherTiles[kAvifMaxTiles];
};

// A null data gives size 0; pos = start (0 when negative); end = end when
// 0 <= end <= size, else size.
void BmffInitCursor(BmffCursor* cursor, const uint8_t* data, int64_t size, int64_t start, int64_t end);
// The box header at pos of data[0, end): header <= size <= end - pos. A size
// of 1 takes the 64-bit largesize, a size of 0 runs to end.
[[nodiscard]] bool BmffReadBoxHeader(const uint8_t* data, uint64_t end, uint64_t pos, BmffBox* box);
// The box at the cursor; the cursor moves past it. False at the end of the
// range or at an invalid header.
[[nodiscard]] bool BmffNextBox(BmffCursor* cursor, BmffBox* box);

// The first box must be "ftyp" (16 bytes to 2^30 in all); its major brand and
// compatible brands are searched for the four characters of brand. A box size
// of 1 fails; 16..len limits the search to the box; any other size lets it run
// over the whole buffer.
[[nodiscard]] bool AvifHasBrand(const uint8_t* data, size_t len, const char* brand);
// "avif" or "avis".
[[nodiscard]] bool IsAvif(const uint8_t* data, size_t len);
// Any of "avif", "avis", "heic", "heix", "mif1", "miaf", "msf1".
[[nodiscard]] bool AvifIsHeifBrand(const uint8_t* data, size_t len);
// size >= strlen(text) and bytes begin with text.
bool AvifStartsWith(const uint8_t* bytes, int64_t size, const char* text);

// Parses the whole box tree into state (which it zeroes first). Strict mode
// needs an AVIF brand and at least one property; lenient mode any HEIF brand
// and a property or an item.
[[nodiscard]] bool AvifParseBoxes(const uint8_t* data, size_t len, AvifParseState* state, bool lenient);

// The box parsers, each over one box payload.
void AvifParseIinf(AvifParseState* state, const uint8_t* payload, int64_t size);
void AvifParseIloc(AvifParseState* state, const uint8_t* payload, int64_t size);
void AvifParseIpco(AvifParseState* state, const uint8_t* payload, int64_t size);
void AvifParseIpma(AvifParseState* state, const uint8_t* payload, int64_t size);
void AvifParseIref(AvifParseState* state, const uint8_t* payload, int64_t size);
// The item with that id, or a new zeroed one while fewer than 256 exist;
// null when the table is full.
AvifItem* AvifFindOrAddItem(AvifParseState* state, uint32_t id);
// The item with that id, or null.
AvifItem* AvifFindItem(AvifParseState* state, uint32_t id);
// The item's first association with a valid property of that type, or null.
const AvifProperty* AvifFirstAssociation(const AvifParseState* state, const AvifItem* item, int32_t type);
// The first property of that type in the whole table, or null.
const AvifProperty* AvifFirstProperty(const AvifParseState* state, int32_t type);

// HEIF clean aperture of an image of width x height: the crop rectangle,
// false when the property cannot be used (a zero denominator, an empty crop
// or one larger than the image). The offset is rounded half away from zero
// and kept inside the image.
[[nodiscard]] bool AvifCleanAperture(uint32_t width, uint32_t height, const AvifProperty* clap, uint32_t* x, uint32_t* y,
                       uint32_t* cropWidth, uint32_t* cropHeight);

}  // namespace velmo
